/*
 * Stores point batches as one typed array per channel and moves samples between them by plain
 * copy, type conversion or decimating merge. PointInfo holds an ordered list of channel
 * descriptions; PointData::init checks it for FLOAT64 coordinates, builds one ChannelData per
 * entry and caches the coordinate pointers. Sample positions count from a channel's offset, and
 * the copies and conversions pass testBounds before a sample moves. Conversions turn run-time type
 * codes into template types through withSampleType, while the merge needs only the sample width.
 */
#include "PointData.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Quenlo {

namespace {

constexpr int32_t kPointArgument = LIDAR_BAD_ARGUMENT;
constexpr int32_t kNoChannel = LIDAR_NO_SUCH_CHANNEL;

// Calls `work` with a value of the sample type of `type`; a code outside the set calls nothing.
template <class Work>
void withSampleType(DataType type, Work&& work) {
    // The value passed is a zero that only carries its type: the generic lambdas below recover it
    // with decltype, so one switch serves each conversion.
    switch (type) {
        case DATATYPE_UINT8:
            return work(uint8_t());
        case DATATYPE_SINT8:
            return work(int8_t());
        case DATATYPE_UINT16:
            return work(uint16_t());
        case DATATYPE_SINT16:
            return work(int16_t());
        case DATATYPE_UINT32:
            return work(uint32_t());
        case DATATYPE_SINT32:
            return work(int32_t());
        case DATATYPE_FLOAT32:
            return work(float());
        case DATATYPE_UINT64:
            return work(uint64_t());
        case DATATYPE_SINT64:
            return work(int64_t());
        case DATATYPE_FLOAT64:
            return work(double());
        default:
            return;
    }
}

// Integer to integer is C++'s own conversion: sign- or zero-extension when widening, the low
// bytes when narrowing, the bit pattern at equal width. Float to float rounds to nearest.
template <class D, class S>
void convertPlain(D* dst, const S* src, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = static_cast<D>(src[i]);
}

template <class D, class S>
void integerToReal(D* dst, const S* src, size_t count, double offset, double scale) {
    // The arithmetic runs in double even for a float target, so rounding to D happens once, at the
    // end.
    for (size_t i = 0; i < count; ++i) dst[i] = static_cast<D>(double(src[i]) * scale + offset);
}

// The nearest quantum, halves up, saturated at D's limits; NaN gives 0. A plain cast is
// undefined outside D's range.
template <class D, class S>
void realToInteger(D* dst, const S* src, size_t count, double offset, double scale) {
    constexpr double lo = double(std::numeric_limits<D>::min());
    constexpr double hi = double(std::numeric_limits<D>::max());
    for (size_t i = 0; i < count; ++i) {
        // Adding 0.5 before the floor sends halves up for negative values too: a quotient of -2.5
        // becomes -2, and 2.5 becomes 3.
        const double value = (double(src[i]) - offset) / scale + 0.5;
        if constexpr (sizeof(D) < 8) {
            // Both limits are whole and exact in double, so clamping before the floor gives the
            // same result; a truncation corrected by one floors without a library call.
            // The truncation goes through int32 where the range allows: that one vectorises.
            using Whole = std::conditional_t<std::is_same_v<D, uint32_t>, int64_t, int32_t>;
            // NaN is the one value unequal to itself, so it is replaced by 0 before the clamp. The
            // clamp must precede the cast to Whole, which is undefined for values out of range.
            const double clamped = std::min(std::max(value == value ? value : 0.0, lo), hi);
            Whole whole = Whole(clamped);
            // A cast truncates toward zero, which is one too high for negative fractions: -1.3
            // gives -1, and as -1 > -1.3 the comparison subtracts 1 to reach -2.
            whole -= Whole(double(whole) > clamped);
            dst[i] = static_cast<D>(whole);
        } else {
            const double rounded = std::floor(value);
            // hi rounds up to 2^63 or 2^64, just past the range.
            if (!(rounded == rounded))
                dst[i] = 0;
            else if (rounded <= lo)
                dst[i] = std::numeric_limits<D>::min();
            else if (rounded >= hi)
                dst[i] = std::numeric_limits<D>::max();
            else
                dst[i] = static_cast<D>(rounded);
        }
    }
}

size_t sampleBytes(size_t count, DataType type) {
    size_t bytes;
    // A wrapped product would allocate a small block for a large sample count, so overflow is
    // reported as out of memory instead.
    if (__builtin_mul_overflow(count, DataTypeUtils::byteWidth(type), &bytes)) {
        errno = ENOMEM;
        throw QN_OS_ERROR();
    }
    return bytes;
}

void testBounds(const ChannelData& dst, size_t dstPos, const ChannelData& src, size_t srcPos,
                size_t count) {
    // Subtracting the position from the size, once it is known not to exceed it, avoids the wrap
    // that dstPos + count could suffer. A position equal to the size passes with a count of 0.
    if (dstPos > dst.getNumSamples() || count > dst.getNumSamples() - dstPos)
        throw QN_ERROR(kPointArgument)("%s too small", "dst");
    if (srcPos > src.getNumSamples() || count > src.getNumSamples() - srcPos)
        throw QN_ERROR(kPointArgument)("%s too small", "src");
}

// Linear search shared by PointInfo and PointData. The first of several equal names wins, unnamed
// channels are skipped, and a null or unknown name gives null.
template <class Channel>
const Channel* channelNamed(const Channel* channels, size_t count, const char* name) {
    if (!name) return nullptr;
    for (size_t i = 0; i < count; ++i)
        if (channels[i].getName() && std::strcmp(channels[i].getName(), name) == 0)
            return &channels[i];
    return nullptr;
}

}  // namespace

// ---- ChannelInfo ----

ChannelInfo::~ChannelInfo() { XDEALLOC(m_name); }

void ChannelInfo::init(const char* name, DataType type, int32_t bits, double quantization) {
    // When the caller passes this channel's own name pointer, the string is kept. Otherwise the
    // copy is made before the old name is freed, so `name` may also point inside the old string.
    if (name != m_name) {
        char* copy = STRDUP(name);
        XDEALLOC(m_name);
        m_name = copy;
    }
    m_dataType = type;
    m_bits = bits > 0 ? bits : int32_t(DataTypeUtils::bitWidth(type));
    m_quantization = quantization;
}

void ChannelInfo::init(const ChannelInfo& other) {
    init(other.m_name, other.m_dataType, other.m_bits, other.m_quantization);
}

bool ChannelInfo::operator==(const ChannelInfo& other) const {
    if (this == &other) return true;
    // A channel without a name equals only itself.
    if (!m_name || !other.m_name) return false;
    return std::strcmp(m_name, other.m_name) == 0 && m_dataType == other.m_dataType &&
           m_bits == other.m_bits && m_quantization == other.m_quantization;
}

// ---- PointInfo ----

PointInfo::~PointInfo() { clear(); }

void PointInfo::clear() {
    delete[] m_channels;
    m_channels = nullptr;
    m_numChannels = 0;
}

// Discards the old channels first, so an initialiser that reads from this same layout has to take
// a copy beforehand. A count of 0 leaves the layout empty.
void PointInfo::init(size_t count) {
    clear();
    if (count == 0) return;
    m_channels = new ChannelInfo[count];
    m_numChannels = count;
}

namespace {

// Fills `target` channel by channel; `pick(i)` gives the source channel of channel i.
template <class Pick>
void fillLayout(PointInfo& target, size_t count, Pick pick) {
    // The target is resized before the first pick, so if a pick throws, the target keeps `count`
    // channels with those from the failing one onward still empty.
    target.init(count);
    for (size_t i = 0; i < count; ++i) target.getChannel(i).init(pick(i));
}

const ChannelInfo& byName(const PointInfo& source, const char* name) {
    const ChannelInfo* channel = source.getChannel(name);
    if (!channel)
        throw Error(__FILE__, "doDeepCopy", __LINE__, kNoChannel)("bad channel name '%s'",
                                                                  name ? name : "(null)");
    return *channel;
}

const ChannelInfo& byIndex(const PointInfo& source, size_t index) {
    if (index >= source.getNumChannels())
        throw Error(__FILE__, "doDeepCopy", __LINE__, kNoChannel)("bad channel index");
    return source.getChannel(index);
}

}  // namespace

void PointInfo::init(const PointInfo& other) {
    // Without this return, init(count) would delete the channels about to be read.
    if (&other == this) return;
    init(other.m_numChannels);
    for (size_t i = 0; i < m_numChannels; ++i) m_channels[i].init(other.m_channels[i]);
}

void PointInfo::init(const PointData& other) {
    init(other.getNumChannels());
    // Each ChannelData binds as its ChannelInfo base, so only the description is copied, not the
    // samples.
    for (size_t i = 0; i < m_numChannels; ++i) m_channels[i].init(other.getChannel(i));
}

void PointInfo::init(const PointInfo& source, const char* const* names, size_t count) {
    // fillLayout wipes the target before it reads the source. When a layout selects from itself,
    // the lookups therefore go to this copy.
    PointInfo copy;
    copy.init(source);
    const PointInfo& from = &source == this ? copy : source;
    fillLayout(*this, count,
               [&](size_t i) -> const ChannelInfo& { return byName(from, names[i]); });
}

void PointInfo::init(const PointData& source, const char* const* names, size_t count) {
    // Extracts the batch's layout so that the PointInfo overload can do the lookup and its error
    // handling.
    PointInfo layout;
    layout.init(source);
    init(layout, names, count);
}

void PointInfo::init(const PointInfo& source, const size_t* indices, size_t count) {
    // Holds the old channels when the source is this layout, as in the selection by name. Indices
    // may repeat or reorder channels: {2, 0, 0} gives three channels, the last two alike.
    PointInfo copy;
    copy.init(source);
    const PointInfo& from = &source == this ? copy : source;
    fillLayout(*this, count,
               [&](size_t i) -> const ChannelInfo& { return byIndex(from, indices[i]); });
}

void PointInfo::init(const PointData& source, const size_t* indices, size_t count) {
    PointInfo layout;
    layout.init(source);
    init(layout, indices, count);
}

const ChannelInfo& PointInfo::getChannel(size_t index) const {
    if (index >= m_numChannels) throw QN_ERROR(kNoChannel)("bad channel index");
    return m_channels[index];
}

ChannelInfo& PointInfo::getChannel(size_t index) {
    if (index >= m_numChannels) throw QN_ERROR(kNoChannel)("bad channel index");
    return m_channels[index];
}

const ChannelInfo* PointInfo::getChannel(const char* name) const {
    return channelNamed(m_channels, m_numChannels, name);
}

ChannelInfo* PointInfo::getChannel(const char* name) {
    return const_cast<ChannelInfo*>(channelNamed(m_channels, m_numChannels, name));
}

int64_t PointInfo::getChannelIndex(const char* name) const {
    const ChannelInfo* channel = getChannel(name);
    // The pointer's distance from the start of the array is the index; an unknown name gives -1.
    return channel ? int64_t(channel - m_channels) : -1;
}

bool PointInfo::hasValidXYZ() const {
    // FLOAT64 is required because PointData reads these three arrays through double pointers.
    for (const char* name : {"X", "Y", "Z"}) {
        const ChannelInfo* channel = getChannel(name);
        if (!channel || channel->getDataType() != DATATYPE_FLOAT64) return false;
    }
    return true;
}

int32_t PointInfo::getBits() const {
    int32_t bits = 0;
    for (size_t i = 0; i < m_numChannels; ++i) bits += m_channels[i].getBits();
    return bits;
}

// Channels are compared pairwise in order, so the same channels in a different order make a
// different layout.
bool PointInfo::operator==(const PointInfo& other) const {
    if (this == &other) return true;
    if (m_numChannels != other.m_numChannels) return false;
    for (size_t i = 0; i < m_numChannels; ++i)
        if (!(m_channels[i] == other.m_channels[i])) return false;
    return true;
}

// ---- ChannelData ----

ChannelData::~ChannelData() { freeData(); }

// Frees the array only when it is owned; a borrowed one is merely forgotten and stays with its
// owner.
void ChannelData::freeData() {
    m_owned.reset();
    m_data = nullptr;
}

void ChannelData::init(const ChannelInfo& info, size_t count) {
    // The description comes first because resize takes the sample width from m_dataType.
    ChannelInfo::init(info);
    resize(count);
}

// Replaces the array rather than growing it, and returns the offset to 0. A count of 0 leaves no
// array at all.
void ChannelData::resize(size_t count) {
    freeData();
    m_numSamples = count;
    m_offset = 0;
    if (count > 0) {
        m_owned.reset(XALLOC(sampleBytes(count, m_dataType)));
        m_data = m_owned.get();
    }
}

void ChannelData::setOffset(size_t offset) {
    // The offset is measured from the start of the array, not from the current offset, so calls do
    // not add up. It must leave at least one usable sample, hence an empty channel refuses even 0.
    if (offset >= m_numSamples) throw QN_ERROR(kPointArgument)("offset too large");
    m_offset = offset;
}

// The sample count, type and offset stay as they were, so `array` must match them. With `owns`
// set, the array is later released by XDeallocator and must come from a matching allocator.
void ChannelData::setData(void* array, bool owns) {
    freeData();
    m_data = array;
    if (owns) m_owned.reset(array);
}

const void* ChannelData::getData() const {
    return static_cast<const uint8_t*>(m_data) + m_offset * DataTypeUtils::byteWidth(m_dataType);
}

void* ChannelData::getData() {
    return static_cast<uint8_t*>(m_data) + m_offset * DataTypeUtils::byteWidth(m_dataType);
}

void ChannelData::copy(ChannelData& dst, size_t dstPos, const ChannelData& src, size_t srcPos,
                       size_t count) {
    testBounds(dst, dstPos, src, srcPos, count);
    if (dst.m_dataType != src.m_dataType)
        throw QN_ERROR(kPointArgument)("datatype are not the same");
    const size_t width = DataTypeUtils::byteWidth(dst.m_dataType);
    // Empty channels have a null array, so a zero count skips memmove. Both pointers already
    // include their channel's offset, and the positions are added on top.
    if (count)
        std::memmove(static_cast<uint8_t*>(dst.getData()) + dstPos * width,
                     static_cast<const uint8_t*>(src.getData()) + srcPos * width, count * width);
}

void ChannelData::convert(ChannelData& dst, size_t dstPos, const ChannelData& src, size_t srcPos,
                          size_t count) {
    testBounds(dst, dstPos, src, srcPos, count);
    const DataType dt = dst.m_dataType, st = src.m_dataType;
    // Crossing between integer and float needs an offset and a scale, so such pairs are left to
    // the other overload.
    if (DataTypeUtils::isFloat(dt) != DataTypeUtils::isFloat(st))
        throw QN_ERROR(kPointArgument)("isFloat(dst) != isFloat(src)");
    if (dt == st) {
        copy(dst, dstPos, src, srcPos, count);
        return;
    }
    withSampleType(st, [&](auto s) {
        using S = decltype(s);
        const S* in = static_cast<const S*>(src.getData()) + srcPos;
        withSampleType(dt, [&](auto d) {
            using D = decltype(d);
            // The nested dispatch instantiates this body for each pair of types, including the
            // mixed ones rejected above; the condition keeps those from being compiled.
            if constexpr (std::is_floating_point_v<D> == std::is_floating_point_v<S>)
                convertPlain(static_cast<D*>(dst.getData()) + dstPos, in, count);
        });
    });
}

// With scale 0.5 and offset 100, the integer 5 becomes 102.5, and going back (102.5 - 100) / 0.5 +
// 0.5 = 5.5 floors to 5. The scale is thus the size of one integer step in both directions.
void ChannelData::convert(ChannelData& dst, size_t dstPos, const ChannelData& src, size_t srcPos,
                          double offset, double scale, size_t count) {
    testBounds(dst, dstPos, src, srcPos, count);
    const DataType dt = dst.m_dataType, st = src.m_dataType;
    if (DataTypeUtils::isFloat(dt) == DataTypeUtils::isFloat(st))
        throw QN_ERROR(kPointArgument)("isFloat(dst) == isFloat(src)");
    withSampleType(st, [&](auto s) {
        using S = decltype(s);
        const S* in = static_cast<const S*>(src.getData()) + srcPos;
        withSampleType(dt, [&](auto d) {
            using D = decltype(d);
            D* out = static_cast<D*>(dst.getData()) + dstPos;
            if constexpr (std::is_floating_point_v<D> && !std::is_floating_point_v<S>)
                integerToReal(out, in, count, offset, scale);
            else if constexpr (!std::is_floating_point_v<D> && std::is_floating_point_v<S>)
                realToInteger(out, in, count, offset, scale);
        });
    });
}

// ---- PointData ----

PointData::~PointData() { clear(); }

void PointData::clear() {
    delete[] m_channels;
    m_channels = nullptr;
    m_numChannels = 0;
    m_numSamples = m_offset = 0;
    // The coordinate pointers refer to arrays just freed with the channels, so they must go too.
    m_x = m_y = m_z = nullptr;
}

// Caches the start of the coordinate arrays. It must run while the channel offsets are 0, because
// getData includes the offset and getX, getY and getZ add m_offset again. The pointers hold for
// the arrays present at the last init or resize.
void PointData::pointXYZ() {
    m_x = static_cast<double*>(getChannel("X")->getData());
    m_y = static_cast<double*>(getChannel("Y")->getData());
    m_z = static_cast<double*>(getChannel("Z")->getData());
}

void PointData::init(const PointInfo& info, size_t count) {
    // The old contents go before the layout is checked, so a rejected layout leaves the batch
    // empty.
    clear();
    if (!info.hasValidXYZ()) throw QN_ERROR(kPointArgument)("must have x, y, and z channels");
    m_channels = new ChannelData[info.getNumChannels()];
    m_numChannels = info.getNumChannels();
    for (size_t i = 0; i < m_numChannels; ++i) m_channels[i].init(info.getChannel(i), count);
    m_numSamples = count;
    pointXYZ();
}

// Call only after init, since pointXYZ needs the three coordinate channels. Each channel resets
// its own offset, which m_offset has to follow.
void PointData::resize(size_t count) {
    for (size_t i = 0; i < m_numChannels; ++i) m_channels[i].resize(count);
    m_numSamples = count;
    m_offset = 0;
    pointXYZ();
}

void PointData::setOffset(size_t offset) {
    for (size_t i = 0; i < m_numChannels; ++i) m_channels[i].setOffset(offset);
    // Set last, so an offset refused by a channel does not reach it. The cached coordinate
    // pointers stay put, as their getters add this offset.
    m_offset = offset;
}

const ChannelData& PointData::getChannel(size_t index) const {
    if (index >= m_numChannels) throw QN_ERROR(kNoChannel)("bad channel index");
    return m_channels[index];
}

ChannelData& PointData::getChannel(size_t index) {
    if (index >= m_numChannels) throw QN_ERROR(kNoChannel)("bad channel index");
    return m_channels[index];
}

const ChannelData* PointData::getChannel(const char* name) const {
    return channelNamed(m_channels, m_numChannels, name);
}

ChannelData* PointData::getChannel(const char* name) {
    return const_cast<ChannelData*>(channelNamed(m_channels, m_numChannels, name));
}

// Channels are paired by position and their names are not compared. Type and bounds are checked
// channel by channel, so a mismatch in a later channel throws after earlier ones were copied.
void PointData::copy(PointData& dst, size_t dstPos, const PointData& src, size_t srcPos,
                     size_t count) {
    if (dst.m_numChannels != src.m_numChannels)
        throw QN_ERROR(kPointArgument)("number of channels must the same");
    for (size_t i = 0; i < dst.m_numChannels; ++i)
        ChannelData::copy(dst.m_channels[i], dstPos, src.m_channels[i], srcPos, count);
}

namespace {

// dst[floor(G)] = src[skip + floor(H)] with G stepping by u and H by v, while both stay inside;
// samples move as bytes of their width.
template <size_t Width>
void decimate(uint8_t* dst, const uint8_t* src, size_t skip, double g, double h, double u, double v,
              double c, double w) {
    // The first copy is made unchecked, so the caller must ensure g < c and h < w. Both start
    // non-negative, so the casts to size_t act as floor.
    for (;;) {
        std::memcpy(dst + size_t(g) * Width, src + (skip + size_t(h)) * Width, Width);
        g += u;
        if (g >= c) return;
        h += v;
        if (!(h < w)) return;
    }
}

template <size_t Width>
void decimateChannel(ChannelData& dst, const ChannelData& src, size_t skip, double g, double h,
                     double u, double v, double c, double w) {
    decimate<Width>(static_cast<uint8_t*>(dst.getData()),
                    static_cast<const uint8_t*>(src.getData()), skip, g, h, u, v, c, w);
}

}  // namespace

void PointData::merge(PointData& dst, size_t position, const PointData& src, size_t count) {
    if (dst.m_numChannels != src.m_numChannels)
        throw QN_ERROR(kPointArgument)("number of channels must the same");
    // The decimation below indexes the source up to `count`.
    if (count > src.getNumSamples()) throw QN_ERROR(kPointArgument)("%s too small", "src");
    const size_t capacity = dst.getNumSamples();
    size_t skip = 0;
    if (position < capacity) {
        // Free slots are filled first, in order. With 10 slots, position 8 and count 5, k is 2:
        // slots 8 and 9 are filled, and the remaining 3 samples start at source index 2.
        const size_t k = std::min(count, capacity - position);
        for (size_t i = 0; i < dst.m_numChannels; ++i)
            ChannelData::copy(dst.m_channels[i], position, src.m_channels[i], 0, k);
        position += k;
        count -= k;
        skip = k;
    }
    if (count == 0) return;
    // When no slot was free, no copy has compared the types yet. Checking them all here keeps
    // decimation from moving bytes between different types or changing only some channels.
    for (size_t i = 0; i < dst.m_numChannels; ++i)
        if (dst.m_channels[i].getDataType() != src.m_channels[i].getDataType())
            throw QN_ERROR(kPointArgument)("datatype are not the same");

    const double c = double(capacity);
    const double w = double(std::min(src.getNumSamples(), count));
    const double a = double(position), n = double(count);
    // Example with 4 full slots, position 4 and 4 new samples: t = 8 / 4 = 2, q = 2, u = 2, v = 2
    // and g = 1. Source samples 0 and 2 replace slots 1 and 3, so half of dst comes from each
    // batch.
    const double t = (n + a) / c;  // input samples per kept slot
    const double q = n / t;        // slots the new samples deserve
    const double u = c / q;        // distance between the slots they take
    const double v = w / q;        // distance between the source samples used
    const double g = u - 1;
    // Written as a negation so that NaN returns as well: a dst without slots gives an infinite t,
    // a zero q and a NaN u. It also ends batches too small to earn a slot, such as 10 samples
    // after 100 for 4 slots, where g is 10.
    if (!(g < c)) return;
    // Finds the first new sample whose place in the whole stream is a multiple of t. With a = 4
    // and t = 3, the nearest multiple is 3, giving -1; adding t gives 2, which is stream position
    // 6.
    double phase = std::floor(a / t + 0.5) * t - a;
    if (phase < 0) phase += t;
    const double h = (w / n) * phase;
    // The batch may end before the next multiple of t, in which case it contributes nothing.
    if (!(h < w) || g < 0) return;
    for (size_t i = 0; i < dst.m_numChannels; ++i) {
        ChannelData& to = dst.m_channels[i];
        const ChannelData& from = src.m_channels[i];
        // Types of equal width share one instantiation, since the samples are moved as raw bytes.
        switch (DataTypeUtils::byteWidth(to.getDataType())) {
            case 1:
                decimateChannel<1>(to, from, skip, g, h, u, v, c, w);
                break;
            case 2:
                decimateChannel<2>(to, from, skip, g, h, u, v, c, w);
                break;
            case 4:
                decimateChannel<4>(to, from, skip, g, h, u, v, c, w);
                break;
            case 8:
                decimateChannel<8>(to, from, skip, g, h, u, v, c, w);
                break;
            default:
                break;
        }
    }
}

}  // namespace Quenlo

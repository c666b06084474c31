/*
 * Rebuilds a channel's description from its stored record and turns kernel samples back into
 * public point values. load() derives the kernel type and bit count, which the record does not
 * hold, and loadExtended() can then replace the name. setupConvert() prepares the samples and
 * notes the target channel; after that, convertFromKernel() fills the target directly, or
 * mergeFromKernel() rebuilds floats from three channels. The decoder variant adds an array of
 * subband locations, which it owns.
 */
#include "ChannelInfo.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ChunkHeader.h"
#include "Stream.h"

namespace Quenlo {

WaveletChannelInfo::~WaveletChannelInfo() { XDEALLOC(m_name); }

bool WaveletChannelInfo::hasQuantization() const {
    return DataTypeUtils::isFloat(m_dataType) != DataTypeUtils::isFloat(m_kernelType);
}

int WaveletChannelInfo::rangeBits(int64_t minimum, int64_t maximum) {
    const uint64_t lo = uint64_t(minimum), hi = uint64_t(maximum);
    const uint64_t absMin = minimum < 0 ? 0 - lo : lo;
    const uint64_t absMax = maximum < 0 ? 0 - hi : hi;
    const uint64_t span = hi - lo;
    // For -100 to 100 the span of 200 decides and gives 8 bits; for 1000 to 1003 the magnitude
    // 1003 decides and gives 10.
    const uint64_t largest = std::max(std::max(absMin, absMax), span);
    return int(std::bit_width(largest));
}

DataType WaveletChannelInfo::kernelTypeFor(int bits, int headroom) {
    // Strictly less, to leave room for the sign: 12 bits with headroom 3 fit SINT16, with headroom
    // 4 they take SINT32.
    if (bits + headroom < 16) return DATATYPE_SINT16;
    if (bits + headroom < 32) return DATATYPE_SINT32;
    return DATATYPE_SINT64;
}

size_t WaveletChannelInfo::load(StreamReader& reader, int32_t code) {
    // One zeroed byte more than is read, so a name that uses all 16 bytes still ends in a NUL.
    char name[kNameBytes + 1] = {};
    uint16_t type;
    uint8_t transform;
    uint32_t subblockSize;
    uint64_t minimum, maximum;
    if (reader.read(name, kNameBytes) != kNameBytes || reader.get(type) != 2 ||
        reader.get(transform) != 1 || reader.get(subblockSize) != 4 || reader.get(minimum) != 8 ||
        reader.get(maximum) != 8)
        throw QN_ERROR(code)("bad read -- channel info");
    // Checked before a member changes, so a failure up to here leaves the channel as it was.
    if (subblockSize == 0 || subblockSize > kMaxSubblockSize)
        throw QN_ERROR(code)("bad subblock size");
    char* copy = STRDUP(name);
    XDEALLOC(m_name);
    m_name = copy;
    m_dataType = DataType(type);
    m_transform = transform;
    m_subblockSize = subblockSize;
    m_min.i = int64_t(minimum);
    m_max.i = int64_t(maximum);
    m_offset = m_scale = 0;
    if (TransformUtils::isInteger(m_transform)) {
        m_bits = rangeBits(m_min.i, m_max.i);
        // These two prefixes fix the kernel type whatever the stored range needs; other names get
        // the narrowest type that fits.
        if (std::strncmp(m_name, "@d|", 3) == 0)
            m_kernelType = DATATYPE_SINT64;
        else if (std::strncmp(m_name, "@f|", 3) == 0)
            m_kernelType = DATATYPE_SINT32;
        else
            m_kernelType = kernelTypeFor(m_bits, TransformUtils::getHeadroom(m_transform));
    } else {
        std::memcpy(&m_min.d, &minimum, 8);
        std::memcpy(&m_max.d, &maximum, 8);
        m_kernelType = m_dataType;
        m_bits = int(DataTypeUtils::bitWidth(m_dataType));
    }
    // The fields so far take 16 + 2 + 1 + 4 + 8 + 8 = 39 bytes, and the two doubles add 16. The
    // test needs the kernel type chosen above.
    if (!hasQuantization()) return 39;
    if (reader.get(m_offset) != 8 || reader.get(m_scale) != 8)
        throw QN_ERROR(code)("bad read -- channel info");
    return 55;
}

size_t WaveletChannelInfo::loadExtended(StreamReader& reader, int32_t code) {
    uint16_t length;
    if (reader.get(length) != 2) throw QN_ERROR(code)("bad read -- channel name length");
    char* name = static_cast<char*>(XALLOC(size_t(length) + 1));
    if (reader.read(name, length) != length) {
        XDEALLOC(name);
        throw QN_ERROR(code)("bad read -- channel name");
    }
    name[length] = '\0';
    // The old name goes only once the new one is complete, so a short read leaves it in place. The
    // kernel type that load() picked by the short name stays.
    XDEALLOC(m_name);
    m_name = name;
    return size_t(length) + 2;
}

void WaveletChannelInfo::init(const WaveletChannelInfo& other) {
    char* copy = other.m_name ? STRDUP(other.m_name) : nullptr;
    XDEALLOC(m_name);
    m_name = copy;
    m_dataType = other.m_dataType;
    m_kernelType = other.m_kernelType;
    m_transform = other.m_transform;
    m_bits = other.m_bits;
    m_subblockSize = other.m_subblockSize;
    m_min = other.m_min;
    m_max = other.m_max;
    m_offset = other.m_offset;
    m_scale = other.m_scale;
    // The conversion target and the samples are not carried over, so setupConvert() has to run on
    // the copy too.
    m_action = ACTION_NONE;
    m_index = size_t(-1);
}

void WaveletChannelInfo::setupConvert(Action action, size_t index) {
    ChannelInfo kernel;
    kernel.init(m_name ? m_name : "", m_kernelType, m_bits > 0 ? m_bits : 0, 0);
    m_samples.init(kernel, 0);
    m_action = action;
    m_index = index;
}

void WaveletChannelInfo::convertFromKernel(PointData& points, size_t n) const {
    if (m_action != ACTION_CONVERT) return;
    ChannelData& out = points.getChannel(m_index);
    if (hasQuantization())
        ChannelData::convert(out, 0, m_samples, 0, m_offset, m_scale, n);
    else
        ChannelData::convert(out, 0, m_samples, 0, n);
}

void WaveletChannelInfo::mergeFromKernel(const WaveletChannelInfo& mantissa,
                                         const WaveletChannelInfo& exponent,
                                         const WaveletChannelInfo& sign, PointData& points,
                                         size_t n) {
    mergeSamples(mantissa.m_samples, exponent.m_samples, sign.m_samples,
                 points.getChannel(mantissa.m_index), n);
}

// Joins the bit fields of IEEE 754 numbers without arithmetic, so NaNs and infinities come out bit
// for bit. The masks cut off sign extension and excess bits of the wider samples. For FLOAT32,
// mantissa 0x400000, exponent 127 and sign 0 give 0x3FC00000, which is 1.5. The mantissa samples
// must be 64-bit for FLOAT64 output and 32-bit otherwise.
void WaveletChannelInfo::mergeSamples(const ChannelData& mantissa, const ChannelData& exponent,
                                      const ChannelData& sign, ChannelData& out, size_t n) {
    const int16_t* e = static_cast<const int16_t*>(exponent.getData());
    const int16_t* s = static_cast<const int16_t*>(sign.getData());
    if (out.getDataType() == DATATYPE_FLOAT64) {
        const int64_t* m = static_cast<const int64_t*>(mantissa.getData());
        double* values = static_cast<double*>(out.getData());
        for (size_t i = 0; i < n; ++i) {
            const uint64_t bits = (uint64_t(m[i]) & 0xFFFFFFFFFFFFFull) |
                                  ((uint64_t(e[i]) & 0x7FF) << 52) | ((uint64_t(s[i]) & 1) << 63);
            std::memcpy(values + i, &bits, 8);
        }
    } else {
        const int32_t* m = static_cast<const int32_t*>(mantissa.getData());
        float* values = static_cast<float*>(out.getData());
        for (size_t i = 0; i < n; ++i) {
            const uint32_t bits = (uint32_t(m[i]) & 0x7FFFFF) | ((uint32_t(e[i]) & 0xFF) << 23) |
                                  ((uint32_t(s[i]) & 1) << 31);
            std::memcpy(values + i, &bits, 4);
        }
    }
}

WaveletDecoderChannelInfo::~WaveletDecoderChannelInfo() { delete[] m_subbands; }

void WaveletDecoderChannelInfo::initSubbands(size_t count) {
    // Allocated before the old array is deleted, so a failed allocation leaves the old array and
    // its count in place.
    SubbandInfo* subbands = new SubbandInfo[count];
    delete[] m_subbands;
    m_subbands = subbands;
    m_numSubbands = count;
}

void WaveletDecoderChannelInfo::init(const WaveletDecoderChannelInfo& other, size_t numSubbands) {
    WaveletChannelInfo::init(other);
    initSubbands(numSubbands);
    // Subbands beyond the other's count keep their default locations; those beyond numSubbands are
    // left out.
    for (size_t s = 0; s < numSubbands && s < other.m_numSubbands; ++s)
        m_subbands[s] = other.m_subbands[s];
}

}  // namespace Quenlo

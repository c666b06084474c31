/*
 * Prepares a channel for encoding and writes its description. init sets the types and an empty
 * range, convertToKernel fills m_samples from the caller's points, and updateMinMax widens the
 * range by those samples. save then writes the fixed-size record with that range, so it has to
 * come after the last widening, while saveExtended writes the name in full with a length prefix.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "ChannelInfo.h"
#include "ChunkHeader.h"
#include "Stream.h"

namespace Quenlo {

size_t WaveletChannelInfo::save(StreamWriter& writer, int32_t code) const {
    char name[kNameBytes] = {};
    // The field is fixed-width: a name of all its bytes carries no terminating NUL.
    if (m_name) std::memcpy(name, m_name, strnlen(m_name, kNameBytes));
    // The eight raw bytes are stored, so the same code serves a range kept as integers and one
    // kept as doubles.
    uint64_t minimum, maximum;
    std::memcpy(&minimum, &m_min, 8);
    std::memcpy(&maximum, &m_max, 8);
    if (writer.write(name, kNameBytes) != kNameBytes || writer.put(uint16_t(m_dataType)) != 2 ||
        writer.put(uint8_t(m_transform)) != 1 || writer.put(uint32_t(m_subblockSize)) != 4 ||
        writer.put(minimum) != 8 || writer.put(maximum) != 8)
        throw QN_ERROR(code)("bad write -- channel info");
    // The fixed part is 16 bytes of name plus 2 + 1 + 4 + 8 + 8, which makes 39; offset and scale
    // add 16 more.
    if (!hasQuantization()) return 39;
    if (writer.put(m_offset) != 8 || writer.put(m_scale) != 8)
        throw QN_ERROR(code)("bad write -- channel info");
    return 55;
}

size_t WaveletChannelInfo::saveExtended(StreamWriter& writer, int32_t code) const {
    const size_t length = m_name ? std::strlen(m_name) : 0;
    // The prefix has 16 bits, so a name over 65535 bytes is refused rather than cut. A null name
    // is written as length 0.
    if (length > 0xFFFF || writer.put(uint16_t(length)) != 2)
        throw QN_ERROR(code)("bad write -- channel name length");
    if (writer.write(m_name, length) != length) throw QN_ERROR(code)("bad write -- channel name");
    return length + 2;
}

void WaveletChannelInfo::init(const char* name, DataType type, int bits, uint32_t transform,
                              size_t subblockSize, double offset, double scale) {
    // Asked before any member changes, so a throw leaves the channel as it was.
    const bool integer = TransformUtils::isInteger(transform);  // throws on a bad type
    // Copied before the old name is freed, because the argument may be m_name itself.
    char* copy = name ? STRDUP(name) : nullptr;
    XDEALLOC(m_name);
    m_name = copy;
    m_dataType = type;
    m_transform = transform;
    m_bits = bits;
    m_subblockSize = subblockSize;
    m_offset = offset;
    m_scale = scale;
    if (integer) {
        m_kernelType = kernelTypeFor(bits, TransformUtils::getHeadroom(transform));
        // The range starts inverted, so the first sample replaces both ends. It stays inverted
        // when no sample is seen.
        m_min.i = std::numeric_limits<int64_t>::max();
        m_max.i = std::numeric_limits<int64_t>::min();
    } else {
        m_kernelType = type;
        m_min.d = std::numeric_limits<double>::infinity();
        m_max.d = -std::numeric_limits<double>::infinity();
    }
}

void WaveletChannelInfo::convertToKernel(const PointData& points, size_t n) {
    // These two actions take nothing from the points here, and m_samples keeps its contents.
    if (m_action == ACTION_NONE || m_action == ACTION_MERGE) return;
    const ChannelData& in = points.getChannel(m_index);
    m_samples.resize(n);
    if (m_action == ACTION_CONVERT) {
        if (hasQuantization())
            ChannelData::convert(m_samples, 0, in, 0, m_offset, m_scale, n);
        else
            ChannelData::convert(m_samples, 0, in, 0, n);
        return;
    }
    // The remaining actions split an IEEE 754 value into its fields. The float -6.5 is 0xC0D00000,
    // which gives sign 1, biased exponent 129 and mantissa 0x500000. Input that is not FLOAT64 is
    // read as 4-byte floats.
    const bool wide = in.getDataType() == DATATYPE_FLOAT64;
    for (size_t i = 0; i < n; ++i) {
        uint64_t bits;
        if (wide) {
            std::memcpy(&bits, static_cast<const double*>(in.getData()) + i, 8);
        } else {
            uint32_t narrow;
            std::memcpy(&narrow, static_cast<const float*>(in.getData()) + i, 4);
            bits = narrow;
        }
        const uint64_t mantissa = wide ? bits & 0xFFFFFFFFFFFFFull : bits & 0x7FFFFF;
        const uint64_t exponent = wide ? (bits >> 52) & 0x7FF : (bits >> 23) & 0xFF;
        const uint64_t sign = wide ? bits >> 63 : (bits >> 31) & 1;
        // The element type of m_samples must match these casts: 64 or 32 bits for a mantissa, 16
        // for an exponent or sign, whose largest value is 2047.
        if (m_action == ACTION_MANTISSA) {
            if (wide)
                static_cast<int64_t*>(m_samples.getData())[i] = int64_t(mantissa);
            else
                static_cast<int32_t*>(m_samples.getData())[i] = int32_t(mantissa);
        } else {
            static_cast<int16_t*>(m_samples.getData())[i] =
                int16_t(m_action == ACTION_EXPONENT ? exponent : sign);
        }
    }
}

namespace {

// The running value has to stay the first argument: std::min and std::max return it when the
// comparison is false, so a NaN sample leaves the range alone.
template <class S, class T>
void widenBy(const void* data, size_t n, T& minimum, T& maximum) {
    const S* samples = static_cast<const S*>(data);
    for (size_t i = 0; i < n; ++i) {
        minimum = std::min(minimum, T(samples[i]));
        maximum = std::max(maximum, T(samples[i]));
    }
}

}  // namespace

// Widens the range without resetting it, so calls for successive batches add up to the range of
// the whole channel. m_samples must hold at least n values of the kernel type.
void WaveletChannelInfo::updateMinMax(size_t n) {
    const void* data = m_samples.getData();
    switch (m_kernelType) {
        case DATATYPE_SINT8:
            widenBy<int8_t>(data, n, m_min.i, m_max.i);
            break;
        case DATATYPE_SINT16:
            widenBy<int16_t>(data, n, m_min.i, m_max.i);
            break;
        case DATATYPE_SINT32:
            widenBy<int32_t>(data, n, m_min.i, m_max.i);
            break;
        case DATATYPE_SINT64:
            widenBy<int64_t>(data, n, m_min.i, m_max.i);
            break;
        case DATATYPE_FLOAT32:
            widenBy<float>(data, n, m_min.d, m_max.d);
            break;
        case DATATYPE_FLOAT64:
            widenBy<double>(data, n, m_min.d, m_max.d);
            break;
        default:
            throw QN_ERROR(LIDAR_KERNEL_TYPE)("bad kernel datatype");
    }
}

// Sets the integer form of the range; the overload for doubles sets the other. The choice has to
// fit the kernel type, since save stores the bytes without conversion.
void WaveletChannelInfo::setRange(int64_t minimum, int64_t maximum) {
    m_min.i = minimum;
    m_max.i = maximum;
}

void WaveletChannelInfo::setRange(double minimum, double maximum) {
    m_min.d = minimum;
    m_max.d = maximum;
}

}  // namespace Quenlo

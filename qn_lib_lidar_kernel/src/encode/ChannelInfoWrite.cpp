#include <cstring>
#include <limits>

#include "ChannelInfo.h"
#include "Stream.h"

namespace Quenlo {

size_t WaveletChannelInfo::save(StreamWriter& writer, int32_t code) const {
    char name[kNameBytes] = {};
    if (m_name) std::strncpy(name, m_name, kNameBytes);
    uint64_t minimum, maximum;
    std::memcpy(&minimum, &m_min, 8);
    std::memcpy(&maximum, &m_max, 8);
    if (writer.write(name, kNameBytes) != kNameBytes || writer.put(uint16_t(m_dataType)) != 2 ||
        writer.put(uint8_t(m_transform)) != 1 || writer.put(uint32_t(m_subblockSize)) != 4 ||
        writer.put(minimum) != 8 || writer.put(maximum) != 8)
        throw QN_ERROR(code)("bad write -- channel info");
    if (!hasQuantization()) return 39;
    if (writer.put(m_offset) != 8 || writer.put(m_scale) != 8)
        throw QN_ERROR(code)("bad write -- channel info");
    return 55;
}

size_t WaveletChannelInfo::saveExtended(StreamWriter& writer, int32_t code) const {
    const size_t length = m_name ? std::strlen(m_name) : 0;
    if (length > 0xFFFF || writer.put(uint16_t(length)) != 2)
        throw QN_ERROR(code)("bad write -- channel name length");
    if (writer.write(m_name, length) != length) throw QN_ERROR(code)("bad write -- channel name");
    return length + 2;
}

void WaveletChannelInfo::init(const char* name, DataType type, int bits, uint32_t transform,
                              size_t subblockSize, double offset, double scale) {
    const bool integer = TransformUtils::isInteger(transform);  // throws on a bad type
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
        m_min.i = std::numeric_limits<int64_t>::max();
        m_max.i = std::numeric_limits<int64_t>::min();
    } else {
        m_kernelType = type;
        m_min.d = std::numeric_limits<double>::infinity();
        m_max.d = -std::numeric_limits<double>::infinity();
    }
}

void WaveletChannelInfo::setRange(int64_t minimum, int64_t maximum) {
    m_min.i = minimum;
    m_max.i = maximum;
}

void WaveletChannelInfo::setRange(double minimum, double maximum) {
    m_min.d = minimum;
    m_max.d = maximum;
}

}  // namespace Quenlo

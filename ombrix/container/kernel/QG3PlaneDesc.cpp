/*
 * Converts the name of a plane to and from its 64-bit key, a printable text and a stream record,
 * and checks it against an image. Sorting compares the keys, so subband counts first, then
 * subblock, component and plane.
 */
#include "QG3PlaneDesc.h"

#include <cstdio>

#include "QG3ImageInfo.h"

namespace Quenlo {

// Undoes to_index: the key 0x0100000203000405 gives subband 1, subblock 0x203, component 4 and
// plane 5.
QG3PlaneDesc::QG3PlaneDesc(unsigned long long key)
    : m_subblock(uint32_t(key >> 24)),
      m_component(uint16_t(key >> 8)),
      m_subband(uint8_t(key >> 56)),
      m_plane(uint8_t(key)) {}

int QG3PlaneDesc::compare(const void* a, const void* b) {
    const uint64_t ka = static_cast<const QG3PlaneDesc*>(a)->to_index();
    const uint64_t kb = static_cast<const QG3PlaneDesc*>(b)->to_index();
    // Compared rather than subtracted, because a 64-bit difference does not fit the int result.
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

const char* QG3PlaneDesc::tostring() const {
    // Per thread, so that descriptors named in failure reports of parallel decodes stay intact.
    thread_local char text[48];
    // The invalid subblock mark prints as -1.
    std::snprintf(text, sizeof text, "<%d.%d.%d.%d>", int(m_subband), int(m_subblock),
                  int(m_component), int(m_plane));
    return text;
}

bool QG3PlaneDesc::write(QNIOStreamWriter<true>& writer) const {
    return writer.write(m_subband) == QN_STS_SUCCESS &&
           writer.write(m_subblock) == QN_STS_SUCCESS &&
           writer.write(m_component) == QN_STS_SUCCESS && writer.write(m_plane) == QN_STS_SUCCESS;
}

bool QG3PlaneDesc::read(QNIOStreamReader<true>& reader) {
    return reader.read(m_subband) == QN_STS_SUCCESS && reader.read(m_subblock) == QN_STS_SUCCESS &&
           reader.read(m_component) == QN_STS_SUCCESS && reader.read(m_plane) == QN_STS_SUCCESS;
}

bool QG3PlaneDesc::isValid(const QG3ImageInfo& info) const {
    // The subband is checked first because it picks the entry read next.
    if (info.getSubbands() == nullptr || m_subband >= info.getNumSubbands()) return false;
    const QG3ImageInfo::Subband& sb = info.getSubband(m_subband);
    return m_subblock < uint32_t(sb.subblockRows) * sb.subblockColumns &&
           m_component < info.getNumBands() && m_plane < 32;
}

}  // namespace Quenlo

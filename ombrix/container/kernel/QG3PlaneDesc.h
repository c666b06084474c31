#pragma once

#include <cstdint>

#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"

namespace Quenlo {

class QG3ImageInfo;

// The name of one plane: subband, subblock, component (band) and bit-plane number. A descriptor
// with any field at its invalid mark ends an iteration.
class QG3PlaneDesc {
public:
    static constexpr uint8_t m_invalid_subband = 255;
    static constexpr uint32_t m_invalid_subblock = 0xFFFFFFFF;
    static constexpr uint16_t m_invalid_component = 65535;
    static constexpr uint8_t m_invalid_plane = 255;

    QG3PlaneDesc() = default;
    QG3PlaneDesc(uint8_t subband, uint32_t subblock, uint16_t component, uint8_t plane)
        : m_subblock(subblock), m_component(component), m_subband(subband), m_plane(plane) {}
    explicit QG3PlaneDesc(unsigned long long key);

    // Subband in bits 63-56, subblock 55-24, component 23-8, plane 7-0: the sort key.
    uint64_t to_index() const {
        return (uint64_t(m_subband) << 56) | (uint64_t(m_subblock) << 24) |
               (uint64_t(m_component) << 8) | m_plane;
    }
    // -1, 0 or 1 by key, for C sort routines.
    static int compare(const void* a, const void* b);

    // "<subband.subblock.component.plane>" in a buffer of the calling thread that its next call
    // overwrites.
    const char* tostring() const;

    // The 8-byte stream form; true when every field went through in full.
    bool write(QNIOStreamWriter<true>& writer) const;
    bool read(QNIOStreamReader<true>& reader);

    bool isValid(const QG3ImageInfo& info) const;
    // Whether any field carries its invalid mark.
    bool isEnd() const {
        return m_subband == m_invalid_subband || m_subblock == m_invalid_subblock ||
               m_component == m_invalid_component || m_plane == m_invalid_plane;
    }
    void setInvalid() {
        m_subblock = m_invalid_subblock;
        m_component = m_invalid_component;
        m_subband = m_invalid_subband;
        m_plane = m_invalid_plane;
    }

    bool operator==(const QG3PlaneDesc& other) const { return to_index() == other.to_index(); }
    bool operator<(const QG3PlaneDesc& other) const { return to_index() < other.to_index(); }

    uint32_t m_subblock = 0;
    uint16_t m_component = 0;
    uint8_t m_subband = 0;
    uint8_t m_plane = 0;
};

}  // namespace Quenlo

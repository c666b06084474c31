#pragma once

#include <cstdint>

#include "QG3ImageInfo.h"
#include "QG3SubblockIter.h"

namespace Quenlo {

// Subblocks subband by subband, each subband's in index (row-major) order: planeset order 5.
template <bool Unused>
class SBCPSubblockIter : public QG3SubblockIter {
public:
    bool init(const QG3ImageInfo& info) override {
        m_info = &info;
        m_subbands = info.getSubbands() ? info.getNumSubbands() : 0;
        return true;
    }

    void begin() override {
        m_desc = QG3PlaneDesc(0, 0, 0, 0);
        skipEmpty();
    }

    void operator+=(unsigned steps) override {
        for (unsigned i = 0; i < steps && !m_desc.isEnd(); ++i) {
            ++m_desc.m_subblock;
            skipEmpty();
        }
    }

private:
    uint32_t count(uint8_t subband) const {
        const QG3ImageInfo::Subband& sb = m_info->getSubband(subband);
        return uint32_t(sb.subblockRows) * sb.subblockColumns;
    }

    // Moves past the end of a subband, and past subbands without subblocks.
    void skipEmpty() {
        while (m_desc.m_subband < m_subbands && m_desc.m_subblock >= count(m_desc.m_subband)) {
            ++m_desc.m_subband;
            m_desc.m_subblock = 0;
        }
        if (m_desc.m_subband >= m_subbands) m_desc.setInvalid();
    }

    const QG3ImageInfo* m_info = nullptr;
    uint8_t m_subbands = 0;
};

}  // namespace Quenlo

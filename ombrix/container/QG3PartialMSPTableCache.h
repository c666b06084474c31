#pragma once

#include <cstdint>

#include "QG3MSPTableCache.h"
#include "QG3PlaneDesc.h"

namespace Quenlo {

class QG3ImageInfo;

// The last position a partial-table scan reached for one reader, so that a pass over a
// subblock row from left to right reads each stretch of codes once.
class QG3PartialMSPTableCache : public QG3MSPTableCache {
public:
    explicit QG3PartialMSPTableCache(const QG3ImageInfo& info);

    // Makes the cache valid with the position found and its row and column.
    void add(const QG3PlaneDesc& desc, int64_t first, int64_t second);
    // The cached position when desc lies in the cached subband and row at or to the right of
    // the cached column.
    bool lookup(const QG3PlaneDesc& desc, QG3PlaneDesc& start, int64_t& first,
                int64_t& second) const;

private:
    const QG3ImageInfo& m_info;
    QG3PlaneDesc m_desc;
    uint16_t m_row = 0;
    uint16_t m_column = 0;
    int64_t m_first = 0;
    int64_t m_second = 0;
};

}  // namespace Quenlo

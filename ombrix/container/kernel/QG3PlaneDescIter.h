#pragma once

#include <cstdint>

#include "QG3FormatTypes.h"
#include "QG3PlaneDesc.h"
#include "QG3SubblockIter.h"

namespace Quenlo {

class QG3ImageInfo;

// Walks every plane of an image in planeset order: subblocks in the order's sequence, within
// each the components, within each planes 0 to 31. The current descriptor is the subblock
// iterator's; past the end it carries invalid marks.
class QG3PlaneDescIter {
public:
    QG3PlaneDescIter() = default;
    QG3PlaneDescIter(const QG3PlaneDescIter&) = delete;
    QG3PlaneDescIter& operator=(const QG3PlaneDescIter&) = delete;
    virtual ~QG3PlaneDescIter();

    // False for an order without an iterator or one that cannot be set up.
    bool init(const QG3ImageInfo& info, QG3PlanesetOrder order);
    void begin();
    void operator++();
    void operator+=(unsigned long long steps);

    // Valid after a successful init.
    const QG3PlaneDesc& getDesc() const { return m_subblocks->m_desc; }
    bool isEnd() const { return m_subblocks == nullptr || m_subblocks->m_desc.isEnd(); }

private:
    QG3SubblockIter* m_subblocks = nullptr;
    uint16_t m_components = 0;
};

}  // namespace Quenlo

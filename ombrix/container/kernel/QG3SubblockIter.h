#pragma once

#include <cstdint>

#include "QG3FormatTypes.h"
#include "QG3PlaneDesc.h"

namespace Quenlo {

class QG3ImageInfo;

// Walks all subblocks of an image in one planeset order, setting subband and subblock of its
// descriptor; past the last subblock every field of the descriptor is invalid.
class QG3SubblockIter {
public:
    // The iterator of an order (pipe or subband-by-subband); null for any other order or when
    // memory runs out.
    static QG3SubblockIter* create(QG3PlanesetOrder order);

    QG3SubblockIter() { m_desc.setInvalid(); }
    virtual ~QG3SubblockIter() = default;

    // The image info is borrowed and must outlive the iterator.
    virtual bool init(const QG3ImageInfo& info) = 0;
    virtual void begin() = 0;
    virtual void operator+=(unsigned steps) = 0;

    QG3PlaneDesc m_desc;
};

}  // namespace Quenlo

#pragma once

#include "QG3MetadataAdderDelegate.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

// An adder whose body is the whole remaining content of a stream it owns.
class CopierDelegate : public QG3MetadataAdderDelegate {
public:
    // Takes ownership of the stream.
    explicit CopierDelegate(QNIOStreamInf* stream) : m_stream(stream) {}

    QNStatus invoke(const QG3MetadataDesc& desc, QNIOStreamInf& out) override;

private:
    QNIOStreamPtr m_stream;
};

}  // namespace Quenlo

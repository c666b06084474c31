#pragma once

#include <cstdint>

#include "DBObjectProxyImp.h"

namespace Quenlo {

class QNIOStreamInf;

// A body that stays in a borrowed stream until it is loaded; writing copies its bytes.
class DBObjectProxyImpStream : public DBObjectProxyImp {
public:
    // `length` -1: the body runs to the end of the stream.
    DBObjectProxyImpStream(DBObjectProxy& proxy, QNIOStreamInf& stream, int64_t offset,
                           int64_t length)
        : DBObjectProxyImp(proxy), m_stream(stream), m_offset(offset), m_length(length) {}

    DBObjectProxyImp* newCopy(DBObjectProxy& proxy) const override;
    QNStatus loadObject(DBObject*& object) override;
    QNStatus writeData(QNIOStreamWriter<true>& writer) override;

    QNIOStreamInf& getStream() const { return m_stream; }
    int64_t getOffset() const { return m_offset; }
    int64_t getLength() const { return m_length; }

private:
    QNIOStreamInf& m_stream;
    int64_t m_offset;
    int64_t m_length;
};

}  // namespace Quenlo

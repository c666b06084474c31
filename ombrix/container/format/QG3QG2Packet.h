#pragma once

#include <cstdint>

#include "QG3Packet.h"

namespace Quenlo {

// A complete QG2 file held as one image of the container (packet type 7). Reading only notes
// where the body lies; embedded QG2 images are never written.
class QG3QG2Packet : public QG3Packet {
public:
    explicit QG3QG2Packet(const QG3PacketType& type) : QG3Packet(type) {}

    static uint32_t getDefaultSubType() { return 0; }
    static uint32_t getDefaultSubSubType() { return 0; }
    static uint8_t getDefaultMajorVersion() { return 0; }
    static uint8_t getDefaultMinorVersion() { return 0; }

    DBObject* createCopy() const override;
    QNStatus read(QNIOStreamReader<true>& reader, int64_t length) override;
    // Always QN_STS_QG3_NOTREACHED.
    QNStatus write(QNIOStreamWriter<true>& writer) override;
    bool operator==(const QG3Packet& other) const override;

    void setStartOffset(int64_t offset) { m_start = offset; }
    int64_t getStartOffset() const { return m_start; }
    void setEndOffset(int64_t offset) { m_end = offset; }
    int64_t getEndOffset() const { return m_end; }

private:
    int64_t m_start = 0;
    int64_t m_end = 0;
};

}  // namespace Quenlo

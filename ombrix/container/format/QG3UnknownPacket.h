#pragma once

#include <cstdint>

#include "QG3Packet.h"

namespace Quenlo {

// A packet kept as raw body bytes.
class QG3UnknownPacket : public QG3Packet {
public:
    explicit QG3UnknownPacket(const QG3PacketType& type) : QG3Packet(type) {}
    ~QG3UnknownPacket() override;

    DBObject* createCopy() const override;
    // A length beyond what the stream holds gives QN_STS_QG3_READ, one beyond 32 bits
    // QN_STS_QG3_CORRUPT, both before anything is allocated.
    QNStatus read(QNIOStreamReader<true>& reader, int64_t length) override;
    QNStatus write(QNIOStreamWriter<true>& writer) override;

    bool operator==(const QG3Packet& other) const override;
    bool operator==(const QG3UnknownPacket& other) const;

    // Takes ownership of the array (new[]).
    void setRawData(uint8_t* bytes, uint32_t length);
    // Lends the bytes.
    void getRawData(const uint8_t*& bytes, uint32_t& length) const {
        bytes = m_bytes;
        length = m_length;
    }

private:
    uint8_t* m_bytes = nullptr;
    uint32_t m_length = 0;
};

}  // namespace Quenlo

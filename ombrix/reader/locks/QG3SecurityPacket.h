#pragma once

#include <cstdint>
#include <memory>

#include "QG3Packet.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNLock.h"

namespace Quenlo {

// The packet (type 5) that marks an image as locked and carries its lock: cipher and digest
// codes, the lock kind with its data and one record per key. Read from a file it keeps its whole
// body, so writing it again reproduces the body byte for byte whatever the lock contains.
class QG3SecurityPacket : public QG3Packet {
public:
    enum Cipher : int32_t { CIPHER_BLOWFISH_CFB64 = 1 };
    enum Sha : int32_t { SHA_SHA1 = 1 };

    // Writes the body of a packet without a raw body from its lock; set by setLock.
    using LockWriter = QNStatus (*)(const QG3SecurityPacket& packet,
                                    QNIOStreamWriter<true>& writer);

    static uint32_t getDefaultSubType() { return 0; }
    static uint32_t getDefaultSubSubType() { return 0; }
    static uint8_t getDefaultMajorVersion() { return 0; }
    static uint8_t getDefaultMinorVersion() { return 0; }

    // Cipher 1, digest 1, no lock, no raw body. Throws QNUtilException(8) as DBObject does.
    explicit QG3SecurityPacket(const QG3PacketType& type);
    ~QG3SecurityPacket() override;

    // Prepares the lock for locking (init(1), which asks the key provider for each key's
    // password) and attaches it; on failure nothing changes and the caller keeps the lock. In
    // the locking library.
    bool setLock(QNLock* lock, bool owned);
    QNLock* getLock() const { return m_lock; }

    void setCipher(Cipher cipher) { m_cipher = cipher; }
    Cipher getCipher() const { return m_cipher; }
    void setSha(Sha sha) { m_sha = sha; }
    Sha getSha() const { return m_sha; }

    QNIOStreamInf* getRawDataStream() const { return m_raw.get(); }
    // Takes ownership, releasing the old raw body.
    void setRawDataStream(QNIOStreamInf* stream);

    // Keeps the body as read (at most the stream's remaining bytes; -1 to the end), then parses
    // the lock from it. 2001 for a short or oversized body or unreadable position, 2012 without
    // memory or a temporary stream, 2028 for codes other than 1 or a kind outside 1 to 3, 2005
    // for a lock that cannot be made, prepared or loaded. The raw body stays even when the
    // parse fails. The stream is left behind the body.
    QNStatus read(QNIOStreamReader<true>& reader, int64_t bodyLength) override;
    // The raw body unchanged when there is one; otherwise the codes and the lock (through the
    // writer setLock installed). 2010 with neither, 2011 for a lock of provider type 5, 2002 for
    // a failed write.
    QNStatus write(QNIOStreamWriter<true>& writer) override;
    // A new packet read from the raw body; null without a raw body or on failure.
    DBObject* createCopy() const override;

    // Type 5 and the same cipher and digest codes; the locks are not compared.
    bool operator==(const QG3Packet& other) const override;
    bool operator==(const QG3SecurityPacket& other) const;

private:
    QNStatus keepBody(QNIOStreamReader<true>& reader, int64_t bodyLength);
    QNStatus parseLock();
    void dropLock();

    QNLock* m_lock = nullptr;
    std::unique_ptr<QNLock> m_ownedLock;  // m_lock when the packet keeps it
    Cipher m_cipher = CIPHER_BLOWFISH_CFB64;
    Sha m_sha = SHA_SHA1;
    QNIOStreamPtr m_raw;
    LockWriter m_lockWriter = nullptr;
};

}  // namespace Quenlo

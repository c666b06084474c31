#pragma once

#include <cstdint>

#include "QG3Packet.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

class DB;
class QNIOStreamInf;

// The overview image number of a file (packet type 6) and, in its version 1.0 form, copies of
// every packet header of the file, so that a reader finds all packets without walking the file.
// Bound to a database, its own index stream becomes that database's, which then copies every
// header it writes into it. The database must outlive the packet or own it.
class QG3ContentsPacket : public QG3Packet {
public:
    static constexpr uint32_t NO_OVERVIEW = 0xFFFFFFFFu;

    // Throws QNUtilException(8) when the index stream cannot be opened.
    QG3ContentsPacket(const QG3PacketType& type, DB* db);
    // Leaves its database with no index stream when the database still uses this one.
    ~QG3ContentsPacket() override;

    static uint32_t getDefaultSubType() { return 0; }
    static uint32_t getDefaultSubSubType() { return 0; }
    static uint8_t getDefaultMajorVersion() { return 1; }
    static uint8_t getDefaultMinorVersion() { return 0; }

    void setOverviewImageNumber(uint32_t number) { m_overview = number; }
    uint32_t getOverviewImageNumber() const { return m_overview; }
    // The header copies read or collected so far.
    QNIOStreamInf* getIndexStream() const { return m_index.get(); }
    DB* getDB() const { return m_db; }

    // Bound to the same database, with a new index stream that becomes the database's.
    DBObject* createCopy() const override;
    // Bound to `db` instead, so that a copied database indexes its own write.
    DBObject* createCopyFor(DB& db) const override;
    // QN_STS_QG3_READ short reads and copies longer than the stream, QN_STS_QG3_CORRUPT for a
    // body shorter than the overview number, QN_STS_QG3_BAD_VERSION for majors above 1.
    QNStatus read(QNIOStreamReader<true>& reader, int64_t length) override;
    // Version 1.0: the first call reserves the body and answers QN_STS_QG3_NEEDS_REWRITE, the
    // second fills it with the copies of the database write (QN_STS_QG3_WRITE when they do not
    // fill it). Without a database, QN_STS_QG3_BAD_CONTEXT.
    QNStatus write(QNIOStreamWriter<true>& writer) override;
    bool operator==(const QG3Packet& other) const override;

private:
    DBObject* copyBoundTo(DB* db) const;
    QNStatus reserve(QNIOStreamWriter<true>& writer);
    QNStatus fill(QNIOStreamWriter<true>& writer);

    uint32_t m_overview = NO_OVERVIEW;
    QNIOStreamPtr m_index;
    DB* m_db;
    int64_t m_reserved = 0;
};

}  // namespace Quenlo

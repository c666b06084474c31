/*
 * Provides the database and planeset doubles for the format tests. TestPacketDB creates a packet
 * object from its type and decides which packets count as an index. FakePlaneWriter and
 * TestPlanesetPacket work as a pair: the packet's writePlanes sends records through the writer,
 * which counts them and patches the total into the body in writeEnd. The writer has to see
 * writeBegin first, because that call notes where the count lies.
 */
#pragma once

#include <new>

#include "DB.h"
#include "FormatTestSupport.h"
#include "QG3ContentsPacket.h"
#include "QG3HeaderPacket.h"
#include "QG3MetadataPacket.h"
#include "QG3PlaneWriter.h"
#include "QG3PlanesetPacket.h"
#include "QG3QG2Packet.h"
#include "QG3UnknownPacket.h"
#include "QNUtilException.h"

// A small packet database over the packet kinds of this module, standing in for the file's
// own database. With `useIndex` false it never treats a contents packet as an index, which
// gives the sequential load to compare with.
class TestPacketDB : public Quenlo::DB {
public:
    explicit TestPacketDB(bool useIndex = true) : m_useIndex(useIndex) {}

    Quenlo::DBObjectType* createObjectType() override {
        using Quenlo::QG3PacketType;
        // Each field after the packet kind is a wildcard, so the returned type is not tied to any
        // subtype, image or version.
        return new (std::nothrow)
            QG3PacketType(Quenlo::QG3_PACKET_RAW, QG3PacketType::ANY_SUBTYPE,
                          QG3PacketType::ANY_SUBSUBTYPE, QG3PacketType::ANY_IMAGE_NUMBER,
                          QG3PacketType::ANY_MAJOR_VERSION, QG3PacketType::ANY_MINOR_VERSION);
    }

    Quenlo::DBObject* createObject(const Quenlo::DBObjectType& type) override {
        using namespace Quenlo;
        const QG3PacketType& t = static_cast<const QG3PacketType&>(type);
        // Null is the single failure result: `new (std::nothrow)` gives it when the object cannot
        // be allocated, the default case for an unlisted kind, and the handler when a constructor
        // throws QNUtilException. Other exceptions pass through.
        try {
            switch (t.getTypeEnum()) {
                case QG3_PACKET_RAW:
                    return new (std::nothrow) QG3UnknownPacket(t);
                case QG3_PACKET_HEADER:
                    return new (std::nothrow) QG3HeaderPacket(t);
                case QG3_PACKET_METADATA:
                    return new (std::nothrow) QG3MetadataPacket(t);
                case QG3_PACKET_PLANESET:
                    return new (std::nothrow) QG3PlanesetPacket(t);
                case QG3_PACKET_CONTENTS:
                    // Passing `this` binds the new packet's index stream to this database,
                    // replacing whichever contents packet was bound before.
                    return new (std::nothrow) QG3ContentsPacket(t, this);
                case QG3_PACKET_QG2:
                    return new (std::nothrow) QG3QG2Packet(t);
                default:
                    return nullptr;
            }
        } catch (const QNUtilException&) {
            return nullptr;
        }
    }

    bool isContents(const Quenlo::DBObjectType& type) override {
        const auto& t = static_cast<const Quenlo::QG3PacketType&>(type);
        // A contents packet of another major version is treated like an ordinary packet, even when
        // the index is in use.
        return m_useIndex && t.getTypeEnum() == Quenlo::QG3_PACKET_CONTENTS &&
               t.getVersionMajor() == Quenlo::QG3ContentsPacket::getDefaultMajorVersion();
    }

private:
    bool m_useIndex;
};

// Writes the three fixed fields of a planeset body and a few bytes of plane data, as the plane
// storage's writers would.
class FakePlaneWriter : public Quenlo::QG3PlaneWriter {
public:
    explicit FakePlaneWriter(Quenlo::QNIOStreamInf& stream)
        : QG3PlaneWriter(Quenlo::QG3_PLANESET_ORDER_PIPE, Quenlo::QG3_PLANESET_STYLE_INTERLEAVED, 0,
                         1),
          m_writer(stream) {}

    QNStatus writeBegin() override {
        m_writer.write(uint8_t(m_order));
        m_writer.write(uint8_t(m_style));
        // The count is not known yet, so its position is kept and eight zero bytes hold the place
        // until writeEnd.
        m_countPosition = m_writer.getStream().tell();
        return m_writer.write(uint64_t(0));
    }
    // The nonzero status makes an unexpected call show up as a failure; the tests' bytes go
    // through writeRecord instead.
    QNStatus writePlane(const Quenlo::QG3PlaneDesc&, Quenlo::QG3PlaneData&) override { return 1; }
    QNStatus writeSkippedPlane() override { return 0; }
    QNStatus writeSkippedPlanes(unsigned long long) override { return 0; }
    QNStatus writeEnd() override {
        Quenlo::QNIOStreamInf& s = m_writer.getStream();
        // The end is saved before seeking back to the count and restored afterwards; without that,
        // whatever is written next would overwrite the plane data.
        const int64_t end = s.tell();
        s.seek(m_countPosition, Quenlo::QN_IO_SEEK_DIR_BEG);
        m_writer.write(uint64_t(m_records));
        return s.seek(end, Quenlo::QN_IO_SEEK_DIR_BEG);
    }
    // Stands in for a plane record.
    QNStatus writeRecord(uint8_t value) {
        ++m_records;
        return m_writer.write(value);
    }

private:
    Quenlo::QNIOStreamWriter<true> m_writer;
    // Absolute stream position of the count, valid once writeBegin has run.
    int64_t m_countPosition = 0;
    uint64_t m_records = 0;
};

// A planeset whose planes are a few bytes through a FakePlaneWriter.
class TestPlanesetPacket : public Quenlo::QG3PlanesetPacket {
public:
    // Order, style and record count are set on the packet to agree with what the writer puts in
    // the stream. Only a reference to the writer is kept, so it must outlive the packet.
    TestPlanesetPacket(const Quenlo::QG3PacketType& type, FakePlaneWriter& writer, int records)
        : QG3PlanesetPacket(type), m_fake(writer), m_records(records) {
        setPlaneWriter(&writer);
        setOrder(writer.getOrder());
        setStyle(writer.getStyle());
        setNumPlaneRecords(uint64_t(records));
    }
    QNStatus writePlanes(int64_t) override {
        for (int i = 0; i < m_records; ++i) {
            // Record values count up from 0xA0, so two records give 0xA0 and 0xA1. The first
            // nonzero status ends the loop and becomes the result.
            if (QNStatus s = m_fake.writeRecord(uint8_t(0xA0 + i))) return s;
        }
        return 0;
    }

private:
    FakePlaneWriter& m_fake;
    int m_records;
};

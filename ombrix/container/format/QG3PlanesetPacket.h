#pragma once

#include <cstdint>

#include "QG3FormatTypes.h"
#include "QG3Packet.h"

namespace Quenlo {

class QG3PlaneWriter;

// The coded bit planes of one image (packet type 4). Body: order and style (one byte each), the
// number of plane records (big-endian 64 bits), then the plane data in the layout of the style.
// Reading stops at the plane data; writing runs the plane writer around writePlanes.
class QG3PlanesetPacket : public QG3Packet {
public:
    explicit QG3PlanesetPacket(const QG3PacketType& type) : QG3Packet(type) {}

    static uint32_t getDefaultSubType() { return 0; }
    static uint32_t getDefaultSubSubType() { return 0; }
    static uint8_t getDefaultMajorVersion() { return 0; }
    static uint8_t getDefaultMinorVersion() { return 1; }

    // Copies type, order, style and record count.
    DBObject* createCopy() const override;
    // QN_STS_QG3_BAD_VERSION for body versions other than 0.0 and 0.1.
    QNStatus read(QNIOStreamReader<true>& reader, int64_t length) override;
    // QN_STS_QG3_BAD_CONTEXT without a plane writer.
    QNStatus write(QNIOStreamWriter<true>& writer) override;
    bool operator==(const QG3Packet& other) const override;
    // Writes the plane data through the plane writer; the base class has none to write and
    // answers QN_STS_QG3_NOTREACHED.
    virtual QNStatus writePlanes(int64_t dataStart);

    QG3PlanesetOrder getOrder() const { return m_order; }
    QG3PlanesetStyle getStyle() const { return m_style; }
    uint64_t getNumPlaneRecords() const { return m_numRecords; }
    // The stream position right after the record count.
    int64_t getDataStart() const { return m_dataStart; }
    // The end of the body as read, -1 when it runs to the end of the stream.
    int64_t getDataEnd() const { return m_dataEnd; }
    void setOrder(QG3PlanesetOrder order) { m_order = order; }
    void setStyle(QG3PlanesetStyle style) { m_style = style; }
    void setNumPlaneRecords(uint64_t count) { m_numRecords = count; }
    // Not owned.
    void setPlaneWriter(QG3PlaneWriter* writer) { m_planeWriter = writer; }
    QG3PlaneWriter* getPlaneWriter() const { return m_planeWriter; }

private:
    QG3PlanesetOrder m_order = QG3_PLANESET_ORDER_NONE;
    QG3PlanesetStyle m_style = QG3_PLANESET_STYLE_NONE;
    uint64_t m_numRecords = 0;
    int64_t m_dataStart = 0;
    int64_t m_dataEnd = -1;
    QG3PlaneWriter* m_planeWriter = nullptr;
};

}  // namespace Quenlo

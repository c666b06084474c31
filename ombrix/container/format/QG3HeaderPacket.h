#pragma once

#include <cstdint>
#include <memory>

#include "QG3ImageInfo.h"
#include "QG3Packet.h"

namespace Quenlo {

// The description of one raster image (packet type 1): its body is a QG3ImageInfo.
class QG3HeaderPacket : public QG3Packet {
public:
    static constexpr uint64_t FLAG_ALWAYS = 0x2;
    static constexpr uint64_t FLAG_MSE_STORED = 0x4;
    static constexpr uint64_t FLAG_PLANES_LOCKED = 0x8;
    static constexpr uint64_t FLAG_KEY_ID_2 = 0x10;
    static constexpr uint64_t FLAG_KEY_ID_1 = 0x20;
    static constexpr uint64_t FLAG_IGNORED = 0x80;
    static constexpr uint64_t FLAG_SUPPORT = 0x8000;
    static constexpr uint64_t FLAG_MSE_SECURE = 0x10000;
    static constexpr uint64_t FLAG_SHIFTED = 0x20000;
    static constexpr uint64_t FLAG_QUANTIZATION = 0x40000;
    // Bits that must be 0: 0, 6, 8 to 14 and 19 to 63.
    static constexpr uint64_t FLAG_RESERVED = 0x7F41 | ~uint64_t(0x7FFFF);

    explicit QG3HeaderPacket(const QG3PacketType& type) : QG3Packet(type) {}
    ~QG3HeaderPacket() override;

    // The packet type of an image's header packet: (1, 0, 0, image number), version 0.1 when
    // the image has a quantisation table, else 0.0.
    static QG3PacketType getPacketVersion(uint32_t imageNumber, const QG3ImageInfo& imageInfo);

    // Attaches the image info (deleted with the packet when `owns`) and recomputes the flags.
    void setImageInfo(const QG3ImageInfo* imageInfo, bool owns);
    const QG3ImageInfo* getImageInfo() const { return m_imageInfo; }
    // Recomputes the MSE, lock, key id, support and quantisation bits from the image info.
    void setupBitFlags();
    uint64_t getFlags() const { return m_flags; }

    void setShift(int8_t shift);
    int8_t getShift() const { return m_shift; }
    bool isShifted() const { return (m_flags & FLAG_SHIFTED) != 0; }
    void setIsMSESecure(bool secure);
    bool isMSESecure() const { return (m_flags & FLAG_MSE_SECURE) != 0; }

    DBObject* createCopy() const override;
    // QN_STS_QG3_READ short reads, QN_STS_QG3_BAD_VERSION reserved or shift flags,
    // QN_STS_QG3_CORRUPT for impossible geometry, QN_STS_QG3_BAD_LEVELS above 62 levels.
    QNStatus read(QNIOStreamReader<true>& reader, int64_t length) override;
    QNStatus write(QNIOStreamWriter<true>& writer) override;

    bool operator==(const QG3Packet& other) const override;

private:
    void releaseImageInfo();
    QNStatus readSupport(QNIOStreamReader<true>& reader, QG3ImageInfo& info);
    QNStatus readQuantization(QNIOStreamReader<true>& reader, QG3ImageInfo& info);

    const QG3ImageInfo* m_imageInfo = nullptr;
    std::unique_ptr<const QG3ImageInfo> m_ownedImageInfo;  // m_imageInfo when the packet keeps it
    int8_t m_shift = 0;
    uint64_t m_flags = FLAG_ALWAYS;
};

}  // namespace Quenlo

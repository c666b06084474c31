/*
 * Turns the description of one image into a packet body and back, refusing bodies whose values
 * contradict each other. The flags word ties the two directions together: setupBitFlags() derives
 * bits from the attached image info for write(), while read() uses the stored bits to decide which
 * optional parts to take and what to set in a new info. m_imageInfo is the pointer the methods
 * work with, and m_ownedImageInfo is set only while the packet must delete that object, so the two
 * have to change together.
 */
#include "QG3HeaderPacket.h"

#include <memory>
#include <new>

#include "QG3Status.h"
#include "QG3StreamSpan.h"
#include "QG3Type.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

constexpr uint64_t kKeyIdBits = QG3HeaderPacket::FLAG_KEY_ID_1 | QG3HeaderPacket::FLAG_KEY_ID_2;

// The two bits form a code, not a sum of sizes: 0x20 is 1 byte, 0x10 is 2 bytes and both together,
// 0x30, are 4 bytes.
uint8_t keyIdBytesFromFlags(uint64_t flags) {
    switch (flags & kKeyIdBits) {
        case QG3HeaderPacket::FLAG_KEY_ID_1:
            return 1;
        case QG3HeaderPacket::FLAG_KEY_ID_2:
            return 2;
        case kKeyIdBits:
            return 4;
        default:
            return 0;
    }
}

// The reverse of keyIdBytesFromFlags(). A size without a code, such as 3, gives no bits and would
// read back as 0.
uint64_t keyIdFlags(uint8_t bytes) {
    switch (bytes) {
        case 1:
            return QG3HeaderPacket::FLAG_KEY_ID_1;
        case 2:
            return QG3HeaderPacket::FLAG_KEY_ID_2;
        case 4:
            return kKeyIdBits;
        default:
            return 0;
    }
}

// One field of the fixed part of the body.
template <typename T>
bool get(QNIOStreamReader<true>& reader, T& value) {
    return reader.read(value) == 0;
}

// The body ends before a part it announces.
QNStatus shortBody(const char* part) {
    return QNUtilStatusData::refuse(QN_STS_QG3_READ, "header packet body ends inside its %s", part);
}

// A field whose value the image cannot have.
QNStatus badField(QNStatus code, const char* field, long long value, const char* allowed) {
    return QNUtilStatusData::refuse(code, "header packet %s %lld, may be %s", field, value,
                                    allowed);
}

// The body the flags announce: the fixed fields, the support block and one quantisation
// record a band.
constexpr int64_t kFixedBodyLength = 40;

// The 40 fixed bytes include the 8 of the flags word. The support block is four 32-bit coordinates
// and a scale byte, 17 in all. A three-band image with support and quantisation makes 40 + 17 + 24
// = 81. The sum is 64-bit, as is the length it is compared with.
int64_t expectedBodyLength(uint64_t flags, uint16_t bands) {
    return kFixedBodyLength + ((flags & QG3HeaderPacket::FLAG_SUPPORT) ? 17 : 0) +
           ((flags & QG3HeaderPacket::FLAG_QUANTIZATION) ? 8 * int64_t(bands) : 0);
}

// A data type's sample range, for the dynamic range of the stored samples; false for the types
// whose range the 32-bit fields hold whole (32-bit and float samples).
bool sampleRange(QG3DataType type, int64_t& lo, int64_t& hi) {
    // For signed types the precision leaves out the sign bit: 7 bits give -128 to 127, while 8
    // unsigned bits give 0 to 255. On false the caller's lo and hi stay untouched, so they must be
    // set beforehand.
    const uint32_t bits = QG3Type::getNumBitsPrecision(type);
    if (bits == 0 || bits >= 24) return false;
    lo = QG3Type::isSigned(type) ? -(int64_t(1) << bits) : 0;
    hi = (int64_t(1) << bits) - 1;
    return true;
}

}  // namespace

QG3HeaderPacket::~QG3HeaderPacket() { releaseImageInfo(); }

// Clears both pointers together, so that m_imageInfo does not outlive the object it points to.
void QG3HeaderPacket::releaseImageInfo() {
    m_ownedImageInfo.reset();
    m_imageInfo = nullptr;
}

// The minor version also decides how the data type byte is coded: read() and write() treat it as
// bits of precision for 0.0 and as the type's own number otherwise. The packet therefore has to be
// created with the version that suits its image info.
QG3PacketType QG3HeaderPacket::getPacketVersion(uint32_t imageNumber,
                                                const QG3ImageInfo& imageInfo) {
    return QG3PacketType(QG3_PACKET_HEADER, 0, 0, imageNumber, 0,
                         imageInfo.getQuantizationInfo() ? 1 : 0);
}

// Passing the pointer already attached changes only who owns it: without `owns` the packet lets go
// and does not delete it. Any other pointer, null included, first drops the old info.
void QG3HeaderPacket::setImageInfo(const QG3ImageInfo* imageInfo, bool owns) {
    if (imageInfo != m_imageInfo) {
        releaseImageInfo();
    } else if (!owns) {
        m_ownedImageInfo.release();  // the caller's again
    }
    m_imageInfo = imageInfo;
    // The test for an existing owner matters when the same owned pointer is passed again:
    // resetting to it would delete the object just being kept.
    if (owns && imageInfo && !m_ownedImageInfo) m_ownedImageInfo.reset(imageInfo);
    setupBitFlags();
}

// Without an image info the flags stay as they are, which read() relies on when it detaches the
// old info after loading new flags.
void QG3HeaderPacket::setupBitFlags() {
    if (!m_imageInfo) return;
    const QG3ImageInfo& info = *m_imageInfo;
    // Only the bits derived from the info are cleared. FLAG_ALWAYS, FLAG_MSE_SECURE and
    // FLAG_SHIFTED come from elsewhere and must survive.
    m_flags &=
        ~(FLAG_MSE_STORED | FLAG_PLANES_LOCKED | kKeyIdBits | FLAG_SUPPORT | FLAG_QUANTIZATION);
    if (info.isMSEStored()) m_flags |= FLAG_MSE_STORED;
    // The key id size is recorded only for locked planes, so an unlocked image stores neither key
    // id bit even if its info has a size.
    if (info.arePlanesLocked()) m_flags |= FLAG_PLANES_LOCKED | keyIdFlags(info.getKeyIdBytes());
    if (info.hasSupport()) m_flags |= FLAG_SUPPORT;
    if (info.getQuantizationInfo()) m_flags |= FLAG_QUANTIZATION;
}

// Keeps the flag in step with the value. A non-zero shift can exist only in memory, because both
// read() and write() refuse the flag.
void QG3HeaderPacket::setShift(int8_t shift) {
    m_shift = shift;
    m_flags = shift != 0 ? (m_flags | FLAG_SHIFTED) : (m_flags & ~FLAG_SHIFTED);
}

// The image info has no part in this bit, so setupBitFlags() leaves it alone and it lasts until
// changed here or by read().
void QG3HeaderPacket::setIsMSESecure(bool secure) {
    m_flags = secure ? (m_flags | FLAG_MSE_SECURE) : (m_flags & ~FLAG_MSE_SECURE);
}

// The copy gets its own image info even when this packet only borrows one, so it does not depend
// on the original's lifetime. The caller owns the result; null means the copy could not be made.
DBObject* QG3HeaderPacket::createCopy() const {
    try {
        std::unique_ptr<QG3HeaderPacket> copy(new (std::nothrow) QG3HeaderPacket(getPacketType()));
        if (!copy) return nullptr;
        if (m_imageInfo) {
            copy->m_ownedImageInfo.reset(new (std::nothrow) QG3ImageInfo(*m_imageInfo));
            if (!copy->m_ownedImageInfo) return nullptr;
            copy->m_imageInfo = copy->m_ownedImageInfo.get();
        }
        copy->m_shift = m_shift;
        // The flags are copied as they stand, not recomputed, so bits that do not come from the
        // image info are kept too.
        copy->m_flags = m_flags;
        return copy.release();
    } catch (const QNUtilException&) {
        return nullptr;
    }
}

QNStatus QG3HeaderPacket::read(QNIOStreamReader<true>& reader, int64_t length) {
    if (!get(reader, m_flags)) return shortBody("flags");
    if (m_flags & FLAG_RESERVED) {
        return QNUtilStatusData::refuse(
            QN_STS_QG3_BAD_VERSION, "header packet flags 0x%llx, reserved bits 0x%llx set",
            (unsigned long long)m_flags, (unsigned long long)(m_flags & FLAG_RESERVED));
    }

    // The new info is allocated before the old one is dropped, so running out of memory here
    // leaves the old one attached.
    std::unique_ptr<QG3ImageInfo> made(new (std::nothrow) QG3ImageInfo);
    if (!made) return QN_STS_QG3_OUT_OF_MEMORY;
    QG3ImageInfo* info = made.get();
    setImageInfo(nullptr, false);
    // The members are set directly because setImageInfo() would call setupBitFlags() and overwrite
    // the flags just read with those of an empty info.
    m_ownedImageInfo = std::move(made);
    m_imageInfo = info;
    // The body does not carry the image number; it comes from the packet type.
    info->setImageNumber(getPacketType().getImageNumber());

    uint32_t width, height, boundary;
    uint16_t bands, subblockSize;
    uint8_t levels, planes, dataType, colorSpace, codedColorSpace, transform, variant, aux;
    int32_t rangeMin, rangeMax;
    // The order of these calls is the layout of the body, and the type of each variable sets how
    // many bytes it takes. With the flags they add up to kFixedBodyLength, so a changed field
    // means a changed constant.
    if (!get(reader, width) || !get(reader, height) || !get(reader, levels) ||
        !get(reader, bands) || !get(reader, planes) || !get(reader, subblockSize) ||
        !get(reader, dataType) || !get(reader, rangeMin) || !get(reader, rangeMax) ||
        !get(reader, colorSpace) || !get(reader, codedColorSpace) || !get(reader, transform) ||
        !get(reader, boundary) || !get(reader, variant) || !get(reader, aux)) {
        return shortBody("fixed fields");
    }
    // The values enter the info before they are checked, so getImageInfo() is to be relied on only
    // after read() has succeeded.
    info->setWidth(width);
    info->setHeight(height);
    info->setNumLevels(levels);
    info->setNumBands(bands);
    info->setPlanesPerBand(planes);
    info->setSubblockSize(subblockSize);
    const bool preciseType = getVersionMajor() == 0 && getVersionMinor() == 0;
    info->setDataType(preciseType ? QG3Type::getDataTypeFromBitsPrecision(dataType)
                                  : static_cast<QG3DataType>(dataType));
    info->setDynamicRange(rangeMin, rangeMax);
    info->setColorSpace(static_cast<QG3ColorSpace>(colorSpace));
    info->setCodedColorSpace(static_cast<QG3ColorSpace>(codedColorSpace));
    info->setColorTransform(static_cast<QG3ColorTransform>(transform));
    info->setBoundaryCondition(boundary);
    info->setVariantCode(variant);
    info->setAuxCode(aux);
    // Sizes past the signed 32-bit range cannot be placed in a support rectangle.
    if (width == 0 || width > uint32_t(INT32_MAX))
        return badField(QN_STS_QG3_CORRUPT, "width", width, "1 to 2147483647");
    if (height == 0 || height > uint32_t(INT32_MAX))
        return badField(QN_STS_QG3_CORRUPT, "height", height, "1 to 2147483647");
    if (bands == 0) return badField(QN_STS_QG3_CORRUPT, "band count", bands, "1 to 65535");
    if (subblockSize == 0)
        return badField(QN_STS_QG3_CORRUPT, "subblock size", subblockSize, "1 to 65535");
    if (planes != 32) return badField(QN_STS_QG3_CORRUPT, "planes per band", planes, "32");
    // The body holds exactly the parts its flags announce; a length that disagrees means a
    // damaged length or flags, and reading on would take bytes of the next packet.
    const int64_t expected = expectedBodyLength(m_flags, bands);
    int64_t rest = 0;
    // A negative length skips this comparison; the parts are then limited only by their own reads.
    if (length >= 0 && length != expected) {
        // A stream that ends first is a short read; one that holds the parts is a disagreement.
        const bool ends = !QG3StreamSpan::remaining(reader.getStream(), rest) ||
                          rest < expected - kFixedBodyLength;
        return QNUtilStatusData::refuse(
            ends ? QN_STS_QG3_READ : QN_STS_QG3_CORRUPT,
            "header packet body of %lld bytes, its flags 0x%llx and %u bands make it %lld",
            (long long)length, (unsigned long long)m_flags, unsigned(bands), (long long)expected);
    }
    // A colour transform works on more bands than a file may have; decoding would read past
    // them. Codes that are no transform are left for the decoder to ignore.
    const uint16_t transformBands = QG3Type::getMinNumBands(info->getColorTransform());
    if (transformBands > bands) {
        return QNUtilStatusData::refuse(QN_STS_QG3_CORRUPT,
                                        "header packet colour transform %u needs %u bands, the "
                                        "image has %u",
                                        unsigned(transform), unsigned(transformBands),
                                        unsigned(bands));
    }
    // The decoder clamps every sample into the dynamic range: one that is empty or outside what
    // the samples can hold would give another image.
    int64_t lo = INT32_MIN, hi = INT32_MAX;
    const bool bounded = sampleRange(info->getDataType(), lo, hi);
    if (rangeMin > rangeMax || (bounded && (rangeMin < lo || rangeMax > hi))) {
        return QNUtilStatusData::refuse(QN_STS_QG3_CORRUPT,
                                        "header packet dynamic range %d to %d, may be a minimum "
                                        "up to its maximum within %lld to %lld",
                                        rangeMin, rangeMax, (long long)lo, (long long)hi);
    }
    QNStatus status = info->setup_subbands();
    if (status != 0) {
        return QNUtilStatusData::within(status, "header packet: %u levels of a %u x %u image",
                                        unsigned(levels), width, height);
    }

    if (m_flags & FLAG_SUPPORT) {
        if ((status = readSupport(reader, *info)) != 0) return status;
    }
    info->setPlanesLocked((m_flags & FLAG_PLANES_LOCKED) != 0);
    // Key id bits without the lock flag are accepted but count for nothing: the size is then 0.
    info->setKeyIdBytes(info->arePlanesLocked() ? keyIdBytesFromFlags(m_flags) : 0);
    info->setMSEStored((m_flags & FLAG_MSE_STORED) != 0);
    if (m_flags & FLAG_SHIFTED) {
        return QNUtilStatusData::refuse(QN_STS_QG3_BAD_VERSION,
                                        "header packet flags 0x%llx: shifted coefficients",
                                        (unsigned long long)m_flags);
    }
    // The packet may have held a shift before this read, and the flag just tested is clear, so the
    // value has to follow it.
    m_shift = 0;
    if (m_flags & FLAG_QUANTIZATION) return readQuantization(reader, *info);
    return QN_STS_SUCCESS;
}

QNStatus QG3HeaderPacket::readSupport(QNIOStreamReader<true>& reader, QG3ImageInfo& info) {
    QG3ImageInfo::Rect rect;
    int8_t scale;
    if (!get(reader, rect.x0) || !get(reader, rect.y0) || !get(reader, rect.x1) ||
        !get(reader, rect.y1) || !get(reader, scale)) {
        return shortBody("support block");
    }
    // The support's size is the image's reported size: it must fit a scene as the stored one does.
    const int64_t width = int64_t(rect.x1) - rect.x0 + 1, height = int64_t(rect.y1) - rect.y0 + 1;
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
        return QNUtilStatusData::refuse(QN_STS_QG3_CORRUPT,
                                        "header packet support rectangle (%d, %d)-(%d, %d), may "
                                        "be 1 to 2147483647 pixels a side",
                                        rect.x0, rect.y0, rect.x1, rect.y1);
    }
    info.setSupport(rect, scale);
    return QN_STS_SUCCESS;
}

QNStatus QG3HeaderPacket::readQuantization(QNIOStreamReader<true>& reader, QG3ImageInfo& info) {
    const uint16_t bands = info.getNumBands();
    // The records must be in the stream before the table is allocated; 65535 bands would need
    // 524280 bytes. The band count is not zero here, as read() has already refused that.
    int64_t available = 0;
    if (!QG3StreamSpan::remaining(reader.getStream(), available) ||
        available < 8 * int64_t(bands)) {
        return shortBody("quantisation block");
    }
    std::unique_ptr<QuantizationInfo[]> table(new (std::nothrow) QuantizationInfo[bands]);
    if (!table) return QN_STS_QG3_OUT_OF_MEMORY;
    for (uint16_t i = 0; i < bands; ++i) {
        if (!get(reader, table[i].step) || !get(reader, table[i].minimum))
            return shortBody("quantisation block");
    }
    return info.setQuantizationInfo(table.get(), false);
}

// Not const because it refreshes the flags first: the image info may have changed since it was
// attached, and the flags decide which optional parts are written.
QNStatus QG3HeaderPacket::write(QNIOStreamWriter<true>& writer) {
    if (!m_imageInfo) return QN_STS_QG3_BAD_CONTEXT;
    setupBitFlags();
    const QG3ImageInfo& info = *m_imageInfo;
    const bool preciseType = getVersionMajor() == 0 && getVersionMinor() == 0;
    // Must use the same version test as read(), or the byte would be taken for the other coding.
    const uint8_t dataType =
        preciseType ? uint8_t(info.getDomainBitsOfPrecision()) : uint8_t(info.getDataType());
    QNStatus failed =
        writer.write(m_flags) | writer.write(info.getWidth()) | writer.write(info.getHeight()) |
        writer.write(info.getNumLevels()) | writer.write(info.getNumBands()) |
        writer.write(info.getPlanesPerBand()) | writer.write(info.getSubblockSize()) |
        writer.write(dataType) | writer.write(info.getDynamicRangeMin()) |
        writer.write(info.getDynamicRangeMax()) | writer.write(uint8_t(info.getColorSpace())) |
        writer.write(uint8_t(info.getCodedColorSpace())) |
        writer.write(uint8_t(info.getColorTransform())) |
        writer.write(info.getBoundaryCondition()) | writer.write(uint8_t(info.getVariantCode())) |
        writer.write(uint8_t(info.getAuxCode()));
    if (failed) return QN_STS_QG3_WRITE;
    if (m_flags & FLAG_SUPPORT) {
        const QG3ImageInfo::Rect& r = info.getSupportRect();
        if (writer.write(int32_t(r.x0)) | writer.write(int32_t(r.y0)) |
            writer.write(int32_t(r.x1)) | writer.write(int32_t(r.y1)) |
            writer.write(info.getSupportScale())) {
            return QN_STS_QG3_WRITE;
        }
    }
    // The body has no place for shifted coefficients, and read() refuses the flag as well. The
    // fixed fields are already in the stream at this point.
    if (m_flags & FLAG_SHIFTED) return QN_STS_QG3_NOTREACHED;
    if (m_flags & FLAG_QUANTIZATION) {
        // setupBitFlags() sets this flag only for a non-null table, so no null test is needed. The
        // table must hold a record for each band.
        const QuantizationInfo* table = info.getQuantizationInfo();
        for (uint16_t i = 0; i < info.getNumBands(); ++i) {
            if (writer.write(table[i].step) | writer.write(table[i].minimum)) {
                return QN_STS_QG3_WRITE;
            }
        }
    }
    return QN_STS_SUCCESS;
}

// The flags are compared as last computed, so a change made to an attached info since then shows
// only in the comparison of the infos.
bool QG3HeaderPacket::operator==(const QG3Packet& other) const {
    const QG3HeaderPacket* packet = dynamic_cast<const QG3HeaderPacket*>(&other);
    if (!packet || other.getPacketTypeEnum() != QG3_PACKET_HEADER) return false;
    if (m_shift != packet->m_shift || m_flags != packet->m_flags) return false;
    // With an info missing on either side, the pointers are equal only if both are null. Otherwise
    // the infos are compared by value, and who owns them does not matter.
    if (!m_imageInfo || !packet->m_imageInfo) return m_imageInfo == packet->m_imageInfo;
    return *m_imageInfo == *packet->m_imageInfo;
}

}  // namespace Quenlo

/*
 * Keeps, moves and stores the map placement of an image together with two optional pixels, which
 * the object owns as heap copies. The placement is two corner positions and one resolution per
 * axis. Rotation is no field of its own: rotations() works it out from how far the corners miss
 * what the resolutions predict, so changing one corner or resolution alone can change it. The
 * stored block opens with a flags byte that says which parts follow, and read() takes them in the
 * order write() puts them.
 */
#include "QG3GeorefData.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "QG3Status.h"
#include "QG3StreamSpan.h"
#include "QG3Type.h"
#include "QNIGeoCoord.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"
#include "QNIPixel.h"
#include "QNUtilException.h"

namespace Quenlo {

namespace {

// Bits of the flags byte that opens the stored block; the parts follow in the same order as the
// bits. Together they make 15, the highest value read() accepts.
constexpr uint8_t kGeoData = 0x1;
constexpr uint8_t kZNumber = 0x2;
constexpr uint8_t kNoData = 0x4;
constexpr uint8_t kBackground = 0x8;

// Reports a failed allocation by throwing, since the copy constructor that calls it has no status
// to return. Null copies to null.
QNIPixel* copyPixel(const QNIPixel* pixel) {
    if (!pixel) return nullptr;
    QNIPixel* copy = new (std::nothrow) QNIPixel(*pixel);
    if (!copy) throw QNUtilException(QN_STS_OUT_OF_MEMORY);
    return copy;
}

// The old pixel is deleted before the new copy is made, so `pixel` must not be the object already
// in the slot. After a failure the slot is null; the earlier pixel does not come back.
QNStatus replacePixel(QNIPixel*& slot, const QNIPixel* pixel) {
    delete slot;
    slot = nullptr;
    if (!pixel) return QN_STS_SUCCESS;
    try {
        slot = new (std::nothrow) QNIPixel(*pixel);
    } catch (const QNUtilException&) {
        slot = nullptr;
    }
    return slot ? QN_STS_SUCCESS : QN_STS_QG3_OUT_OF_MEMORY;
}

// Zero marks a type the block does not hold, which readPixel() takes as "no samples to read".
uint32_t storedSampleBytes(uint8_t type) {
    if (type == QG3_DATATYPE_UINT8 || type == QG3_DATATYPE_SINT8) return 1;
    if (type == QG3_DATATYPE_UINT16 || type == QG3_DATATYPE_SINT16) return 2;
    return 0;
}

// Stores the band count, the type and then one sample a band: three uint8 bands take 2 + 1 + 3 = 6
// bytes. The count and type are already in the stream when an unstorable type is refused.
QNStatus writePixel(QNIOStreamWriter<true>& writer, const QNIPixel& pixel) {
    const uint16_t bands = pixel.getNumBands();
    const QG3DataType type = QG3Type::toQG3(pixel.getDataType());
    if (writer.write(bands) != 0 || writer.write(uint8_t(type)) != 0) return QN_STS_QG3_WRITE;
    for (uint16_t b = 0; b < bands; ++b) {
        // Starts as a failure so that a type without a case ends the loop at its first band.
        QNStatus failed = QN_STS_FAILURE;
        switch (type) {
            case QG3_DATATYPE_UINT8:
                failed = writer.write(pixel.getSampleValueUint8(b));
                break;
            case QG3_DATATYPE_SINT8:
                failed = writer.write(pixel.getSampleValueSint8(b));
                break;
            case QG3_DATATYPE_UINT16:
                failed = writer.write(pixel.getSampleValueUint16(b));
                break;
            case QG3_DATATYPE_SINT16:
                failed = writer.write(pixel.getSampleValueSint16(b));
                break;
            default:
                break;
        }
        if (failed) return QN_STS_QG3_WRITE;
    }
    // The type is tested again because a pixel without bands never enters the loop that would
    // refuse it.
    return type == QG3_DATATYPE_UINT8 || type == QG3_DATATYPE_SINT8 ||
                   type == QG3_DATATYPE_UINT16 || type == QG3_DATATYPE_SINT16
               ? QN_STS_SUCCESS
               : QN_STS_QG3_WRITE;
}

// A pixel of a storable type replaces `slot`; any other type leaves no pixel and reads nothing.
QNStatus readPixel(QNIOStreamReader<true>& reader, QNIColorSpace space, QNIPixel*& slot) {
    uint16_t bands;
    uint8_t type;
    if (reader.read(bands) != 0 || reader.read(type) != 0) return QN_STS_QG3_READ;
    // The slot is cleared only once count and type have arrived, so a short read before this point
    // keeps the old pixel. Later failures leave the slot null, not dangling.
    delete slot;
    slot = nullptr;
    const uint32_t sampleBytes = storedSampleBytes(type);
    if (sampleBytes == 0) return QN_STS_SUCCESS;
    // The samples must fit in what is left of the stream before a pixel of that size is allocated.
    // The largest claim, 65535 bands of 2 bytes, is 131070 bytes.
    int64_t available = 0;
    if (!QG3StreamSpan::remaining(reader.getStream(), available) ||
        int64_t(bands) * sampleBytes > available) {
        return QN_STS_QG3_READ;
    }
    QNIPixel* pixel = nullptr;
    try {
        pixel = new (std::nothrow)
            QNIPixel(space, bands, QG3Type::toSDK(static_cast<QG3DataType>(type)));
    } catch (const QNUtilException&) {
        pixel = nullptr;
    }
    if (!pixel) return QN_STS_QG3_OUT_OF_MEMORY;
    for (uint16_t b = 0; b < bands; ++b) {
        QNStatus failed = QN_STS_SUCCESS;
        if (type == QG3_DATATYPE_UINT8) {
            uint8_t v;
            if (!(failed = reader.read(v))) pixel->setSampleValueUint8(b, v);
        } else if (type == QG3_DATATYPE_SINT8) {
            int8_t v;
            if (!(failed = reader.read(v))) pixel->setSampleValueSint8(b, v);
        } else if (type == QG3_DATATYPE_UINT16) {
            uint16_t v;
            if (!(failed = reader.read(v))) pixel->setSampleValueUint16(b, v);
        } else {
            int16_t v;
            if (!(failed = reader.read(v))) pixel->setSampleValueSint16(b, v);
        }
        if (failed) {
            delete pixel;
            return QN_STS_QG3_READ;
        }
    }
    // The slot receives the pixel only when every band has been read; a partly filled one is
    // deleted in the loop.
    slot = pixel;
    return QN_STS_SUCCESS;
}

}  // namespace

QG3GeorefData::QG3GeorefData(const QG3GeorefData& other)
    : m_hasGeoData(other.m_hasGeoData),
      m_ulx(other.m_ulx),
      m_uly(other.m_uly),
      m_lrx(other.m_lrx),
      m_lry(other.m_lry),
      m_xRes(other.m_xRes),
      m_yRes(other.m_yRes),
      m_hasZNumber(other.m_hasZNumber),
      m_zNumber(other.m_zNumber) {
    m_background = copyPixel(other.m_background);
    try {
        m_noData = copyPixel(other.m_noData);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the background
        // copy has to be freed here.
        delete m_background;
        throw;
    }
}

QG3GeorefData& QG3GeorefData::operator=(const QG3GeorefData& other) {
    if (this != &other) {
        // The copy is the step that can fail on memory, so it comes before any member changes and
        // a throw leaves this object as it was. After the swaps the old pixels belong to `copy`
        // and are deleted with it.
        QG3GeorefData copy(other);
        std::swap(m_background, copy.m_background);
        std::swap(m_noData, copy.m_noData);
        setGeoData(other);
        m_hasZNumber = other.m_hasZNumber;
        m_zNumber = other.m_zNumber;
    }
    return *this;
}

QG3GeorefData::~QG3GeorefData() {
    delete m_background;
    delete m_noData;
}

void QG3GeorefData::setGeoData(const QG3GeorefData& other) {
    m_hasGeoData = other.m_hasGeoData;
    m_ulx = other.m_ulx;
    m_uly = other.m_uly;
    m_lrx = other.m_lrx;
    m_lry = other.m_lry;
    m_xRes = other.m_xRes;
    m_yRes = other.m_yRes;
}

void QG3GeorefData::setGeoData(const QNIGeoCoord& geoCoord, uint32_t width, uint32_t height) {
    m_hasGeoData = true;
    m_xRes = geoCoord.getXRes();
    m_yRes = geoCoord.getYRes();
    geoCoord.pixelToGeo(0.0, 0.0, 1.0, m_ulx, m_uly);
    // Converting to double before subtracting makes a zero size give -1.0 instead of wrapping
    // round to 4294967295.
    geoCoord.pixelToGeo(double(width) - 1.0, double(height) - 1.0, 1.0, m_lrx, m_lry);
}

void QG3GeorefData::setCorners(double ulx, double uly, double lrx, double lry, double xRes,
                               double yRes) {
    m_hasGeoData = true;
    m_ulx = ulx;
    m_uly = uly;
    m_lrx = lrx;
    m_lry = lry;
    m_xRes = xRes;
    m_yRes = yRes;
}

void QG3GeorefData::getCorners(double& ulx, double& uly, double& lrx, double& lry, double& xRes,
                               double& yRes) const {
    ulx = m_ulx;
    uly = m_uly;
    lrx = m_lrx;
    lry = m_lry;
    xRes = m_xRes;
    yRes = m_yRes;
}

QNStatus QG3GeorefData::setBackgroundPixel(const QNIPixel* pixel) {
    return replacePixel(m_background, pixel);
}

QNStatus QG3GeorefData::setNoDataPixel(const QNIPixel* pixel) {
    return replacePixel(m_noData, pixel);
}

// Solves x = ulx + column * xRes + row * xRot and y = uly + column * yRot + row * yRes at the last
// pixel. For 101 x 51 pixels with xRes 2 and a spanX of 230, the 100 columns explain 200; the
// other 30 spread over 50 rows give xRot 0.6.
void QG3GeorefData::rotations(uint32_t width, uint32_t height, double& xRot, double& yRot) const {
    xRot = 0.0;
    yRot = 0.0;
    const double spanX = m_lrx - m_ulx;
    const double spanY = m_lry - m_uly;
    const double columns = double(width) - 1.0;
    const double rows = double(height) - 1.0;
    // An axis of one pixel or without a resolution tells nothing about rotation.
    const bool xMeasurable = width > 1 && m_xRes != 0.0;
    const bool yMeasurable = height > 1 && m_yRes != 0.0;
    // Allows the span to miss by about a sixteenth of a pixel over the whole axis, so that
    // rounding in the corners is not taken for rotation: at 1000 pixels the limit is 0.0000625 of
    // the span. The inner maximum avoids dividing by zero for an empty image.
    const double tx = std::max(0.0625 / std::max(double(width), 1.0), std::ldexp(1.0, -48));
    const double ty = std::max(0.0625 / std::max(double(height), 1.0), std::ldexp(1.0, -48));
    // A zero resolution with a span between the corners is a grid turned by a quarter.
    const bool rotated = (xMeasurable && std::fabs(spanX / m_xRes / columns - 1.0) > tx) ||
                         (yMeasurable && std::fabs(spanY / m_yRes / rows - 1.0) > ty) ||
                         (m_xRes == 0.0 && spanX != 0.0) || (m_yRes == 0.0 && spanY != 0.0);
    if (!rotated) return;
    // One axis out of tolerance is enough to solve both. xRot is the x step per row, hence the
    // division by rows; with xRes 0, a spanX of 40 and 21 rows it is 2. A single row or column
    // leaves its divisor zero, so that term stays 0.
    if (height > 1) xRot = (spanX - columns * m_xRes) / rows;
    if (width > 1) yRot = (spanY - rows * m_yRes) / columns;
}

// The size must be that of the image the corners describe: with another size the corners no longer
// fit the resolutions and a false rotation appears.
void QG3GeorefData::setupGeoCoord(uint32_t width, uint32_t height, QNIGeoCoord& geoCoord) const {
    double xRot, yRot;
    rotations(width, height, xRot, yRot);
    geoCoord.set(m_ulx, m_uly, m_xRes, m_yRes, xRot, yRot);
}

// Both corners move by the same amount, so the spans and the rotation derived from them stay the
// same.
void QG3GeorefData::shiftGeoData(double dx, double dy) {
    m_ulx += dx;
    m_lrx += dx;
    m_uly += dy;
    m_lry += dy;
}

// Goes through the map position of grid point (0, 0), which both scales share. With ulx 1000, xRes
// 2, no rotation and `from` starting at 0, one scale up gives xRes 4; a `to` from x 10 to 49 then
// has ulx 1040 and lrx 1196.
void QG3GeorefData::shiftGeoData(const QNIGeomRect<int, true>& from, uint8_t fromScale,
                                 const QNIGeomRect<int, true>& to, uint8_t toScale) {
    double xRot, yRot;
    // Negative sizes are raised to 0 before the cast, which would otherwise turn them into huge
    // unsigned ones.
    rotations(uint32_t(std::max(from.getWidth(), 0)), uint32_t(std::max(from.getHeight(), 0)), xRot,
              yRot);
    // The origin and the rotations need the old resolutions, so they are worked out before the
    // scaling below.
    const double originX = m_ulx - (m_xRes * from.x0 + xRot * from.y0);
    const double originY = m_uly - (yRot * from.x0 + m_yRes * from.y0);
    const double f = std::ldexp(1.0, int(toScale) - int(fromScale));
    m_xRes *= f;
    m_yRes *= f;
    xRot *= f;
    yRot *= f;
    m_ulx = originX + m_xRes * to.x0 + xRot * to.y0;
    m_uly = originY + yRot * to.x0 + m_yRes * to.y0;
    m_lrx = originX + m_xRes * to.x1 + xRot * to.y1;
    m_lry = originY + yRot * to.x1 + m_yRes * to.y1;
}

void QG3GeorefData::transformBounds(const double m[2][3]) {
    // The results wait in locals because each y formula still needs the x value from before the
    // transform.
    const double ulx = m[0][0] * m_ulx + m[0][1] * m_uly + m[0][2];
    const double uly = m[1][0] * m_ulx + m[1][1] * m_uly + m[1][2];
    const double lrx = m[0][0] * m_lrx + m[0][1] * m_lry + m[0][2];
    const double lry = m[1][0] * m_lrx + m[1][1] * m_lry + m[1][2];
    m_ulx = ulx;
    m_uly = uly;
    m_lrx = lrx;
    m_lry = lry;
    // Only the diagonal terms scale the resolutions. The others act through the corners, where
    // rotations() picks them up; a quarter turn makes both resolutions 0.
    m_xRes *= m[0][0];
    m_yRes *= m[1][1];
}

// The flags are derived from what the object holds at this moment. With a placement and a Z number
// but no pixels the block is 1 + 48 + 4 = 53 bytes. A failure part way leaves the bytes already
// written in the stream.
QNStatus QG3GeorefData::write(QNIOStreamInf& stream) const {
    QNIOStreamWriter<true> writer(stream);
    const uint8_t flags = uint8_t((m_hasGeoData ? kGeoData : 0) | (m_hasZNumber ? kZNumber : 0) |
                                  (m_noData ? kNoData : 0) | (m_background ? kBackground : 0));
    if (writer.write(flags) != 0) return QN_STS_QG3_WRITE;
    if (m_hasGeoData) {
        for (double v : {m_ulx, m_uly, m_lrx, m_lry, m_xRes, m_yRes}) {
            if (writer.write(v) != 0) return QN_STS_QG3_WRITE;
        }
    }
    if (m_hasZNumber && writer.write(m_zNumber) != 0) return QN_STS_QG3_WRITE;
    QNStatus status = QN_STS_SUCCESS;
    if (m_noData && (status = writePixel(writer, *m_noData)) != 0) return status;
    if (m_background && (status = writePixel(writer, *m_background)) != 0) return status;
    return QN_STS_SUCCESS;
}

// The block stores no colour space for its pixels, so the caller has to supply the image's.
// Members are filled as the data arrives, so after a failure the object may hold a mixture of old
// and new values.
QNStatus QG3GeorefData::read(QNIOStreamInf& stream, QG3ColorSpace colorSpace) {
    QNIOStreamReader<true> reader(stream);
    uint8_t flags;
    if (reader.read(flags) != 0) return QN_STS_QG3_READ;
    m_hasGeoData = (flags & kGeoData) != 0;
    m_hasZNumber = (flags & kZNumber) != 0;
    // A higher bit would announce a part whose length is unknown here, so the block is refused
    // before anything after the flags is read.
    if (flags > 15) return QN_STS_QG3_FORMAT;
    if (m_hasGeoData) {
        for (double* v : {&m_ulx, &m_uly, &m_lrx, &m_lry, &m_xRes, &m_yRes}) {
            if (reader.read(*v) != 0) return QN_STS_QG3_READ;
        }
    }
    if (m_hasZNumber && reader.read(m_zNumber) != 0) return QN_STS_QG3_READ;
    const QNIColorSpace space = QG3Type::toSDK(colorSpace);
    QNStatus status = QN_STS_SUCCESS;
    if ((flags & kNoData) && (status = readPixel(reader, space, m_noData)) != 0) return status;
    if ((flags & kBackground) && (status = readPixel(reader, space, m_background)) != 0) {
        return status;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

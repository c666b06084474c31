/*
 * Loads the header and georeferencing of one image from its container and answers questions about
 * size, levels and position from them. A successful initialize() must come before the other calls,
 * because the accessors dereference m_info and m_geo without a check. Rectangles have inclusive
 * corners, and sizes come from the support rectangle, not from the full image.
 */
#include "QG3ImageSource.h"

#include <new>

#include "QG3Container.h"
#include "QG3HeaderPacket.h"
#include "QG3Status.h"
#include "QNUtilException.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

QNStatus QG3ImageSource::initialize() {
    if (m_initialized) return QN_STS_QG3_BAD_CONTEXT;
    // Set before any work is done, so an initialisation that fails cannot be tried again on the
    // same object.
    m_initialized = true;
    const QG3PacketType type(QG3_PACKET_HEADER, QG3PacketType::ANY_SUBTYPE,
                             QG3PacketType::ANY_SUBSUBTYPE, m_imageNumber,
                             QG3PacketType::ANY_MAJOR_VERSION, QG3PacketType::ANY_MINOR_VERSION);
    QG3Packet* packet = nullptr;
    if (QNStatus status = m_container.db_findSinglePacket(type, packet)) return status;
    const QG3HeaderPacket* header = dynamic_cast<const QG3HeaderPacket*>(packet);
    if (header == nullptr || header->getImageInfo() == nullptr) {
        return QNUtilStatusData::refuse(
            QN_STS_QG3_BAD_CONTEXT, "image %u: no single header packet in the file", m_imageNumber);
    }
    m_header = header;
    try {
        // The image info is copied, so this object owns its own; the header pointer is kept but
        // never deleted here.
        m_info.reset(new (std::nothrow) QG3ImageInfo(*header->getImageInfo()));
        m_geo.reset(new (std::nothrow) QG3GeorefData);
    } catch (const QNUtilException&) {
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    if (!m_info || !m_geo) return QN_STS_QG3_OUT_OF_MEMORY;
    QG3ImageDesc desc;
    // Only the status counts: a container that cannot describe this image ends the initialisation
    // here.
    if (QNStatus status = m_container.getImageDesc(m_imageNumber, desc)) return status;
    bool found = false;
    // An image without georeferencing metadata still succeeds, as found is not looked at and m_geo
    // keeps its default state. The colour space comes from m_info, which must therefore exist by
    // now.
    return m_container.getMetadataReader().extractGeorefData(m_imageNumber, found, *m_geo,
                                                             m_info->getColorSpace());
}

void QG3ImageSource::getSourceVersion(uint8_t version[4]) const {
    m_container.getSourceVersion(version);
}

uint32_t QG3ImageSource::getWidth() const {
    const QNIGeomRect<int, true>& r = m_info->getSupportRect();
    // Both corners belong to the image, hence the 1: x0 = 100 and x1 = 355 give 256. The
    // subtraction is done in 64 bits so that extreme corners cannot overflow.
    return uint32_t(int64_t(r.x1) - r.x0 + 1);
}

uint32_t QG3ImageSource::getHeight() const {
    const QNIGeomRect<int, true>& r = m_info->getSupportRect();
    return uint32_t(int64_t(r.y1) - r.y0 + 1);
}

// A 1000 by 800 image is uncropped only if its support runs exactly from (0, 0) to (999, 799).
bool QG3ImageSource::isCropped() const {
    const QNIGeomRect<int, true>& r = m_info->getSupportRect();
    return r.x0 != 0 || r.y0 != 0 || int64_t(r.x1) != int64_t(m_info->getWidth()) - 1 ||
           int64_t(r.y1) != int64_t(m_info->getHeight()) - 1;
}

uint8_t QG3ImageSource::getNumLevels() const {
    return isCropped() ? getVirtualNumLevels() : m_info->getNumLevels();
}

uint8_t QG3ImageSource::getVirtualNumLevels() const {
    // Each step of support scale takes one level away: 6 levels at scale 2 leave 4.
    return uint8_t(int(m_info->getNumLevels()) - m_info->getSupportScale());
}

uint64_t QG3ImageSource::getNominalFileSize() const {
    // The cast on the first factor makes the whole product 64 bits wide; 50,000 by 50,000 pixels
    // in 3 one-byte bands is 7,500,000,000, too much for 32 bits.
    return uint64_t(getWidth()) * getHeight() * getNumBands() * getNumBytesPerSample();
}

void QG3ImageSource::setupGeoCoord(QNIGeoCoord& geoCoord) const {
    m_geo->setupGeoCoord(getWidth(), getHeight(), geoCoord);
}

namespace {

struct Corners {
    double ulx, uly, lrx, lry, xRes, yRes;
};

// Each of the single-value getters below fetches all six numbers and keeps one.
Corners cornersOf(const QG3GeorefData& geo) {
    Corners c;
    geo.getCorners(c.ulx, c.uly, c.lrx, c.lry, c.xRes, c.yRes);
    return c;
}

}  // namespace

double QG3ImageSource::getGeoXResolution() const { return cornersOf(*m_geo).xRes; }
double QG3ImageSource::getGeoYResolution() const { return cornersOf(*m_geo).yRes; }
double QG3ImageSource::getGeoXUL() const { return cornersOf(*m_geo).ulx; }
double QG3ImageSource::getGeoYUL() const { return cornersOf(*m_geo).uly; }
double QG3ImageSource::getGeoXLR() const { return cornersOf(*m_geo).lrx; }
double QG3ImageSource::getGeoYLR() const { return cornersOf(*m_geo).lry; }

QNStatus QG3ImageSource::projectToScale(const QNIGeomRect<int, true>& rect, int8_t level,
                                        QNIGeomRect<int, true>& out) const {
    if (QNStatus status = m_info->projectSupportToScale(level, rect, true, out)) return status;
    QNIGeomRect<int, true> base;
    // The support's own corner at this level becomes the origin. If the support starts at x = 50
    // and the projected rectangle spans 60 to 89, the result is 10 to 39. Should this call fail,
    // out is left unshifted.
    if (QNStatus status = m_info->getSupportAtScale(level, true, true, base)) return status;
    out.x0 -= base.x0;
    out.x1 -= base.x0;
    out.y0 -= base.y0;
    out.y1 -= base.y0;
    return QN_STS_SUCCESS;
}

QNStatus QG3ImageSource::getDimsAtLevel(int8_t level, uint32_t& width, uint32_t& height) const {
    QNIGeomRect<int, true> support;
    if (QNStatus status = m_info->getSupportAtScale(level, true, true, support)) return status;
    width = uint32_t(int64_t(support.x1) - support.x0 + 1);
    height = uint32_t(int64_t(support.y1) - support.y0 + 1);
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

/*
 * Lets a world file override the georeference an image reader already holds. Both readWorldFile
 * overloads work on a copy of the current georeference, and hand it to setGeoCoord only after a
 * successful read. They clear found first, so a caller can tell success with nothing read from
 * success with a world file applied. Exceptions of type QNUtilException are turned into status
 * codes here.
 */
#include "QNIGeoImageReader.h"

#include <cstring>

#include "QNFileSpec.h"
#include "QNIGeoCoord.h"
#include "QNUtilException.h"

namespace Quenlo {

QNIGeoImageReader::QNIGeoImageReader(bool ownBandSelection) : QNIImageReader(ownBandSelection) {}

QNIGeoImageReader::~QNIGeoImageReader() = default;

QNStatus QNIGeoImageReader::init(bool useWorldFile) {
    m_useWorldFile = useWorldFile;
    return QNIImageReader::init(nullptr);
}

QNStatus QNIGeoImageReader::readWorldFile(QNIOStreamInf& stream, bool& found, bool honourSetting) {
    found = false;
    if (!m_useWorldFile && honourSetting) return QN_STS_SUCCESS;
    try {
        QNIGeoCoord geo(getGeoCoord());
        const QNStatus status = geo.readWorldFile(stream);
        if (status != QN_STS_SUCCESS) return status;
        found = true;
        // found is already true at this point, so it can accompany a failing status from
        // setGeoCoord.
        return setGeoCoord(geo);
    } catch (const QNUtilException& e) {
        return e.status;
    }
}

QNStatus QNIGeoImageReader::readWorldFile(const QNFileSpec& imageFile, bool& found,
                                          bool honourSetting) {
    found = false;
    if (!m_useWorldFile && honourSetting) return QN_STS_SUCCESS;
    // A name without a suffix (no point in its final component) names no world file: there is
    // none to find.
    if (std::strchr(imageFile.basename(), '.') == nullptr) return QN_STS_SUCCESS;
    try {
        QNIGeoCoord geo(getGeoCoord());
        const QNStatus status = geo.readWorldFile(imageFile, true, found);
        // When no world file is found the current georeference is left as it was, not set again,
        // so it does not become explicit.
        if (status != QN_STS_SUCCESS || !found) return status;
        return setGeoCoord(geo);
    } catch (const QNUtilException& e) {
        return e.status;
    }
}

}  // namespace Quenlo

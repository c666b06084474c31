#include "QNIGeoTIFFHandle.h"

#include <geo_normalize.h>
#include <geo_tiffp.h>
#include <geotiff.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "GeoTIFFDirectory.h"
#include "QNIGeoTIFFMetadata.h"
#include "QNIIFD.h"

// Exported by the GDAL library without an installed header: the WKT of a libgeotiff definition
// (allocated by GDAL, freed with VSIFree) and the keys of a WKT.
extern "C" {
char* GTIFGetOGISDefn(GTIF* gtif, GTIFDefn* defn);
int GTIFSetFromOGISDefn(GTIF* gtif, const char* wkt);
void VSIFree(void* block);
}

namespace Quenlo {

namespace QNIGeoTIFFHandle {

namespace {

// Room libgeotiff's own field reader leaves behind the values it hands out.
constexpr size_t kFieldSlack = 1000;

// The entry type libgeotiff's tags are kept in; 0 for tags it has no business with.
uint16_t fieldType(unsigned tag) {
    switch (tag) {
        case QNIGeoTIFFMetadata::TAG_MODEL_PIXEL_SCALE:
        case QNIGeoTIFFMetadata::TAG_MODEL_TIEPOINT:
        case QNIGeoTIFFMetadata::TAG_MODEL_TRANSFORMATION:
        case GeoTIFFDirectory::TAG_GEO_DOUBLE_PARAMS:
            return QNIIFD::TYPE_DOUBLE;
        case GeoTIFFDirectory::TAG_GEO_KEY_DIRECTORY:
            return QNIIFD::TYPE_SHORT;
        case GeoTIFFDirectory::TAG_GEO_ASCII_PARAMS:
            return QNIIFD::TYPE_ASCII;
        default:
            return 0;
    }
}

// libgeotiff's access methods over a QNIIFD standing in for the TIFF handle.
int getField(tiff_t* tif, pinfo_t tag, int* count, void* value) {
    const auto* ifd = reinterpret_cast<const QNIIFD*>(tif);
    uint16_t type = fieldType(tag);
    const QNIIFD::Entry* entry = type ? ifd->findEntry(tag) : nullptr;
    if (!entry || entry->getType() != type || !entry->getData() || entry->getCount() == 0) return 0;
    uint64_t n = entry->getCount();
    if (type == QNIIFD::TYPE_ASCII) n = std::strlen(static_cast<const char*>(entry->getData())) + 1;
    if (n > USHRT_MAX) n = USHRT_MAX;  // the 16-bit counts of libgeotiff's own reader
    size_t size = QNIIFD::typeBytes(type);
    void* copy = _GTIFcalloc(static_cast<gsize_t>((n + kFieldSlack) * size));
    if (!copy) return 0;
    std::memcpy(copy, entry->getData(), std::min<uint64_t>(n * size, entry->getDataBytes()));
    *count = static_cast<int>(n);
    *static_cast<void**>(value) = copy;
    return 1;
}

int setField(tiff_t* tif, pinfo_t tag, int count, void* value) {
    auto* ifd = reinterpret_cast<QNIIFD*>(tif);
    uint16_t type = fieldType(tag);
    if (!type || !value || count < 0) return 0;
    uint64_t n = static_cast<uint64_t>(count);
    if (type == QNIIFD::TYPE_ASCII) n = std::strlen(static_cast<const char*>(value)) + 1;
    try {
        return ifd->addEntry(new QNIIFD::Entry(tag, type, n, value)) == QN_STS_SUCCESS;
    } catch (...) {
        return 0;
    }
}

tagtype_t tagType(tiff_t*, pinfo_t tag) {
    switch (fieldType(tag)) {
        case QNIIFD::TYPE_DOUBLE:
            return TYPE_DOUBLE;
        case QNIIFD::TYPE_SHORT:
            return TYPE_SHORT;
        case QNIIFD::TYPE_ASCII:
            return TYPE_ASCII;
        default:
            return TYPE_UNKNOWN;
    }
}

void silentError(GTIF*, int, const char*, ...) {}

// A libgeotiff handle over a directory, released with GTIFFree.
class Handle {
public:
    explicit Handle(QNIIFD& ifd) {
        TIFFMethod methods{getField, setField, tagType};
        m_gtif = GTIFNewWithMethodsEx(&ifd, &methods, silentError, nullptr);
    }
    ~Handle() {
        if (m_gtif) GTIFFree(m_gtif);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    GTIF* get() const { return m_gtif; }

private:
    GTIF* m_gtif = nullptr;
};

}  // namespace

QNStatus getWKT(const QNIIFD& ifd, std::string& wkt) {
    // Reading never sets a field, so the directory stays as it is.
    Handle handle(const_cast<QNIIFD&>(ifd));
    if (!handle.get()) return QN_STS_FAILURE;
    GTIFDefn* defn = GTIFAllocDefn();
    if (!defn) return QN_STS_OUT_OF_MEMORY;
    char* text = nullptr;
    if (GTIFGetDefn(handle.get(), defn)) text = GTIFGetOGISDefn(handle.get(), defn);
    GTIFFreeDefn(defn);
    if (!text) return QN_STS_FAILURE;
    wkt = text;
    VSIFree(text);
    return QN_STS_SUCCESS;
}

QNStatus putWKT(const char* wkt, QNIIFD& ifd) {
    Handle handle(ifd);
    if (!handle.get() || !GTIFSetFromOGISDefn(handle.get(), wkt) || !GTIFWriteKeys(handle.get()))
        return QN_STS_FAILURE;
    return QN_STS_SUCCESS;
}

std::string keyName(unsigned id) {
    const char* name = GTIFKeyName(static_cast<geokey_t>(id));
    return name ? name : "";
}

std::string valueName(unsigned id, int value) {
    const char* name = GTIFValueName(static_cast<geokey_t>(id), value);
    return name ? name : "";
}

}  // namespace QNIGeoTIFFHandle

}  // namespace Quenlo

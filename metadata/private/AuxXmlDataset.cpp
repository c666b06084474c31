/*
 * Sets up a dataset with a name, size and bands but no pixels, then lets PAM fill it from the side
 * file.
 */
#include "AuxXmlDataset.h"

#include "AuxXmlRasterBand.h"
#include "QNIGDALDataType.h"

AuxXmlDataset::~AuxXmlDataset() {
    // The base destructor, which runs next, saves a dataset marked dirty; clearing the flag
    // prevents that.
    if (!m_write) nPamFlags &= ~GPF_DIRTY;
}

uint32_t AuxXmlDataset::init(unsigned width, unsigned height, unsigned bands,
                             Quenlo::QNIDataType dataType, const Quenlo::QNFileSpec& image,
                             bool write) {
    nRasterXSize = static_cast<int>(width);
    nRasterYSize = static_cast<int>(height);
    m_write = write;
    eAccess = write ? GA_Update : GA_ReadOnly;
    const char* path = image.utf8() ? image.utf8() : "";
    // PAM derives the side file's name from these, so they are set before TryLoadXML.
    SetDescription(path);
    SetPhysicalFilename(path);
    GDALDataType type = toGDALDataType(dataType);
    for (unsigned band = 1; band <= bands; ++band)
        SetBand(static_cast<int>(band), new AuxXmlRasterBand(this, static_cast<int>(band),
                                                             nRasterXSize, nRasterYSize, type));
    // Comes last because band entries load into existing bands. The result is ignored: an image
    // may have no side file.
    TryLoadXML();
    return 0;
}

bool AuxXmlDataset::hasGeoTransform(double geoTransform[6]) {
    return GetGeoTransform(geoTransform) == CE_None;
}

GDALDataType AuxXmlDataset::toGDALDataType(Quenlo::QNIDataType dataType) {
    // A side file holds no samples: signed bytes, for which GDAL has no type, are described as
    // bytes.
    if (dataType == Quenlo::QNIDataType::SINT8) return GDT_Byte;
    return Quenlo::qniGDALDataType(dataType);
}

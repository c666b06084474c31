#include "AuxXmlDataset.h"

#include "AuxXmlRasterBand.h"

AuxXmlDataset::~AuxXmlDataset() {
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
    SetDescription(path);
    SetPhysicalFilename(path);
    GDALDataType type = toGDALDataType(dataType);
    for (unsigned band = 1; band <= bands; ++band)
        SetBand(static_cast<int>(band), new AuxXmlRasterBand(this, static_cast<int>(band),
                                                             nRasterXSize, nRasterYSize, type));
    TryLoadXML();
    return 0;
}

bool AuxXmlDataset::hasGeoTransform(double geoTransform[6]) {
    return GetGeoTransform(geoTransform) == CE_None;
}

GDALDataType AuxXmlDataset::toGDALDataType(Quenlo::QNIDataType dataType) {
    switch (dataType) {
        case Quenlo::QNIDataType::UINT8:
        case Quenlo::QNIDataType::SINT8:
            return GDT_Byte;
        case Quenlo::QNIDataType::UINT16:
            return GDT_UInt16;
        case Quenlo::QNIDataType::SINT16:
            return GDT_Int16;
        case Quenlo::QNIDataType::UINT32:
            return GDT_UInt32;
        case Quenlo::QNIDataType::SINT32:
            return GDT_Int32;
        case Quenlo::QNIDataType::FLOAT32:
            return GDT_Float32;
        case Quenlo::QNIDataType::FLOAT64:
            return GDT_Float64;
        default:
            return GDT_Unknown;
    }
}

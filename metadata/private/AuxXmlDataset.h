#pragma once

#include <gdal_pam.h>

#include "QNFileSpec.h"
#include "QNIDataType.h"

// Stands for an image of the given size, bands and data type so that GDAL's PAM machinery loads
// or saves the image's ".aux.xml" side file, without the image itself being opened through GDAL.
// Its description and physical file name are the image path, so PAM looks for that path with
// ".aux.xml" appended. Callers hold the georeferencing guard.
class AuxXmlDataset : public GDALPamDataset {
public:
    AuxXmlDataset() = default;
    // A dataset that was only read never writes its side file back.
    ~AuxXmlDataset() override;

    // Makes one band per image band and loads the side file; returns 0.
    uint32_t init(unsigned width, unsigned height, unsigned bands, Quenlo::QNIDataType dataType,
                  const Quenlo::QNFileSpec& image, bool write);

    // The PAM state, for the side-file code.
    bool hasGeoTransform(double geoTransform[6]);
    bool isPamDirty() const { return (nPamFlags & GPF_DIRTY) != 0; }
    CPLErr savePam() { return TrySaveXML(); }

    // GDAL's data type of a sample type, signed bytes as bytes; GDT_Unknown for NONE.
    static GDALDataType toGDALDataType(Quenlo::QNIDataType dataType);

private:
    bool m_write = false;
};

#pragma once

#include <gdal_pam.h>

class AuxXmlDataset;

// One band of an AuxXmlDataset. It has no pixels: reading a block always fails.
class AuxXmlRasterBand : public GDALPamRasterBand {
public:
    AuxXmlRasterBand(AuxXmlDataset* dataset, int band, int width, int height,
                     GDALDataType dataType);

protected:
    CPLErr IReadBlock(int blockX, int blockY, void* data) override;
};

/*
 * Fills in the fields GDAL expects of a band, with one row as the block, so that PAM can attach
 * metadata to it.
 */
#include "AuxXmlRasterBand.h"

#include "AuxXmlDataset.h"

AuxXmlRasterBand::AuxXmlRasterBand(AuxXmlDataset* dataset, int band, int width, int height,
                                   GDALDataType dataType) {
    poDS = dataset;
    nBand = band;
    nRasterXSize = width;
    nRasterYSize = height;
    eDataType = dataType;
    eAccess = GA_Update;
    nBlockXSize = width;
    nBlockYSize = 1;
}

CPLErr AuxXmlRasterBand::IReadBlock(int, int, void*) { return CE_Failure; }

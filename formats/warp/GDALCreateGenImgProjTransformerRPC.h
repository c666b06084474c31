#pragma once

#include <gdal.h>
#include <gdal_alg.h>

// A general image-projection transformer, in GDAL's style, whose source side is GDAL's RPC model
// at the height of the options (RPC_HEIGHT) and whose destination side is a geotransform (the
// identity when none is given): destination pixel and line go through the geotransform to
// longitude and latitude and through the inverse RPC model to source pixel and line. Null when
// the RPC transformer cannot be made or the geotransform cannot be inverted (with GDAL's error
// "Cannot invert geotransform"). Released with GDALDestroyGenImgProjRPCTransformer.
void* GDALCreateGenImgProjTransformerRPC(const GDALRPCInfo* rpc, char** options,
                                         const double* destinationGeoTransform);
void GDALDestroyGenImgProjRPCTransformer(void* transformerArg);
int GDALGenImgProjRPCTransform(void* transformerArg, int dstToSrc, int pointCount, double* x,
                               double* y, double* z, int* success);

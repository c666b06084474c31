/*
 * Chains a destination geotransform with GDAL's RPC transformer and offers the pair as one
 * transformer with GDAL's function signature. The create function fills a single heap record with
 * a common header, the RPC transformer and the geotransform in both directions. The transform
 * function works on that record and the destroy function frees it. Points are changed in place,
 * and the direction decides which of the two steps runs first.
 */
#include "GDALCreateGenImgProjTransformerRPC.h"

#include <cpl_conv.h>
#include <cpl_error.h>

#include <cstring>

namespace {

// GDAL keeps its own image-projection record private, so this transformer has a record of its
// own, led by the common transformer header.
struct GenImgProjRPCInfo {
    // Must stay the first member, since GDAL's generic calls read a transformer argument as a
    // pointer to this header.
    GDALTransformerInfo header;
    void* rpc;
    double destinationGT[6];
    double destinationInverseGT[6];
};

// Both results need the incoming x and y, so these are copied before x is overwritten. With gt =
// {10, 0.5, 0, 50, 0, -0.5}, the point (4, 2) becomes (12, 49).
void applyGeoTransform(const double* gt, double& x, double& y) {
    const double px = x;
    const double py = y;
    x = gt[0] + px * gt[1] + py * gt[2];
    y = gt[3] + px * gt[4] + py * gt[5];
}

}  // namespace

void* GDALCreateGenImgProjTransformerRPC(const GDALRPCInfo* rpc, char** options,
                                         const double* destinationGeoTransform) {
    if (rpc == nullptr) return nullptr;
    // Zeroed memory leaves rpc null, so the destroy function can also take a half-built record.
    auto* info = static_cast<GenImgProjRPCInfo*>(CPLCalloc(1, sizeof(GenImgProjRPCInfo)));
    std::memcpy(info->header.abySignature, GDAL_GTI2_SIGNATURE, strlen(GDAL_GTI2_SIGNATURE));
    info->header.pszClassName = "GDALGenImgProjRPCTransformer";
    info->header.pfnTransform = GDALGenImgProjRPCTransform;
    info->header.pfnCleanup = GDALDestroyGenImgProjRPCTransformer;

    info->rpc = GDALCreateRPCTransformer(rpc, FALSE, 0.0, options);
    if (info->rpc == nullptr) {
        GDALDestroyGenImgProjRPCTransformer(info);
        return nullptr;
    }
    if (destinationGeoTransform != nullptr) {
        std::memcpy(info->destinationGT, destinationGeoTransform, sizeof(info->destinationGT));
        if (!GDALInvGeoTransform(info->destinationGT, info->destinationInverseGT)) {
            CPLError(CE_Failure, CPLE_AppDefined, "Cannot invert geotransform");
            GDALDestroyGenImgProjRPCTransformer(info);
            return nullptr;
        }
    } else {
        const double identity[6] = {0, 1, 0, 0, 0, 1};
        std::memcpy(info->destinationGT, identity, sizeof(identity));
        std::memcpy(info->destinationInverseGT, identity, sizeof(identity));
    }
    return info;
}

// Accepts null, and a record whose RPC transformer was never made, as the failure paths of the
// create function need.
void GDALDestroyGenImgProjRPCTransformer(void* transformerArg) {
    auto* info = static_cast<GenImgProjRPCInfo*>(transformerArg);
    if (info == nullptr) return;
    if (info->rpc != nullptr) GDALDestroyRPCTransformer(info->rpc);
    CPLFree(info);
}

int GDALGenImgProjRPCTransform(void* transformerArg, int dstToSrc, int pointCount, double* x,
                               double* y, double* z, int* success) {
    auto* info = static_cast<GenImgProjRPCInfo*>(transformerArg);
    if (dstToSrc) {
        for (int i = 0; i < pointCount; ++i) applyGeoTransform(info->destinationGT, x[i], y[i]);
        return GDALRPCTransform(info->rpc, TRUE, pointCount, x, y, z, success);
    }
    const int done = GDALRPCTransform(info->rpc, FALSE, pointCount, x, y, z, success);
    for (int i = 0; i < pointCount; ++i) {
        // A point the RPC model failed on has no usable longitude and latitude, so it skips the
        // geotransform.
        if (success[i]) applyGeoTransform(info->destinationInverseGT, x[i], y[i]);
    }
    return done;
}

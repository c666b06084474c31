#pragma once

#include <gdal.h>

#include <cstdint>
#include <memory>

#include "QNIBaseWarpFilter.h"
#include "QNIGDALOwners.h"
#include "QNIGeomPoint.h"

namespace Quenlo {

class QNIMetadataDatabase;

// Orthorectifies imagery that carries rational polynomial camera coefficients: the raw pixel
// grid becomes a north-up grid in the image's geographic system (WGS 84), every source position
// computed with GDAL's RPC model at one height. The coefficients come from the records
// "NITF::IM001::TRE_RPC00B_<key>", else "RPC::<key>".
class QNIRPCWarpFilter : public QNIBaseWarpFilter {
public:
    static QNIRPCWarpFilter* create();
    ~QNIRPCWarpFilter() override;

    // Whether the fourteen offsets, scales and coefficient arrays are all present.
    static bool hasRPCMetadata(const QNIMetadataDatabase& metadata);
    // One key's values as doubles: the first form sets its value to the default first, the
    // second zeroes its values; a record of another shape or type leaves them.
    template <unsigned N>
    static void loadValue(const QNIMetadataDatabase& metadata, const char* nitfKey,
                          const char* rpcKey, double* values, double defaultValue);

    // Height 0 takes the model's height offset. Without a resolution, square ground pixels of
    // the source's mean size (shaped by the aspect); with snap the bounds grow to whole
    // multiples of the resolutions.
    QNStatus initialize(QNIImageStage* stage, double height, QNIResampleMethod method,
                        const QNIGeomPoint<double>* resolution, bool snap, double aspect,
                        bool sourceValidity, double octaveBias);
    // Inserts a filter when the stage has RPC metadata and a WGS 84 georeference; otherwise 0
    // and nothing inserted. The caller's reference is replaced only on success.
    static QNStatus push(QNIImageStage*& stage, double height, QNIResampleMethod method,
                         const QNIGeomPoint<double>* resolution, bool snap, double aspect,
                         bool sourceValidity, double octaveBias);

    const GDALRPCInfo* getRPCInfo() const { return m_rpc.get(); }
    // The transformer options (GDAL string list); null when none.
    char** getTransformerOptions() const { return m_options.get(); }

    QNStatus createTransformer(double magnification, void*& exactArg,
                               GDALTransformerFunc& exactFunc, void*& fastArg,
                               GDALTransformerFunc& fastFunc,
                               double& sourceMagnification) const override;
    QNStatus destroyTransformer(void*& exactArg, GDALTransformerFunc& exactFunc, void*& fastArg,
                                GDALTransformerFunc& fastFunc) const override;

protected:
    QNIRPCWarpFilter();

private:
    QNStatus loadRPC(const QNIMetadataDatabase& metadata);

    std::unique_ptr<GDALRPCInfo> m_rpc;
    QNICSLPtr m_options;
};

}  // namespace Quenlo

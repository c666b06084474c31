/*
 * Turns a raw camera image into a georeferenced one by handing its coefficients to GDAL and the
 * resulting grid to the base warp filter. push tests the stage's metadata and georeference,
 * creates a filter and runs initialize, which loads the coefficients through loadRPC, fixes the
 * height option, projects the four image corners and derives the output grid from them.
 * createTransformer then builds a transformer for one magnification out of the held coefficients,
 * options and destination grid, so initialize has to succeed first. Transformers are created and
 * destroyed under QNIGeoMetadataGuard.
 */
#include "QNIRPCWarpFilter.h"

#include <cpl_string.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "GDALCreateGenImgProjTransformerRPC.h"
#include "QNICoreStatus.h"
#include "QNIGDALWarpFilter.h"
#include "QNIGeoMetadataGuard.h"
#include "QNIGeoMetadataUtils.h"
#include "QNIImageWarpUtils.h"
#include "QNIInsertFilter.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataRecord.h"
#include "QNIWarpStatus.h"

namespace Quenlo {

namespace {

constexpr const char* kNITFPrefix = "NITF::IM001::TRE_RPC00B_";
constexpr const char* kRPCPrefix = "RPC::";

// The record of a key under its NITF name, else its RPC name, when it has one dimension of
// `count` values.
const QNIMetadataRecord* findRecord(const QNIMetadataDatabase& metadata, const char* nitfKey,
                                    const char* rpcKey, unsigned count) {
    // The RPC name is looked up only when the lookup of the NITF name finds nothing.
    for (const char* name : {nitfKey, rpcKey}) {
        const QNIMetadataRecord* record = nullptr;
        if (metadata.get(name, record) != QN_STS_SUCCESS || record == nullptr) continue;
        if (record->getNumDims() == 1 && record->getDims()[0] == count) return record;
        // A record that exists with another shape ends the search, so an RPC record of the same
        // key does not stand in for it.
        return nullptr;
    }
    return nullptr;
}

template <typename T>
void convert(const void* data, unsigned count, double* values) {
    const T* v = static_cast<const T*>(data);
    for (unsigned i = 0; i < count; ++i) values[i] = double(v[i]);
}

// False for a record type that holds no numbers.
bool toDoubles(const QNIMetadataRecord& record, unsigned count, double* values) {
    unsigned n = 0;
    const void* data = record.getVectorData(n);
    // convert reads count elements without a bound of its own, so the vector's length has to agree
    // first.
    if (data == nullptr || n != count) return false;
    switch (record.getDataType()) {
        case QNI_METADATA_UINT8:
            convert<uint8_t>(data, count, values);
            return true;
        case QNI_METADATA_SINT8:
            convert<int8_t>(data, count, values);
            return true;
        case QNI_METADATA_UINT16:
            convert<uint16_t>(data, count, values);
            return true;
        case QNI_METADATA_SINT16:
            convert<int16_t>(data, count, values);
            return true;
        case QNI_METADATA_UINT32:
            convert<uint32_t>(data, count, values);
            return true;
        case QNI_METADATA_SINT32:
            convert<int32_t>(data, count, values);
            return true;
        case QNI_METADATA_FLOAT32:
            convert<float>(data, count, values);
            return true;
        case QNI_METADATA_FLOAT64:
            convert<double>(data, count, values);
            return true;
        // Each refusal comes before the first write, so values is untouched whenever the result is
        // false.
        default:
            return false;
    }
}

// Builds both full names of a key: LINE_OFF gives NITF::IM001::TRE_RPC00B_LINE_OFF and
// RPC::LINE_OFF. The object has to outlive the c_str() pointers taken from its strings.
struct KeyNames {
    explicit KeyNames(const char* key)
        : nitf(std::string(kNITFPrefix) + key), rpc(std::string(kRPCPrefix) + key) {}
    std::string nitf;
    std::string rpc;
};

}  // namespace

template <unsigned N>
void QNIRPCWarpFilter::loadValue(const QNIMetadataDatabase& metadata, const char* nitfKey,
                                 const char* rpcKey, double* values, double defaultValue) {
    // defaultValue counts only for a single value; arrays start at zero whatever is passed.
    for (unsigned i = 0; i < N; ++i) values[i] = N == 1 ? defaultValue : 0.0;
    const QNIMetadataRecord* record = findRecord(metadata, nitfKey, rpcKey, N);
    if (record == nullptr) return;
    double read[N];
    if (toDoubles(*record, N, read)) {
        for (unsigned i = 0; i < N; ++i) values[i] = read[i];
    }
}

// The template body is in this source file, so code elsewhere can link only against the sizes
// instantiated here, 1 and 20. Another size needs its own line.
template void QNIRPCWarpFilter::loadValue<1>(const QNIMetadataDatabase&, const char*, const char*,
                                             double*, double);
template void QNIRPCWarpFilter::loadValue<20>(const QNIMetadataDatabase&, const char*, const char*,
                                              double*, double);

// Tests presence and shape but not the value type, so a non-numeric record of the right size
// passes here and loadValue then keeps its default. The MIN_ and MAX_ limits that loadRPC also
// reads are not required.
bool QNIRPCWarpFilter::hasRPCMetadata(const QNIMetadataDatabase& metadata) {
    static constexpr const char* scalars[] = {"LINE_OFF",   "LINE_SCALE",  "SAMP_OFF", "SAMP_SCALE",
                                              "LAT_OFF",    "LAT_SCALE",   "LONG_OFF", "LONG_SCALE",
                                              "HEIGHT_OFF", "HEIGHT_SCALE"};
    static constexpr const char* arrays[] = {"LINE_NUM_COEFF", "LINE_DEN_COEFF", "SAMP_NUM_COEFF",
                                             "SAMP_DEN_COEFF"};
    for (const char* key : scalars) {
        const KeyNames names(key);
        if (!findRecord(metadata, names.nitf.c_str(), names.rpc.c_str(), 1)) return false;
    }
    for (const char* key : arrays) {
        const KeyNames names(key);
        if (!findRecord(metadata, names.nitf.c_str(), names.rpc.c_str(), 20)) return false;
    }
    return true;
}

QNIRPCWarpFilter* QNIRPCWarpFilter::create() { return new (std::nothrow) QNIRPCWarpFilter(); }

QNIRPCWarpFilter::QNIRPCWarpFilter() = default;

QNIRPCWarpFilter::~QNIRPCWarpFilter() {
    // Has to happen in this destructor: once the base destructor runs, a virtual call no longer
    // reaches the destroyTransformer defined here.
    destroyHeldTransformer();
    releasePreviousStageNow();
    QNIGeoMetadataGuard guard;
    m_rpc.reset();
    m_options.reset();
}

// Fills a fresh structure and moves it into m_rpc at the end, so a failed allocation leaves the
// previous model in place. Missing keys are no error here; hasRPCMetadata is the test for
// completeness.
QNStatus QNIRPCWarpFilter::loadRPC(const QNIMetadataDatabase& metadata) {
    std::unique_ptr<GDALRPCInfo> rpc(new (std::nothrow) GDALRPCInfo{});
    if (!rpc) return QN_STS_OUT_OF_MEMORY;
    struct Scalar {
        const char* key;
        double* value;
        double defaultValue;
    };
    const Scalar scalars[] = {
        {"LINE_OFF", &rpc->dfLINE_OFF, 0},     {"SAMP_OFF", &rpc->dfSAMP_OFF, 0},
        {"LAT_OFF", &rpc->dfLAT_OFF, 0},       {"LONG_OFF", &rpc->dfLONG_OFF, 0},
        {"HEIGHT_OFF", &rpc->dfHEIGHT_OFF, 0}, {"LINE_SCALE", &rpc->dfLINE_SCALE, 1},
        {"SAMP_SCALE", &rpc->dfSAMP_SCALE, 1}, {"LAT_SCALE", &rpc->dfLAT_SCALE, 1},
        {"LONG_SCALE", &rpc->dfLONG_SCALE, 1}, {"HEIGHT_SCALE", &rpc->dfHEIGHT_SCALE, 1},
        {"MIN_LONG", &rpc->dfMIN_LONG, -180},  {"MAX_LONG", &rpc->dfMAX_LONG, 180},
        {"MIN_LAT", &rpc->dfMIN_LAT, -90},     {"MAX_LAT", &rpc->dfMAX_LAT, 90}};
    for (const Scalar& s : scalars) {
        const KeyNames names(s.key);
        loadValue<1>(metadata, names.nitf.c_str(), names.rpc.c_str(), s.value, s.defaultValue);
    }
    const std::pair<const char*, double*> arrays[] = {{"LINE_NUM_COEFF", rpc->adfLINE_NUM_COEFF},
                                                      {"LINE_DEN_COEFF", rpc->adfLINE_DEN_COEFF},
                                                      {"SAMP_NUM_COEFF", rpc->adfSAMP_NUM_COEFF},
                                                      {"SAMP_DEN_COEFF", rpc->adfSAMP_DEN_COEFF}};
    for (const auto& a : arrays) {
        const KeyNames names(a.first);
        loadValue<20>(metadata, names.nitf.c_str(), names.rpc.c_str(), a.second, 0);
    }
    // Error terms are not read.
    rpc->dfERR_BIAS = 0;
    rpc->dfERR_RAND = 0;
    m_rpc = std::move(rpc);
    return QN_STS_SUCCESS;
}

QNStatus QNIRPCWarpFilter::initialize(QNIImageStage* stage, double height, QNIResampleMethod method,
                                      const QNIGeomPoint<double>* resolution, bool snap,
                                      double aspect, bool sourceValidity, double octaveBias) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    // A filter already connected to a stage is refused before its model or options change.
    if (getPreviousStage() != nullptr) return QN_STS_BAD_CONTEXT;
    QNStatus status = loadRPC(stage->getMetadata());
    if (status != QN_STS_SUCCESS) return status;

    // A requested height of exactly 0 cannot be told from no height. If the model's offset is 0 as
    // well, no RPC_HEIGHT option is set.
    if (height == 0) height = m_rpc->dfHEIGHT_OFF;
    {
        QNIGeoMetadataGuard guard;
        m_options.reset();
        if (height != 0) {
            char text[32];
            std::snprintf(text, sizeof(text), "%.16g", height);
            m_options.reset(CSLSetNameValue(nullptr, "RPC_HEIGHT", text));
        }
    }

    const double w = stage->getWidth();
    const double h = stage->getHeight();
    // The corners run around the image from pixel (0, 0): (0, 0), (w, 0), (w, h), (0, h).
    // GDALRPCTransform overwrites them in place with longitudes in x and latitudes in y, and the
    // area formula below relies on this order.
    double x[4] = {0, w, w, 0};
    double y[4] = {0, 0, h, h};
    {
        QNIGeoMetadataGuard guard;
        // Declared after the guard, so it is destroyed before the guard is released, on the early
        // returns too. It gets the same options as createTransformer, which keeps the bounds and
        // the warp at one height.
        const QNIGDALTransformerPtr transformer(
            GDALCreateRPCTransformer(m_rpc.get(), FALSE, 0.0, m_options.get()));
        if (transformer == nullptr) return QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER;
        double z[4] = {0, 0, 0, 0};
        int ok[4] = {0, 0, 0, 0};
        const int done = GDALRPCTransform(transformer.get(), FALSE, 4, x, y, z, ok);
        // A corner the model cannot place leaves no bounds to build on.
        if (!done || !ok[0] || !ok[1] || !ok[2] || !ok[3]) {
            return QN_STS_WARP_PROJECTION_TRANSFORMER_ERROR;
        }
    }

    double xRes = 0, yRes = 0;
    if (resolution != nullptr) {
        xRes = resolution->x;
        yRes = resolution->y;
    } else {
        // The cross product of the top and left edges is the ground area of the image; divided by
        // the pixel count and rooted, it gives the side of a square pixel. With w = 1000, h = 500,
        // a top edge of (0.01, 0) and a left edge of (0, -0.005), the area is 0.00005 and d is
        // 0.00001 degrees.
        const double d = std::sqrt(
            std::fabs(((x[1] - x[0]) * (y[3] - y[0]) - (x[3] - x[0]) * (y[1] - y[0])) / (w * h)));
        // The aspect changes the pixel's shape but not its area: aspect 4 gives e = 2, so xRes is
        // 2d and yRes is -d/2. The minus sign makes rows run southwards.
        const double e = std::sqrt(std::fabs(aspect));
        xRes = d * e;
        yRes = -d / e;
    }
    QNIGeomBBox<double> box = QNIGeomBBox<double>::fromPoint(x[0], y[0]);
    for (int i = 1; i < 4; ++i) box.unionWith(QNIGeomBBox<double>::fromPoint(x[i], y[i]));
    // The comparisons are negated so that NaN is refused as well. Without a given resolution, an
    // empty stage ends here through 0 / 0 and an aspect of 0 through an infinite yRes. The limits
    // keep each side of the grid below 2^31 pixels.
    if (!(xRes != 0 && yRes != 0 && std::isfinite(xRes) && std::isfinite(yRes)) ||
        !((box.xMax - box.xMin) / std::fabs(xRes) < 2147483646.0) ||
        !((box.yMax - box.yMin) / std::fabs(yRes) < 2147483646.0)) {
        return QN_STS_WARP_UNABLE_TO_COMPUTE_BOUNDS;
    }

    QNIGeoCoord destination;
    uint32_t outWidth = 0, outHeight = 0;
    QNIGDALWarpFilter::setupGeoCoord(destination, outWidth, outHeight, box, snap, xRes, yRes);
    // The model yields longitude and latitude, so this text has to name a matching system. push
    // checks that; a direct caller of initialize has to see to it.
    destination.setWKT(stage->getGeoCoord().getWKT());
    return init(stage, destination, outWidth, outHeight, method, octaveBias, sourceValidity);
}

QNStatus QNIRPCWarpFilter::push(QNIImageStage*& stage, double height, QNIResampleMethod method,
                                const QNIGeomPoint<double>* resolution, bool snap, double aspect,
                                bool sourceValidity, double octaveBias) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    if (!hasRPCMetadata(stage->getMetadata()) ||
        !QNIGeoMetadataUtils::isWGS84(stage->getGeoCoord().getWKT())) {
        return QN_STS_SUCCESS;
    }
    QNIRPCWarpFilter* filter = create();
    if (filter == nullptr) return QN_STS_OUT_OF_MEMORY;
    const QNStatus status = filter->initialize(stage, height, method, resolution, snap, aspect,
                                               sourceValidity, octaveBias);
    // A failure of initialize is not returned at once but passed on with the filter, so both
    // outcomes go through qniInsertFilter.
    return qniInsertFilter(stage, filter, status);
}

// Needs a successful initialize, as it dereferences m_rpc and the previous stage. The references
// must hold null or a pair made here, because the old pair is destroyed first; on failure they are
// left null and sourceMagnification is unchanged.
QNStatus QNIRPCWarpFilter::createTransformer(double magnification, void*& exactArg,
                                             GDALTransformerFunc& exactFunc, void*& fastArg,
                                             GDALTransformerFunc& fastFunc,
                                             double& sourceMagnification) const {
    QNIGeoMetadataGuard guard;
    // destroyTransformer takes the guard again while it is held here, so the guard has to allow
    // nesting on one thread.
    destroyTransformer(exactArg, exactFunc, fastArg, fastFunc);
    const double s =
        QNIImageWarpUtils::snapToOctave(magnification, *getPreviousStage(), getOctaveBias());
    // The model addresses the source as read at that magnification.
    GDALRPCInfo scaled = *m_rpc;
    // A line is the normalized result times the scale plus the offset, so both must shrink
    // together. With offset 5000, scale 4000 and a result of 0.25 the line is 6000; at s = 0.5 it
    // is 0.25 * 2000 + 2500 = 3000. The copy keeps m_rpc at full resolution.
    scaled.dfLINE_OFF *= s;
    scaled.dfSAMP_OFF *= s;
    scaled.dfLINE_SCALE *= s;
    scaled.dfSAMP_SCALE *= s;
    double gt[6];
    // The destination grid takes the requested magnification; only the source side is snapped to
    // an octave.
    QNIImageWarpUtils::geoCoordToGeoTrans(getDestinationGeoCoord(), gt, magnification);
    void* transformer = GDALCreateGenImgProjTransformerRPC(&scaled, m_options.get(), gt);
    if (transformer == nullptr) return QN_STS_WARP_COULD_NOT_CREATE_TRANSFORMER;
    // One exact transformer fills both roles, so no approximation error enters.
    exactArg = transformer;
    fastArg = transformer;
    exactFunc = GDALGenImgProjRPCTransform;
    fastFunc = GDALGenImgProjRPCTransform;
    sourceMagnification = s;
    return QN_STS_SUCCESS;
}

QNStatus QNIRPCWarpFilter::destroyTransformer(void*& exactArg, GDALTransformerFunc& exactFunc,
                                              void*& fastArg, GDALTransformerFunc& fastFunc) const {
    QNIGeoMetadataGuard guard;
    // Freed through exactArg alone: fastArg is the same pointer, and destroying it too would free
    // it twice.
    if (exactArg != nullptr) GDALDestroyGenImgProjRPCTransformer(exactArg);
    exactArg = nullptr;
    fastArg = nullptr;
    exactFunc = nullptr;
    fastFunc = nullptr;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

#pragma once

#include <gdal_alg.h>

#include <cstdint>

#include "QNIGeoCoord.h"
#include "QNIImageFilter.h"
#include "QNIOverrideDimensions.h"
#include "QNIOverrideGeoCoord.h"
#include "QNIOverrideMetadata.h"
#include "QNIOverridePixelProps.h"
#include "QNIOverrideStripHeight.h"
#include "QNIResampleMethod.h"

namespace Quenlo {

using QNIBaseWarpFilterBase = QNIOverrideStripHeight<QNIOverridePixelProps<
    QNIOverrideDimensions<QNIOverrideGeoCoord<QNIOverrideMetadata<QNIImageFilter>>>>>;

// The previous stage resampled onto a north-up grid given by a destination georeference and a
// size. A subclass supplies the transformer pair from destination to source pixels (an exact
// one for the outline of each strip and a fast one for the kernel); the base moves the areas of
// interest onto the new grid, drops the RPC records that no longer apply, reads for each strip
// the source area under it in one read and resamples it with GDAL's warp kernel. The pair is
// made once per magnification and kept for later reads.
class QNIBaseWarpFilter : public QNIBaseWarpFilterBase {
public:
    // log2(4/3): a magnification m reads the source at the power of two p with
    // 3m/4 <= p < 3m/2, so the warp enlarges what it reads by at most 4/3 and otherwise reduces
    // it. It leans to the finer octave, where the nearer one (a bias of 0.5) would enlarge by up
    // to the square root of 2.
    static constexpr double kDefaultOctaveBias = 0.4150374992788438;

    // A transformer pair of the filter made for one use and released when the scope ends.
    class TransformerScope {
    public:
        explicit TransformerScope(const QNIBaseWarpFilter& filter) : m_filter(filter) {}
        ~TransformerScope();
        TransformerScope(const TransformerScope&) = delete;
        TransformerScope& operator=(const TransformerScope&) = delete;

        QNStatus create(double magnification);
        QNStatus destroy();

        void* exactArg = nullptr;
        GDALTransformerFunc exactFunc = nullptr;
        void* fastArg = nullptr;
        GDALTransformerFunc fastFunc = nullptr;
        double sourceMagnification = 0;

    private:
        const QNIBaseWarpFilter& m_filter;
    };

    ~QNIBaseWarpFilter() override;

    QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
    uint32_t getModifications(const QNIScene& scene) const override;
    // The previous stage's holding for the source area of the scene.
    uint64_t getReadHolding(const QNIScene& scene) const override;
    int64_t getEncodingCost(const QNIScene& scene) const override;
    bool getReaderScene(const QNIScene& scene, QNIScene& readerScene) const override;
    bool getPipelineInfo(QNIPipelineInfo query) const override;

    // The source area a scene of the filter reads, at the source magnification.
    QNStatus getChildScene(const QNIScene& scene, QNIScene& childScene) const;

    const QNIGeoCoord& getDestinationGeoCoord() const { return m_destination; }
    QNIResampleMethod getResampleMethod() const { return m_method; }
    double getOctaveBias() const { return m_octaveBias; }
    double getSourceMagnification() const { return m_sourceMagnification; }
    double getTransformerMagnification() const { return m_transformerMagnification; }
    // How many transformer pairs the reads have made so far.
    uint32_t getTransformersMade() const { return m_transformersMade; }

    // The pair between the destination grid seen at the magnification and the source, and the
    // magnification at which the source is read; a pair held in the references is released.
    virtual QNStatus createTransformer(double magnification, void*& exactArg,
                                       GDALTransformerFunc& exactFunc, void*& fastArg,
                                       GDALTransformerFunc& fastFunc,
                                       double& sourceMagnification) const = 0;
    // Releases the pair and nulls the four references.
    virtual QNStatus destroyTransformer(void*& exactArg, GDALTransformerFunc& exactFunc,
                                        void*& fastArg, GDALTransformerFunc& fastFunc) const = 0;

protected:
    QNIBaseWarpFilter();

    // Sets up the output from the stage; the subclass's transformer must be creatable.
    QNStatus init(QNIImageStage* stage, const QNIGeoCoord& destination, uint32_t width,
                  uint32_t height, QNIResampleMethod method, double octaveBias,
                  bool sourceValidity);
    // Releases the pair held for reads; the subclasses call it from their destructors.
    void destroyHeldTransformer();

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    // The source area under a part of a strip, with the kernel's margin, and the bytes its
    // window and validity mask take.
    struct Window {
        QNIScene child;
        double extraColumns = 0;
        double extraRows = 0;
        uint64_t bytes = 0;
    };
    QNStatus windowOf(const QNIScene& scene, const QNIPixel& pixel, Window& window) const;
    // Reads the window in one read of the previous stage and resamples it into `buffer`.
    QNStatus warpWindow(const Window& window, const QNIScene& scene, QNISceneBuffer& buffer);
    QNStatus moveAreasOfInterest();
    QNStatus removeRPCMetadata();

    QNIGeoCoord m_destination;
    QNIResampleMethod m_method = QNIResampleMethod::NEAREST_NEIGHBOR;
    bool m_sourceValidity = true;
    double m_octaveBias = kDefaultOctaveBias;
    double m_sourceMagnification = 0;
    double m_transformerMagnification = 0;
    void* m_exactArg = nullptr;
    GDALTransformerFunc m_exactFunc = nullptr;
    void* m_fastArg = nullptr;
    GDALTransformerFunc m_fastFunc = nullptr;
    uint32_t m_transformersMade = 0;
};

}  // namespace Quenlo

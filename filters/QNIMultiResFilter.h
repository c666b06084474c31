#pragma once

#include <cstdint>
#include <memory>

#include "QNIImageFilter.h"
#include "QNIOverrideDimensions.h"
#include "QNIOverrideGeoCoord.h"
#include "QNIOverrideMagnification.h"
#include "QNIOverrideStripHeight.h"
#include "QNIResampleMethod.h"
#include "QNIResampler.h"
#include "QNISceneBuffer.h"
#include "QNIShrinkFilter.h"
#include "RC.h"

namespace Quenlo {

using QNIMultiResFilterBase = QNIOverrideDimensions<
    QNIOverrideGeoCoord<QNIOverrideMagnification<QNIOverrideStripHeight<QNIImageFilter>>>>;

// Presents its previous stage scaled by an X and a Y factor at every magnification of a range
// wider than the previous stage's own: a request is served by reading the previous stage at a
// magnification it decodes (the power of two next to the request, or the request itself when it
// takes any) and resampling. At most two strips of the previous stage are held at a time.
//
// Every tap of a destination row is read from the previous stage where the resampler samples
// it (offset and pixel-centre shift included): strips are exchanged once no tap needs the upper
// one, and the row-by-row mode reads the rows around each row's exact position. So the strip
// height changes pixels only through the rounding of positions summed piece by piece, and every
// row of the last strip is written, rows past the image from its replicated edge. Every row
// position is taken from the scene's origin, so the strip height changes no pixel.
//
// A reduction by more than 2 with a method that interpolates filters over the area each
// output pixel covers: the previous stage is first reduced by whole factors, each pixel the
// mean of its block, and the method resamples what is left. Nearest neighbour keeps its point
// samples.
class QNIMultiResFilter : public QNIMultiResFilterBase {
public:
    enum class Mode : uint32_t {
        RESAMPLE_STRIPS = 1,  // general case: from two strips of the previous stage
        PASS_THROUGH = 2,     // the child scene has the requested size
        ROW_BY_ROW = 3,       // each row from the few rows its taps need, read on their own
        SINGLE_STRIP = 4,     // the previous stage delivers the child scene in one strip
    };

    static QNIMultiResFilter* create();
    ~QNIMultiResFilter() override;

    // Scale factors used by initialize when both are non-zero.
    void setDeltaMagXY(double x, double y);
    // Only before initialize: 4 once a resampler exists.
    QNStatus setResamplePixelCenter(bool pixelCentre);
    QNStatus initialize(QNIImageStage* stage, double scale, double minMag, double maxMag);
    // Scale 1, from the magnification that brings the shorter side to 32 pixels up to 512.
    QNStatus initialize(QNIImageStage* stage);
    // The same limits at scale 2^-level.
    QNStatus initialize(QNIImageStage* stage, signed char level);
    // After initialize, which sets it to log2(4/3).
    void setMagSnapThreshold(double threshold);
    // After initialize: moves the grid it presents by (x, y) of its full-resolution pixels, so
    // that an output edge can lie between two edges of the grid: a pixel shows what the grid
    // shows that far on, and the georeference moves with it. 50203 unless both are finite.
    QNStatus setGridOffset(double x, double y);
    // After initialize; 50203 when no resampler can be made.
    QNStatus setResampleMethod(QNIResampleMethod method);

    // Inserts a filter in front of the stage when the magnification needs one; the caller's
    // reference is replaced only on success.
    static QNStatus push(QNIImageStage*& stage, double mag, QNIResampleMethod method);
    static QNStatus push(QNIImageStage*& stage, const QNIScene& scene, QNIResampleMethod method);
    // The power of two at which the shorter side is at most `size` pixels and more than half.
    static double magForIcon(unsigned width, unsigned height, unsigned size);
    static double magForIcon(const QNIImage& image, unsigned size);

    QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
    bool getPipelineInfo(QNIPipelineInfo query) const override;
    uint32_t getModifications(const QNIScene& scene) const override;
    bool getReaderScene(const QNIScene& scene, QNIScene& readerScene) const override;
    int64_t getEncodingCost(const QNIScene& scene) const override;

    double getXScale() const { return m_xScale; }
    double getYScale() const { return m_yScale; }
    double getMagSnapThreshold() const { return m_snapThreshold; }
    // Of the read under way (or the last one).
    Mode getMode() const { return m_mode; }
    const QNIScene& getChildScene() const { return m_childScene; }
    double getXStep() const { return m_xStep; }
    double getYStep() const { return m_yStep; }

protected:
    QNIMultiResFilter();

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    struct Plan {
        QNIScene child;  // in the grid of the shrunk previous stage when there is one
        double native = 1;
        double xStep = 1;
        double yStep = 1;
        uint32_t xShrink = 1;
        uint32_t yShrink = 1;
        uint32_t nativeWidth = 0;  // of the previous stage at the native magnification
        uint32_t nativeHeight = 0;
        Mode mode = Mode::RESAMPLE_STRIPS;
    };
    struct Holder {
        QNIScene scene;
        std::unique_ptr<QNISceneBuffer> buffer;
    };

    bool getChildScene(const QNIScene& scene, Plan& plan) const;
    // The child scene in the previous stage's own grid.
    static QNIScene previousScene(const Plan& plan);
    // The stage a read takes its rows from: the previous stage, or its shrunk form.
    QNIImageStage* source() const;
    double rowPosition(int64_t row) const;
    double nativeMagnification(double mag) const;
    // A holder over the previous stage's strip, filled with its no-data pixel or zero and read.
    QNStatus fetchStrip(std::unique_ptr<Holder>& holder);
    QNStatus resampleStrips(QNISceneBuffer& buffer, uint32_t cols, uint32_t rows);
    QNStatus resampleRows(QNISceneBuffer& buffer, uint32_t cols, uint32_t rows);
    // The one-row scene around the exact position of the next row, widened by the taps.
    QNIScene rowScene() const;
    // Position in the child grid that the next destination row samples.
    double rowPosition() const { return rowPosition(m_rowsDone); }
    void freeHolders();

    double m_xScale = 0;
    double m_yScale = 0;
    double m_snapThreshold = 0;
    double m_xGridOffset = 0;
    double m_yGridOffset = 0;
    Mode m_mode = Mode::RESAMPLE_STRIPS;
    double m_xStep = 1;
    double m_yStep = 1;
    QNIScene m_childScene;
    double m_xOffset = 0;
    double m_rowOrigin = 0;           // position of the image's first row in the child grid
    int64_t m_rowsDone = 0;           // the next destination row, counted from the image's top
    uint32_t m_childImageHeight = 0;  // rows of the previous stage at the child magnification
    uint32_t m_stripsRead = 0;
    uint32_t m_stripsDelivered = 0;
    std::unique_ptr<Holder> m_first;
    std::unique_ptr<Holder> m_second;
    std::unique_ptr<QNIResampler> m_resampler;
    RC<QNIShrinkFilter> m_shrink;
    bool m_pixelCentre = true;
    QNIPixel m_pixel;
};

}  // namespace Quenlo

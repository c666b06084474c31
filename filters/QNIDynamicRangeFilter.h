#pragma once

#include <cstdint>
#include <vector>

#include "QNIImageFilter.h"
#include "QNIOverridePixelProps.h"
#include "QNIPixelFillMethod.h"

namespace Quenlo {

class QNISceneBuffer;

// Maps every band of its previous stage linearly from a source range onto a destination range,
// changing the data type on the way: values outside the source range come out at the ends of
// the destination range, integer results are rounded half up, floating-point results are not
// rounded. The previous stage's range, background and no-data pixels are mapped alike. An
// optional repair keeps data pixels that map onto the no-data value from reading as no-data.
// 32-bit integer bands are mapped from, never onto.
class QNIDynamicRangeFilter : public QNIOverridePixelProps<QNIImageFilter> {
public:
    static QNIDynamicRangeFilter* create();
    ~QNIDynamicRangeFilter() override;

    // Null source ends are the stage's dynamic range.
    QNStatus initialize(QNIImageStage* stage, const QNIPixel* srcMin, const QNIPixel* srcMax,
                        const QNIPixel& dstMin, const QNIPixel& dstMax);
    // The destination is the full range of `dataType` (the stage's for NONE).
    QNStatus initialize(QNIImageStage* stage, const QNIPixel* srcMin, const QNIPixel* srcMax,
                        QNIDataType dataType);
    // From the full range of the stage's type onto the full range of `dataType`.
    QNStatus initialize(QNIImageStage* stage, QNIDataType dataType);

    QNStatus setSrcMinMax(const QNIPixel& min, const QNIPixel& max);
    QNStatus setDstMinMax(const QNIPixel& min, const QNIPixel& max);
    void setPixelFillMethod(QNIPixelFillMethod method, double fuzzyThreshold);
    QNStatus reinit();

    static QNStatus transformPixel(const QNIPixel& srcMin, const QNIPixel& srcMax,
                                   const QNIPixel& in, const QNIPixel& dstMin,
                                   const QNIPixel& dstMax, QNIPixel& out);
    // Maps numCols x numRows samples of every band; every band's types and ranges are checked
    // (50204, 3) before any is written.
    static QNStatus transformBuffer(const QNIPixel& srcMin, const QNIPixel& srcMax,
                                    const QNISceneBuffer& src, const QNIPixel& dstMin,
                                    const QNIPixel& dstMax, QNISceneBuffer& dst, uint32_t numCols,
                                    uint32_t numRows);

    // Inserts a filter to `wanted`'s data type when the types differ, or to apply a dynamic
    // range that is not the type's natural one.
    static QNStatus push(QNIImageStage*& stage, const QNIPixel& wanted, bool applyDynamicRange);

    uint32_t getModifications(const QNIScene& scene) const override;
    int64_t getEncodingCost(const QNIScene& scene) const override;

protected:
    QNIDynamicRangeFilter() = default;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    double sourceFuzzyThreshold() const;
    QNStatus repair(const QNISceneBuffer& source, QNISceneBuffer& buffer,
                    const QNIScene& stripScene) const;

    uint32_t m_modifications = 0;
    std::vector<uint16_t> m_bandSelection;
    QNIPixel m_srcMin, m_srcMax, m_dstMin, m_dstMax;
    QNIPixelFillMethod m_fillMethod = QNIPixelFillMethod::UNCONDITIONAL;
    double m_srcFuzzyThreshold = 16.0;
    double m_dstFuzzyThreshold = 16.0;
    bool m_noDataCollides = false;
    // Every band maps its source range onto the same range: values are kept, and so is the
    // previous stage's dynamic range, which is then not read until it is asked for.
    bool m_keepsValues = false;
    QNIPixel m_replacementPixel;
};

}  // namespace Quenlo

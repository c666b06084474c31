#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FilterTestStages.h"
#include "MosaicTestSupport.h"
#include "QNIPixelTransformFilter.h"
#include "RC.h"

namespace Quenlo::test {

using PixelValues = std::vector<std::vector<double>>;

inline QNIPixel valuedPixel(const QNIPixel& props, const std::vector<double>& values) {
    QNIPixel p(props);
    for (uint16_t b = 0; b < p.getNumBands() && b < values.size(); ++b) {
        p.getSample(b).setValueFromDouble(values[b]);
    }
    return p;
}

// An image of `width` columns whose pixels are given row by row.
inline RC<BufferImageReader> pixelImage(const QNIPixel& pixel, uint32_t width,
                                        const PixelValues& pixels,
                                        const std::vector<double>& noData = {},
                                        const std::vector<double>& background = {}) {
    const uint32_t height = uint32_t(pixels.size() / width);
    RC<BufferImageReader> stage = adopt(BufferImageReader::create(
        pixel, width, height,
        [&](uint32_t c, uint32_t r, uint16_t b) { return pixels[size_t(r) * width + c][b]; }));
    if (!noData.empty()) {
        const QNIPixel p = valuedPixel(pixel, noData);
        EXPECT_EQ(stage->overrideNoDataPixel(&p), QN_STS_SUCCESS);
    }
    if (!background.empty()) {
        const QNIPixel p = valuedPixel(pixel, background);
        EXPECT_EQ(stage->overrideBackgroundPixel(&p), QN_STS_SUCCESS);
    }
    return stage;
}

// The whole image read through a pixel-transform filter running the kernel (taken over).
inline std::unique_ptr<QNISceneBuffer> runKernel(QNIImageStage* source,
                                                 QNIPixelTransformKernel* kernel,
                                                 const QNIPixel& readPixel, uint32_t stripHeight,
                                                 QNStatus& status) {
    RC<QNIPixelTransformFilter> filter = adopt(QNIPixelTransformFilter::create());
    status = filter->initialize(source, kernel);
    if (status != QN_STS_SUCCESS) return nullptr;
    const QNIScene scene(0, 0, source->getWidth(), source->getHeight(), 1);
    return readInStrips(*filter, readPixel, scene, stripHeight, status);
}

// The pixels of a buffer, row by row.
inline PixelValues pixelsOf(const QNISceneBuffer& buffer) {
    PixelValues out;
    for (uint32_t r = 0; r < buffer.getNumRows(); ++r) {
        for (uint32_t c = 0; c < buffer.getNumCols(); ++c) {
            std::vector<double> p;
            for (uint16_t b = 0; b < buffer.getNumBands(); ++b)
                p.push_back(sampleAt(buffer, c, r, b));
            out.push_back(p);
        }
    }
    return out;
}

inline const QNIPixel& rgbOf(QNIDataType type) {
    static const QNIPixel p[] = {QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT8),
                                 QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::SINT8),
                                 QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::UINT16),
                                 QNIPixel(QNIColorSpace::RGB, 3, QNIDataType::SINT16)};
    return p[uint32_t(type) - 1];
}

// One row of pixels through a kernel, with the stage's no-data and background pixels and an
// optional band selection of the read; the expected output is in the read's bands.
struct InPlaceCase {
    const char* name;
    QNIPixel pixel;
    std::function<QNIPixelTransformKernel*(const QNIPixel&)> make;
    PixelValues in;
    PixelValues out;
    std::vector<double> noData = {};
    std::vector<double> background = {};
    std::vector<uint16_t> bands = {};
};

inline void runInPlaceCase(const InPlaceCase& c) {
    SCOPED_TRACE(c.name);
    // Two rows of the same pixels, so strips of one row and of the whole image both run.
    PixelValues twice = c.in;
    twice.insert(twice.end(), c.in.begin(), c.in.end());
    PixelValues expected = c.out;
    expected.insert(expected.end(), c.out.begin(), c.out.end());
    for (uint32_t stripHeight : {1u, 16u}) {
        RC<BufferImageReader> stage =
            pixelImage(c.pixel, uint32_t(c.in.size()), twice, c.noData, c.background);
        QNIPixelTransformKernel* kernel = c.make(c.pixel);
        ASSERT_NE(kernel, nullptr);
        const QNIPixel read =
            c.bands.empty() ? c.pixel : QNIPixel(c.pixel, c.bands.data(), uint16_t(c.bands.size()));
        QNStatus status = QN_STS_FAILURE;
        std::unique_ptr<QNISceneBuffer> out =
            runKernel(stage.get(), kernel, read, stripHeight, status);
        ASSERT_EQ(status, QN_STS_SUCCESS);
        EXPECT_EQ(pixelsOf(*out), expected) << "strip height " << stripHeight;
    }
}

}  // namespace Quenlo::test

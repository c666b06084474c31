#pragma once

// The input of the codec benchmarks: three 8-bit planes in memory, the command-line options that
// choose the image and the thread count, and the image as a reader stage for our writer.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchImageFile.h"
#include "QNIImageReader.h"
#include "QNIScene.h"
#include "QNISceneBuffer.h"
#include "QNStatus.h"

struct BenchImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> planes[3];
    uint64_t raw() const { return uint64_t(width) * height * 3; }
};

// --image=PATH (any image GDAL reads; its first three bands) and --threads=N (the thread count
// compared with one thread), taken out of argv before the benchmark library sees it. The
// environment variable named, when set, stands in for a missing --image.
struct BenchOptions {
    std::string image;
    int threads = 8;
};

inline BenchOptions takeBenchOptions(int& argc, char** argv, const char* imageEnv) {
    BenchOptions o;
    if (const char* env = std::getenv(imageEnv)) o.image = env;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--image=", 8) == 0)
            o.image = argv[i] + 8;
        else if (std::strncmp(argv[i], "--threads=", 10) == 0)
            o.threads = std::max(1, std::atoi(argv[i] + 10));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return o;
}

inline bool loadBenchImage(const std::string& path, BenchImage& image) {
    return !path.empty() && loadRgb8WithGdal(path.c_str(), image.width, image.height, image.planes);
}

// The image as a reader stage.
class BenchMemoryStage : public Quenlo::QNIImageReader {
public:
    static BenchMemoryStage* create(const BenchImage& img) {
        auto* s = new BenchMemoryStage(img);
        s->init(nullptr);
        s->setDimensions(img.width, img.height);
        s->setPixelProps(
            Quenlo::QNIPixel(Quenlo::QNIColorSpace::RGB, 3, Quenlo::QNIDataType::UINT8));
        s->setMagnification(1, 1);
        s->setDefaultGeoCoord(*s);
        return s;
    }
    const char* getSourceName() const override { return "memory"; }

protected:
    QNStatus decodeBegin(const Quenlo::QNIPixel&, const Quenlo::QNIScene&) override { return 0; }
    QNStatus decodeStrip(Quenlo::QNISceneBuffer& buffer, const Quenlo::QNIScene& strip) override {
        const uint32_t x0 = uint32_t(strip.getUpperLeftCol()),
                       y0 = uint32_t(strip.getUpperLeftRow());
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            const uint16_t src = buffer.getSourceBandIndex(b);
            for (uint32_t r = 0; r < strip.getNumRows(); ++r)
                std::memcpy(buffer.getSample(0, r, b),
                            &m_img.planes[src][size_t(y0 + r) * m_img.width + x0],
                            strip.getNumCols());
        }
        return 0;
    }
    QNStatus decodeEnd() override { return 0; }

private:
    explicit BenchMemoryStage(const BenchImage& img) : QNIImageReader(true), m_img(img) {}
    const BenchImage& m_img;
};

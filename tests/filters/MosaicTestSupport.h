#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "FilterTestStages.h"
#include "QNIGeoCoord.h"
#include "QNIImageReader.h"
#include "QNIImageStageManager.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNISceneBuffer.h"
#include "RC.h"

namespace Quenlo::test {

// What the stages of one manager (or one test) did: stages made and alive, reads begun,
// strips and rows delivered, and the magnification and scene of every read begun.
struct TileCounters {
    int made = 0;
    int live = 0;
    int maxLive = 0;
    int begins = 0;
    int strips = 0;
    int ends = 0;
    uint64_t rows = 0;
    std::vector<double> mags;
    std::vector<QNIScene> scenes;
    // Whether mags and scenes are recorded (off for long runs).
    bool record = true;
};

// A reader of a tile of constant band values with a geo coordinate and any power-of-two
// magnification range, as a tile decoding natively at reduced sizes. Its counters (optional)
// record what it was asked.
class TestTileStage : public QNIImageReader {
public:
    explicit TestTileStage(TileCounters* counters = nullptr)
        : QNIImageReader(true), m_counters(counters) {
        if (m_counters) {
            ++m_counters->made;
            if (++m_counters->live > m_counters->maxLive) m_counters->maxLive = m_counters->live;
        }
    }
    ~TestTileStage() override {
        if (m_counters) --m_counters->live;
    }

    // values: one per band (missing bands take 0); geo names the upper-left pixel centre.
    QNStatus initialize(uint32_t width, uint32_t height, const QNIPixel& pixel,
                        const QNIGeoCoord& geo, std::vector<double> values, double minMag = 1.0,
                        double maxMag = 1.0) {
        QNStatus status = init(nullptr);
        if (status == QN_STS_SUCCESS) status = setDimensions(width, height);
        if (status == QN_STS_SUCCESS) status = setPixelProps(pixel);
        if (status == QN_STS_SUCCESS) status = setMagnification(minMag, maxMag);
        if (status == QN_STS_SUCCESS) status = setGeoCoord(geo);
        m_values = std::move(values);
        m_values.resize(pixel.getNumBands(), 0.0);
        return status;
    }
    void setSelective(bool selective) { setIsSelective(selective); }
    const char* getSourceName() const override { return "test tile"; }

protected:
    QNStatus decodeBegin(const QNIPixel&, const QNIScene& scene) override {
        if (m_counters) {
            ++m_counters->begins;
            if (m_counters->record) {
                m_counters->mags.push_back(scene.getMag());
                m_counters->scenes.push_back(scene);
            }
        }
        return QN_STS_SUCCESS;
    }
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& strip) override {
        if (m_counters) {
            ++m_counters->strips;
            m_counters->rows += strip.getNumRows();
        }
        QNIPixel value(buffer.getPixelProps());
        for (uint16_t b = 0; b < value.getNumBands(); ++b) {
            value.getSample(b).setValueFromDouble(m_values[buffer.getSourceBandIndex(b)]);
        }
        QNISceneBuffer window;
        QNStatus status = window.initialize(buffer, 0, 0, strip.getNumCols(), strip.getNumRows());
        if (status == QN_STS_SUCCESS) status = window.fill(value);
        return status;
    }
    QNStatus decodeEnd() override {
        if (m_counters) ++m_counters->ends;
        return QN_STS_SUCCESS;
    }

private:
    TileCounters* m_counters;
    std::vector<double> m_values;
};

// A new tile stage (count 1) of constant values.
inline TestTileStage* makeTile(uint32_t width, uint32_t height, const QNIPixel& pixel,
                               const QNIGeoCoord& geo, std::vector<double> values,
                               TileCounters* counters = nullptr, double minMag = 1.0,
                               double maxMag = 1.0) {
    TestTileStage* tile = new TestTileStage(counters);
    tile->initialize(width, height, pixel, geo, std::move(values), minMag, maxMag);
    return tile;
}

// One tile of a CountingTileManager: its size, the map position of its upper-left pixel centre,
// its resolutions, band values and magnification range; pixel when it differs from the
// manager's.
struct TileSpec {
    uint32_t width = 0;
    uint32_t height = 0;
    double x = 0;
    double y = 0;
    double xRes = 1;
    double yRes = -1;
    std::vector<double> values;
    double minMag = 1.0;
    double maxMag = 1.0;
    std::unique_ptr<QNIPixel> pixel;
    const char* wkt = nullptr;
    // The tile's input name in its metadata, when set.
    const char* name = nullptr;
};

// A stage manager of synthetic tiles with geo coordinates that counts what a mosaic asks of
// it: descriptions, tile stages opened (per tile and in all), stages alive at once, and an
// optional overview. Tile stages report into `tiles`, the overview into `overview`.
class CountingTileManager : public QNIImageStageManager {
public:
    explicit CountingTileManager(const QNIPixel& pixel) : m_pixel(pixel) {}

    // Appends a tile of pixels `res` map units wide whose upper-left corner lies at pixel
    // (col, row) of the unit map grid, north up, whose pixel (0, 0) is centred on the map origin.
    TileSpec& addTile(uint32_t width, uint32_t height, double col, double row,
                      std::vector<double> values, double res = 1.0) {
        m_specs.emplace_back(new TileSpec());
        place(*m_specs.back(), width, height, col, row, std::move(values), res);
        setNumImages(uint32_t(m_specs.size()));
        m_opens.push_back(0);
        return *m_specs.back();
    }
    // The overview, placed like a tile.
    TileSpec& setOverview(uint32_t width, uint32_t height, double col, double row,
                          std::vector<double> values, double res) {
        m_overview.reset(new TileSpec());
        place(*m_overview, width, height, col, row, std::move(values), res);
        return *m_overview;
    }
    TileSpec& spec(uint32_t i) { return *m_specs[i]; }

    using QNIImageStageManager::createImageStage;
    QNStatus createImageProps(uint32_t index, QNIImage*& image) override {
        image = nullptr;
        if (index >= m_specs.size()) return QN_STS_BAD_PARAMETER;
        ++props;
        if (failProps == int(index)) return failStatus;
        image = make(*m_specs[index], nullptr);
        return image ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
    }
    QNStatus createImageStage(uint32_t index, QNIImageStage*& stage) override {
        stage = nullptr;
        if (index >= m_specs.size()) return QN_STS_BAD_PARAMETER;
        ++opens;
        ++m_opens[index];
        if (failOpen == int(index)) return failStatus;
        stage = make(*m_specs[index], &tiles);
        return stage ? QN_STS_SUCCESS : QN_STS_OUT_OF_MEMORY;
    }
    QNStatus createOverviewImageStage(QNIImageStage*& stage) override {
        stage = m_overview ? make(*m_overview, &overview) : nullptr;
        return QN_STS_SUCCESS;
    }

    int opensOf(uint32_t tile) const { return m_opens[tile]; }

    int props = 0;
    int opens = 0;
    int failProps = -1;
    int failOpen = -1;
    QNStatus failStatus = QN_STS_FAILURE;
    TileCounters tiles;
    TileCounters overview;

private:
    static void place(TileSpec& spec, uint32_t width, uint32_t height, double col, double row,
                      std::vector<double> values, double res) {
        spec.width = width;
        spec.height = height;
        spec.x = col - 0.5 + res / 2;
        spec.y = 0.5 - row - res / 2;
        spec.xRes = res;
        spec.yRes = -res;
        spec.values = std::move(values);
    }

    TestTileStage* make(const TileSpec& spec, TileCounters* counters) const {
        TestTileStage* tile = new (std::nothrow) TestTileStage(counters);
        if (tile == nullptr) return nullptr;
        const QNIGeoCoord geo(spec.x, spec.y, spec.xRes, spec.yRes, 0, 0, spec.wkt);
        tile->initialize(spec.width, spec.height, spec.pixel ? *spec.pixel : m_pixel, geo,
                         spec.values, spec.minMag, spec.maxMag);
        if (spec.name) {
            QNIMetadataDatabase db;
            QNIMetadataEditor(db).setInputName(spec.name);
            tile->overrideMetadata(db);
        }
        return tile;
    }

    QNIPixel m_pixel;
    std::vector<std::unique_ptr<TileSpec>> m_specs;
    std::unique_ptr<TileSpec> m_overview;
    std::vector<int> m_opens;
};

// Reads the scene strip by strip (strips of `stripHeight` rows, 0 keeps the stage's) into
// `out`, which is made for the whole scene.
inline QNStatus readInStrips(QNIImageStage& stage, const QNIPixel& pixel, const QNIScene& scene,
                             QNISceneBuffer& out, uint32_t stripHeight = 0) {
    QNStatus status = stripHeight ? stage.setStripHeight(stripHeight) : QN_STS_SUCCESS;
    if (status == QN_STS_SUCCESS)
        status = out.initialize(pixel, scene.getNumCols(), scene.getNumRows());
    if (status == QN_STS_SUCCESS) status = stage.readBegin(pixel, scene);
    if (status != QN_STS_SUCCESS) return status;
    for (uint32_t i = 0; status == QN_STS_SUCCESS && i < stage.getNumStrips(); ++i) {
        const QNIScene strip = stage.getStripScene(i);
        QNISceneBuffer window;
        status =
            window.initialize(out, 0, uint32_t(strip.getUpperLeftRow() - scene.getUpperLeftRow()),
                              strip.getNumCols(), strip.getNumRows());
        if (status == QN_STS_SUCCESS) status = stage.readStrip(window, strip);
    }
    const QNStatus end = stage.readEnd();
    return status != QN_STS_SUCCESS ? status : end;
}

}  // namespace Quenlo::test

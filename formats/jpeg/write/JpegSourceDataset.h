#pragma once

#include <gdal_priv.h>

#include <memory>

#include "QNIPixel.h"
#include "QNIScene.h"
#include "QNStatus.h"

namespace Quenlo {

class JpegImageWriter;
class QNIImageStage;
class QNISceneBuffer;

// A read-only GDAL dataset over the writer's source for GDAL's 12-bit JPEG codec: rows are
// served from the source's strips, read in order, each polled for an interrupt and reported as
// progress through the writer's delegates. Samples are clamped to 4095 and, for CMYK, stored
// inverted as JPEG holds them.
class JpegSourceDataset : public GDALDataset {
public:
    JpegSourceDataset(JpegImageWriter& writer, const QNIScene& scene, bool invert);
    ~JpegSourceDataset() override;

    // Starts and ends the source's read.
    QNStatus begin();
    QNStatus end();
    // The first failure of the source or the delegates, 0 when none.
    QNStatus status() const { return m_status; }

    // One row of one band (0-based) into 16-bit samples at the given step.
    bool readRow(int band, int row, uint16_t* out, GSpacing step);

protected:
    CPLErr IRasterIO(GDALRWFlag flag, int x, int y, int width, int height, void* data,
                     int bufferWidth, int bufferHeight, GDALDataType bufferType, int bandCount,
                     int* bands, GSpacing pixelSpace, GSpacing lineSpace, GSpacing bandSpace,
                     GDALRasterIOExtraArg* extra) override;

private:
    // Reads strips until the one holding the row (rows count from the scene's top).
    bool reach(int row);

    JpegImageWriter& m_writer;
    QNIImageStage& m_source;
    QNIScene m_scene;
    QNIPixel m_pixel;
    bool m_invert;
    bool m_reading = false;
    uint32_t m_nextStrip = 0;
    uint32_t m_numStrips = 0;
    int m_stripTop = 0;
    int m_stripRows = 0;
    std::unique_ptr<QNISceneBuffer> m_strip;
    QNStatus m_status = QN_STS_SUCCESS;
};

}  // namespace Quenlo

/*
 * Presents the writer's source stage to GDAL as a read-only 16-bit dataset, so that its JPEG
 * driver can pull rows while the stage delivers strips. Both ways in, the bands' blocks and the
 * dataset's IRasterIO, end in readRow, which has reach load the strip that holds the row. One
 * strip is held at a time and strips are read only forwards, so rows must be requested in
 * non-decreasing order, between begin and end. The first failure stays in m_status and stops later
 * reads.
 */
#include "JpegSourceDataset.h"

#include <algorithm>

#include "JpegImageWriter.h"
#include "QNIImageStage.h"
#include "QNIMakeNoThrow.h"
#include "QNIPipelineStatus.h"
#include "QNISceneBuffer.h"

namespace Quenlo {

namespace {

class JpegSourceBand : public GDALRasterBand {
public:
    // A block is one full row, which matches the row-wise way the dataset serves samples.
    JpegSourceBand(JpegSourceDataset* dataset, int band) {
        poDS = dataset;
        nBand = band;
        eDataType = GDT_UInt16;
        nBlockXSize = dataset->GetRasterXSize();
        nBlockYSize = 1;
    }

protected:
    // GDAL numbers bands from 1 and readRow from 0. The step of 1 packs the samples, since a block
    // holds a single band.
    CPLErr IReadBlock(int, int row, void* data) override {
        auto* dataset = static_cast<JpegSourceDataset*>(poDS);
        return dataset->readRow(nBand - 1, row, static_cast<uint16_t*>(data), 1) ? CE_None
                                                                                 : CE_Failure;
    }
};

}  // namespace

JpegSourceDataset::JpegSourceDataset(JpegImageWriter& writer, const QNIScene& scene, bool invert)
    : m_writer(writer),
      m_source(*writer.getSourceImageStage()),
      m_scene(scene),
      m_pixel(m_source.getPixelProps()),
      m_invert(invert) {
    nRasterXSize = scene.getNumCols();
    nRasterYSize = scene.getNumRows();
    eAccess = GA_ReadOnly;
    // SetBand hands the new band to the dataset, which deletes it.
    for (int b = 1; b <= m_pixel.getNumBands(); ++b) SetBand(b, new JpegSourceBand(this, b));
}

JpegSourceDataset::~JpegSourceDataset() { end(); }

// The strip height is set before readBegin, and the strip count is taken once reading has begun.
// Only success sets m_reading, so end does not close a read that never started.
QNStatus JpegSourceDataset::begin() {
    QNStatus status = m_source.setStripHeight(m_writer.getStripHeight());
    if (status == QN_STS_SUCCESS) status = m_source.readBegin(m_pixel, m_scene);
    if (status != QN_STS_SUCCESS) return m_status = status;
    m_reading = true;
    m_numStrips = m_source.getNumStrips();
    return QN_STS_SUCCESS;
}

QNStatus JpegSourceDataset::end() {
    if (!m_reading) return QN_STS_SUCCESS;
    // Cleared first, so the destructor does not end the read again after an explicit end.
    m_reading = false;
    const QNStatus status = m_source.readEnd();
    // An earlier failure is kept, because it explains more than what readEnd returns after it.
    if (m_status == QN_STS_SUCCESS) m_status = status;
    return status;
}

// Reads strips until the row is covered: with 64-row strips and the one at row 0 loaded, row 130
// reads those at 64 and 128. A row above the current strip returns false without changing
// m_status, since there is no way back.
bool JpegSourceDataset::reach(int row) {
    while (m_status == QN_STS_SUCCESS && row >= m_stripTop + m_stripRows) {
        if (!m_reading || m_nextStrip >= m_numStrips) {
            m_status = QN_STS_FAILURE;
            break;
        }
        const QNIScene stripScene = m_source.getStripScene(m_nextStrip++);
        const uint32_t cols = stripScene.getNumCols();
        const uint32_t rows = stripScene.getNumRows();
        // Moves the top past the previous strip before its height is replaced by the new one.
        m_stripTop += m_stripRows;
        m_stripRows = int(rows);
        // The buffer is reused while the strip size stays the same; a shorter last strip gets its
        // own.
        if (!m_strip || m_strip->getNumCols() != cols || m_strip->getNumRows() != rows) {
            m_strip.reset(qniMakeNoThrow<QNISceneBuffer>());
            if (!m_strip || m_strip->initialize(m_pixel, cols, rows) != QN_STS_SUCCESS) {
                m_status = QN_STS_WRITER_MEMORY_ALLOCATION_FAILED;
                break;
            }
        } else if (m_source.getBackgroundPixel() == nullptr) {
            // A reused buffer still holds the previous strip, so it is cleared when the source has
            // no background pixel.
            m_strip->zero();
        }
        m_status = m_source.readStrip(*m_strip, stripScene);
        if (m_status == QN_STS_SUCCESS)
            m_status = m_writer.checkDelegates(m_scene, &stripScene, false);
    }
    return m_status == QN_STS_SUCCESS && row >= m_stripTop;
}

bool JpegSourceDataset::readRow(int band, int row, uint16_t* out, GSpacing step) {
    if (band < 0 || band >= m_pixel.getNumBands() || !reach(row)) return false;
    const auto* src = static_cast<const uint16_t*>(m_strip->getSample(0, row - m_stripTop, band));
    const int cols = nRasterXSize;
    for (int k = 0; k < cols; ++k) {
        // Samples are limited to the 12-bit maximum before inversion, so 4095 - v cannot wrap:
        // 5000 becomes 4095, then 0 when inverted.
        const uint16_t v = std::min<uint16_t>(src[k], 4095);
        // The step counts samples, not bytes.
        out[k * step] = m_invert ? uint16_t(4095 - v) : v;
    }
    return true;
}

CPLErr JpegSourceDataset::IRasterIO(GDALRWFlag flag, int x, int y, int width, int height,
                                    void* data, int bufferWidth, int bufferHeight,
                                    GDALDataType bufferType, int bandCount, int* bands,
                                    GSpacing pixelSpace, GSpacing lineSpace, GSpacing bandSpace,
                                    GDALRasterIOExtraArg* extra) {
    // GDAL's JPEG codec asks for whole rows of every band in 16-bit samples; anything else
    // goes through the bands' blocks.
    if (flag != GF_Read || x != 0 || width != nRasterXSize || bufferWidth != width ||
        bufferHeight != height || bufferType != GDT_UInt16 || pixelSpace % 2 != 0 ||
        lineSpace % 2 != 0 || bandSpace % 2 != 0) {
        return GDALDataset::IRasterIO(flag, x, y, width, height, data, bufferWidth, bufferHeight,
                                      bufferType, bandCount, bands, pixelSpace, lineSpace,
                                      bandSpace, extra);
    }
    auto* base = static_cast<uint8_t*>(data);
    // Rows form the outer loop so that all bands of a row are read while its strip is loaded.
    // Going band by band would return to earlier rows, which reach refuses once the strip has
    // moved on.
    for (int r = 0; r < height; ++r) {
        for (int b = 0; b < bandCount; ++b) {
            auto* out = reinterpret_cast<uint16_t*>(base + r * lineSpace + b * bandSpace);
            // Spacing arrives in bytes and is halved to samples: three interleaved bands have a
            // pixel spacing of 6, so the step is 3.
            if (!readRow(bands[b] - 1, y + r, out, pixelSpace / 2)) return CE_Failure;
        }
    }
    return CE_None;
}

}  // namespace Quenlo

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "J2KCodestream.h"
#include "J2KProfileWriter.h"
#include "QNIImageReader.h"
#include "QNMemoryBudget.h"

namespace Quenlo {

class Jpeg2000CompressedSource;
class Jpeg2000CompressedSourceControl;
class Jpeg2000ReaderManager;
class Jpeg2000ReaderSource;
class QNFileSpec;
class QNIMetadataDatabase;

// The reader stage of one codestream of a JPEG 2000 file. A read decodes its scene at its
// reduction in row bands, each band one area decode of the codestream (about 64 MiB of decoded
// samples, and whole tile rows of a tiled codestream), and converts strips out of the current
// band. What a band holds, with the codec's buffers for it, is granted by the process's memory
// budget for the read.
class JPCReader : public QNIImageReader {
public:
    static JPCReader* create();

    QNStatus initialize(Jpeg2000ReaderManager* manager, Jpeg2000ReaderSource& source, int index,
                        bool persistent, float maxBitsPerPixel, const QNIMetadataDatabase& db);

    unsigned getParameter_Precision() const { return m_precision; }
    unsigned getParameter_MinPrecision() const { return m_minPrecision; }
    unsigned getParameter_MaxPrecision() const { return m_maxPrecision; }
    unsigned getParameter_DefaultPrecision() const { return m_defaultPrecision; }
    QNStatus setParameter_Precision(unsigned precision);
    unsigned getParameter_Layers() const { return m_layers; }
    unsigned getParameter_MinLayers() const { return m_minLayers; }
    unsigned getParameter_MaxLayers() const { return m_maxLayers; }
    unsigned getParameter_DefaultLayers() const { return m_defaultLayers; }
    QNStatus setParameter_Layers(unsigned layers);
    uint8_t getLevels() const { return m_levels; }
    void getParameter_TileSize(int& width, int& height) const;
    void getParameter_Precincts(const int*& widths, const int*& heights, int& count) const;
    int getParameter_NumPrecincts() const { return int(m_precinctWidths.size()); }
    QNStatus getParameter_NthPrecinct(int& width, int& height, int i) const;
    J2KProgressionOrder getParameter_ProgressionOrder() const { return m_order; }
    void getParameter_CodeblockSize(int& width, int& height) const;
    bool getParameter_Wavelet97() const { return m_wavelet97; }
    bool getParameter_UsingYCbCr() const { return m_usingYCbCr; }
    bool getParameter_signed(unsigned component) const;

    QNStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
    void rawGetDimsAtMag(double mag, uint32_t& width, uint32_t& height) const;
    uint32_t getModifications(const QNIScene& scene) const override;
    int64_t getEncodingCost(const QNIScene&) const override { return 0; }
    const char* getSourceName() const override;
    QNStatus writeProfile(const QNFileSpec& spec) const;

    Jpeg2000ReaderManager* getManager() const { return m_manager; }
    Jpeg2000ReaderSource* getReaderSource() const { return m_source; }
    Jpeg2000CompressedSource* getCompressedSource() const { return m_compressedSource; }
    Jpeg2000CompressedSourceControl* getCompressedSourceControl() const { return m_control; }
    J2KKit::J2KCodestream* getUnderlyingCodestream() const { return m_codestream; }
    void setUseSynchronousDecoding(bool on) { m_synchronous = on; }
    // What a codestream of one tile keeps between reads once it has been read: its codec holds
    // the tile's coded data and the buffers of its last band. None for a tiled codestream.
    uint64_t getKeptBytes() const;

    // The decoded bytes a band may hold beyond one tile row (64 MiB unless set; for a codestream
    // of one tile no more than half the process's budget holds beside the coded data).
    void setBandBytes(uint64_t bytes) { m_bandBytes = bytes; }
    static constexpr uint64_t kBandBytes = uint64_t(64) << 20;
    // The least a band of a codestream of one tile is given, whatever the process's budget.
    static constexpr uint64_t kLeastBandBytes = uint64_t(4) << 20;
    // The tile-row ends the bands' sizing has looked at since the reader was made: about the
    // tile rows of the region read, however far the band budget reaches.
    uint64_t tileRowSteps() const { return m_tileRowSteps; }
    // The decoded samples and the codec's buffers for them, per decoded sample, as measured.
    static constexpr uint64_t kHoldingFactor = 3;
    uint64_t getReadHolding(const QNIScene& scene) const override;

protected:
    JPCReader();
    ~JPCReader() override;

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    QNStatus initializeKit(Jpeg2000ReaderSource& source, int index, bool persistent,
                           float maxBitsPerPixel);
    QNStatus initializePipeline(const QNIMetadataDatabase& db);
    QNIColorSpace colourSpace() const;
    QNStatus readWorldFile();
    QNStatus decodeBand(uint32_t firstRow, uint32_t lastRow);
    // The scene's area on the component grid at its level; false when they do not meet.
    bool sceneRegion(const QNIScene& scene, int level, int64_t& x0, int64_t& y0, int64_t& x1,
                     int64_t& y1) const;
    // What a read of that region holds at most: its largest band with the codec's buffers, and
    // the coded data of a codestream of one tile, which its codec keeps for the read.
    uint64_t regionHolding(int level, uint64_t cols, uint64_t rows) const;
    // The coded bytes the codec reads.
    uint64_t codedBytes() const;
    // The decoded bytes of a band of this codestream's reads.
    uint64_t bandBytes() const;
    // Rows from gridRow of the band into the buffer from bufferRow.
    QNStatus convertStrip(QNISceneBuffer& buffer, uint32_t gridRow, uint32_t rows,
                          uint32_t bufferRow) const;

    Jpeg2000ReaderSource* m_source = nullptr;
    Jpeg2000CompressedSource* m_compressedSource = nullptr;
    Jpeg2000CompressedSourceControl* m_control = nullptr;
    J2KKit::J2KCodestream* m_codestream = nullptr;
    int m_index = -1;
    Jpeg2000ReaderManager* m_manager = nullptr;
    bool m_persistent = false;
    int m_decodeCount = 0;
    bool m_synchronous = false;
    uint8_t m_levels = 0;
    std::vector<int> m_precisions;
    std::vector<bool> m_signed;
    unsigned m_precision = 0, m_minPrecision = 0, m_maxPrecision = 0, m_defaultPrecision = 0;
    unsigned m_layers = 0, m_minLayers = 0, m_maxLayers = 0, m_defaultLayers = 0;
    int m_tileWidth = 0, m_tileHeight = 0;
    std::vector<int> m_precinctWidths, m_precinctHeights;
    J2KProgressionOrder m_order = J2K_ORDER_LRCP;
    int m_codeblockWidth = 0, m_codeblockHeight = 0;
    bool m_wavelet97 = false;
    bool m_usingYCbCr = false;

    // The read under way: its level, the region on the reduced reference grid and the band.
    int m_level = 0;
    uint32_t m_regionX0 = 0, m_regionY0 = 0, m_regionX1 = 0, m_regionY1 = 0;
    // From the scene's rows to the reduced grid's.
    int32_t m_rowOffset = 0;
    bool m_decoding = false;
    std::unique_ptr<J2KKit::J2KDecodedArea> m_band;
    uint32_t m_bandY0 = 0, m_bandY1 = 0;
    uint64_t m_bandBytes = kBandBytes;
    uint64_t m_tileRowSteps = 0;
    QNMemoryBudget::Grant m_bandGrant;
};

}  // namespace Quenlo

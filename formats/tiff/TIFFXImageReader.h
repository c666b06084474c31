#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "QNFileSpec.h"
#include "QNIGeoImageReader.h"
#include "QNIOStreamUtils.h"
#include "QNMemoryBudget.h"
#include "TIFFLibraryErrors.h"
#include "TIFFStreamClient.h"

struct tiff;

namespace Quenlo {

class QNIIFD;
class QNIOStreamInf;
struct TIFFSampleRange;

// Reads the first image of a TIFF or BigTIFF file through libtiff: strips or tiles, contiguous
// or separate planes, 1, 4, 8, 12, 16 and 32-bit integers and 32 and 64-bit floats, palettes,
// min-is-white, CMYK and JPEG-compressed YCbCr, with GeoTIFF georeferencing, a world file beside
// it, print density, compression name, no-data value and the "exif", "xmp", "photoshop" and
// "iccprofile" blobs. It selects bands itself. The file stream is open only while a strip is
// decoded, so many readers can stay open without holding descriptors.
class TIFFXImageReader : public QNIGeoImageReader {
public:
    static TIFFXImageReader* create();
    ~TIFFXImageReader() override;

    QNStatus initialize(const QNFileSpec& spec, bool useWorldFile);

    QNStatus getMetadataBlob(const char* type, QNIOStreamPtr& stream) const override;
    bool hasMetadataBlob(const char* type) const override;
    const char* getSourceName() const override;
    // A strip or tile above a strip's size, decoded whole.
    uint64_t getReadHolding(const QNIScene& scene) const override;
    // The Orientation tag, -1 when absent.
    int32_t getOrientation() const { return m_orientation; }

    // Float samples without a recorded range find theirs when it is first asked for (by a
    // decode that maps them onto another type), not when the file opens.
    const QNIPixel& getMinDynamicRange() const override;
    const QNIPixel& getMaxDynamicRange() const override;
    QNStatus overrideDynamicRange(const QNIPixel& min, const QNIPixel& max) override;
    // Tiles or strips this reader decoded to find the range: none when the file records it, a
    // side file kept it for the file's identity or nothing asked for it yet.
    uint64_t getRangeBlocksRead() const { return m_rangeBlocksRead.load(); }
    // The pages of the file: the images of its chain of directories that are no reduced
    // version or mask of another. Page 1 is the one read. Counted on first call through a stream
    // of its own, at most kMaxPages; a chain that breaks off counts the pages before the break.
    uint32_t countPages() const;
    static constexpr uint32_t kMaxPages = 65536;
    // The bytes page 1's strips or tiles hold in the file.
    uint64_t getPageBytes() const { return m_pageBytes; }

protected:
    // Which sources of georeferencing are honoured.
    enum Mode : unsigned { TIFF_ONLY = 1, GEOTIFF_ONLY = 2, TIFF_AND_GEOTIFF = 3 };
    explicit TIFFXImageReader(Mode mode);

    QNStatus decodeBegin(const QNIPixel& pixel, const QNIScene& scene) override;
    QNStatus decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) override;
    QNStatus decodeEnd() override;

private:
    QNStatus initOpen();
    QNStatus initPixelProps();
    QNStatus initPalette(uint16_t& bands, QNIColorSpace& space);
    QNStatus initNoData(const QNIPixel& pixel);
    QNStatus initDataLayout();
    QNStatus checkDataSize() const;
    QNStatus initDynamicRange();
    QNStatus initFoundRange();
    // Settles the range a float image finds once, under its lock, before it is handed out.
    void settleFoundRange() const;
    void applyFoundRange();
    QNStatus findRange(TIFFSampleRange& range) const;
    QNStatus initTIFFMetadata();
    QNStatus initGeoMetadata(bool& hasGeo);
    QNStatus initWorldFile(bool& found);

    // Decodes block `index` of block row `blockRow` (or finds it kept from an earlier read);
    // `data` then points at its whole samples.
    QNStatus loadBlock(uint32_t index, uint32_t blockRow, uint32_t rows, const uint8_t*& data);
    // A block the file leaves out (no bytes, as GDAL writes unwritten blocks of a sparse file)
    // holds the no-data value, or 0 without one: its packed rows are filled with it.
    bool blockMissing(uint32_t index) const;
    void fillMissingBlock(uint8_t* packed, uint32_t rows) const;
    void expandRows(uint8_t* block, uint32_t rows);
    void dropKeptBlocks();
    QNStatus handleBIPStrip(QNISceneBuffer& buffer, const QNIScene& scene);
    QNStatus handleBSQStrip(QNISceneBuffer& buffer, const QNIScene& scene);
    QNStatus handleMinIsWhite(QNISceneBuffer& buffer, const QNIScene& scene) const;
    // Whether stage bands 0..2 are a colour table's expansion of the file's first sample.
    bool expandsPalette() const;

    const Mode m_mode;
    QNFileSpec m_spec;
    bool m_useWorldFile = false;
    std::unique_ptr<QNIIFD> m_ifd;
    QNIOStreamPtr m_stream;
    TIFFLibraryErrors m_errors;
    // After the stream it reads and the record it reports to, so that it closes first.
    TIFFHandle m_tiff;

    uint16_t m_compression = 0;
    uint16_t m_photometric = 0;
    int32_t m_orientation = -1;
    bool m_isTiled = false;
    bool m_isBIP = false;
    uint16_t m_samplesPerPixel = 1;
    uint16_t m_bitsPerSample = 1;
    bool m_signedSamples = false;
    uint32_t m_bytesPerSample = 1;  // after expansion to whole bytes
    uint16_t m_sampleFormat = 1;    // SAMPLEFORMAT_UINT, _INT or _IEEEFP
    double m_missingValue = 0;      // of the samples of a block the file leaves out
    uint32_t m_blockWidth = 0;
    uint32_t m_blockHeight = 0;
    uint32_t m_blocksAcross = 0;
    uint32_t m_blocksDown = 0;
    uint64_t m_blockBytes = 0;
    uint64_t m_packedOffset = 0;
    uint64_t m_packedRowBytes = 0;
    uint64_t m_rowBytes = 0;  // one unpacked block row
    // Decoded blocks of one block row, kept across reads: a magnified-down read asks for a few
    // rows at a time, and each such read would otherwise decode every tile across again. Blocks
    // beyond the kept share are kept for the read under way on a grant of the process's memory
    // budget (a one-strip image read in many strips decodes its strip once), else go through
    // the block buffer.
    struct KeptBlock {
        uint32_t index = 0;
        std::vector<uint8_t> data;
        QNMemoryBudget::Grant grant;  // held by blocks beyond the kept share, for one read
    };
    std::vector<KeptBlock> m_kept;  // the first m_keptCount hold blocks of m_keptRow
    size_t m_keptCount = 0;
    int64_t m_keptRow = -1;
    int64_t m_rowsEnd = 0;  // the end row of the last strip decoded
    bool m_decoding = false;
    std::vector<uint8_t> m_blockBuffer;
    // The block the buffer holds whole, -1 for none: a read whose blocks the budget cannot keep
    // decodes each once per run of strips in it, not once per strip.
    int64_t m_bufferIndex = -1;
    // The budget's grant for a block above a strip's size, held during a read.
    QNMemoryBudget::Grant m_blockGrant;
    std::vector<uint8_t> m_rowScratch;
    mutable std::mutex m_rangeLock;
    mutable std::atomic<bool> m_rangePending{false};
    std::atomic<uint64_t> m_rangeBlocksRead{0};
    uint64_t m_pageBytes = 0;
    mutable std::mutex m_pagesLock;
    mutable uint32_t m_pages = 0;  // 0 until counted
};

}  // namespace Quenlo

#include "TIFFFoundRange.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "QNIOStreamInf.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamUtils.h"
#include "QNIOStreamWriter.h"
#include "QNSideFiles.h"
#include "TIFFReaderStatus.h"

namespace Quenlo {

namespace {

// The pages a search looks through for an overview.
constexpr int kMostPages = 64;

// A range side file: its frame (the tag, version 0, the identity of the file the range was
// found in), the band count, whether every sample was read (0 or 1), then each band's low and
// high end (big-endian doubles; a band without data has them the wrong way round).
constexpr char kRangeTag[5] = "RNGE";
constexpr uint8_t kRangeVersion = 0;

// What the search needs of a page.
struct Page {
    uint32_t width = 0, height = 0, blockWidth = 0, blockHeight = 0;
    uint16_t samples = 1, bits = 0, format = SAMPLEFORMAT_IEEEFP;
    bool tiled = false, separate = false;
    // Stored as they are: the rows wanted are read alone, not the whole block.
    bool uncompressed = false;
    // Deflated without a predictor: the rows wanted are inflated from as much of the block's
    // stored data as they need.
    bool deflated = false;
    uint64_t blockBytes = 0;
    uint32_t blocks = 0;  // of all planes
    uint64_t bytes() const { return uint64_t(width) * height * samples * (bits / 8); }
};

// Whether the search reads samples of this format and size: floats, and 32-bit integers, whose
// type range is too wide to map onto fewer bits.
bool searched(uint16_t format, uint16_t bits) {
    if (format == SAMPLEFORMAT_IEEEFP) return bits == 32 || bits == 64;
    return (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_UINT) && bits == 32;
}

// The current page of the handle, when it holds samples of the kind the first page holds.
bool pageOf(TIFF* handle, uint16_t format, uint16_t samples, uint16_t bits, Page& page) {
    uint16_t planar = PLANARCONFIG_CONTIG;
    page.format = SAMPLEFORMAT_UINT;
    TIFFGetField(handle, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(handle, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetFieldDefaulted(handle, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFGetFieldDefaulted(handle, TIFFTAG_BITSPERSAMPLE, &page.bits);
    TIFFGetFieldDefaulted(handle, TIFFTAG_SAMPLEFORMAT, &page.format);
    TIFFGetFieldDefaulted(handle, TIFFTAG_PLANARCONFIG, &planar);
    if (page.format != format || !searched(format, bits) || page.bits != bits ||
        page.samples != samples || page.width == 0 || page.height == 0)
        return false;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(handle, TIFFTAG_COMPRESSION, &compression);
    page.uncompressed = compression == COMPRESSION_NONE;
    // The predictor is a field of the codecs that have one only: asked of another, libtiff errs.
    uint16_t predictor = PREDICTOR_NONE;
    page.deflated =
        (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) &&
        TIFFGetFieldDefaulted(handle, TIFFTAG_PREDICTOR, &predictor) && predictor == PREDICTOR_NONE;
    page.tiled = TIFFIsTiled(handle) != 0;
    page.separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    if (page.tiled) {
        TIFFGetField(handle, TIFFTAG_TILEWIDTH, &page.blockWidth);
        TIFFGetField(handle, TIFFTAG_TILELENGTH, &page.blockHeight);
        page.blockBytes = uint64_t(TIFFTileSize64(handle));
        page.blocks = TIFFNumberOfTiles(handle);
    } else {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(handle, TIFFTAG_ROWSPERSTRIP, &rows);
        page.blockWidth = page.width;
        page.blockHeight = std::min(rows, page.height);
        page.blockBytes = uint64_t(TIFFStripSize64(handle));
        page.blocks = TIFFNumberOfStrips(handle);
    }
    const uint64_t samplesInBlock =
        uint64_t(page.blockWidth) * page.blockHeight * (page.separate ? 1 : samples);
    return page.blockWidth > 0 && page.blockHeight > 0 && page.blocks > 0 &&
           page.blockBytes == samplesInBlock * (bits / 8);
}

// The ends of `count` samples `step` apart, not-a-number left out (a comparison with it is
// false); eight ends at once, so that the comparisons do not wait on one another.
template <typename T>
void scanEnds(const T* at, uint32_t count, uint32_t step, double& low, double& high) {
    T lows[8], highs[8];
    // An integer type has no infinity: its own ends start the scan.
    using limits = std::numeric_limits<T>;
    std::fill(lows, lows + 8, limits::has_infinity ? limits::infinity() : limits::max());
    std::fill(highs, highs + 8, limits::has_infinity ? -limits::infinity() : limits::lowest());
    uint32_t c = 0;
    for (; c + 8 <= count; c += 8) {
        for (int k = 0; k < 8; ++k) {
            const T v = at[uint64_t(c + k) * step];
            lows[k] = v < lows[k] ? v : lows[k];
            highs[k] = v > highs[k] ? v : highs[k];
        }
    }
    for (; c < count; ++c) {
        const T v = at[uint64_t(c) * step];
        lows[0] = v < lows[0] ? v : lows[0];
        highs[0] = v > highs[0] ? v : highs[0];
    }
    for (int k = 0; k < 8; ++k) {
        low = std::min(low, double(lows[k]));
        high = std::max(high, double(highs[k]));
    }
}

// The same without values that are not finite and without the no-data value.
template <typename T>
void scanDataEnds(const T* at, uint32_t count, uint32_t step, double skip, double& low,
                  double& high) {
    for (uint32_t c = 0; c < count; ++c) {
        const double v = double(at[uint64_t(c) * step]);
        if (!std::isfinite(v) || v == skip) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
}

// Widens the range by the block's samples within the image. The quick scan answers unless one
// of its ends is infinite or the no-data value; then the block is scanned again with care.
template <typename T>
void widen(const uint8_t* block, const Page& page, uint32_t cols, uint32_t rows, uint16_t first,
           uint16_t count, const std::vector<double>& skip, TIFFSampleRange& range) {
    const uint32_t step = page.separate ? 1 : page.samples;
    const auto* samples = reinterpret_cast<const T*>(block);
    const uint64_t rowSamples = uint64_t(page.blockWidth) * step;
    for (uint16_t b = first; b < first + count; ++b) {
        const T* band = samples + (b - first);
        double low = HUGE_VAL, high = -HUGE_VAL;
        for (uint32_t r = 0; r < rows; ++r) scanEnds(band + r * rowSamples, cols, step, low, high);
        if (low > high) continue;  // every sample is not-a-number
        if (!std::isfinite(low) || !std::isfinite(high) || low == skip[b] || high == skip[b]) {
            low = HUGE_VAL;
            high = -HUGE_VAL;
            for (uint32_t r = 0; r < rows; ++r)
                scanDataEnds(band + r * rowSamples, cols, step, skip[b], low, high);
        }
        range.low[b] = std::min(range.low[b], low);
        range.high[b] = std::max(range.high[b], high);
    }
}

// The first `wanted` bytes of deflated block `index`, inflated from a prefix of its stored data
// that grows until they come out; 0 when zlib refuses the data, which libtiff then reads whole
// and names.
tmsize_t inflatePrefix(TIFF* handle, uint32_t index, uint8_t* out, tmsize_t wanted,
                       uint64_t blockBytes) {
    const uint64_t stored = TIFFGetStrileByteCount(handle, index);
    std::vector<uint8_t> in;
    // First as much as the block's own ratio gives, and a little more.
    const double share = double(wanted) / double(std::max<uint64_t>(1, blockBytes));
    const auto first = uint64_t(double(stored) * share * 1.25) + 4096;
    for (uint64_t take = std::min(stored, first); take > 0;
         take = take == stored ? 0 : std::min(stored, take * 2)) {
        in.resize(size_t(take));
        const tmsize_t read = TIFFIsTiled(handle)
                                  ? TIFFReadRawTile(handle, index, in.data(), tmsize_t(take))
                                  : TIFFReadRawStrip(handle, index, in.data(), tmsize_t(take));
        if (read <= 0) return 0;
        z_stream z{};
        if (inflateInit(&z) != Z_OK) return 0;
        z.next_in = in.data();
        z.avail_in = uInt(read);
        z.next_out = out;
        z.avail_out = uInt(wanted);
        const int result = inflate(&z, Z_SYNC_FLUSH);
        const tmsize_t produced = wanted - tmsize_t(z.avail_out);
        inflateEnd(&z);
        if (produced == wanted) return produced;
        // The stream ended early, or its data is damaged.
        if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR)) return 0;
    }
    return 0;
}

// Decodes the first `rowsWanted` rows of block `index` of the page (a codec stops there) and
// widens the range by their samples within the image.
QNStatus readBlock(TIFF* handle, const Page& page, uint32_t index, uint32_t rowsWanted,
                   std::vector<uint8_t>& block, const std::vector<double>& skip,
                   TIFFSampleRange& range) {
    const uint32_t perPlane = page.separate ? page.blocks / page.samples : page.blocks;
    const uint32_t at = index % perPlane;
    const uint32_t across = page.tiled ? (page.width + page.blockWidth - 1) / page.blockWidth : 1;
    const uint32_t left = (at % across) * page.blockWidth, top = (at / across) * page.blockHeight;
    if (TIFFGetStrileByteCount(handle, index) == 0) {
        // A block the file leaves out reads as the no-data value, or as 0 without one.
        const uint16_t first = page.separate ? uint16_t(index / perPlane) : 0;
        for (uint16_t b = first; b < (page.separate ? first + 1 : page.samples); ++b) {
            if (!std::isnan(skip[b])) continue;
            range.low[b] = std::min(range.low[b], 0.0);
            range.high[b] = std::max(range.high[b], 0.0);
        }
        return QN_STS_SUCCESS;
    }
    const uint64_t rowBytes =
        uint64_t(page.blockWidth) * (page.separate ? 1 : page.samples) * (page.bits / 8);
    const auto wanted = tmsize_t(std::min<uint64_t>(block.size(), rowsWanted * rowBytes));
    tmsize_t got = 0;
    if (page.deflated && wanted < tmsize_t(block.size()))
        got = inflatePrefix(handle, index, block.data(), wanted, block.size());
    if (page.uncompressed || got > 0) {
        if (page.uncompressed)
            got = page.tiled ? TIFFReadRawTile(handle, index, block.data(), wanted)
                             : TIFFReadRawStrip(handle, index, block.data(), wanted);
        if (got > 0 && TIFFIsByteSwapped(handle)) {
            if (page.bits == 64)
                TIFFSwabArrayOfLong8(reinterpret_cast<uint64_t*>(block.data()), got / 8);
            else
                TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(block.data()), got / 4);
        }
    } else {
        got = page.tiled ? TIFFReadEncodedTile(handle, index, block.data(), wanted)
                         : TIFFReadEncodedStrip(handle, index, block.data(), wanted);
    }
    ++range.blocksRead;
    if (got <= 0 || top >= page.height || left >= page.width) return QN_STS_TIFF_INTERNAL_ERROR;
    const uint32_t cols = std::min(page.blockWidth, page.width - left);
    const auto rows = uint32_t(std::min<uint64_t>(
        {uint64_t(page.blockHeight), uint64_t(page.height - top), uint64_t(got) / rowBytes}));
    const uint16_t first = page.separate ? uint16_t(index / perPlane) : 0;
    const uint16_t count = page.separate ? 1 : page.samples;
    if (page.format == SAMPLEFORMAT_INT)
        widen<int32_t>(block.data(), page, cols, rows, first, count, skip, range);
    else if (page.format == SAMPLEFORMAT_UINT)
        widen<uint32_t>(block.data(), page, cols, rows, first, count, skip, range);
    else if (page.bits == 32)
        widen<float>(block.data(), page, cols, rows, first, count, skip, range);
    else
        widen<double>(block.data(), page, cols, rows, first, count, skip, range);
    return QN_STS_SUCCESS;
}

// The blocks to read: all of them when they hold at most the budget; else, as GDAL's
// approximate statistics do, the square root of each plane's count, within the budget: sample k
// of n lies in block row (k + 1/2) down / n and in the column the fraction of (k + 1/2) times the
// golden ratio gives, so every block row is met in turn and the columns spread without a pattern
// that could follow the image's.
std::vector<uint32_t> chosenBlocks(const Page& page) {
    const uint32_t planes = page.separate ? page.samples : 1;
    const uint32_t perPlane = page.blocks / planes;
    const uint64_t affordable = TIFFFoundRange::kMostBytes / page.blockBytes / planes;
    std::vector<uint32_t> chosen;
    if (affordable >= perPlane) {
        for (uint32_t k = 0; k < page.blocks; ++k) chosen.push_back(k);
        return chosen;
    }
    const auto root = uint64_t(std::ceil(std::sqrt(double(perPlane))));
    const auto n = uint32_t(std::max<uint64_t>(1, std::min(root, affordable)));
    const uint32_t across = page.tiled ? (page.width + page.blockWidth - 1) / page.blockWidth : 1;
    const uint32_t down = perPlane / across;
    constexpr double kGolden = 0.6180339887498949;
    for (uint32_t p = 0; p < planes; ++p) {
        for (uint32_t k = 0; k < n; ++k) {
            const auto row = uint32_t((uint64_t(k) * 2 + 1) * down / (2 * uint64_t(n)));
            const double turn = (k + 0.5) * kGolden;
            const auto col = std::min(across - 1, uint32_t((turn - std::floor(turn)) * across));
            chosen.push_back(p * perPlane + row * across + col);
        }
    }
    return chosen;
}

QNStatus readPage(TIFF* handle, const Page& page, const std::vector<uint32_t>& blocks,
                  uint32_t rowsWanted, const std::vector<double>& skip, TIFFSampleRange& range) {
    std::vector<uint8_t> block(size_t(page.blockBytes));
    for (const uint32_t index : blocks) {
        if (QNStatus status = readBlock(handle, page, index, rowsWanted, block, skip, range))
            return status;
    }
    return QN_STS_SUCCESS;
}

// The rows read of each block of a spread: all of its blocks' first rows together hold at most
// kSpreadSamples samples of a band, at least one row each.
uint32_t spreadRows(const Page& page, size_t blocks) {
    const uint64_t rows =
        TIFFFoundRange::kSpreadSamples / std::max<uint64_t>(1, blocks * page.blockWidth);
    return uint32_t(std::clamp<uint64_t>(rows, 1, page.blockHeight));
}

// The smallest overview of at least kOverviewPixels within the budget; false for none. The
// handle is left at that page.
bool findOverview(TIFF* handle, uint16_t format, uint16_t samples, uint16_t bits, Page& overview) {
    int best = -1;
    for (int dir = 1; dir < kMostPages && TIFFReadDirectory(handle); ++dir) {
        uint32_t kind = 0;
        TIFFGetField(handle, TIFFTAG_SUBFILETYPE, &kind);
        Page page;
        if (kind != FILETYPE_REDUCEDIMAGE || !pageOf(handle, format, samples, bits, page)) continue;
        if (uint64_t(page.width) * page.height < TIFFFoundRange::kOverviewPixels ||
            page.bytes() > TIFFFoundRange::kMostBytes)
            continue;
        if (best < 0 || page.bytes() < overview.bytes()) {
            best = dir;
            overview = page;
        }
    }
    return best >= 0 && TIFFSetDirectory(handle, tdir_t(best));
}

}  // namespace

QNStatus TIFFFoundRange::find(struct tiff* handle, const std::vector<double>& skip,
                              TIFFSampleRange& range) {
    range = TIFFSampleRange();
    range.low.assign(skip.size(), HUGE_VAL);
    range.high.assign(skip.size(), -HUGE_VAL);
    Page page;
    uint16_t samples = 1, bits = 0, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(handle, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(handle, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(handle, TIFFTAG_SAMPLEFORMAT, &format);
    if (samples != skip.size() || !pageOf(handle, format, samples, bits, page))
        return QN_STS_TIFF_INTERNAL_ERROR;
    std::vector<uint32_t> blocks = chosenBlocks(page);
    range.whole = blocks.size() == page.blocks;
    uint32_t rowsWanted = page.blockHeight;
    if (!range.whole) {
        // A file of one page has no overview to look for, nor a first page to go back to.
        const bool pages = !TIFFLastDirectory(handle);
        Page overview;
        if (pages && findOverview(handle, format, samples, bits, overview)) {
            page = overview;
            rowsWanted = page.blockHeight;
            blocks.resize(page.blocks);
            for (uint32_t k = 0; k < page.blocks; ++k) blocks[k] = k;
        } else if (pages && !TIFFSetDirectory(handle, 0)) {
            return QN_STS_TIFF_INTERNAL_ERROR;
        } else {
            rowsWanted = spreadRows(page, blocks.size());
        }
    }
    return readPage(handle, page, blocks, rowsWanted, skip, range);
}

namespace {

// Where side files are kept nowhere, the ranges this process found, by file identity, so that
// an image is searched once per process; the oldest go first beyond kMostKept.
class KeptInProcess {
public:
    static constexpr size_t kMostKept = 4096;
    static KeptInProcess& ranges() {
        static KeptInProcess kept;
        return kept;
    }
    bool find(const QNFileIdentity& identity, uint16_t bands, TIFFSampleRange& range) {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto found = m_ranges.find(keyOf(identity));
        if (found == m_ranges.end() || found->second.low.size() != bands) return false;
        range = found->second;
        range.blocksRead = 0;
        return true;
    }
    void keep(const QNFileIdentity& identity, const TIFFSampleRange& range) {
        std::lock_guard<std::mutex> hold(m_lock);
        const Key key = keyOf(identity);
        if (m_ranges.emplace(key, range).second) m_order.push_back(key);
        while (m_order.size() > kMostKept) {
            m_ranges.erase(m_order.front());
            m_order.pop_front();
        }
    }

private:
    using Key = std::tuple<uint64_t, uint64_t, int64_t, int64_t, int64_t>;
    static Key keyOf(const QNFileIdentity& i) {
        return {i.device, i.inode, i.size, i.modified, i.changed};
    }
    std::mutex m_lock;
    std::map<Key, TIFFSampleRange> m_ranges;
    std::deque<Key> m_order;
};

bool keptNowhere() { return QNSideFiles::getPlace() == QNSideFiles::Place::NONE; }

}  // namespace

QNFileSpec TIFFFoundRange::sideFileOf(const QNFileSpec& image) {
    return QNSideFiles::of(image, "range");
}

bool TIFFFoundRange::load(const QNFileSpec& image, const QNFileIdentity& identity, uint16_t bands,
                          TIFFSampleRange& range) {
    if (keptNowhere()) return KeptInProcess::ranges().find(identity, bands, range);
    const QNFileSpec side = sideFileOf(image);
    if (side.empty() || !QNFileUtils::fileExists(side)) return false;
    const QNIOStreamPtr stream(QNIOStreamUtils::openFileStream(side, "rb"));
    if (!stream) return false;
    QNFileIdentity kept;
    uint8_t version = 0xff;
    QNIOStreamReader<true> in(*stream);
    uint16_t count = 0;
    if (!QNSideFiles::readFrame(*stream, kRangeTag, kRangeVersion, version, kept) ||
        version != kRangeVersion || !(kept == identity) || in.read(count) || count != bands)
        return false;
    TIFFSampleRange found;
    found.low.resize(bands);
    found.high.resize(bands);
    uint8_t whole = 0;
    if (in.read(whole) || whole > 1) return false;
    for (uint16_t b = 0; b < bands; ++b) {
        if (in.read(found.low[b]) || in.read(found.high[b])) return false;
    }
    uint8_t more = 0;
    if (stream->read(&more, 1) != 0) return false;
    found.whole = whole == 1;
    range = std::move(found);
    return true;
}

void TIFFFoundRange::save(const QNFileSpec& image, const QNFileIdentity& identity,
                          const TIFFSampleRange& range) {
    if (keptNowhere()) return KeptInProcess::ranges().keep(identity, range);
    const QNFileSpec side = sideFileOf(image);
    if (side.empty()) return;
    QNFileUtils::replaceFile(side, [&](QNIOStreamInf& stream) -> QNStatus {
        QNIOStreamWriter<true> out(stream);
        QNStatus status = QNSideFiles::writeFrame(stream, kRangeTag, kRangeVersion, identity);
        if (status == QN_STS_SUCCESS) status = out.write(uint16_t(range.low.size()));
        if (status == QN_STS_SUCCESS) status = out.write(uint8_t(range.whole ? 1 : 0));
        for (size_t b = 0; status == QN_STS_SUCCESS && b < range.low.size(); ++b) {
            status = out.write(range.low[b]);
            if (status == QN_STS_SUCCESS) status = out.write(range.high[b]);
        }
        return status;
    });
}

}  // namespace Quenlo

/*
 * Reads one codestream of a JPEG 2000 file as an image stage. Opening it copies the coding
 * parameters, then derives size, pixel type, colour space and smallest magnification from them,
 * and takes georeferencing from a world file if there is one. A read runs as decodeBegin,
 * decodeStrip calls and decodeEnd: the first fixes the level, region, restrictions and memory
 * grant, and the strips are then cut from a decoded band that is replaced when a strip runs past
 * it. The region and the band's limits are shared state in rows and columns of the reduced grid,
 * so the calls must keep that order. The opening, begin and strip steps run inside guardedStep, so
 * their failures come back as statuses.
 */
#include "JPCReader.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "J2KFamily.h"
#include "J2KStatus.h"
#include "J2KUtils.h"
#include "Jpeg2000CompressedSourceControl.h"
#include "Jpeg2000ReaderManager.h"
#include "Jpeg2000ReaderSource.h"
#include "QNIDataTypeDispatch.h"
#include "QNIGeoCoord.h"
#include "QNIInterruptDelegate.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIModificationFlags.h"
#include "QNIOStreamInf.h"
#include "QNMath.h"
#include "QNUtilGuard.h"
#include "QNUtilStatusData.h"

namespace Quenlo {
namespace {

// ceil(v / 2^level) for any sign of v.
int64_t ceilShift(int64_t v, int level) {
    const int64_t d = int64_t(1) << level;
    // Integer division truncates toward zero, which is already the ceiling for a negative
    // quotient, so only the other branch adds d - 1. At level 1, 5 gives (5 + 1) / 2 = 3 and -5
    // gives -(5 / 2) = -2.
    return v >= 0 ? (v + d - 1) / d : -((-v) / d);
}

// Runs a step of the reader so that no exception leaves it; a failure of the kit or the codec
// is the internal error, with the source and what failed.
template <class Step>
QNStatus guardedStep(Step&& step, const char* name) {
    const auto withReason = [&]() -> QNStatus {
        try {
            return step();
        } catch (const std::bad_alloc&) {
            // Running out of memory is passed on to the outer guard instead of being reported as a
            // codec failure. This handler must stay ahead of the next one, because bad_alloc is
            // itself a std::exception.
            throw;
        } catch (const std::exception& e) {
            return QNUtilStatusData::refuse(QN_STS_J2K_INTERNAL_ERROR, "%s: %s",
                                            name != nullptr ? name : "codestream", e.what());
        }
    };
    return qnUtilGuarded(withReason, QN_STS_J2K_INTERNAL_ERROR);
}

// Scales decoded samples by a power of two and clamps them to the range of T. With T as uint8_t, a
// shift of -2 turns 200 into 50, while a shift of 2 makes 800, which is stored as 255. The
// arithmetic is done in 64 bits so that scaling up cannot overflow before the clamp, and it
// multiplies because v may be negative.
template <class T>
void convertRow(const int32_t* src, T* dst, uint32_t count, int shift) {
    constexpr int64_t lo = std::numeric_limits<T>::min();
    constexpr int64_t hi = std::numeric_limits<T>::max();
    for (uint32_t i = 0; i < count; ++i) {
        int64_t v = src[i];
        v = shift >= 0 ? v * (int64_t(1) << shift) : v >> -shift;
        dst[i] = static_cast<T>(std::clamp(v, lo, hi));
    }
}

}  // namespace

// Returns null when memory runs out, so the caller has to test the result before calling
// initialize.
JPCReader* JPCReader::create() { return new (std::nothrow) JPCReader(); }

JPCReader::JPCReader() : QNIImageReader(true) {}

// The order matters: the decoded band goes before the codestream it came from, and the manager's
// reference is given up last, after the source has been used. m_index stays -1 until the source
// has created the codestream, so a reader whose opening failed there deletes nothing.
JPCReader::~JPCReader() {
    m_band.reset();
    if (m_source != nullptr && m_index >= 0) m_source->deleteCodestream(m_index);
    if (m_manager != nullptr) m_manager->release();
}

QNStatus JPCReader::initialize(Jpeg2000ReaderManager* manager, Jpeg2000ReaderSource& source,
                               int index, bool persistent, float maxBitsPerPixel,
                               const QNIMetadataDatabase& db) {
    // The reference is taken before any step that can fail, so the release in the destructor is
    // balanced even when opening fails. A null manager is allowed and is simply not counted.
    if (manager != nullptr) {
        manager->retain();
        m_manager = manager;
    }
    const auto openStep = [&] {
        const QNStatus status = initializeKit(source, index, persistent, maxBitsPerPixel);
        return status != QN_STS_SUCCESS ? status : initializePipeline(db);
    };
    return guardedStep(openStep, source.getSrcID());
}

// Copies what the codestream's parameters say into the members that the getters, writeProfile and
// the decoding steps use. It must succeed before initializePipeline, which needs m_codestream,
// m_precisions and m_levels.
QNStatus JPCReader::initializeKit(Jpeg2000ReaderSource& source, int index, bool persistent,
                                  float maxBitsPerPixel) {
    m_source = &source;
    QNStatus status = source.createCodestream(index);
    if (status != QN_STS_SUCCESS) return status;
    // Recorded only once the codestream exists, since the destructor takes an index of 0 or more
    // as one to delete.
    m_index = index;
    m_persistent = persistent;
    m_compressedSource = source.getCompressedSource();
    m_control = source.getControl();
    m_codestream = source.getCodestream(index);
    const J2KKit::J2KCodestreamParams& p = m_codestream->params();
    // The band count is later narrowed to uint16_t, so a larger count would wrap. The empty case
    // has to be refused before components[0] is read below.
    if (p.components.size() > 65535) return QN_STS_J2K_UNSUPPORTED_COLORSPACE;
    if (p.components.empty()) return QN_STS_J2K_IRREGULAR_BANDS;
    m_tileWidth = int(p.tileWidth);
    m_tileHeight = int(p.tileHeight);

    const J2KKit::J2KComponent& first = p.components[0];
    // The precision starts at the coded depth and may later be set anywhere from 1 to the width of
    // the sample type. A 12-bit codestream starts at 12 and accepts 1 to 16. Depths above 16 are
    // refused in initializePipeline.
    m_defaultPrecision = m_precision = first.depth;
    m_minPrecision = 1;
    m_maxPrecision = first.depth <= 8 ? 8 : 16;
    for (const J2KKit::J2KComponent& c : p.components) {
        // One data type and one coded depth, both taken from the first component, serve all bands,
        // so components that differ in depth or sign cannot be represented.
        if (c.depth != first.depth || c.isSigned != first.isSigned) {
            return QN_STS_J2K_IRREGULAR_BANDS;
        }
    }
    m_precisions.assign(p.components.size(), int(m_precision));
    m_signed.assign(p.components.size(), first.isSigned);

    m_layers = m_defaultLayers = m_maxLayers = p.layers;
    m_minLayers = 1;
    m_wavelet97 = p.irreversible;
    // The two vectors grow together, so one index is valid in both.
    for (const auto& [w, h] : p.precincts) {
        m_precinctWidths.push_back(w);
        m_precinctHeights.push_back(h);
    }
    m_codeblockWidth = int(p.codeblockWidth);
    m_codeblockHeight = int(p.codeblockHeight);
    // The range is checked before the cast because the enum value is one higher than the coded
    // number: 0 to 4 become 1 to 5.
    if (p.progression < 0 || p.progression > 4) return QN_STS_J2K_BAD_PROGRESSION_ORDER;
    m_order = J2KProgressionOrder(p.progression + 1);
    m_usingYCbCr = p.colourTransform;
    m_levels = uint8_t(std::min<uint32_t>(p.levels, 32));

    // Turns a bit rate into a cap on the coded bytes read: 1000 by 1000 pixels at 2 bits per pixel
    // give 250000 bytes. The cap is at least 1, because codedBytes takes a limit of 0 as no limit
    // at all. A rate of 0 or less sets no cap.
    if (maxBitsPerPixel > 0) {
        const double bytes = double(J2KUtils::get_bpp_dims(p)) * double(maxBitsPerPixel) / 8.0;
        m_codestream->setByteLimit(std::max<int64_t>(1, int64_t(bytes)));
    }
    return QN_STS_SUCCESS;
}

// Chooses the colour space from the file's header where it names one, and otherwise from the
// number of components alone. Components beyond the named colours are accepted only as a single
// alpha band; any other mismatch makes the image multispectral.
QNIColorSpace JPCReader::colourSpace() const {
    const size_t components = m_codestream->params().components.size();
    const J2KKit::J2KFamily* family = m_source->getFamily();
    if (family == nullptr || !family->hasHeader() || family->colourSpace() == 0) {
        if (components == 1) return QNIColorSpace::GRAYSCALE;
        if (components == 3) return QNIColorSpace::RGB;
        return QNIColorSpace::MULTISPECTRAL;
    }
    QNIColorSpace space = QNIColorSpace::MULTISPECTRAL;
    switch (family->colourSpace()) {
        case 11:
            space = QNIColorSpace::CMY;
            break;
        case 12:
            space = QNIColorSpace::CMYK;
            break;
        case 16:
        case 20:
        case 21:
        case J2KKit::J2KFamily::kIccRgb:
            space = QNIColorSpace::RGB;
            break;
        case 17:
        case J2KKit::J2KFamily::kIccGrey:
            space = QNIColorSpace::GRAYSCALE;
            break;
        default:
            // An unlisted code ends the choice here, so the component count and the channel
            // definitions are not consulted.
            return QNIColorSpace::MULTISPECTRAL;
    }
    const size_t colours = size_t(family->numColours());
    if (components == colours) return space;
    // An opacity channel shared by every colour of the first codestream makes the alpha band.
    auto sharedChannel = [&](uint16_t type) {
        // Channel definitions are applied only to the first codestream, and only when exactly one
        // component is left over after the colours.
        if (m_index != 0 || components != colours + 1) return false;
        int channel = -1;
        // Colours are numbered from 1, and association 0 applies to all of them. Each colour must
        // find a channel of this type and all must find the same one. With three colours and one
        // definition for channel 3 with association 0, every pass finds 3 and the test succeeds.
        // If several definitions match a colour, the last one counts.
        for (size_t k = 1; k <= colours; ++k) {
            int found = -1;
            for (const J2KKit::J2KChannelDef& d : family->channelDefs()) {
                if (d.type == type && (d.association == 0 || d.association == k)) {
                    found = d.channel;
                }
            }
            if (found < 0 || (channel >= 0 && found != channel)) return false;
            channel = found;
        }
        return channel >= 0;
    };
    // The two offsets are 3 and 1 times 65536, so they leave the low 16 bits of the colour space
    // value as they were. Type 2 is tested first and wins if both types qualify.
    if (sharedChannel(2)) return QNIColorSpace(uint32_t(space) + 196608);
    if (sharedChannel(1)) return QNIColorSpace(uint32_t(space) + 65536);
    return QNIColorSpace::MULTISPECTRAL;
}

// Sets up the image stage from the parameters already copied. The steps depend on each other: the
// dimensions must be set before the magnification search, which reads them back through getWidth
// and getHeight, and the world file comes last so that it is applied on top of the georeference in
// force by then.
QNStatus JPCReader::initializePipeline(const QNIMetadataDatabase& db) {
    QNStatus status = init(nullptr);
    if (status != QN_STS_SUCCESS) return status;
    if ((status = m_metadata->add(db)) != QN_STS_SUCCESS) return status;
    const J2KKit::J2KCodestreamParams& p = m_codestream->params();
    const J2KKit::J2KComponent& first = p.components[0];
    // Region, row offset and level sizes are computed from the first component alone, so all
    // components must share its origin, size and subsampling.
    for (const J2KKit::J2KComponent& c : p.components) {
        if (c.x0 != first.x0 || c.y0 != first.y0 || c.width != first.width ||
            c.height != first.height || c.dx != first.dx || c.dy != first.dy) {
            return QN_STS_J2K_IRREGULAR_BANDS;
        }
    }
    if (first.width == 0 || first.height == 0) return QN_STS_J2K_IRREGULAR_BANDS;
    if ((status = setDimensions(first.width, first.height)) != QN_STS_SUCCESS) return status;

    // convertStrip writes samples of one or two bytes only, so deeper data is refused here, before
    // a read can start.
    if (first.depth > 16) return QN_STS_J2K_UNSUPPORTED_DATATYPE;
    QNIDataType type = first.depth > 8
                           ? (first.isSigned ? QNIDataType::SINT16 : QNIDataType::UINT16)
                           : (first.isSigned ? QNIDataType::SINT8 : QNIDataType::UINT8);
    QNIPixel pixel(colourSpace(), uint16_t(p.components.size()), type);
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
        pixel.getSample(b).setPrecision(uint32_t(m_precisions[b]));
    }
    if ((status = setPixelProps(pixel)) != QN_STS_SUCCESS) return status;
    if ((status = loadMetadataIntoObjects(*m_metadata, pixel, false, true)) != QN_STS_SUCCESS) {
        return status;
    }

    // Finds the smallest magnification to offer: the deepest level whose width and height both
    // reach 16. An image of 1000 by 300 at origin 0 with 5 levels is 32 by 10 at level 5 and 63 by
    // 19 at level 4, so 4 is chosen. The search stops at level 1 even if that is still smaller.
    // The raw form is used because getDimsAtMag checks against limits that are set only
    // afterwards.
    int n = m_levels;
    uint32_t w = 0, h = 0;
    rawGetDimsAtMag(QNMath::levelToMag(n), w, h);
    while ((w < 16 || h < 16) && n > 1) {
        --n;
        rawGetDimsAtMag(QNMath::levelToMag(n), w, h);
    }
    if ((status = setMagnification(QNMath::levelToMag(n), 1.0)) != QN_STS_SUCCESS) return status;
    return readWorldFile();
}

// A source without a world file is a success and leaves the georeference alone. Once open, the
// stream is closed whether or not the read succeeds, even if it was already open on entry, and the
// new georeference is set only after a complete read.
QNStatus JPCReader::readWorldFile() {
    QNIOStreamInf* stream = m_source->getWorldFileStream();
    if (stream == nullptr) return QN_STS_SUCCESS;
    QNStatus status = stream->isOpen() ? QN_STS_SUCCESS : stream->open();
    if (status != QN_STS_SUCCESS) return status;
    QNIGeoCoord geo = getGeoCoord();
    status = geo.readWorldFile(*stream);
    if (status == QN_STS_SUCCESS) status = setGeoCoord(geo);
    stream->close();
    return status;
}

// convertStrip takes its shift from m_precisions, so the setting acts on the conversion and not on
// the decoding. Reducing 12-bit data to 8 shifts by -4, which turns 4095 into 255. The sample type
// stays as it was chosen at opening.
QNStatus JPCReader::setParameter_Precision(unsigned precision) {
    if (precision < m_minPrecision || precision > m_maxPrecision) return QN_STS_J2K_BAD_PRECISION;
    m_precision = precision;
    std::fill(m_precisions.begin(), m_precisions.end(), int(precision));
    // Samples scaled to fewer bits cover the range of those bits.
    return overridePixelBPS(uint8_t(precision));
}

QNStatus JPCReader::setParameter_Layers(unsigned layers) {
    if (layers < m_minLayers || layers > m_maxLayers) return QN_STS_J2K_BAD_LAYERS;
    // This reaches the codec at the next decodeBegin, which passes the restriction on; a read
    // already under way keeps its layers.
    m_layers = layers;
    return QN_STS_SUCCESS;
}

void JPCReader::getParameter_TileSize(int& width, int& height) const {
    width = m_tileWidth;
    height = m_tileHeight;
}

// The pointers refer to the reader's own vectors: the caller must not free them or use them after
// the reader is gone. Both are null when the count is 0.
void JPCReader::getParameter_Precincts(const int*& widths, const int*& heights, int& count) const {
    count = int(m_precinctWidths.size());
    widths = count > 0 ? m_precinctWidths.data() : nullptr;
    heights = count > 0 ? m_precinctHeights.data() : nullptr;
}

QNStatus JPCReader::getParameter_NthPrecinct(int& width, int& height, int i) const {
    // On failure the outputs are left untouched.
    if (i < 0 || i >= getParameter_NumPrecincts()) return QN_STS_FAILURE;
    width = m_precinctWidths[size_t(i)];
    height = m_precinctHeights[size_t(i)];
    return QN_STS_SUCCESS;
}

void JPCReader::getParameter_CodeblockSize(int& width, int& height) const {
    width = m_codeblockWidth;
    height = m_codeblockHeight;
}

bool JPCReader::getParameter_signed(unsigned component) const {
    // An index past the last component gives false instead of reading outside the vector.
    return component < m_signed.size() && m_signed[component];
}

// Rounds both edges up on the reduced grid and subtracts, so the result depends on the origin as
// well as the size. Columns 1 to 6 at level 1 give 3 - 1 = 2, where halving the width of 5 would
// give 3. The level is clamped to 31 to keep the shift valid.
void JPCReader::rawGetDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
    const int level = std::clamp(QNMath::magToLevel(mag), 0, 31);
    const J2KKit::J2KComponent& c = m_codestream->params().components[0];
    const int64_t w = getWidth(), h = getHeight();
    width = uint32_t(ceilShift(c.x0 + w, level) - ceilShift(c.x0, level));
    height = uint32_t(ceilShift(c.y0 + h, level) - ceilShift(c.y0, level));
}

QNStatus JPCReader::getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const {
    // Written as a negated range test so that a NaN magnification, for which both comparisons are
    // false, is refused too.
    if (!(mag >= getMinMagnification() && mag <= getMaxMagnification())) {
        return QN_STS_SCENE_MAG_OUT_OF_RANGE;
    }
    rawGetDimsAtMag(mag, width, height);
    return QN_STS_SUCCESS;
}

uint32_t JPCReader::getModifications(const QNIScene& scene) const {
    unsigned flags = 0;
    QNIMetadataAcc(getMetadata()).get_modifications(flags);
    const double mag = scene.getMag();
    // Scaling is flagged only for a magnification this reader can deliver itself; 1.0 and values
    // outside its limits add nothing to the metadata's flags.
    if (mag != 1.0 && mag >= getMinMagnification() && mag <= getMaxMagnification()) {
        flags |= QNI_MOD_SCALED;
    }
    return flags;
}

const char* JPCReader::getSourceName() const {
    return m_source != nullptr ? m_source->getSrcID() : nullptr;
}

QNStatus JPCReader::writeProfile(const QNFileSpec& spec) const {
    const int* widths = nullptr;
    const int* heights = nullptr;
    int count = 0;
    getParameter_Precincts(widths, heights, count);
    // The layer count is the current setting, which setParameter_Layers may have lowered; the
    // other coding parameters are those of the codestream as opened.
    return J2KProfileWriter().write(spec, nullptr, nullptr, m_levels, int(m_layers), 0, 0, widths,
                                    heights, count, m_order, m_codeblockWidth, m_codeblockHeight,
                                    nullptr, nullptr, m_wavelet97, m_usingYCbCr, J2K_TILEPART_NONE,
                                    0.0f, 0);
}

bool JPCReader::sceneRegion(const QNIScene& scene, int level, int64_t& x0, int64_t& y0, int64_t& x1,
                            int64_t& y1) const {
    // The component's area on the reduced grid, and the scene's part of it.
    const J2KKit::J2KComponent& c = m_codestream->params().components[0];
    // With x0 = 5 and a width of 10 at level 1, the component covers reduced columns 3 to 8. A
    // scene of 10 columns starting at column 2 then asks for 5 to 15 and is clipped to 5 to 8.
    const int64_t cx0 = ceilShift(c.x0, level), cy0 = ceilShift(c.y0, level);
    const int64_t cx1 = ceilShift(int64_t(c.x0) + c.width, level);
    const int64_t cy1 = ceilShift(int64_t(c.y0) + c.height, level);
    // Scene columns count from the component's first sample, which for a subsampled component
    // is not the image origin.
    x0 = std::max(cx0, scene.getUpperLeftCol() + cx0);
    y0 = std::max(cy0, scene.getUpperLeftRow() + cy0);
    x1 = std::min(cx1, scene.getUpperLeftCol() + cx0 + scene.getNumCols());
    y1 = std::min(cy1, scene.getUpperLeftRow() + cy0 + scene.getNumRows());
    // The outputs are set even when the result is false, but they then describe an empty area.
    // Callers must stop there, because regionHolding and decodeBand divide by the column count.
    return x0 < x1 && y0 < y1;
}

uint64_t JPCReader::codedBytes() const {
    const int64_t limit = m_codestream->byteLimit();
    const int64_t length = m_codestream->length();
    // A limit of 0 or less means none. The result is kept from going below 0 because a negative
    // length would become a huge unsigned number.
    return uint64_t(std::max<int64_t>(0, limit > 0 ? std::min(limit, length) : length));
}

uint64_t JPCReader::getKeptBytes() const {
    const J2KKit::J2KCodestreamParams& p = m_codestream->params();
    if (p.tilesAcross != 1 || p.tilesDown != 1) return 0;
    // An image smaller than a band keeps only its own samples, at 4 bytes each. Three components
    // of 1000 by 1000 make 12000000 bytes, which counts three times over with the codec's buffers
    // if the band allowance is at least that large.
    const uint64_t whole =
        uint64_t(getWidth()) * getHeight() * std::max<size_t>(1, p.components.size()) * 4;
    return codedBytes() + std::min(bandBytes(), whole) * kHoldingFactor;
}

uint64_t JPCReader::bandBytes() const {
    const J2KKit::J2KCodestreamParams& p = m_codestream->params();
    if (p.tilesAcross != 1 || p.tilesDown != 1) return m_bandBytes;
    // The bands of a codestream of one tile, with the coded data its codec keeps, fit in half
    // the process's budget, so that the read is granted beside others, however small the budget.
    const uint64_t half = QNMemoryBudget::process().getLimit() / 2;
    // With a budget of 256 MiB and 32 MiB of coded data, half the budget leaves 96 MiB, and a
    // third of that gives a band of 32 MiB. Coded data above half the budget leaves no room, and
    // the test keeps the unsigned subtraction from wrapping; the least band size then applies. A
    // smaller value from setBandBytes still wins.
    const uint64_t coded = codedBytes();
    const uint64_t room = half > coded ? (half - coded) / kHoldingFactor : 0;
    return std::min(m_bandBytes, std::max(room, kLeastBandBytes));
}

// Mirrors the band sizing in decodeBand, so a change to one needs the same change in the other, or
// the grant will not match what is held. The column count must not be 0.
uint64_t JPCReader::regionHolding(int level, uint64_t cols, uint64_t rows) const {
    const J2KKit::J2KCodestreamParams& p = m_codestream->params();
    const J2KKit::J2KComponent& c = p.components[0];
    const uint64_t bands = std::max<uint64_t>(1, p.components.size());
    // Decoded samples are 32-bit, so three components cost 3 * 4 * 3 = 36 bytes a pixel with the
    // codec's buffers.
    const uint64_t sampleBytes = bands * 4 * kHoldingFactor;
    const bool singleTile = p.tilesAcross == 1 && p.tilesDown == 1;
    // A band is the budget's rows; a tiled codestream's reaches to the end of the tile row it
    // starts in and over a strip.
    uint64_t most = bandBytes() / (cols * bands * 4);
    uint64_t extra = 0;
    if (singleTile) {
        // The codec keeps the tile's coded data for the read's bands.
        extra = codedBytes();
    } else if (p.tileWidth > 0 && p.tileHeight > 0) {
        // The tile size is taken to the component's grid and then to the level, with one row and
        // column to spare. A width of 1024 with dx = 2 at level 1 gives 256 + 1.
        const uint64_t tileCols = uint64_t(ceilShift((p.tileWidth + c.dx - 1) / c.dx, level)) + 1;
        const uint64_t tileRows = uint64_t(ceilShift((p.tileHeight + c.dy - 1) / c.dy, level)) + 1;
        most = std::max<uint64_t>({most, tileRows, getStripHeight()});
        // Each tile is decoded whole before its part of the band is copied out.
        extra = tileCols * tileRows * sampleBytes;
    }
    // For 1000 columns of three components a row takes 12000 bytes, so 64 MiB hold 5592 rows. A
    // region of 2000 rows is below that and counts whole, as 72000000 bytes plus the extra. At
    // least one row is counted, as in decodeBand.
    return std::min(rows, std::max<uint64_t>(1, most)) * cols * sampleBytes + extra;
}

// A result of 0 means that no grant is needed. It also covers scenes that cannot be read, which
// decodeBegin refuses itself with a proper status, and amounts up to the budget's light threshold.
uint64_t JPCReader::getReadHolding(const QNIScene& scene) const {
    if (m_codestream == nullptr) return 0;
    const int level = QNMath::magToLevel(scene.getMag());
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (level < 0 || level > m_levels || !sceneRegion(scene, level, x0, y0, x1, y1)) return 0;
    const uint64_t bytes = regionHolding(level, uint64_t(x1 - x0), uint64_t(y1 - y0));
    return bytes > QNMemoryBudget::process().getAdmission().lightBytes ? bytes : 0;
}

QNStatus JPCReader::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    if (m_codestream == nullptr) return QN_STS_J2K_INTERNAL_ERROR;
    // A reader that is not persistent allows a single read. The count rises before the remaining
    // checks, so an attempt that fails later has used it up.
    if (m_decodeCount > 0 && !m_persistent) return QN_STS_J2K_SECOND_DECODE;
    ++m_decodeCount;
    const auto beginStep = [&] {
        m_level = QNMath::magToLevel(scene.getMag());
        if (m_level < 0 || m_level > m_levels) return QN_STS_SCENE_MAG_OUT_OF_RANGE;
        const J2KKit::J2KCodestreamParams& p = m_codestream->params();
        std::vector<uint32_t> components;
        for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
            components.push_back(pixel.getSample(b).getSourceBandIndex());
        }
        // Sorting comes first because unique removes only neighbouring duplicates: bands 2, 0, 2
        // become 0, 2.
        std::sort(components.begin(), components.end());
        components.erase(std::unique(components.begin(), components.end()), components.end());
        // The colour transform needs its three components, and a full set is the default.
        if (components.size() == p.components.size() || m_usingYCbCr) components.clear();
        m_source->setCodestreamReadScope(m_index);

        int64_t rx0 = 0, ry0 = 0, rx1 = 0, ry1 = 0;
        // The region is clipped to the component, so later code can rely on it being non-empty and
        // inside the reduced grid.
        if (!sceneRegion(scene, m_level, rx0, ry0, rx1, ry1)) return QN_STS_J2K_INVALID_REGION;
        m_regionX0 = uint32_t(rx0);
        m_regionY0 = uint32_t(ry0);
        m_regionX1 = uint32_t(rx1);
        m_regionY1 = uint32_t(ry1);
        m_rowOffset = int32_t(ceilShift(p.components[0].y0, m_level));
        // A tile may code more layers than the main header names: all are decoded unless the
        // caller asked for fewer.
        const uint32_t layers = m_layers < m_maxLayers ? m_layers : 0;
        m_codestream->setRestrictions(std::move(components), uint32_t(m_level), layers);
        // A band left from an earlier read may have been decoded at another level or with other
        // components or layers, so it must not serve this one.
        m_band.reset();
        // The bands' samples and the codec's buffers for them are held until the read ends.
        m_bandGrant = QNMemoryBudget::Grant();
        // The earlier grant has been given up just above, so this read does not compete with its
        // own old share. The interrupt test lets a request for memory be abandoned; without a
        // delegate it reports no interruption.
        const uint64_t holding = getReadHolding(scene);
        if (holding > 0) {
            QNIInterruptDelegate* interrupt = getInterruptDelegate();
            const QNStatus granted = QNMemoryBudget::process().admit(
                holding, m_bandGrant, "the decoded bands of a JPEG 2000 codestream", [interrupt] {
                    return interrupt && interrupt->getInterruptStatus() != QN_STS_SUCCESS;
                });
            if (granted != QN_STS_SUCCESS) return granted;
        }
        // Set after the last step that can fail, so a failed begin does not switch it on;
        // decodeStrip refuses to work while it is false.
        m_decoding = true;
        return QN_STS_SUCCESS;
    };
    return guardedStep(beginStep, getSourceName());
}

// Decodes a new current band that starts at firstRow and reaches at least lastRow, or the region's
// end if that is nearer. It goes further where the budget allows, so that following strips find
// their rows already decoded.
QNStatus JPCReader::decodeBand(uint32_t firstRow, uint32_t lastRow) {
    const J2KKit::J2KCodestreamParams& p = m_codestream->params();
    const J2KKit::J2KComponent& c = p.components[0];
    const uint64_t cols = m_regionX1 - m_regionX0;
    const uint64_t bands = std::max<uint64_t>(1, p.components.size());
    // At least one row, so the band makes progress even when a single row exceeds the allowance.
    const uint64_t budgetRows = std::max<uint64_t>(1, bandBytes() / (cols * bands * 4));
    uint64_t end = std::max<uint64_t>(lastRow, firstRow + budgetRows);
    // A codestream of one tile decodes any band of it through the one codec, which keeps the
    // tile's coded data between bands.
    const bool singleTile = p.tilesAcross == 1 && p.tilesDown == 1;
    if (p.tileHeight > 0 && !singleTile) {
        // Whole tile rows, at least the one the band starts in, so a tile is decoded once.
        auto tileRowEnd = [&](uint64_t row) {
            ++m_tileRowSteps;
            // Takes the reduced row back to the full reference grid to find its tile row. With
            // tiles of 256 rows from 0, dy = 1 and level 1, row 100 is full row 200 in tile row 0,
            // whose end at 256 is reduced row 128.
            const uint64_t full = (row << m_level) * c.dy;
            const uint64_t k = (full - std::min<uint64_t>(full, p.tileY0)) / p.tileHeight;
            // The tile row's last component row lies before ceil(boundary / dy) at full
            // resolution.
            const uint64_t boundary = p.tileY0 + (k + 1) * p.tileHeight;
            return uint64_t(ceilShift(int64_t((boundary + c.dy - 1) / c.dy), m_level));
        };
        const uint64_t first = tileRowEnd(firstRow);
        uint64_t whole = first;
        // Tile rows past the region's end add nothing to the band: the walk stops there, not at
        // the end of the budget (millions of rows for a narrow region over rows of thin tiles).
        while (whole < m_regionY1) {
            const uint64_t next = tileRowEnd(whole);
            // Tile rows are added while they fit. With ends at 128, 256, 384 and 512 and a budget
            // reaching row 400, the band ends at 384. A step that does not advance also ends the
            // walk.
            if (next > end || next <= whole) break;
            whole = next;
        }
        // If the last whole tile row stops short of lastRow, the band is extended to it so that
        // the caller's strip is covered.
        end = std::max<uint64_t>(whole, lastRow);
    }
    end = std::min<uint64_t>(end, m_regionY1);
    // The codec takes its area on the full reference grid. An edge rounded up on the reduced grid
    // can lie past the image: column 32 at level 5 is 1024, which is capped at 1000 for an image
    // ending there. The arithmetic is in 64 bits so that the shift cannot lose high bits.
    auto toGrid = [&](uint64_t v, uint32_t d, uint32_t limit) {
        return uint32_t(std::min<uint64_t>((v << m_level) * d, limit));
    };
    // The last band's planes serve the next one.
    m_band = m_codestream->decode(toGrid(m_regionX0, c.dx, p.x1), toGrid(firstRow, c.dy, p.y1),
                                  toGrid(m_regionX1, c.dx, p.x1), toGrid(end, c.dy, p.y1),
                                  std::move(m_band));
    m_bandY0 = firstRow;
    m_bandY1 = uint32_t(end);
    return QN_STS_SUCCESS;
}

// Copies rows of the current band into the buffer, scaled from the coded depth to the set
// precision. The buffer's bands may select and reorder components, so each one looks up its own
// plane.
QNStatus JPCReader::convertStrip(QNISceneBuffer& buffer, uint32_t gridRow, uint32_t rows,
                                 uint32_t bufferRow) const {
    const uint32_t cols = m_regionX1 - m_regionX0;
    const uint32_t depth = m_codestream->params().components[0].depth;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        const uint16_t component = buffer.getSourceBandIndex(b);
        const J2KKit::J2KDecodedArea::Plane* plane = m_band->plane(component);
        // The pointer arithmetic below has no bounds checks of its own, so the plane must be shown
        // to hold the whole requested rectangle first.
        if (plane == nullptr || plane->x0 > m_regionX0 || plane->y0 > gridRow ||
            plane->x0 + plane->width < m_regionX1 || plane->y0 + plane->height < gridRow + rows) {
            return QNUtilStatusData::refuse(
                QN_STS_J2K_INTERNAL_ERROR,
                "%s: the decoded area of component %u does not hold columns %u to %u, rows %u "
                "to %u",
                getSourceName() != nullptr ? getSourceName() : "codestream", unsigned(component),
                m_regionX0, m_regionX1, gridRow, gridRow + rows);
        }
        // Positive when the precision exceeds the coded depth and negative when it is lower: 8
        // from 12 gives -4.
        const int shift = m_precisions[component] - int(depth);
        const QNStatus status =
            dispatchDataType(buffer.getPixelProps().getSample(b).getDataType(), [&](auto tag) {
                using T = typename decltype(tag)::type;
                if constexpr (sizeof(T) > 2) {
                    return QN_STS_J2K_UNSUPPORTED_DATATYPE;
                } else {
                    for (uint32_t r = 0; r < rows; ++r) {
                        // A plane has its own origin and rows of its own width. For a plane at
                        // column 4, row 10 and 100 wide, region column 6 and grid row 12 start at
                        // 2 * 100 + 2 = 202.
                        const int32_t* src = plane->data +
                                             uint64_t(gridRow + r - plane->y0) * plane->width +
                                             (m_regionX0 - plane->x0);
                        // convertRow writes cols consecutive values, so a band's samples must lie
                        // next to each other along a buffer row.
                        convertRow(src, static_cast<T*>(buffer.getSample(0, bufferRow + r, b)),
                                   cols, shift);
                    }
                    return QN_STS_SUCCESS;
                }
            });
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

// Fills the buffer with one strip, decoding new bands as needed. The temporary open has to be
// matched by tempClose on every way out after it succeeds, which is why the decoding runs in a
// guarded step whose exceptions cannot skip the close.
QNStatus JPCReader::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    if (!m_decoding) return QN_STS_J2K_INTERNAL_ERROR;
    QNStatus status = m_control->tempOpen();
    if (status != QN_STS_SUCCESS) return status;
    if (m_synchronous) {
        // In synchronous mode the strip's coded data is requested before decoding starts; a
        // failure closes the control again and ends the strip.
        status = m_source->pullSceneData(buffer.getPixelProps(), stripScene, getInterruptDelegate(),
                                         nullptr);
        if (status != QN_STS_SUCCESS) {
            m_control->tempClose();
            return status;
        }
    }
    const auto stripStep = [&] {
        // Scene rows count from the component's first row, so the offset takes them to the reduced
        // grid. A strip starting past the region's end is clamped to that end, leaves 0 rows and
        // succeeds without writing.
        const int64_t first = int64_t(stripScene.getUpperLeftRow()) + m_rowOffset;
        const uint32_t row = uint32_t(std::clamp<int64_t>(first, m_regionY0, m_regionY1));
        const uint32_t rows = std::min<uint32_t>(stripScene.getNumRows(), m_regionY1 - row);
        if (rows == 0) return QN_STS_SUCCESS;
        // A strip across a band's end takes its first rows from that band and the next band
        // from there, so no tile row is decoded twice; the bands of a codestream of one tile
        // keep to the budget's rows, however high the strip.
        const J2KKit::J2KCodestreamParams& p = m_codestream->params();
        const bool singleTile = p.tilesAcross == 1 && p.tilesDown == 1;
        for (uint32_t done = 0; done < rows;) {
            const uint32_t at = row + done;
            if (!m_band || at < m_bandY0 || at >= m_bandY1) {
                // A single-tile codestream asks for just one row as the minimum and lets the
                // budget set the band's height; a tiled one asks for the rest of the strip.
                const QNStatus s = decodeBand(at, singleTile ? at + 1 : row + rows);
                if (s != QN_STS_SUCCESS) return s;
            }
            // For a strip of 64 rows from row 100 with a band ending at 128, the first pass copies
            // 28 rows and the second takes 36 from the next band, written from buffer row 28.
            const uint32_t n = std::min(rows - done, m_bandY1 - at);
            const QNStatus s = convertStrip(buffer, at, n, done);
            if (s != QN_STS_SUCCESS) return s;
            done += n;
        }
        return QN_STS_SUCCESS;
    };
    status = guardedStep(stripStep, getSourceName());
    const QNStatus closed = m_control->tempClose();
    // The decoding status takes precedence; a failure to close is reported only when the strip
    // itself succeeded.
    return status != QN_STS_SUCCESS ? status : closed;
}

QNStatus JPCReader::decodeEnd() {
    // The band is freed before its grant is returned, so the budget does not offer memory that is
    // still in use. The decode count is left alone, which is what makes a second read of a
    // non-persistent reader fail.
    m_band.reset();
    m_bandGrant = QNMemoryBudget::Grant();
    m_decoding = false;
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

/*
 * Makes an image whose bands are picked, reordered, repeated or zero-filled from the bands of one
 * or more input stages. The initialize forms turn their arguments into one entry per output band
 * and hand them to setUp, which checks them, groups them by stage through buildInputs and derives
 * the pixel properties. Reading goes decodeBegin, decodeStrip, decodeEnd; the first builds a
 * separate map, m_readMap, of just the requested bands, and the other two work from it. Inputs
 * write straight into the caller's planes, so only repeated and stageless bands are filled here.
 */
#include "QNIBandSelectFilter.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "QNIFilterStatus.h"
#include "QNIInsertFilter.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIModificationFlags.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"

namespace Quenlo {

namespace {

// Band numbers are stored as uint16_t, and parseString returns its count as one, so both limits
// are the largest value that type holds.
constexpr uint32_t kMaxBandValue = 65535;
constexpr size_t kMaxBandEntries = 65535;

// Digits only, at most kMaxBandValue.
bool parseNumber(const std::string& text, uint32_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        value = value * 10 + uint32_t(ch - '0');
        // Testing after each digit keeps value at 65535 or less before the next multiplication, so
        // long digit strings cannot overflow 32 bits.
        if (value > kMaxBandValue) return false;
    }
    return true;
}

// The values of one item appended to `out`; false for bad syntax or too many values.
bool parseItem(const std::string& item, std::vector<int>& out) {
    if (item.size() == 1 && (item[0] == 'B' || item[0] == 'N' || item[0] == 'Z')) {
        // Letters are stored as negated character codes, 'B' as -66, 'N' as -78 and 'Z' as -90, so
        // they cannot be mistaken for band numbers, which are 0 or more.
        out.push_back(-int(item[0]));
        return out.size() <= kMaxBandEntries;
    }
    const size_t dash = item.find('-');
    uint32_t first = 0;
    if (dash == std::string::npos) {
        if (!parseNumber(item, first)) return false;
        out.push_back(int(first));
        return out.size() <= kMaxBandEntries;
    }
    uint32_t last = 0;
    // The split is at the first dash, and parseNumber refuses an empty side or a second dash, so
    // "-3", "3-" and "1-2-3" all fail.
    if (!parseNumber(item.substr(0, dash), first) || !parseNumber(item.substr(dash + 1), last)) {
        return false;
    }
    const uint32_t span = first < last ? last - first : first - last;
    // Checked before anything is appended; the + 1 is there because both ends belong to the range.
    if (out.size() + span + 1 > kMaxBandEntries) return false;
    // A range may run downwards: "5-3" has span 2 and gives 5, 4, 3.
    for (uint32_t i = 0; i <= span; ++i) out.push_back(int(first < last ? first + i : first - i));
    return true;
}

}  // namespace

// Groups the entries by stage so that a stage is read once however many outputs use it. Bands 2,
// 0, 2 of one stage give firstOutput[2] = 0 and firstOutput[0] = 1, mark entry 2 as a duplicate of
// 0, and leave usedBands as 0, 2. A failure leaves the map half built, so callers run this on a
// local map and keep it only on success.
QNStatus QNIBandSelectFilter::BandSelectMap::buildInputs() {
    inputs.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        entry.duplicateOf = -1;
        // An output without a stage belongs to no input; decodeStrip fills it with zeros.
        if (!entry.stage) continue;
        const uint16_t numBands = entry.stage->getNumBands();
        if (entry.band >= numBands) return QN_STS_FILTER_ILLEGAL_BAND_NUMBER;
        Input* input = nullptr;
        for (Input& candidate : inputs) {
            // Stages are matched by identity, not by content.
            if (candidate.stage.get() == entry.stage.get()) input = &candidate;
        }
        if (input == nullptr) {
            inputs.emplace_back();
            input = &inputs.back();
            input->stage = entry.stage;
            // -1 marks a band that no output uses.
            input->firstOutput.assign(numBands, -1);
        }
        int32_t& first = input->firstOutput[entry.band];
        if (first < 0) {
            first = int32_t(i);
        } else {
            entry.duplicateOf = first;
        }
    }
    for (Input& input : inputs) {
        // Runs in ascending band order, whatever the output order. decodeStrip lists its planes in
        // this same order, which has to match the pixel made below.
        for (uint16_t b = 0; b < input.firstOutput.size(); ++b) {
            if (input.firstOutput[b] >= 0) input.usedBands.push_back(b);
        }
        input.pixel = std::make_unique<QNIPixel>(
            input.stage->getPixelProps(), input.usedBands.data(), uint16_t(input.usedBands.size()));
    }
    return QN_STS_SUCCESS;
}

QNIBandSelectFilter* QNIBandSelectFilter::create() {
    return new (std::nothrow) QNIBandSelectFilter();
}

QNIBandSelectFilter::~QNIBandSelectFilter() = default;

QNStatus QNIBandSelectFilter::initialize(QNIImageStage* stage, const uint16_t* bands,
                                         uint16_t count, QNIColorSpace colorSpace) {
    if (stage == nullptr || bands == nullptr) return QN_STS_BAD_PARAMETER;
    return qnUtilGuarded(
        [&]() -> QNStatus {
            std::vector<BandSelectMap::Entry> entries(count);
            for (uint16_t i = 0; i < count; ++i) entries[i] = {stage, bands[i], -1};
            return setUp(std::move(entries), colorSpace, true);
        },
        QN_STS_FAILURE);
}

QNStatus QNIBandSelectFilter::initialize(QNIImageStage* const* stages, const int* bands,
                                         uint16_t count, QNIColorSpace colorSpace) {
    if (stages == nullptr || bands == nullptr) return QN_STS_BAD_PARAMETER;
    return qnUtilGuarded(
        [&]() -> QNStatus {
            std::vector<BandSelectMap::Entry> entries(count);
            for (uint16_t i = 0; i < count; ++i) entries[i] = {stages[i], uint16_t(bands[i]), -1};
            // A letter code or a negative index names no band.
            for (uint16_t i = 0; i < count; ++i) {
                // The conversion above has already wrapped the number, -1 to 65535 and 65536 to 0,
                // so the test must look at the original int. Without a stage the number is not
                // used to read anything, and any value passes.
                if (stages[i] && (bands[i] < 0 || bands[i] > int(kMaxBandValue))) {
                    return QN_STS_FILTER_ILLEGAL_BAND_NUMBER;
                }
            }
            return setUp(std::move(entries), colorSpace, true);
        },
        QN_STS_FAILURE);
}

QNStatus QNIBandSelectFilter::initialize(QNIImageStage* const* stages, uint16_t count,
                                         QNIColorSpace colorSpace) {
    if (stages == nullptr) return QN_STS_BAD_PARAMETER;
    return qnUtilGuarded(
        [&]() -> QNStatus {
            std::vector<BandSelectMap::Entry> entries(count);
            // Each output takes band 0 of its own stage; a null stage gives a zero-filled band.
            for (uint16_t i = 0; i < count; ++i) entries[i] = {stages[i], 0, -1};
            return setUp(std::move(entries), colorSpace, true);
        },
        QN_STS_FAILURE);
}

// Works only while the filter draws on exactly one stage. `bands` must hold one number per
// existing output, as the number of outputs and the colour space stay as they are.
QNStatus QNIBandSelectFilter::remapBands(const uint16_t* bands) {
    if (m_map.inputs.size() != 1) return QN_STS_BAD_CONTEXT;
    if (bands == nullptr) return QN_STS_BAD_PARAMETER;
    return qnUtilGuarded(
        [&]() -> QNStatus {
            std::vector<BandSelectMap::Entry> entries(m_map.entries.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                // Every output gets the single stage, including one that had none before and was
                // zero-filled.
                entries[i] = {m_map.inputs[0].stage, bands[i], -1};
            }
            return setUp(std::move(entries), getPixelProps().getColorSpace(), false);
        },
        QN_STS_FAILURE);
}

// `bands` needs room for one number per output. With several inputs a number alone would not say
// which stage it belongs to, so that case is refused.
QNStatus QNIBandSelectFilter::getBandMap(uint16_t* bands) const {
    if (m_map.inputs.size() != 1) return QN_STS_BAD_CONTEXT;
    if (bands == nullptr) return QN_STS_BAD_PARAMETER;
    for (size_t i = 0; i < m_map.entries.size(); ++i) bands[i] = m_map.entries[i].band;
    return QN_STS_SUCCESS;
}

// Shared by the initialize forms (`first` true) and remapBands (`first` false). Only the first
// call attaches the filter to a stage and creates its metadata; a remap just replaces the map and
// derives the pixel properties again.
QNStatus QNIBandSelectFilter::setUp(std::vector<BandSelectMap::Entry> entries,
                                    QNIColorSpace colorSpace, bool first) {
    if (entries.empty()) return QN_STS_BAD_PARAMETER;
    QNIImageStage* lead = nullptr;
    for (const auto& entry : entries) {
        // The first stage present sets the size and data type the others must match, and is the
        // one passed to init. With no stage at all nothing would define the image, so that is an
        // error.
        if (entry.stage && !lead) lead = entry.stage.get();
    }
    if (lead == nullptr) return QN_STS_BAD_PARAMETER;
    // A filter that already has a previous stage cannot be initialized a second time.
    if (first && getPreviousStage() != nullptr) return QN_STS_BAD_CONTEXT;
    // The planes of all inputs are the caller's: they must agree in size and type.
    for (const auto& entry : entries) {
        const QNIImageStage* s = entry.stage.get();
        if (s &&
            (s->getWidth() != lead->getWidth() || s->getHeight() != lead->getHeight() ||
             s->getDataType() != lead->getDataType() || s->getDataType() == QNIDataType::NONE)) {
            return QN_STS_FILTER_INCOMPATIBLE_PIXEL_PROPERTIES;
        }
    }
    // Built aside and moved into m_map only after the checks pass, so a remap with an illegal band
    // number leaves the earlier mapping in force.
    BandSelectMap map;
    map.entries = std::move(entries);
    QNStatus status = map.buildInputs();
    if (status != QN_STS_SUCCESS) return status;
    if (first) {
        status = createMetadata(&lead->getMetadata());
        if (status == QN_STS_SUCCESS) status = init(lead);
        if (status != QN_STS_SUCCESS) return status;
    }
    // Has to come before derivePixels and setInputMetadata, which both read m_map.
    m_map = std::move(map);
    status = derivePixels(colorSpace);
    if (status == QN_STS_SUCCESS && first) status = setInputMetadata();
    return status;
}

QNStatus QNIBandSelectFilter::derivePixels(QNIColorSpace colorSpace) {
    // Inputs are listed in order of first use, so this is the same stage setUp chose as lead.
    const QNIImageStage* lead = m_map.inputs[0].stage.get();
    QNStatus status =
        setPixelProps(QNIPixel(colorSpace, uint16_t(m_map.entries.size()), lead->getDataType()));
    if (status == QN_STS_SUCCESS) {
        status = setDynamicRange(buildPixel(MIN_RANGE), buildPixel(MAX_RANGE));
    }
    if (status != QN_STS_SUCCESS) return status;
    const uint32_t stripHeight = lead->getStripHeight();
    bool background = false;
    bool noData = false;
    for (BandSelectMap::Input& input : m_map.inputs) {
        // decodeStrip asks all inputs for the same strip, so they are all given the lead's strip
        // height.
        input.stage->setStripHeight(stripHeight);
        // One input with such a pixel is enough for the output to get one; bands whose stage has
        // none take the minimum that buildPixel puts in first.
        background = background || input.stage->getBackgroundPixel();
        noData = noData || input.stage->getNoDataPixel();
    }
    if (background) {
        const QNIPixel pixel = buildPixel(BACKGROUND);
        status = setBackgroundPixel(&pixel);
    }
    if (status == QN_STS_SUCCESS && noData) {
        const QNIPixel pixel = buildPixel(NO_DATA);
        status = setNoDataPixel(&pixel);
    }
    return status;
}

// Goes through the distinct inputs, so a stage used for several outputs counts once. Inputs of 100
// and 50 bytes named a and b give size 150 and name "a, b"; an input without a size or name adds
// nothing.
QNStatus QNIBandSelectFilter::setInputMetadata() {
    double size = 0;
    std::string names;
    for (const BandSelectMap::Input& input : m_map.inputs) {
        const QNIMetadataAcc acc(input.stage->getMetadata());
        double bytes = 0;
        if (acc.get_input_file_size(bytes) == QN_STS_SUCCESS) size += bytes;
        const char* name = nullptr;
        if (acc.getInputName(name) == QN_STS_SUCCESS && name && *name) {
            if (!names.empty()) names += ", ";
            names += name;
        }
    }
    QNIMetadataEditor editor(*m_metadata);
    QNStatus status = editor.set_input_file_size(size);
    if (status == QN_STS_SUCCESS && !names.empty()) status = editor.setInputName(names.c_str());
    return status;
}

QNIPixel QNIBandSelectFilter::buildPixel(SourcePixel which) const {
    QNIPixel pixel(getPixelProps());
    for (uint16_t i = 0; i < pixel.getNumBands(); ++i) {
        QNISample& sample = pixel.getSample(i);
        // The fallback for a band with no stage or no source sample: the maximum for the upper end
        // of the range, the minimum for the other three kinds.
        if (which == MAX_RANGE) {
            sample.setValueToMax();
        } else {
            sample.setValueToMin();
        }
        const BandSelectMap::Entry& entry = m_map.entries[i];
        if (!entry.stage) continue;
        const QNIPixel* source = nullptr;
        switch (which) {
            case NO_DATA:
                source = entry.stage->getNoDataPixel();
                break;
            case BACKGROUND:
                source = entry.stage->getBackgroundPixel();
                break;
            case MIN_RANGE:
                source = &entry.stage->getMinDynamicRange();
                break;
            case MAX_RANGE:
                source = &entry.stage->getMaxDynamicRange();
                break;
        }
        // A stage may have no background or no-data pixel, which leaves source null, and a source
        // pixel may have fewer bands than the entry's number; the fallback then stays.
        if (source == nullptr || entry.band >= source->getNumBands()) continue;
        const QNISample& from = source->getSample(entry.band);
        // Samples of equal type are passed on as stored; only differing types go through double.
        if (from.getDataType() == sample.getDataType()) {
            sample.setValueAddr(from.getValueAddr());
        } else {
            sample.setValueFromDouble(from.getValueAsDouble());
        }
    }
    return pixel;
}

// Sample i of dst takes sample bands[i] of src. With three bands each and the list 2, 0, 7, dst
// gets src's samples 2 and 0 and keeps its own third one, since src has no band 7. `bands` needs
// as many numbers as the smaller pixel has bands.
void QNIBandSelectFilter::remapPixel(const QNIPixel& src, const uint16_t* bands, QNIPixel& dst) {
    const uint16_t n = std::min(src.getNumBands(), dst.getNumBands());
    for (uint16_t i = 0; i < n; ++i) {
        if (bands[i] < src.getNumBands()) dst.getSample(i) = src.getSample(bands[i]);
    }
}

// Turns "3, 1-2, N" into 3, 1, 2, -78. On success the caller owns the array and frees it with
// delete[]; on failure `bands` and `count` are not touched.
QNStatus QNIBandSelectFilter::parseString(const char* text, int*& bands, uint16_t& count) {
    if (text == nullptr) return QN_STS_FILTER_BAD_BAND_STRING;
    return qnUtilGuarded(
        [&]() -> QNStatus {
            std::string compact;
            for (const char* p = text; *p; ++p) {
                // White space is dropped everywhere, even inside a number: "1 2" reads as 12.
                if (!std::isspace(static_cast<unsigned char>(*p))) compact += *p;
            }
            std::vector<int> values;
            size_t start = 0;
            while (true) {
                const size_t comma = compact.find(',', start);
                // After the last comma the length npos - start exceeds what is left, so substr
                // takes the rest. An empty item, as in "1,,2" or after a trailing comma, is
                // refused by parseItem.
                const std::string item = compact.substr(start, comma - start);
                if (!parseItem(item, values)) return QN_STS_FILTER_BAD_BAND_STRING;
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            int* result = new (std::nothrow) int[values.size()];
            if (result == nullptr) return QN_STS_OUT_OF_MEMORY;
            std::copy(values.begin(), values.end(), result);
            bands = result;
            // Cannot truncate, because parseItem fails beyond 65535 values.
            count = uint16_t(values.size());
            return QN_STS_SUCCESS;
        },
        QN_STS_FAILURE);
}

// Puts a filter on the stage only when its band count or colour space differs from the wanted one.
// The data type is not compared, and this filter does not convert it.
QNStatus QNIBandSelectFilter::push(QNIImageStage*& stage, const QNIPixel& wanted) {
    if (stage == nullptr) return QN_STS_BAD_PARAMETER;
    const QNIPixel& props = stage->getPixelProps();
    const uint16_t n = wanted.getNumBands();
    if (props.getNumBands() == n && props.getColorSpace() == wanted.getColorSpace()) {
        return QN_STS_SUCCESS;
    }
    if (n == 0) return QN_STS_BAD_PARAMETER;
    // A colour band never stands in for alpha: the caller adds alpha first.
    if (wanted.hasAlphaBand() && !props.hasAlphaBand()) return QN_STS_FILTER_MISSING_ALPHA_BAND;
    return qnUtilGuarded(
        [&]() -> QNStatus {
            std::vector<uint16_t> list(n, 0);
            // The list starts as all zeros, so repeating means band 0 for each colour. Grayscale
            // to three bands gives 0, 0, 0; five bands of another colour space cut to three give
            // 0, 1, 2.
            const bool repeat = props.getNumBands() < n ||
                                props.getColorSpaceWithoutAlpha() == QNIColorSpace::GRAYSCALE;
            for (uint16_t i = 0; i < n && !repeat; ++i) list[i] = i;
            if (wanted.hasAlphaBand() && props.hasAlphaBand()) {
                // Alpha is taken to be the last band on both sides: grayscale with alpha to four
                // bands with alpha gives 0, 0, 0, 1.
                list[n - 1] = uint16_t(props.getNumBands() - 1);
            }
            QNIBandSelectFilter* filter = create();
            if (filter == nullptr) return QN_STS_OUT_OF_MEMORY;
            return qniInsertFilter(
                stage, filter, filter->initialize(stage, list.data(), n, wanted.getColorSpace()));
        },
        QN_STS_FAILURE);
}

uint32_t QNIBandSelectFilter::getModifications(const QNIScene& scene) const {
    if (m_map.inputs.empty()) return 0;
    // Null when the last output has no stage; the loop then clears the opaque-alpha flag of every
    // input.
    const QNIImageStage* last = m_map.entries.back().stage.get();
    uint32_t flags = 0;
    for (const BandSelectMap::Input& input : m_map.inputs) {
        uint32_t bits = input.stage->getModifications(scene);
        // Alpha is the last output band, so only the stage supplying that band can vouch for it
        // being opaque.
        if (input.stage.get() != last) bits &= ~QNI_MOD_OPAQUE_ALPHA;
        flags |= bits;
    }
    bool reordered = m_map.inputs.size() > 1;
    const BandSelectMap::Input& only = m_map.inputs[0];
    for (size_t b = 0; !reordered && b < only.firstOutput.size(); ++b) {
        // With one input, each of its bands must first appear at its own position. A dropped band
        // counts as reordering too: leaving out band 3 of four makes firstOutput[3] -1, not 3.
        reordered = only.firstOutput[b] != int32_t(b);
    }
    if (reordered) flags |= QNI_MOD_REORDERED_BANDS;
    if (!getPixelProps().hasAlphaBand()) flags &= ~QNI_MOD_OPAQUE_ALPHA;
    return flags;
}

uint32_t QNIBandSelectFilter::getStripHeight() const {
    // Before setUp has succeeded there is no input to ask, so the base class answers.
    if (m_map.inputs.empty()) return QNIImageFilter::getStripHeight();
    return m_map.inputs[0].stage->getStripHeight();
}

QNStatus QNIBandSelectFilter::setStripHeight(uint32_t rows) {
    for (BandSelectMap::Input& input : m_map.inputs) {
        const QNStatus status = input.stage->setStripHeight(rows);
        if (status != QN_STS_SUCCESS) return status;
    }
    return QN_STS_SUCCESS;
}

int64_t QNIBandSelectFilter::getEncodingCost(const QNIScene& scene) const {
    int64_t cost = 0;
    for (const BandSelectMap::Input& input : m_map.inputs) {
        const int64_t bands = input.stage->getNumBands();
        if (input.usedBands.empty() || bands == 0) continue;
        // Charges an input for the share of its bands in use: cost 900 with one band of three used
        // gives 300. Multiplying first keeps small costs from being rounded to 0 by the integer
        // division. A repeated output adds nothing, as usedBands lists a band once.
        cost += input.stage->getEncodingCost(scene) * int64_t(input.usedBands.size()) / bands;
    }
    return cost;
}

// The requested pixel names output bands of this filter, and m_map translates them to stages and
// bands. Duplicates are worked out afresh for the request: with bands 2, 0, 2, a read of output 2
// alone must fetch band 2 itself, as the output it normally copies from is not read.
QNStatus QNIBandSelectFilter::decodeBegin(const QNIPixel& pixel, const QNIScene& scene) {
    QNStatus status = QN_STS_SUCCESS;
    BandSelectMap map;
    map.entries.resize(pixel.getNumBands());
    for (uint16_t i = 0; i < pixel.getNumBands(); ++i) {
        const uint16_t output = pixel.getSample(i).getSourceBandIndex();
        if (output >= m_map.entries.size()) return QN_STS_FILTER_ILLEGAL_BAND_NUMBER;
        map.entries[i] = {m_map.entries[output].stage, m_map.entries[output].band, -1};
    }
    status = map.buildInputs();
    if (status != QN_STS_SUCCESS) return status;
    m_readMap = std::move(map);
    for (size_t k = 0; k < m_readMap.inputs.size(); ++k) {
        BandSelectMap::Input& input = m_readMap.inputs[k];
        // Each input is asked only for its used bands, described by the pixel that buildInputs
        // made.
        status = input.stage->readBegin(*input.pixel, scene);
        if (status != QN_STS_SUCCESS) {
            // The inputs already begun are not left with a read under way.
            endInputs(m_readMap, k);
            return status;
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIBandSelectFilter::decodeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    // Planes are addressed by position in the request, so the buffer needs at least one per
    // requested band.
    if (buffer.getNumBands() < m_readMap.entries.size()) return QN_STS_BAD_CONTEXT;
    std::vector<void*> planes;
    for (BandSelectMap::Input& input : m_readMap.inputs) {
        planes.resize(input.usedBands.size());
        for (size_t j = 0; j < planes.size(); ++j) {
            // Each used band goes directly to the plane of the first output that shows it.
            planes[j] = buffer.getBandData(uint16_t(input.firstOutput[input.usedBands[j]]));
        }
        // The view owns no samples: it covers the caller's planes and keeps their full row length,
        // so the input's rows land where the caller expects them.
        QNISceneBuffer view(*input.pixel, buffer.getNumCols(), buffer.getNumRows(), planes.data(),
                            buffer.getTotalNumCols());
        const QNStatus status = input.stage->readStrip(view, stripScene);
        if (status != QN_STS_SUCCESS) return status;
    }
    const uint32_t cols = stripScene.getNumCols();
    const uint32_t rows = stripScene.getNumRows();
    // Runs after all inputs have been read, since a duplicate copies a plane that must already be
    // filled.
    for (uint16_t i = 0; i < m_readMap.entries.size(); ++i) {
        const BandSelectMap::Entry& entry = m_readMap.entries[i];
        const size_t bytes = size_t(cols) * buffer.getPixelProps().getSample(i).getNumBytes();
        for (uint32_t r = 0; r < rows; ++r) {
            void* row = buffer.getSample(0, r, i);
            if (!entry.stage) {
                std::memset(row, 0, bytes);
            } else if (entry.duplicateOf >= 0) {
                // duplicateOf names an earlier entry that is not itself a duplicate, so its plane
                // came straight from the input.
                std::memcpy(row, buffer.getSample(0, r, uint16_t(entry.duplicateOf)), bytes);
            }
        }
    }
    return QN_STS_SUCCESS;
}

QNStatus QNIBandSelectFilter::decodeEnd() { return endInputs(m_readMap, m_readMap.inputs.size()); }

// Ends the first `count` inputs and goes on after a failure, so that one failing input does not
// leave the later ones with a read open; the first error is returned. decodeBegin passes the
// number of inputs that began successfully, decodeEnd passes them all.
QNStatus QNIBandSelectFilter::endInputs(BandSelectMap& map, size_t count) {
    QNStatus first = QN_STS_SUCCESS;
    for (size_t k = 0; k < count && k < map.inputs.size(); ++k) {
        const QNStatus status = map.inputs[k].stage->readEnd();
        if (first == QN_STS_SUCCESS) first = status;
    }
    return first;
}

}  // namespace Quenlo

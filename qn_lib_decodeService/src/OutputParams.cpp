/*
 * Turns a request's output settings into an object for JPEG, PNG, TIFF or QG4 output, which then
 * shapes the decode and builds the image writer. OutputParams::create picks the class from
 * outputformat and has it read its keys from the ParameterBag. updatePipelineParams fits the
 * sample type, colour space or alpha band to what the format holds, and createImageWriter checks
 * the scene before it sets up a writer through buildWriter, which first applies any print density
 * to the metadata. Bad values and scenes too large or too small are thrown as errors. The encoding
 * application's name, version and comment are shared by the whole process.
 */
#include "OutputParams.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "GeoTIFFImageWriter.h"
#include "JpegImageWriter.h"
#include "PNGImageWriter.h"
#include "PipelineParams.h"
#include "QG4ImageWriter.h"
#include "QG4WriterParams.h"
#include "QG4WriterStatus.h"
#include "QNIMetadataAcc.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMetadataStatus.h"
#include "QNIPipelineStatus.h"
#include "QNIUtils.h"
#include "Utils.h"

namespace Quenlo {

using json = nlohmann::json;

namespace {

// Null until setEncodingApplication is called. Besides going into QG4 files, a name that is set
// makes otherOutputs offer QG4 as an alternative.
const char* applicationName = nullptr;
const char* applicationVersion = nullptr;
const char* applicationComment = nullptr;

// Compares without regard to case, and only as far as the prefix goes; what follows it in the text
// is not looked at.
bool startsWith(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

const char* skipBlanks(const char* p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

using Utils::check;

// An integer key: its value when given, within the range, else the current one.
int32_t intInRange(const ParameterBag& bag, const char* key, int32_t current, int32_t low,
                   int32_t high) {
    const json& value = bag.getValue(key);
    // The current value is returned without a range check. This lets a default outside the range
    // survive: with no quality key, a JPEG quality of 0 stays 0 although the range given is 1 to
    // 100.
    if (value.is_null()) return current;
    const int v = ParameterBag::convertInt(key, value, low, high);
    if (v < low || v > high)
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("%s must be between %d and %d (%s)", key, low, high,
                                             jsonText(value).c_str());
    return v;
}

constexpr int32_t kMaxPaletteSize = 32768;  // what the PNG writer can make

// Reads palletize as a colour count, where -1 means no palette. True gives 256 colours, false or
// an empty text gives -1, and a number or number text must lie from 2 to 32768. So 16 and "16"
// both give 16, while 1 and 40000 are refused.
int32_t paletteSizeOf(const json& value) {
    const char* key = "palletize";
    const char* expected = "true, false or a colour count from 2 to 32768";
    if (value.is_boolean()) return value.get<bool>() ? 256 : -1;
    long long count = 0;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // The words for false and true are tried before the text is read as a number, so a text
        // that either test accepts never reaches the range check.
        if (text.empty() || Utils::isFalse(text.c_str())) return -1;
        if (Utils::isTrue(text.c_str())) return 256;
        if (!ParameterBag::wholeNumber(text, count))
            ParameterBag::convertError(key, value, expected);
    } else if (value.is_number_unsigned()) {
        // An unsigned value may be too big for a signed one and would turn negative in the cast.
        // Cutting it to 2^30 first keeps it positive and still far above the limit, so it is
        // refused below as too large.
        count = static_cast<long long>(std::min<uint64_t>(value.get<uint64_t>(), 1u << 30));
    } else if (value.is_number_integer()) {
        count = value.get<int64_t>();
    } else {
        ParameterBag::convertError(key, value, expected);
    }
    if (count < 2 || count > kMaxPaletteSize)
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("%s must be %s (%s)", key, expected,
                                             jsonText(value).c_str());
    return static_cast<int32_t>(count);
}

// The compression ratio of a number text: above 1, else NaN.
double ratioOf(const std::string& text) {
    // The test is written as not greater than one so that NaN fails it too. "20" gives 20 and
    // "1.5" gives 1.5, while "1", "0.5", "inf" and a text that is no number give NaN, which
    // callers must test with isnan.
    double ratio = NAN;
    if (!ParameterBag::wholeNumber(text, ratio) || !std::isfinite(ratio) || !(ratio > 1))
        return NAN;
    return ratio;
}

[[noreturn]] void refuseCompression(const std::string& text) {
    throw QN_ERROR(QN_STS_BAD_PARAMETER)(
        "cr must be 'lossless', 'default' or a number greater than one (%s)", text.c_str());
}

// Builds a writer over a private handle of the stage, deleting it when a set-up step throws.
template <typename Writer, typename SetUp>
QNIImageWriter* buildWriter(const OutputParams& params, QNIImageStage& stage, SetUp setUp) {
    // hackupMetadata may put a filter in front of the stage by replacing this handle. As the
    // handle is local, the caller's stage stays as it was, and set-up must use the stage it is
    // passed rather than the outer one.
    RC<QNIImageStage> handle(&stage);
    params.hackupMetadata(handle);
    auto* writer = new (std::nothrow) Writer();
    if (!writer) throw QN_ERROR(QN_STS_OUT_OF_MEMORY)("out of memory");
    try {
        // The steps report failure by throwing through check, so the writer is still a bare
        // pointer here and must be deleted before the error goes on. On success the caller
        // receives it and owns it.
        setUp(*writer, handle.get());
    } catch (...) {
        delete writer;
        throw;
    }
    return writer;
}

// The advice for a scene that the writer named refuses: the other outputs that hold it.
std::string otherOutputs(const QNIScene& scene, const char* refusing) {
    // A format is offered only if both sides of the scene fit it, and the refusing one is left out
    // by the same name that checkSides was given, so the two spellings must agree.
    const uint32_t columns = scene.getNumCols(), rows = scene.getNumRows();
    const auto holds = [&](uint32_t limit) { return columns <= limit && rows <= limit; };
    std::vector<const char*> outputs;
    if (strcmp(refusing, "JPEG") != 0 && holds(JpegImageWriter::kMaxSide))
        outputs.push_back("JPEG");
    if (strcmp(refusing, "PNG") != 0 && holds(PNGImageWriter::kMaxSide)) outputs.push_back("PNG");
    // TIFF is offered without a size test, so the list is never empty.
    outputs.push_back("TIFF");
    // QG4 is written where an encoding application is recorded (not by the server), and its
    // wavelet needs room for one level.
    if (applicationName && QG4WriterParams::getMaxZoomLevels(columns, rows) != 0)
        outputs.push_back("QG4");
    std::string advice = "ask for a smaller scene, or ";
    // Puts commas between the names and "or" before the last: PNG, TIFF and QG4 become "PNG, TIFF
    // or QG4", two names become "PNG or TIFF", and one stands alone.
    for (size_t i = 0; i < outputs.size(); ++i)
        advice += std::string(i == 0 ? "" : i + 1 == outputs.size() ? " or " : ", ") + outputs[i];
    return advice + " output";
}

// A format that holds at most `limit` pixels a side (or a row, where only rows are limited)
// refuses a larger scene before anything is decoded.
void checkSides(const QNIScene& scene, const char* writer, const char* format, uint32_t limit,
                bool rowsOnly = false, const char* otherwise = nullptr) {
    const uint32_t columns = scene.getNumCols(), rows = scene.getNumRows();
    if (columns <= limit && (rowsOnly || rows <= limit)) return;
    // The caller's own advice replaces the computed list where another format is not the remedy,
    // as for TIFF with JPEG strips, where another compression is enough.
    throw QN_ERROR(QN_STS_BAD_PARAMETER)(
        "could not create a %s writer: the scene is %u x %u pixels; %s holds at most %u pixels a "
        "%s (%s)",
        writer, columns, rows, format, limit, rowsOnly ? "row" : "side",
        otherwise ? otherwise : otherOutputs(scene, writer).c_str());
}

}  // namespace

// The unit words of a print density, whole and in any case.
const struct DensityUnit {
    const char* word;
    TIFFResolutionUnit unit;
} kDensityUnits[] = {
    {"dpi", QN_TIFF_RESUNIT_INCH},        {"in", QN_TIFF_RESUNIT_INCH},
    {"inch", QN_TIFF_RESUNIT_INCH},       {"inches", QN_TIFF_RESUNIT_INCH},
    {"dpcm", QN_TIFF_RESUNIT_CENTIMETER}, {"cm", QN_TIFF_RESUNIT_CENTIMETER},
    {"cms", QN_TIFF_RESUNIT_CENTIMETER},
};

const char* const kDensityForm =
    "a density such as 300, 300dpi or 300x600 dpcm: one or two numbers, then dpi, in, inch, "
    "inches, dpcm, cm or cms; or remove";

template <>
OutputParams::PrintDensity ParameterBag::convertValue<OutputParams::PrintDensity>(
    const std::string& key, const json& value) {
    // A density is per inch unless the text names another unit.
    const auto checked = [&](double x, double y, TIFFResolutionUnit unit) {
        // Written as a negated test so that NaN is refused along with zero and negative numbers.
        // Both directions must pass, so 300x0 is refused too.
        if (!(x > 0 && y > 0))
            throw QN_ERROR(QN_STS_BAD_PARAMETER)("%s must be greater than zero (%s)", key.c_str(),
                                                 jsonText(value).c_str());
        // The bound every reader of a file's density holds it to.
        if (!QNIMetadataAcc::isBelievablePrintDensity(x, unit) ||
            !QNIMetadataAcc::isBelievablePrintDensity(y, unit))
            throw QN_ERROR(QN_STS_BAD_PARAMETER)(
                "%s must be at most %.7g per inch, %.7g per centimetre (%s)", key.c_str(),
                QNIMetadataAcc::kMaxPrintDensityPerInch,
                QNIMetadataAcc::kMaxPrintDensityPerInch / 2.54, jsonText(value).c_str());
        // The limits are tested on the doubles; narrowing to float comes only after they have
        // passed.
        return OutputParams::PrintDensity(static_cast<float>(x), static_cast<float>(y), unit);
    };
    if (value.is_number()) {
        const double d = value.get<double>();
        return checked(d, d, QN_TIFF_RESUNIT_INCH);
    }
    if (!value.is_string()) convertError(key, value, kDensityForm);
    const char* p = skipBlanks(value.get_ref<const std::string&>().c_str());
    // Must come before the number is read, because these words are not numbers. The default-built
    // PrintDensity stands for removal, which hackupMetadata recognises by its remove flag.
    if (startsWith(p, "remove") || startsWith(p, "delete")) return OutputParams::PrintDensity();
    const char* end = nullptr;
    double x = 0;
    // numberAt leaves end just past the number, and the rest is parsed from there. For "300x600
    // dpcm" x becomes 300, the x sign leads to 600 for y, and the word dpcm selects centimetres.
    // For "300dpi" y keeps the value of x, and the unit is inches.
    if (!numberAt(p, end, x)) convertError(key, value, kDensityForm);
    p = skipBlanks(end);
    double y = x;
    if (*p == '*' || *p == 'x' || *p == 'X') {
        if (!numberAt(p + 1, end, y)) convertError(key, value, kDensityForm);
        p = skipBlanks(end);
    }
    TIFFResolutionUnit unit = QN_TIFF_RESUNIT_INCH;
    if (*p) {
        const char* word = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
        const std::string given(word, p);
        const DensityUnit* found = nullptr;
        for (const DensityUnit& u : kDensityUnits)
            if (!strcasecmp(given.c_str(), u.word)) found = &u;
        // The unit must be a known word and the last thing in the text but for blanks, so "300 dpi
        // 600" and "300 dots" are both refused.
        if (!found || *skipBlanks(p)) convertError(key, value, kDensityForm);
        unit = found->unit;
    }
    return checked(x, y, unit);
}

template <>
TIFFOutputParams::TIFFCompressionType
ParameterBag::convertValue<TIFFOutputParams::TIFFCompressionType>(const std::string& key,
                                                                  const json& value) {
    if (value.is_string()) {
        const char* text = value.get_ref<const std::string&>().c_str();
        if (!strcasecmp(text, "RAW")) return TIFFOutputParams::RAW;
        if (!strcasecmp(text, "JPEG")) return TIFFOutputParams::JPEG;
        if (!strcasecmp(text, "LZW")) return TIFFOutputParams::LZW;
    }
    // Reached by a value that is not a string as well as by an unknown name; both are reported as
    // conversion errors.
    convertError(key, value);
}

// Gives null when memory runs out instead of throwing, so the caller has to test the result.
OutputParams::EditMetadataFilter* OutputParams::EditMetadataFilter::create() {
    return new (std::nothrow) EditMetadataFilter();
}

// Without withholdProfile this only attaches the filter to the stage. With it, the metadata is
// overridden first, since the ICC tag is removed from m_metadata and that has to be in place. A
// source without an ICC tag counts as success, because there is then nothing to remove.
QNStatus OutputParams::EditMetadataFilter::initialize(QNIImageStage* stage, bool withholdProfile) {
    QNStatus status = init(stage);
    if (status != 0 || !withholdProfile) return status;
    status = overrideMetadata(stage->getMetadata());
    if (status != 0) return status;
    m_withholdProfile = true;
    status = m_metadata->remove(QNI_TAG_ICC_Profile);
    return status == QN_STS_METADATA_TAG_NOT_FOUND ? QN_STS_SUCCESS : status;
}

// The profile can be reached as a metadata tag and as a blob. Removing the tag does not hide the
// blob, so both blob methods ask here first. A null type is not withheld.
bool OutputParams::EditMetadataFilter::withholds(const char* type) const {
    return m_withholdProfile && type && !strcmp(type, "iccprofile");
}

QNStatus OutputParams::EditMetadataFilter::getMetadataBlob(const char* type,
                                                           QNIOStreamPtr& stream) const {
    if (!withholds(type)) return QNIOverrideMetadata::getMetadataBlob(type, stream);
    // A withheld profile is answered as success with no stream, so callers must test the stream
    // and not the status alone.
    stream = nullptr;
    return QN_STS_SUCCESS;
}

bool OutputParams::EditMetadataFilter::hasMetadataBlob(const char* type) const {
    return !withholds(type) && QNIOverrideMetadata::hasMetadataBlob(type);
}

std::unique_ptr<OutputParams> OutputParams::create(const ParameterBag& bag) {
    // A request that names no format gets JPEG. Short names and MIME types are compared in any
    // case, so "PNG" and "image/png" choose the same class.
    const std::string format = bag.getValue("outputformat", "image/jpeg");
    const auto is = [&](const char* a, const char* b) {
        return !strcasecmp(format.c_str(), a) || !strcasecmp(format.c_str(), b);
    };
    // Takes the concrete type, so that its own init runs before the pointer is converted to the
    // base. If init throws on a bad key, the unique_ptr frees the half-read object.
    const auto made = [&](auto params) -> std::unique_ptr<OutputParams> {
        params->init(bag);
        return params;
    };
    if (is("jpeg", "image/jpeg")) return made(std::make_unique<JPEGOutputParams>());
    if (is("png", "image/png")) return made(std::make_unique<PNGOutputParams>());
    if (is("tiff", "image/tiff")) return made(std::make_unique<TIFFOutputParams>());
    if (is("ombrix", "image/ombrix")) return made(std::make_unique<OmbrixOutputParams>());
    throw QN_ERROR(QN_STS_BAD_PARAMETER)(
        "unsupported output file format: outputformat %s (jpeg, png, tiff or ombrix, or "
        "image/ and one of them)",
        jsonText(bag.getValue("outputformat")).c_str());
}

void OutputParams::init(PrintDensity* density) {
    // Takes ownership of the density. The init methods for a bag store it through readPrintDensity
    // and may then hand the same pointer back by ownDensity(); resetting to the pointer already
    // held would delete it while it is still in use, hence the test.
    if (density != m_density.get()) m_density.reset(density);
}

void OutputParams::readPrintDensity(const ParameterBag& bag) {
    // An absent key leaves the density held so far in place; it does not mean remove.
    const json& value = bag.getValue("printdensity");
    if (!value.is_null())
        OutputParams::init(
            new PrintDensity(ParameterBag::convertValue<PrintDensity>("printdensity", value)));
}

// Puts a metadata filter in front of the stage and edits the print density there, so that the
// change goes to the output and the source stage is not edited. With no density set, the handle is
// left untouched and the source's own density stays.
void OutputParams::hackupMetadata(RC<QNIImageStage>& stage) const {
    if (!m_density) return;
    const RC<EditMetadataFilter> filter = adopt(EditMetadataFilter::create());
    if (!filter) throw QN_ERROR(QN_STS_OUT_OF_MEMORY)("could not update metadata");
    QNStatus status = filter->initialize(stage.get());
    if (status == 0) status = filter->overrideMetadata(stage->getMetadata());
    if (status != 0) throw QN_ERROR(static_cast<int32_t>(status))("could not update metadata");
    // The handle moves to the filter before the edits, so a caller that catches an error from them
    // holds the filtered stage.
    stage = filter;
    QNIMetadataEditor editor(filter->metadata());
    if (m_density->remove) {
        check(editor.removePrintDensity(), "could not remove print density");
    } else {
        check(editor.setPrintDensity(m_density->xDensity, m_density->yDensity, m_density->unit),
              "could not update print density");
    }
}

void JPEGOutputParams::init(PrintDensity* density, int32_t quality, int32_t smoothing) {
    OutputParams::init(density);
    m_quality = quality;
    m_smoothing = smoothing;
    // The cast to unsigned catches negative values with the same comparison: -1 becomes
    // 4294967295, which is above 100. Zero passes here, although the quality key does not accept
    // it.
    if (static_cast<uint32_t>(m_quality) > 100)
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("quality must be between 0 and 100");
    if (static_cast<uint32_t>(m_smoothing) > 100)
        throw QN_ERROR(QN_STS_BAD_PARAMETER)("smoothing must be between 0 and 100");
}

void JPEGOutputParams::init(const ParameterBag& bag) {
    readPrintDensity(bag);
    // Quality 0 stands for the writer's default only when the key is absent.
    const int32_t quality = intInRange(bag, "quality", m_quality, 1, 100);
    const int32_t smoothing = intInRange(bag, "smoothing", m_smoothing, 0, 100);
    // The density was stored a moment ago by readPrintDensity, so the object's own pointer is
    // passed back; a null here would drop it.
    init(ownDensity(), quality, smoothing);
}

void JPEGOutputParams::updatePipelineParams(const QNIImageStage& stage,
                                            PipelineParams& params) const {
    // JPEG is written here with 8-bit samples in gray, RGB or CMYK and has no place for an alpha
    // band, so the decode is fitted to that beforehand.
    params.updateDataType(stage, {QNIDataType::UINT8});
    params.updateColorSpace(
        stage, {QNIColorSpace::GRAYSCALE, QNIColorSpace::RGB, QNIColorSpace::CMYK}, true);
    params.updateAlphaBand(stage, false);
}

QNIImageWriter* JPEGOutputParams::createImageWriter(QNIImageStage& stage, const QNIScene& scene,
                                                    QNIOStreamInf* stream) const {
    checkSides(scene, "JPEG", "JPEG", JpegImageWriter::kMaxSide);
    return buildWriter<JpegImageWriter>(*this, stage, [&](JpegImageWriter& w, QNIImageStage* s) {
        check(w.initialize(s, m_quality, m_smoothing), "could not create a JPEG writer");
        check(w.setOutputStream(stream), "could not setup the JPEG writer");
    });
}

void PNGOutputParams::init(PrintDensity* density, int32_t paletteSize) {
    OutputParams::init(density);
    m_paletteSize = paletteSize;
}

void PNGOutputParams::init(const ParameterBag& bag) {
    const json& value = bag.getValue("palletize");
    // An absent key keeps the current size; a given one is checked in paletteSizeOf, where false
    // yields -1 and so turns the palette off.
    if (!value.is_null()) m_paletteSize = paletteSizeOf(value);
    readPrintDensity(bag);
}

void PNGOutputParams::updatePipelineParams(const QNIImageStage& stage,
                                           PipelineParams& params) const {
    // PNG keeps 16-bit samples and an alpha band, unlike JPEG, but has no CMYK, so other colour
    // spaces than gray and RGB have to be brought to one of these two.
    params.updateDataType(stage, {QNIDataType::UINT8, QNIDataType::UINT16});
    params.updateColorSpace(stage, {QNIColorSpace::GRAYSCALE, QNIColorSpace::RGB}, true);
    params.updateAlphaBand(stage, true);
}

QNIImageWriter* PNGOutputParams::createImageWriter(QNIImageStage& stage, const QNIScene& scene,
                                                   QNIOStreamInf* stream) const {
    checkSides(scene, "PNG", "PNG", PNGImageWriter::kMaxSide);
    return buildWriter<PNGImageWriter>(*this, stage, [&](PNGImageWriter& w, QNIImageStage* s) {
        check(w.initialize(s), "could not create a PNG writer");
        // Two colours, the smallest size the key accepts, make a two-colour palette too.
        if (m_paletteSize >= 2)
            check(w.setPaletteSize(static_cast<uint32_t>(m_paletteSize)),
                  "could not set the pallet size");
        // The no-data colour stays transparent, as TIFF and QG4 keep it as no-data.
        if (s->getNoDataPixel() != nullptr && !s->getPixelProps().hasAlphaBand())
            check(w.setWriteTransparencyColor(true), "could not set the transparent colour");
        check(w.setOutputStream(stream), "could not setup the PNG writer");
    });
}

void TIFFOutputParams::init(PrintDensity* density, bool bigTIFF, TIFFCompressionType compression,
                            int32_t quality) {
    // m_classic keeps its value here; the bigtiff key in the other init is what sets it together
    // with m_bigTIFF.
    OutputParams::init(density);
    m_bigTIFF = bigTIFF;
    m_compression = compression;
    m_quality = quality;
}

void TIFFOutputParams::init(const ParameterBag& bag) {
    readPrintDensity(bag);
    // The key has three outcomes. True forces BigTIFF, false forbids it, and an absent key changes
    // neither flag. With both flags false, createImageWriter allows BigTIFF without forcing it.
    if (!bag.getValue("bigtiff").is_null()) {
        m_bigTIFF = bag.getRequiredValue<bool>("bigtiff");
        m_classic = !m_bigTIFF;
    }
    if (!bag.getValue("tiffcompression").is_null())
        m_compression = bag.getRequiredValue<TIFFCompressionType>("tiffcompression");
    m_quality = intInRange(bag, "quality", m_quality, 1, 100);
}

void TIFFOutputParams::updatePipelineParams(const QNIImageStage& stage,
                                            PipelineParams& params) const {
    // RAW and LZW put no limit on the samples here, so only JPEG compression narrows the type. A
    // type the request names outright is refused if it is not 8-bit instead of being changed
    // behind its back; an unnamed one is adjusted to UINT8.
    if (m_compression != JPEG) return;
    const QNIDataType asked = params.getDataType();
    if (asked != QNIDataType::NONE && asked != QNIDataType::UINT8)
        throw QN_ERROR(QN_STS_BAD_PARAMETER)(
            "datatype must be U8 or same with tiffcompression jpeg, which holds 8-bit samples "
            "only (%s)",
            nameOf(asked).c_str());
    params.updateDataType(stage, {QNIDataType::UINT8});
}

QNIImageWriter* TIFFOutputParams::createImageWriter(QNIImageStage& stage, const QNIScene& scene,
                                                    QNIOStreamInf* stream) const {
    const uint32_t columns = scene.getNumCols(), rows = scene.getNumRows();
    const uint32_t bytes = stage.getPixelProps().getNumBytes();
    // Filled by openMode and not used further; the call is made for its status alone. Only the
    // status for a file too large is acted on here. The test runs only when BigTIFF has been
    // forbidden, since classic TIFF addresses its data with 32-bit offsets.
    std::string mode;
    if (m_classic && TIFFImageWriter::openMode(columns, rows, bytes, false, false, QNIEndian::HOST,
                                               mode) == QN_STS_WRITER_TIFF_TOO_LARGE)
        throw QN_ERROR(static_cast<int32_t>(QN_STS_WRITER_TIFF_TOO_LARGE))(
            "could not create a TIFF writer: the scene is %u x %u pixels of %u bytes, more than "
            "classic TIFF's 4 GiB holds (bigtiff false; leave it out or give true for BigTIFF)",
            columns, rows, bytes);
    // Each strip is a JPEG image as wide as the scene.
    if (m_compression == JPEG)
        checkSides(scene, "TIFF", "tiffcompression jpeg", JpegImageWriter::kMaxSide, true,
                   "ask for a smaller scene, or tiffcompression lzw or raw");
    return buildWriter<GeoTIFFImageWriter>(
        *this, stage, [&](GeoTIFFImageWriter& w, QNIImageStage* s) {
            check(w.initialize(s), "could not create a TIFF writer");
            check(w.setOutputStream(stream), "could not setup the TIFF writer");
            w.setCompression(m_compression);
            w.setJpegQuality(m_quality);
            // Allowing and forcing are separate switches: bigtiff true gives allowed and forced,
            // and false gives neither.
            w.setAllowWritingBigTIFF(!m_classic);
            w.setForceWritingBigTIFF(m_bigTIFF);
        });
}

void OmbrixOutputParams::init(PrintDensity* density, const std::string& compression,
                              int64_t fileSize) {
    OutputParams::init(density);
    // An empty compression means default. The two words are stored in lower case because
    // getTargetSize compares them exactly, so "LOSSLESS" must become "lossless" to be recognised
    // there. A ratio is kept as text and read again when the size is needed.
    std::string mode = compression.empty() ? "default" : compression;
    if (!strcasecmp(mode.c_str(), "lossless") || !strcasecmp(mode.c_str(), "default"))
        for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (std::isnan(ratioOf(mode)) && !(mode == "filesize" && fileSize > 0))
        refuseCompression(mode);
    // A file size wins over any compression, but the compression has already been checked: "0.5"
    // is refused even when a size of 100000 comes with it. Without a size, m_fileSize is set to -1
    // so that none from an earlier call remains.
    if (fileSize > 0) {
        m_compression = "filesize";
        m_fileSize = fileSize;
    } else {
        m_fileSize = -1;
        m_compression = mode;
    }
}

void OmbrixOutputParams::init(const ParameterBag& bag) {
    readPrintDensity(bag);
    // Starts from the values held, so absent keys change nothing. An object already at "filesize"
    // with 5000 bytes passes both on again, which is why the other init accepts that word when a
    // positive size accompanies it.
    std::string compression = m_compression;
    int64_t fileSize = m_fileSize;
    if (!bag.getValue("cr").is_null()) compression = bag.getRequiredValue<std::string>("cr");
    const json& size = bag.getValue("filesize");
    if (!size.is_null()) {
        fileSize = ParameterBag::convertWholeNumber<long long>(
            "filesize", size, "a whole number of bytes, 1 or more");
        if (fileSize <= 0)
            throw QN_ERROR(QN_STS_BAD_PARAMETER)("filesize must be greater than zero (%s)",
                                                 jsonText(size).c_str());
    }
    init(ownDensity(), compression, fileSize);
}

void OmbrixOutputParams::setEncodingApplication(const char* name, const char* version,
                                                const char* comment) {
    // Only the pointers are stored, so the strings must live as long as writers may still be
    // created.
    applicationName = name;
    applicationVersion = version;
    applicationComment = comment;
}

// QG4 holds 8- and 16-bit integers; floats only quantised, which the worker does not do, and
// 32-bit integers not at all. Either is refused before anything is decoded.
void OmbrixOutputParams::updatePipelineParams(const QNIImageStage& stage,
                                              PipelineParams& params) const {
    // The type judged is the one the output will have, so a float source passes when the request
    // converts it to U16.
    const QNIDataType type = params.getOutputDataType(stage);
    const char* const advice = "give \"datatype\": \"U16\", or U8, S8 or S16";
    // Tested before the byte count, since a 32-bit float would fail that as well and get the
    // message meant for integers.
    if (QNIUtils::isFloatingPoint(type))
        throw QN_ERROR(static_cast<int32_t>(QN_STS_OMBRIX_WRITER_FP_QUANTIZATION_MISSING))(
            "could not create a Ombrix writer: %s samples go to QG4 only quantised, for which the "
            "worker has no setting (%s)",
            nameOf(type).c_str(), advice);
    if (QNIUtils::getNumBytes(type) > 2)
        throw QN_ERROR(static_cast<int32_t>(QN_STS_OMBRIX_WRITER_UNSUPPORTED_DATATYPE))(
            "could not create a Ombrix writer: QG4 holds no %s samples (%s)", nameOf(type).c_str(),
            advice);
    // An alpha band is requested for QG4 whatever the source has; this sets the parameter outright
    // instead of adapting it to the stage.
    params.setAlphaBand(PipelineParams::ALPHA_ADD);
}

// Gives the wanted file size in bytes, with 0 standing for lossless. The default is a twentieth of
// the nominal size for RGB and CMYK and a tenth for other spaces: 30,000,000 bytes of RGB give
// 1,500,000, and 10,000,000 bytes of gray give 1,000,000. A ratio of "15" turns 30,000,000 into
// 2,000,000, with any fraction cut off.
uint64_t OmbrixOutputParams::getTargetSize(const QNIImageStage& stage) const {
    const uint64_t nominal = stage.getNominalImageSizeWithoutAlpha();
    if (m_compression == "lossless") return 0;
    if (m_compression == "filesize") return static_cast<uint64_t>(m_fileSize);
    if (m_compression == "default") {
        const QNIColorSpace space = QNIUtils::getColorSpaceWithoutAlpha(stage.getColorSpace());
        return space == QNIColorSpace::RGB || space == QNIColorSpace::CMYK ? nominal / 20
                                                                           : nominal / 10;
    }
    const double ratio = ratioOf(m_compression);
    // Converting NaN to an integer has no defined result, so a text that is no valid ratio is
    // refused before the division.
    if (std::isnan(ratio)) refuseCompression(m_compression);
    return static_cast<uint64_t>(double(nominal) / ratio);
}

QNIImageWriter* OmbrixOutputParams::createImageWriter(QNIImageStage& stage, const QNIScene& scene,
                                                      QNIOStreamInf* stream) const {
    // The wavelet needs room for one level: 5 pixels on the smaller side.
    const auto columns = static_cast<unsigned>(scene.getNumCols());
    const auto rows = static_cast<unsigned>(scene.getNumRows());
    if (QG4WriterParams::getMaxZoomLevels(columns, rows) == 0)
        throw QN_ERROR(static_cast<int32_t>(QN_STS_OMBRIX_WRITER_INVALID_NUM_LEVELS))(
            "invalid number of levels parameter: the image is %u x %u pixels; QG4 holds images "
            "of 5 pixels or more a side",
            columns, rows);
    return buildWriter<QG4ImageWriter>(*this, stage, [&](QG4ImageWriter& w, QNIImageStage* s) {
        check(w.initialize(s, scene, nullptr), "could not create a Ombrix writer");
        check(w.setEncodingApplication(applicationName, applicationVersion, applicationComment),
              "could not setup encoding application");
        // The samples' extent goes into the statistics only: recorded as the dynamic range, it
        // would be stretched onto the type's range on decode, so a lossless file would not give
        // back its samples. The file keeps the source's own range.
        if (s->isNaturalDynamicRange() && s->getDataType() != QNIDataType::UINT8)
            check(w.params()->setGenerateStats(true), "could not setup statistics generation");
        // The target is worked out from the stage the writer was given, after any metadata filter
        // was added, and lossless arrives here as 0.
        check(w.params()->setTargetFilesize(static_cast<int64_t>(getTargetSize(*s)), true),
              "could not set compression ratio");
        check(w.setOutputStream(stream), "could not set output stream");
    });
}

}  // namespace Quenlo

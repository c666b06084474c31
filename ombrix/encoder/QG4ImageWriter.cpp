/*
 * Writes one scene of an image stage as a QG4 file. The initialisers put an add-alpha filter
 * before a source without alpha, size the parameters and check that the pixel type can be coded. A
 * write then chains optional zoom, crop and statistics stages, edits a metadata database and
 * configures an encoder tool, which pulls the pixels through that chain. Metadata goes to the tool
 * as adders, and their sizes are summed beforehand so that a target size covers the whole file.
 * The statistics stage links the two halves: it gathers figures while pixels pass, and the main
 * metadata adder reads them when its packet is written.
 */
#include "QG4ImageWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "EncodePipe.h"
#include "QG3EncoderTool.h"
#include "QG3ImageInfo.h"
#include "QG3MetadataDesc.h"
#include "QG4WriterStatus.h"
#include "QNIAddAlphaFilter.h"
#include "QNIEmbeddedImage.h"
#include "QNIMaskSource.h"
#include "QNIMetadataAdder.h"
#include "QNIMetadataBlobAdder.h"
#include "QNIMetadataDatabase.h"
#include "QNIMetadataEditor.h"
#include "QNIMultiResFilter.h"
#include "QNIONullStream.h"
#include "QNIOStreamUtils.h"
#include "QNIStatisticsFilter.h"

namespace Quenlo {

namespace {

// These bits are or-ed onto the stage's own modification bits in modificationFlags; each is a
// separate bit, so they combine freely.
constexpr unsigned kFlagCompressed = 2;
constexpr unsigned kFlagCompressedPerBand = 0x8000;
constexpr unsigned kFlagQuantized = 0x10000;

// Joins a and b with one space, or copies a alone when b is null. Returns null when memory runs
// out; otherwise the caller owns the array and must free it with delete[]. With "ab" and "1.0", la
// is 2 and lb is 4 (space included), so 7 bytes are allocated and the terminator lands at index 6.
char* copyText(const char* a, const char* b = nullptr) {
    const size_t la = std::strlen(a);
    const size_t lb = b != nullptr ? std::strlen(b) + 1 : 0;
    char* text = new (std::nothrow) char[la + lb + 1];
    if (text == nullptr) return nullptr;
    std::memcpy(text, a, la);
    if (b != nullptr) {
        text[la] = ' ';
        std::memcpy(text + la + 1, b, lb - 1);
    }
    text[la + lb] = '\0';
    return text;
}

// Makes `filter` the current stage once its set-up succeeded; the caller's reference from
// create() goes either way.
template <class F>
QNStatus adopt(RC<QNIImageStage>& current, F* filter, QNStatus status) {
    // The assignment must come before the release, because it takes the reference that keeps the
    // filter alive. On failure `current` stays as it was and the release drops the filter.
    if (status == QN_STS_SUCCESS) current = filter;
    filter->release();
    return status;
}

// The pixels a reader sees for quantised float bands: minimum, maximum, and the no-data value
// as the code the encoder gives it.
void quantizedPixels(const QG4WriterParams& params, QNIPixel& min, QNIPixel& max,
                     QNIPixel& noData) {
    // Reads one record per band of the pixels passed in, so the parameters must hold quantisation
    // for that many bands. Both callers check for null before they get here.
    const QG4WriterParams::QuantizationParams* q = params.getQuantization();
    for (uint16_t b = 0; b < min.getNumBands(); ++b) {
        min.getSample(b).setValueFromDouble(q[b].minimum);
        max.getSample(b).setValueFromDouble(q[b].maximum);
        const float code = q[b].minimum - 42.0f * q[b].step;
        noData.getSample(b).setValueFromDouble(code);
    }
}

}  // namespace

QG4ImageWriter::QG4ImageWriter()
    : QNIGeoFileImageWriter(true), m_maxWorkerThreads(QG3EncoderTool::getDefaultNumThreads()) {}

QG4ImageWriter::~QG4ImageWriter() = default;

// Covers the whole source at magnification 1. The null check can't be left to the other overload,
// since the width and height are read first.
QNStatus QG4ImageWriter::initialize(QNIImageStage* source, const QuantizationParams* quantization) {
    if (source == nullptr) return QN_STS_NULL_POINTER;
    return initialize(source, QNIScene(0, 0, source->getWidth(), source->getHeight(), 1.0),
                      quantization);
}

QNStatus QG4ImageWriter::initialize(QNIImageStage* source, const QNIScene& scene,
                                    const QuantizationParams* quantization) {
    if (source == nullptr) return QN_STS_NULL_POINTER;
    // Holds the source until an add-alpha filter replaces it as the stage to bind. From then on
    // everything below works with the filter's pixel layout, which has one band more.
    RC<QNIImageStage> stage(source);
    std::unique_ptr<QuantizationParams[]> records;
    const QuantizationParams* used = quantization;
    if (!source->getPixelProps().hasAlphaBand()) {
        QNIAddAlphaFilter* alpha = QNIAddAlphaFilter::create();
        if (alpha == nullptr) return QN_STS_OUT_OF_MEMORY;
        QNStatus sts = alpha->initialize(source);
        // A no-data pixel wins over a background pixel as the origin of transparency. With
        // neither, the filter keeps the mode it has after its own initialisation.
        if (sts == QN_STS_SUCCESS && source->getNoDataPixel() != nullptr)
            sts = alpha->setMode(QNIAddAlphaFilter::NO_DATA);
        else if (sts == QN_STS_SUCCESS && source->getBackgroundPixel() != nullptr)
            sts = alpha->setMode(QNIAddAlphaFilter::BACKGROUND);
        if (sts = adopt(stage, alpha, sts); sts != QN_STS_SUCCESS) return sts;
        if (quantization != nullptr) {
            // Counted on the bare source, because the caller's array has no record for the added
            // band. For an RGB source three records are copied and index 3 becomes the alpha
            // record with the range 0 to 1.
            const uint16_t bands = source->getPixelProps().getNumBands();
            records.reset(new (std::nothrow) QuantizationParams[bands + 1]);
            if (!records) return QN_STS_OUT_OF_MEMORY;
            std::copy(quantization, quantization + bands, records.get());
            records[bands].minimum = 0.0f;
            records[bands].maximum = 1.0f;
            used = records.get();
        }
    }
    // The parameters are sized from the stage that will be encoded, not from the caller's source,
    // so band count and quantisation records agree. Each step runs only if the one before
    // succeeded, and checkImpedance comes after init because it examines the bound stage.
    QNStatus sts = m_params.init(stage->getPixelProps(), scene, used);
    if (sts == QN_STS_SUCCESS) sts = init(stage.get());
    if (sts == QN_STS_SUCCESS) sts = setStripHeight(4);
    if (sts == QN_STS_SUCCESS) sts = checkImpedance();
    return sts;
}

// Judges the bound stage, which may be the add-alpha filter. The data type is tested before the
// colour space, so a source that fails both reports the data type. Alpha is ignored in the colour
// space test.
QNStatus QG4ImageWriter::checkImpedance() const {
    const QNIImageStage* source = getSourceImageStage();
    if (source == nullptr) return QN_STS_NULL_POINTER;
    const QNIPixel& pixel = source->getPixelProps();
    switch (pixel.getDataType()) {
        case QNIDataType::UINT8:
        case QNIDataType::SINT8:
        case QNIDataType::UINT16:
        case QNIDataType::SINT16:
        case QNIDataType::FLOAT32:
            break;
        default:
            return QN_STS_OMBRIX_WRITER_UNSUPPORTED_DATATYPE;
    }
    switch (pixel.getColorSpaceWithoutAlpha()) {
        case QNIColorSpace::GRAYSCALE:
        case QNIColorSpace::RGB:
        case QNIColorSpace::CMYK:
        case QNIColorSpace::MULTISPECTRAL:
            return QN_STS_SUCCESS;
        default:
            return QN_STS_OMBRIX_WRITER_UNSUPPORTED_COLORSPACE;
    }
}

// Both texts are copied before either member changes, so a failed allocation leaves the earlier
// pair intact. A null comment is allowed and clears an earlier one. editMetadata refuses to go on
// without an application name, so this must be called before write.
QNStatus QG4ImageWriter::setEncodingApplication(const char* name, const char* version,
                                                const char* comment) {
    if (name == nullptr || version == nullptr) return QN_STS_BAD_PARAMETER;
    std::unique_ptr<char[]> application(copyText(name, version));
    std::unique_ptr<char[]> copied(comment != nullptr ? copyText(comment) : nullptr);
    if (!application || (comment != nullptr && !copied)) return QN_STS_OUT_OF_MEMORY;
    m_application = std::move(application);
    m_comment = std::move(copied);
    return QN_STS_SUCCESS;
}

// A count below 1 selects the tool's default, the same value the constructor starts with.
void QG4ImageWriter::setMaxWorkerThreads(int n) {
    m_maxWorkerThreads = n < 1 ? QG3EncoderTool::getDefaultNumThreads() : n;
}

QNStatus QG4ImageWriter::setTempStream(QNIOStreamInf* stream) {
    // Only the pointer is kept and nothing here frees it, so the stream must stay valid through
    // each write that uses it. Null means that handOver sets no temporary stream.
    m_tempStream = stream;
    return QN_STS_SUCCESS;
}

QNStatus QG4ImageWriter::writeStrip(QNISceneBuffer&, const QNIScene&) {
    return QN_STS_OMBRIX_WRITER_NOT_STRIPWISE;
}

QNStatus QG4ImageWriter::getParameter_StripHeight(unsigned& h) const {
    h = getStripHeight();
    return QN_STS_SUCCESS;
}

QNStatus QG4ImageWriter::getParameterDefault_StripHeight(unsigned& h) {
    // Must stay equal to the height that initialize sets and getDefaultStripHeight reports.
    h = 4;
    return QN_STS_SUCCESS;
}

uint64_t QG4ImageWriter::calculateMemoryUsage(unsigned blockSize, unsigned stripHeight,
                                              unsigned columns, unsigned bands) {
    // With a block size of 64 and a strip of 32 rows this is 32 + 4 * (32 + 256) + 32 = 1216
    // bytes. Once the strip is taller than a block, only the first term keeps growing with it.
    const uint32_t perColumn =
        stripHeight + 4 * (std::min(stripHeight, blockSize) + 4 * blockSize) + 32;
    // Widening the first factor makes the whole product 64-bit; wide images with many bands would
    // otherwise overflow.
    return uint64_t(bands) * columns * perColumn;
}

// Uses the rows the encode reads at a time rather than the bare strip height. Without a bound
// source the result is 0. encode calls this without the scene share to get its default budget for
// kept planes.
uint64_t QG4ImageWriter::calculateMemoryUsage(const QNIScene& scene,
                                              bool leaveOutSceneShare) const {
    const QNIImageStage* source = getSourceImageStage();
    if (source == nullptr) return 0;
    const QNIPixel& pixel = source->getPixelProps();
    uint64_t bytes =
        calculateMemoryUsage(m_params.getBlockSize(), EncodePipe::readRows(getStripHeight()),
                             scene.getNumCols(), pixel.getNumBands());
    if (!leaveOutSceneShare)
        bytes += uint64_t(scene.getNumCols()) * scene.getNumRows() * pixel.getNumBytes() / 400;
    // The share is multiplied out before the division, so small scenes aren't rounded away early:
    // 400 x 100 pixels of 4 bytes add 160000 / 400 = 400 bytes.
    return bytes;
}

// Makes the bound stage itself report the range of the quantised values. Without quantisation or
// without a source it does nothing and succeeds. The no-data pixel is replaced only where the
// stage already has one, so none is invented.
QNStatus QG4ImageWriter::updateInputPixelProps() {
    QNIImageStage* source = getSourceImageStage();
    if (m_params.getQuantization() == nullptr || source == nullptr) return QN_STS_SUCCESS;
    QNIPixel min(source->getMinDynamicRange()), max(source->getMaxDynamicRange());
    QNIPixel noData(source->getPixelProps());
    quantizedPixels(m_params, min, max, noData);
    QNStatus sts = source->overrideDynamicRange(min, max);
    if (sts == QN_STS_SUCCESS && source->getNoDataPixel() != nullptr)
        sts = source->overrideNoDataPixel(&noData);
    return sts;
}

QNStatus QG4ImageWriter::write(const QNIScene& scene) {
    if (getSourceImageStage() == nullptr) return QN_STS_NULL_POINTER;
    // A separate reference to the head of the chain: encode moves it along as it adds stages,
    // while the bound source stays the same for the next write.
    RC<QNIImageStage> current(getSourceImageStage());
    // Filters made here live on the current reference alone and go when it does.
    return encode(scene, current);
}

unsigned QG4ImageWriter::modificationFlags(QNIImageStage& current) const {
    // Asks the stage for its changes over its full area at magnification 1. Zoom and crop are
    // already part of `current` here, so the scene isn't applied a second time.
    unsigned flags =
        current.getModifications(QNIScene(0, 0, current.getWidth(), current.getHeight(), 1.0));
    if (m_params.getQuantization() != nullptr) flags |= kFlagQuantized;
    // A target for the whole file or for the region of interest settles the matter, so the
    // per-band bit isn't set in this case even if band groups exist.
    if (m_params.getTargetFilesize() > 0 || m_params.getROITargetFilesize() > 0) {
        flags |= kFlagCompressed;
        return flags;
    }
    const unsigned short groups = m_params.getNumBandGroups();
    if (m_params.getBandGroupSizes() == nullptr || groups == 0) return flags;
    const int64_t* sizes = m_params.getBandGroupSizes();
    // Groups that all have size 0 or less set no limit, so they don't mark the file as compressed.
    if (!std::any_of(sizes, sizes + groups, [](int64_t s) { return s > 0; })) return flags;
    flags |= kFlagCompressed;
    if (groups == 2) {
        const unsigned short* map = m_params.getBandGroupMap();
        const uint16_t bands = getSourceImageStage()->getPixelProps().getNumBands();
        unsigned inGroup[2] = {0, 0};
        for (uint16_t b = 0; b < bands; ++b)
            if (map[b] < 2) ++inGroup[map[b]];
        // With two groups the per-band bit depends on the group of the last band. For four bands,
        // the map {0,0,0,1} leaves that band alone in its group and sets nothing, while {0,1,1,1}
        // counts three bands there and sets the bit.
        if (bands > 0 && map[bands - 1] < 2 && inGroup[map[bands - 1]] > 1)
            flags |= kFlagCompressedPerBand;
    } else if (groups > 2) {
        flags |= kFlagCompressedPerBand;
    }
    return flags;
}

// Records the quantised range, the no-data code and one step per band. It has to run after
// setClassicalMetadata in editMetadata, so that these values are the ones that remain. It needs
// quantisation parameters, which the caller checks.
QNStatus QG4ImageWriter::writeQuantization(QNIImageStage& current, QNIMetadataDatabase& db) const {
    QNIPixel min(current.getMinDynamicRange()), max(current.getMaxDynamicRange());
    QNIPixel noData(current.getPixelProps());
    quantizedPixels(m_params, min, max, noData);
    QNIMetadataEditor editor(db);
    QNStatus sts = editor.setDynamicRange(min, max);
    if (sts == QN_STS_SUCCESS && current.getNoDataPixel() != nullptr)
        sts = editor.setNoDataPixel(noData);
    if (sts != QN_STS_SUCCESS) return sts;
    const uint16_t bands = current.getPixelProps().getNumBands();
    std::unique_ptr<float[]> steps(new (std::nothrow) float[bands]);
    if (!steps) return QN_STS_OUT_OF_MEMORY;
    for (uint16_t b = 0; b < bands; ++b) steps[b] = m_params.getQuantization()[b].step;
    return editor.setQuantizationScale(steps.get(), bands);
}

QNStatus QG4ImageWriter::editMetadata(const QNIScene& scene, QNIImageStage& current,
                                      QNIMetadataDatabase& db) const {
    QNIMetadataEditor editor(db);
    QNStatus sts = editor.setClassicalMetadata(current);
    if (sts != QN_STS_SUCCESS) return sts;
    // This stops the write while the output is still untouched, as encode calls writeBegin only
    // later.
    if (!m_application) return QN_STS_OMBRIX_WRITER_NO_APPLICATION;
    // A file without these records would pass for one written by no one: stop instead.
    sts = editor.set_encoding_application(m_application.get());
    if (sts == QN_STS_SUCCESS && m_comment) sts = editor.set_encoder_comment(m_comment.get());
    if (sts == QN_STS_SUCCESS) sts = editor.set_file_format("Ombrix/QG4");
    if (sts == QN_STS_SUCCESS) sts = editor.set_esdk_version();
    if (sts != QN_STS_SUCCESS) return sts;

    unsigned short index = 0;
    // A region given as a scene takes precedence over a mask. For a mask the recorded box is its
    // bounding box within the scene, along with the mask's name and layer.
    if (const QNIScene* roi = m_params.getROIScene()) {
        sts = editor.add_roi(index, *roi, QNIMetadataAcc::ROI_WEIGHT, m_params.getROIWeight(),
                             nullptr, 0, nullptr, nullptr, nullptr);
    } else if (QNIMaskSource* mask = m_params.getROIMask()) {
        QNIScene box;
        sts = mask->getBBoxScene(scene, box);
        if (sts == QN_STS_SUCCESS)
            sts = editor.add_roi(index, box, QNIMetadataAcc::ROI_WEIGHT, m_params.getROIWeight(),
                                 mask->getName(), mask->getLayer(), nullptr, nullptr, nullptr);
    }
    // Transparency travels in the alpha band; the no-data value stays recorded as well, so a
    // later writer of a format that holds one (a GeoTIFF's NoData tag) still has it.
    if (sts == QN_STS_SUCCESS && current.getNoDataPixel() == nullptr)
        sts = editor.removeNoDataPixel();
    if (sts == QN_STS_SUCCESS) sts = editor.removeBackgroundPixel();
    if (sts != QN_STS_SUCCESS) return sts;
    // Computed before encode adds the statistics stage, so the flags describe zoom, crop and the
    // stages below them.
    sts = editor.set_modifications(modificationFlags(current));
    if (sts == QN_STS_SUCCESS && m_params.getQuantization() != nullptr)
        sts = writeQuantization(current, db);
    if (sts == QN_STS_SUCCESS) db.sort();
    return sts;
}

// A null setting leaves the tool's defaults alone. True selects a YIQ coding space and false codes
// in the image's own space, without its alpha bits.
QNStatus QG4ImageWriter::setColorSettings(QG3EncoderTool& tool) const {
    const bool* yiq = m_params.getUseYIQ();
    if (yiq == nullptr) return QN_STS_SUCCESS;
    QG3ColorSpace image, coded;
    QG3ColorTransform transform;
    tool.getDefaultColorSettings(image, coded, transform);
    const unsigned alphaBits = QG3_COLORSPACE_ALPHA | QG3_COLORSPACE_PREMULTIPLIED_ALPHA;
    if (*yiq) {
        // Four-colour spaces need the YIQ variant that keeps a K component; the others go to plain
        // YIQ.
        if (coded == QG3_COLORSPACE_CMYK || coded == QG3_COLORSPACE_RGBK ||
            coded == QG3_COLORSPACE_YIQK)
            coded = QG3_COLORSPACE_YIQK;
        else
            coded = QG3_COLORSPACE_YIQ;
        // A multispectral image is declared as RGB when YIQ is asked for. The alpha bits are
        // masked out for the comparison and put back afterwards, so the image keeps its alpha
        // description.
        if ((image & ~alphaBits) == QG3_COLORSPACE_MULTISPECTRAL)
            image = QG3ColorSpace((image & alphaBits) | QG3_COLORSPACE_RGB);
    } else {
        coded = QG3ColorSpace(image & ~alphaBits);
    }
    if (!tool.setColorSettings(image, coded, QG3_COLORTRANSFORM_UNKNOWN))
        return QN_STS_OMBRIX_WRITER_COLOR_TRANSFORM_NOT_SET;
    return QN_STS_SUCCESS;
}

// Passes the settings to the tool and stops at the first one refused. The dynamic range and the
// region options are taken from the bound source, not from the zoomed or cropped stage.
QNStatus QG4ImageWriter::handOver(QG3EncoderTool& tool, uint8_t levelLimit) const {
    if (m_tempStream != nullptr && !tool.setTempStream(m_tempStream))
        return QN_STS_OMBRIX_WRITER_INVALID_TEMP_STREAM;
    if (!tool.setStripHeight(getStripHeight())) return QN_STS_OMBRIX_WRITER_INVALID_STRIP_HEIGHT;
    int min = 0, max = 0;
    QNStatus sts = m_params.getDynamicRange(*getSourceImageStage(), min, max);
    if (sts != QN_STS_SUCCESS) return sts;
    if (!tool.setDynamicRange(min, max)) return QN_STS_OMBRIX_WRITER_INVALID_DYNAMIC_RANGE;
    // The encoder refuses 0 levels; every image it can code has room for one.
    const uint8_t levels = std::max<uint8_t>(1, std::min(levelLimit, m_params.getZoomLevels()));
    if (!tool.setNLev(levels)) return QN_STS_OMBRIX_WRITER_INVALID_NUM_LEVELS;
    sts = m_params.setCompressionOptions(tool);
    if (sts == QN_STS_SUCCESS) sts = m_params.setROIOptions(tool, *getSourceImageStage());
    if (sts == QN_STS_SUCCESS) sts = setColorSettings(tool);
    return sts;
}

QNStatus QG4ImageWriter::encode(const QNIScene& scene, RC<QNIImageStage>& current) {
    QNStatus sts = QN_STS_SUCCESS;
    // Written as a negated equality so that a NaN magnification also goes to the filter instead of
    // passing for full size.
    if (!(scene.getMag() == 1.0)) {
        QNIMultiResFilter* multiRes = QNIMultiResFilter::create();
        if (multiRes == nullptr) return QN_STS_OUT_OF_MEMORY;
        sts =
            adopt(current, multiRes, multiRes->initialize(current.get(), scene.getMag(), 1.0, 1.0));
        if (sts != QN_STS_SUCCESS) return sts;
    }
    // Runs after the zoom, so the scene's columns and rows are compared with the size of the
    // zoomed image. A scene that covers it exactly needs no crop stage.
    if (scene.getUpperLeftCol() != 0 || scene.getUpperLeftRow() != 0 ||
        scene.getNumCols() != current->getWidth() || scene.getNumRows() != current->getHeight()) {
        QNIEmbeddedImage* crop = QNIEmbeddedImage::create();
        if (crop == nullptr) return QN_STS_OUT_OF_MEMORY;
        const QNIGeomRect<int, true> rect{scene.getUpperLeftCol(), scene.getUpperLeftRow(),
                                          scene.getLowerRightCol(), scene.getLowerRightRow()};
        sts = adopt(
            current, crop,
            crop->initialize(current.get(), rect, nullptr, nullptr, QNIEmbeddedImage::NoAlpha));
        if (sts != QN_STS_SUCCESS) return sts;
    }

    QNIMetadataDatabase db(current->getMetadata());
    sts = editMetadata(scene, *current, db);
    if (sts != QN_STS_SUCCESS) return sts;

    // A plain pointer is enough: `current` holds the filter from here to the end of the function.
    // As the last stage it sees the pixels that the tool pulls.
    QNIStatisticsFilter* statistics = nullptr;
    if (m_params.getGenerateStats() || m_params.getGenerateDynamicRange() != 0) {
        statistics = QNIStatisticsFilter::create();
        if (statistics == nullptr) return QN_STS_OUT_OF_MEMORY;
        sts = adopt(current, statistics, statistics->initialize(current.get()));
        if (sts != QN_STS_SUCCESS) return sts;
    }

    QG3EncoderTool tool;
    sts = tool.initialize(current.get(), m_params.getQuantizationInfo(), getProgressDelegate(),
                          getInterruptDelegate(), m_maxWorkerThreads);
    if (sts == QN_STS_SUCCESS) sts = tool.setWriteQG4(true);
    if (sts != QN_STS_SUCCESS) return sts;
    tool.enableGeoSupport();
    // By default as much as the working set of the width: a share of the scene would make the
    // peak grow with the height.
    tool.setKeptPlaneBudget(m_keptPlaneBudget >= 0 ? uint64_t(m_keptPlaneBudget)
                                                   : calculateMemoryUsage(scene, true));
    sts = handOver(tool, QG3ImageInfo::calcMaxNLev(scene.getNumCols(), scene.getNumRows()));
    if (sts != QN_STS_SUCCESS) return sts;

    // The tool gets adders by reference, so this object, the database and the blob adders must all
    // outlive execute. Heap allocation keeps each blob adder at its address while the vector
    // grows.
    MetadataAdder main(this, &db, statistics);
    sts = tool.addMetadata(QG3MetadataDesc(QG3MetadataDesc::CLASSICAL, 0, 0), main);
    if (sts != QN_STS_SUCCESS) return sts;
    struct Blob {
        const char* type;
        uint32_t subType;
    } const blobs[] = {{"xmp", QG3MetadataDesc::XMP},
                       {"exif", QG3MetadataDesc::EXIF},
                       {"iccprofile", QG3MetadataDesc::ICC_PROFILE},
                       {"photoshop", QG3MetadataDesc::PHOTOSHOP}};
    std::vector<std::unique_ptr<QNIMetadataBlobAdder>> adders;
    // Starts with the main packet and grows by one packet per blob found. The total has to be
    // known before execute, because the planes are coded to a size that leaves room for these
    // packets.
    int64_t bytesAfterPlanes = QG3EncoderTool::metadataPacketSize(
        QG3MetadataDesc(QG3MetadataDesc::CLASSICAL, 0, 0), mainMetadataBytes(db, statistics));
    for (const Blob& blob : blobs) {
        QNIOStreamPtr stream;
        // A blob the source lacks or cannot give is left out; the image is still written.
        if (getSourceImageStage()->getMetadataBlob(blob.type, stream) != QN_STS_SUCCESS ||
            stream == nullptr)
            continue;
        const QG3MetadataDesc desc(blob.subType, 0, 0);
        bytesAfterPlanes += QG3EncoderTool::metadataPacketSize(desc, streamLength(*stream));
        std::unique_ptr<QNIMetadataBlobAdder> adder(new (std::nothrow)
                                                        QNIMetadataBlobAdder(desc, stream.get()));
        if (!adder) return QN_STS_OUT_OF_MEMORY;
        stream.release();  // the adder's now
        sts = tool.addMetadata(desc, *adder);
        adders.push_back(std::move(adder));
        if (sts != QN_STS_SUCCESS) return sts;
    }

    // A target size is the size of the file the caller gets.
    tool.setFileTarget(bytesAfterPlanes);

    // The output is begun only once the setup has succeeded, so earlier failures return directly.
    // After this point a failed encode has to go through writeCleanup.
    sts = writeBegin(scene);
    if (sts != QN_STS_SUCCESS) return sts;
    sts = tool.execute(*getStream(), true);
    if (sts != QN_STS_SUCCESS) return writeCleanup(sts);
    // The end position is read before writeEnd finishes with the output stream.
    noteSize(QNIOStreamUtils::getEndPos(*getStream()), tool.getComponentBytes());
    return writeEnd();
}

// A target for the whole file takes precedence over group sizes. Otherwise only positive sizes
// count: {50000, 0} gives 50000. A region target isn't included.
int64_t QG4ImageWriter::fileTarget() const {
    if (m_params.getTargetFilesize() > 0) return m_params.getTargetFilesize();
    const int64_t* sizes = m_params.getBandGroupSizes();
    if (sizes == nullptr) return 0;
    int64_t sum = 0;
    for (unsigned short g = 0; g < m_params.getNumBandGroups(); ++g)
        sum += std::max<int64_t>(0, sizes[g]);
    return sum;
}

void QG4ImageWriter::noteSize(int64_t bytes, const std::vector<uint64_t>& componentBytes) {
    // Cleared first, so a notice from an earlier write can't outlast it. A file exactly at its
    // target gets no notice, nor does one without a target.
    m_notice.clear();
    const int64_t target = fileTarget();
    if (target <= 0 || bytes <= target) return;
    m_notice = "the file is " + std::to_string(bytes) + " bytes, more than its target of " +
               std::to_string(target) + " bytes: ";
    // An alpha band in a group of size 0 is coded lossless whatever the target; when that
    // alone takes the target and most of the file, the colour bands had nothing left.
    const unsigned short* map = m_params.getBandGroupMap();
    const int64_t* sizes = m_params.getBandGroupSizes();
    const size_t alpha = componentBytes.empty() ? 0 : componentBytes.size() - 1;
    // The last component is taken as alpha, and a single component never is. With a target of
    // 100000, a file of 200000 and 150000 alpha bytes, both size tests hold and alpha is named.
    // With 90000 alpha bytes the first size test fails and the general text follows.
    if (alpha > 0 && map && sizes && sizes[map[alpha]] == 0 &&
        componentBytes[alpha] >= uint64_t(target) && 2 * componentBytes[alpha] > uint64_t(bytes)) {
        m_notice += "the alpha band, coded lossless, takes " +
                    std::to_string(componentBytes[alpha]) +
                    " bytes alone; no smaller file holds it with the coarsest level of every "
                    "other band";
        return;
    }
    // The rate search keeps the first run of every band of the coarsest level whatever the
    // target; a smaller file would leave bands of the image empty.
    m_notice += "no smaller file holds the coarsest level of every band";
}

// A stream opened here is closed again, so its state is the same before and after. Failure to open
// and a negative end position both give 0.
int64_t QG4ImageWriter::streamLength(QNIOStreamInf& stream) {
    const bool wasOpen = stream.isOpen();
    if (!wasOpen && stream.open() != QN_STS_SUCCESS) return 0;
    // An open stream keeps its position: the blob is copied from there.
    const int64_t length = std::max<int64_t>(0, QNIOStreamUtils::getEndPos(stream));
    if (!wasOpen) stream.close();
    return length;
}

// Writes the body to a null stream and takes the position reached as its size. The work is done on
// a copy, so the placeholder figures don't reach the real database. The conditions must match
// those in addGathered, or the reserved size and the packet written later drift apart.
int64_t QG4ImageWriter::mainMetadataBytes(const QNIMetadataDatabase& db,
                                          QNIStatisticsFilter* statistics) const {
    QNIMetadataDatabase probe(db);
    if (statistics != nullptr) {
        // The records the gathered figures add, with stand-in values of the same size.
        const QNIPixel& pixel = statistics->getPixelProps();
        const std::vector<double> zeros(pixel.getNumBands(), 0.0);
        QNIMetadataEditor editor(probe);
        if (m_params.getGenerateStats())
            editor.setStatistics(pixel, zeros.data(), zeros.data(), zeros.data(), zeros.data());
        if (m_params.getGenerateDynamicRange() != 0 && m_params.getQuantization() == nullptr) {
            // Ranges that differ by band: the per-band form, the larger of the record's two.
            QNIPixel min(pixel), max(pixel);
            // Band 0 gets its full range and the other bands an empty one, for example 0 to 255
            // and 0 to 0 for UINT8. That makes the bands differ; equal ranges would allow the
            // shorter form and the estimate could come out too small.
            for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
                min.getSample(b).setValueToMin();
                if (b == 0) {
                    max.getSample(b).setValueToMax();
                } else {
                    max.getSample(b).setValueToMin();
                }
            }
            editor.setDynamicRange(min, max);
        }
    }
    QNIONullStream body;
    body.open();
    QNIMetadataAdder::writeBody(probe, body);
    return body.tell();
}

// Relies on the pixels having already passed through the statistics stage, so it belongs in the
// packet's invoke and not in editMetadata, which runs before any are read.
QNStatus QG4ImageWriter::MetadataAdder::addGathered() const {
    const QNIPixel& pixel = m_statistics->getPixelProps();
    const double *minimum, *maximum, *mean, *deviation;
    uint64_t count = 0;
    // The order here is minimum, maximum, mean, deviation, whereas setStatistics takes mean and
    // deviation first. All four are pointers to double, so the compiler won't notice a swap.
    m_statistics->getStats(minimum, maximum, mean, deviation, count);
    // No pixel counted: there is nothing to describe, and no range to take from it.
    if (count == 0) return QN_STS_SUCCESS;
    const QG4WriterParams& params = *m_writer->params();
    QNIMetadataEditor editor(*m_database);
    if (params.getGenerateStats()) {
        QNStatus sts = editor.setStatistics(pixel, mean, deviation, minimum, maximum);
        if (sts != QN_STS_SUCCESS) return sts;
    }
    const unsigned flags = params.getGenerateDynamicRange();
    if (flags == 0) return QN_STS_SUCCESS;
    QNIPixel min(pixel), max(pixel);
    // The number of bands that share one range, 0 for none. The RGB flag gives 3 when the image is
    // RGB or YIQ coding is on. If that doesn't apply, the shared-bands flag can still select all
    // bands, alpha included.
    uint16_t shared = 0;
    const bool* yiq = params.getUseYIQ();
    if ((flags & QG4WriterParams::DYNAMIC_RANGE_SHARED_RGB) &&
        (pixel.getColorSpaceWithoutAlpha() == QNIColorSpace::RGB || (yiq != nullptr && *yiq)))
        shared = 3;
    else if (flags & QG4WriterParams::DYNAMIC_RANGE_SHARED_BANDS)
        shared = pixel.getNumBands();
    m_statistics->updateDynamicRange(
        min, max, (flags & QG4WriterParams::DYNAMIC_RANGE_ROUND_TO_BITS) != 0, shared);
    // With quantisation the range was already recorded by writeQuantization from the parameters,
    // and the gathered one must not replace it.
    if (params.getQuantization() != nullptr) return QN_STS_SUCCESS;
    return editor.setDynamicRange(min, max);
}

// Completes the database and only then writes the body, so an error while adding figures leaves no
// partial body. Without a statistics stage the database goes out as editMetadata left it.
QNStatus QG4ImageWriter::MetadataAdder::invoke(const QG3MetadataDesc&, QNIOStreamInf& out) {
    if (m_statistics != nullptr) {
        QNStatus sts = addGathered();
        if (sts != QN_STS_SUCCESS) return sts;
    }
    return QNIMetadataAdder::writeBody(*m_database, out);
}

}  // namespace Quenlo

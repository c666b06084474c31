/*
 * Compresses 8-bit scenes strip by strip through libjpeg into the writer's output stream, and
 * sends 16-bit ones down the separate 12-bit path. initialize chooses the path, writeBegin opens
 * the output, collects the markers and starts the compressor, writeStrip feeds it scanlines in
 * order, and writeEnd finishes or discards the file. The compressor in m_compression is the state
 * these steps share: a library error frees it, and a null pointer tells the later calls that there
 * is nothing to feed or finish. Calls into libjpeg that can fail run inside underJumpBuffer.
 */
#include "JpegImageWriter.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <new>

#include "JpegLibraryErrors.h"
#include "QNIImageStage.h"
#include "QNIOStreamInf.h"
#include "QNIPipelineStatus.h"
#include "QNISceneBuffer.h"
#include "QNIUtils.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

// A compression object with the error record of its library calls.
struct JpegCompression {
    jpeg_compress_struct info{};
    // libjpeg reaches its error manager through the compression struct, so the two share one
    // allocation and one lifetime.
    JpegLibraryErrors errors;
};

// Defined here because the header only forward-declares JpegCompression, and deleting it needs the
// complete type.
void JpegCompressionDeleter::operator()(JpegCompression* compression) const {
    // Safe on an object never created or already destroyed by the error exit.
    jpeg_destroy_compress(&compression->info);
    delete compression;
}

namespace {

constexpr size_t kDestinationSize = 4096;

// The destination libjpeg writes through: a 4 KiB buffer emptied into the writer's stream.
struct JpegDestination {
    // Must stay the first member: the callbacks cast cinfo->dest, which points at it, back to the
    // whole JpegDestination.
    jpeg_destination_mgr manager;
    QNIOStreamInf* stream;
    JOCTET buffer[kDestinationSize];
};

void initDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = kDestinationSize;
}

// libjpeg calls this when the buffer is full and expects all of it to be written, whatever
// free_in_buffer says at that moment. Returning TRUE tells it that the buffer is empty again,
// hence the reset first.
boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    if (d->stream->write(d->buffer, kDestinationSize) != kDestinationSize)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    initDestination(cinfo);
    return TRUE;
}

// Writes what is left when compression finishes: with 1000 bytes still free, 3096 are pending.
// jpeg_finish_compress calls it, but destroying the compressor does not, so an abandoned write
// leaves these bytes out.
void termDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    const uint32_t pending = uint32_t(kDestinationSize - d->manager.free_in_buffer);
    if (pending > 0 && d->stream->write(d->buffer, pending) != pending)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Needs a created compressor, since the memory comes from its permanent pool.
// jpeg_destroy_compress releases that pool, so nothing else may free the destination.
void attachDestination(j_compress_ptr cinfo, QNIOStreamInf* stream) {
    auto* d = static_cast<JpegDestination*>(
        (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, sizeof(JpegDestination)));
    d->manager.init_destination = initDestination;
    d->manager.empty_output_buffer = emptyOutputBuffer;
    d->manager.term_destination = termDestination;
    d->stream = stream;
    cinfo->dest = &d->manager;
}

// JCS_UNKNOWN marks a space that cannot be written, and writeBegin turns it into an error.
J_COLOR_SPACE inputColorSpace(QNIColorSpace space, uint16_t bands) {
    switch (space) {
        case QNIColorSpace::RGB:
            return JCS_RGB;
        case QNIColorSpace::CMYK:
            return JCS_CMYK;
        case QNIColorSpace::GRAYSCALE:
            return JCS_GRAYSCALE;
        case QNIColorSpace::MULTISPECTRAL:
            return bands == 1 ? JCS_GRAYSCALE : bands == 3 ? JCS_RGB : JCS_CMYK;
        default:
            return JCS_UNKNOWN;
    }
}

// The band count must agree with the colour space, because it becomes the number of components
// that libjpeg reads per pixel.
bool acceptedLayout(QNIColorSpace space, uint16_t bands) {
    switch (space) {
        case QNIColorSpace::GRAYSCALE:
            return bands == 1;
        case QNIColorSpace::MULTISPECTRAL:
            return bands == 1 || bands == 3;
        case QNIColorSpace::RGB:
            return bands == 3;
        case QNIColorSpace::CMYK:
            return bands == 4;
        default:
            return false;
    }
}

}  // namespace

JpegImageWriter::JpegImageWriter() : QNIGeoFileImageWriter(true) {}

JpegImageWriter::~JpegImageWriter() = default;

QNStatus JpegImageWriter::initialize(QNIImageStage* stage, int quality, int smoothing) {
    m_quality = quality;
    m_smoothing = smoothing;
    QNStatus status = init(stage);
    if (status != QN_STS_SUCCESS) return status;
    const QNIDataType type = stage->getDataType();
    bool eightBit = type == QNIDataType::UINT8;
    if (!eightBit) {
        // Only UINT16 whose first sample's maximum is at most 4096 goes on to the 12-bit path. The
        // negated comparison also turns away a NaN.
        if (type != QNIDataType::UINT16 ||
            !(stage->getMaxDynamicRange().getSample(0).getValueAsDouble() <= 4096.0))
            return QN_STS_WRITER_UNSUPPORTED_DATATYPE;
    }
    if (!acceptedLayout(stage->getColorSpace(), stage->getNumBands()))
        return QN_STS_WRITER_UNSUPPORTED_COLORSPACE;
    m_eightBit = eightBit;
    // acceptedLayout has already refused multispectral stages with four bands, so this is true
    // only for real CMYK input.
    m_cmyk = inputColorSpace(stage->getColorSpace(), stage->getNumBands()) == JCS_CMYK;
    return QN_STS_SUCCESS;
}

QNStatus JpegImageWriter::write(const QNIScene& scene) {
    // The 12-bit path runs its own loop, under the same guard as the steps of the 8-bit one.
    if (!m_eightBit) return guardedStep([&] { return write12(scene); });
    return QNIImageWriter::write(scene);
}

template <typename Step>
QNStatus JpegImageWriter::underJumpBuffer(Step step) {
    // execute returns true when the step ran to its end. The steps keep only plain locals, so
    // leaving one through a jump skips no destructor.
    if (m_compression->errors.execute(step)) return QN_STS_SUCCESS;
    // The failed compressor goes however the report ends.
    const auto failed = std::move(m_compression);
    return failed->errors.report(QN_STS_WRITER_JPEG_ERROR);
}

// On the 12-bit path only the base class part runs here; write12 collects and writes the markers
// itself.
QNStatus JpegImageWriter::writeBegin(const QNIScene& scene) {
    QNStatus status = QNIGeoFileImageWriter::writeBegin(scene);
    if (status != QN_STS_SUCCESS || !m_eightBit) return status;
    // Past the opening of the output, a failure removes it again.
    const QNIImageStage* source = getSourceImageStage();
    if (source == nullptr) return writeCleanup(QN_STS_NULL_POINTER);
    if (inputColorSpace(source->getColorSpace(), source->getNumBands()) == JCS_UNKNOWN)
        return writeCleanup(QN_STS_WRITER_UNSUPPORTED_COLORSPACE);
    // The markers are gathered before the compressor exists, so an unreadable blob fails without
    // any library state to undo.
    const JpegMarkers::Density density = JpegMarkers::getDensity(*source);
    std::vector<JpegMarkers::Marker> markers;
    status = JpegMarkers::collect(*source, density, markers);
    if (status == QN_STS_SUCCESS) status = startCompressor(scene, markers, density);
    return status == QN_STS_SUCCESS ? status : writeCleanup(status);
}

QNStatus JpegImageWriter::startCompressor(const QNIScene& scene,
                                          const std::vector<JpegMarkers::Marker>& markers,
                                          const JpegMarkers::Density& density) {
    m_compression.reset(new (std::nothrow) JpegCompression());
    if (!m_compression) return QN_STS_OUT_OF_MEMORY;
    // Errors are attached before jpeg_create_compress, because that call can already fail and
    // needs somewhere to report.
    m_compression->errors.attach(*reinterpret_cast<jpeg_common_struct*>(&m_compression->info));

    const QNIImageStage* source = getSourceImageStage();
    const J_COLOR_SPACE space = inputColorSpace(source->getColorSpace(), source->getNumBands());
    const int components = source->getNumBands();
    const int quality = m_quality;
    const int smoothing = m_smoothing;
    jpeg_compress_struct* c = &m_compression->info;
    QNIOStreamInf* stream = getStream();
    return underJumpBuffer([&] {
        jpeg_create_compress(c);
        attachDestination(c, stream);
        c->image_width = JDIMENSION(scene.getNumCols());
        c->image_height = JDIMENSION(scene.getNumRows());
        c->input_components = components;
        c->in_color_space = space;
        // The defaults depend on in_color_space and overwrite quality, smoothing and density, so
        // the colour space is set before this call and the other settings after it.
        jpeg_set_defaults(c);
        // TRUE holds the quantisation values to the 8-bit range that baseline JPEG needs.
        if (quality >= 1 && quality <= 100) jpeg_set_quality(c, quality, TRUE);
        if (smoothing >= 1 && smoothing <= 100) c->smoothing_factor = smoothing;
        if (density.found) {
            c->density_unit = density.jfifUnit;
            c->X_density = density.x;
            c->Y_density = density.y;
        }
        // Starting writes the file header at once but holds back the frame and scan headers until
        // the first scanline. The markers must therefore be written between the two, which puts
        // them ahead of the image data.
        jpeg_start_compress(c, TRUE);
        for (const JpegMarkers::Marker& marker : markers)
            jpeg_write_marker(c, marker.code, marker.payload.data(),
                              unsigned(marker.payload.size()));
    });
}

QNStatus JpegImageWriter::writeStrip(QNISceneBuffer& buffer, const QNIScene& stripScene) {
    // The compressor is null when writeBegin has not run or an earlier strip failed in the
    // library.
    if (!m_compression) return QN_STS_BAD_CONTEXT;
    jpeg_compress_struct* c = &m_compression->info;
    const uint32_t cols = buffer.getNumCols();
    const uint16_t components = buffer.getNumBands();
    // libjpeg reads image_width times input_components bytes from the row, so a buffer of another
    // shape would not match the scanline prepared below.
    if (cols != c->image_width || components != uint16_t(c->input_components) ||
        buffer.getPixelProps().getDataType() != QNIDataType::UINT8)
        return QN_STS_BAD_PARAMETER;
    // The buffer may be taller than the strip: 256 buffer rows with a last strip of 40 write 40.
    const uint32_t rows = std::min<uint32_t>(buffer.getNumRows(), stripScene.getNumRows());
    const size_t rowBytes = size_t(cols) * components;
    m_row.resize(rowBytes);
    // Each row interleaved into one reused scanline (CMYK stored inverted) while the library
    // takes it, so the row stays in cache from the planes to the colour conversion.
    uint8_t* row = m_row.data();
    const bool cmyk = m_cmyk;
    // A failed export is no library error, so it is kept apart: it ends the loop, leaves the
    // compressor alive and is returned after the guarded step.
    QNStatus exported = QN_STS_SUCCESS;
    const QNStatus status = underJumpBuffer([&] {
        for (uint32_t r = 0; r < rows && exported == QN_STS_SUCCESS; ++r) {
            exported = buffer.exportRowBIP(r, row, components);
            if (cmyk) {
                // Inversion maps 0 to 255 and 255 to 0, in place, after the export has filled the
                // row.
                for (size_t k = 0; k < rowBytes; ++k) row[k] = uint8_t(255 - row[k]);
            }
            JSAMPROW line = row;
            if (exported == QN_STS_SUCCESS) jpeg_write_scanlines(c, &line, 1);
        }
    });
    return status != QN_STS_SUCCESS ? status : exported;
}

// Ends in one of three ways: an incomplete image is deleted and reported as a failure, a failed
// finish is deleted and reported with its own status, and otherwise the base class closes the
// output. Without a compressor, as on the 12-bit path, only the base class part runs.
QNStatus JpegImageWriter::writeEnd() {
    if (m_compression) {
        jpeg_compress_struct* c = &m_compression->info;
        // A write that stopped early (its cleanup) drops the compressor without finishing.
        if (c->next_scanline < c->image_height) {
            m_compression.reset();
            deleteOutput();
            return QN_STS_FAILURE;
        }
        // Finishing still writes the last buffered bytes, so a full disk can first show up here.
        const QNStatus status = underJumpBuffer([&] { jpeg_finish_compress(c); });
        if (status != QN_STS_SUCCESS) {
            deleteOutput();
            return status;
        }
        m_compression.reset();
    }
    return QNIGeoFileImageWriter::writeEnd();
}

}  // namespace Quenlo

/*
 * Develops one raw file with LibRaw into an image, a tag directory and an XMP copy. init runs
 * develop once under the mutex and keeps its status. While LibRaw parses the file it calls
 * loadExifMetadata, which sorts tags into the main directory or the EXIF sub-directory through
 * addEntry. develop then adds texts still absent, copies the XMP packet, sets the processing
 * options and imports the finished bitmap. LibRaw's errors leave through fail, which keeps their
 * text for later readers.
 */
#include "CameraRawState.h"

#include <libraw/libraw.h>

#include <cstring>
#include <memory>

#include "CameraRawDataStream.h"
#include "CameraRawStatus.h"
#include "QNStringUtils.h"
#include "QNUtilException.h"
#include "QNUtilGuard.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

constexpr int64_t kBufferLimit = 262144000;
constexpr uint16_t kOrientation = 274;

// These tags hold the offset of another directory, not data of their own.
bool isPointer(uint16_t tag) {
    return tag == QNIIFD::TAG_EXIF_IFD || tag == QNIIFD::TAG_GPS_IFD ||
           tag == QNIIFD::TAG_INTEROPERABILITY_IFD;
}

QNStatus addText(QNIIFD& ifd, uint16_t tag, const char* text) {
    // Text the callback already stored wins over LibRaw's parsed copy. The length counts the
    // closing zero, as TIFF text does: "ABC" takes 4 bytes.
    if (!text || !*text || ifd.findEntry(tag)) return QN_STS_SUCCESS;
    return ifd.addEntry(new QNIIFD::Entry(tag, QNIIFD::TYPE_ASCII, std::strlen(text) + 1, text));
}

}  // namespace

QNStatus CameraRawState::fail(QNStatus code, const char* text) {
    m_text = text ? text : "";
    return QNUtilStatusData::report(code, m_text.c_str());
}

QNStatus CameraRawState::init() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_done) {
        ++s_developments;
        m_status = qnUtilGuarded([&] { return develop(); }, QN_STS_FAILURE);
        m_done = true;
        // The first caller leaves here because fail has already reported the text on its thread.
        return m_status;
    }
    // A reader sharing a failed development fails the same way.
    if (m_status && !m_text.empty()) QNUtilStatusData::report(m_status, m_text.c_str());
    return m_status;
}

// Creates the sub-directory on first use, so a file without EXIF tags gets no empty one. The
// pointer entry may also exist without a directory, which is then added.
QNIIFD& CameraRawState::exifDirectory() {
    QNIIFD::Entry* pointer = m_ifd.findEntry(QNIIFD::TAG_EXIF_IFD);
    if (!pointer) {
        auto* entry = new QNIIFD::Entry(QNIIFD::TAG_EXIF_IFD, QNIIFD::TYPE_IFD, 1, nullptr);
        entry->setSubIFD(new QNIIFD());
        m_ifd.addEntry(entry);
        pointer = m_ifd.findEntry(QNIIFD::TAG_EXIF_IFD);
    }
    if (!pointer->getSubIFD()) pointer->setSubIFD(new QNIIFD());
    return *pointer->getSubIFD();
}

void CameraRawState::addEntry(QNIIFD& directory, uint16_t tag, int type, int count, unsigned order,
                              void* stream, int64_t base) {
    // Widened before multiplying, so a large count cannot wrap: 1000000000 values of 8 bytes give
    // 8000000000, which the limits below refuse.
    const uint64_t bytes = uint64_t(QNIIFD::typeBytes(unsigned(type))) * uint64_t(count);
    // Pointers lead into LibRaw's own walk of the sub-directories, which reports their tags.
    if (count <= 0 || bytes == 0 || isPointer(tag) || type == QNIIFD::TYPE_IFD) return;
    // Checked before any value is read, because the count comes from the file. An entry over a
    // limit is skipped, and smaller ones after it may still fit.
    if (bytes > kMaxEntryBytes || m_exifBytes + bytes > kMaxTotalBytes) return;
    CameraRawDataStream in(*static_cast<LibRaw_abstract_datastream*>(stream));
    std::unique_ptr<QNIIFD::Entry> entry(
        new QNIIFD::Entry(tag, uint16_t(type), uint64_t(count), nullptr));
    // 0x4D4D is "MM", TIFF's mark for big-endian values. A tag that cannot be read is dropped and
    // its report cleared, so it does not pass for a failure of the development.
    if (entry->readData(in, order == 0x4D4D, false, int32_t(base)) != QN_STS_SUCCESS) {
        QNUtilStatusData::clear();
        return;
    }
    m_exifBytes += bytes;
    directory.addEntry(entry.release());
}

void CameraRawState::loadExifMetadata(void* context, int tag, int type, int count, unsigned order,
                                      void* stream, long long base) {
    auto* self = static_cast<CameraRawState*>(context);
    // Runs inside LibRaw: nothing may unwind through it.
    try {
        // The upper bits tell the group and the lower 16 the tag: 0x10010F splits into group 0x10
        // and tag 271, the make, which goes to the main directory.
        const unsigned group = unsigned(tag) >> 16;
        const uint16_t low = uint16_t(tag & 0xFFFF);
        if (group == 0x10) {
            self->addEntry(self->m_ifd, low, type, count, order, stream, base);
        } else if (group == 0) {
            self->addEntry(self->exifDirectory(), low, type, count, order, stream, base);
        } else if (group == 3) {
            if (low == 271 || low == 272 || low == 274) {
                self->addEntry(self->m_ifd, low, type, count, order, stream, base);
            } else if (low == 23) {
                // Stored under 34855, the standard EXIF number for ISO sensitivity, instead of the
                // number it has in this group.
                self->addEntry(self->exifDirectory(), 34855, type, count, order, stream, base);
            }
        }
    } catch (...) {
        QNUtilStatusData::clear();
    }
}

QNStatus CameraRawState::develop() {
    std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(0));
    if (!raw) return QN_STS_OUT_OF_MEMORY;
    // Must come before open_file, during which LibRaw parses the tags and calls the handler.
    raw->set_exifparser_handler(loadExifMetadata, this);
    int code = raw->open_file(m_spec.utf8(), kBufferLimit);
    if (code != LIBRAW_SUCCESS) return fail(QN_STS_RAW_CANNOT_OPEN, libraw_strerror(code));
    if ((code = raw->unpack()) != LIBRAW_SUCCESS) {
        return fail(QN_STS_RAW_CANNOT_UNPACK, libraw_strerror(code));
    }
    const libraw_iparams_t& id = raw->imgdata.idata;
    QNStatus status = QN_STS_SUCCESS;
    if ((status = addText(m_ifd, 270, raw->imgdata.other.desc)) ||
        (status = addText(m_ifd, 271, id.make)) || (status = addText(m_ifd, 272, id.model))) {
        return status;
    }
    // The developed image is upright whatever the camera recorded.
    const uint16_t upright = 1;
    if ((status =
             m_ifd.addEntry(new QNIIFD::Entry(kOrientation, QNIIFD::TYPE_SHORT, 1, &upright))) ||
        (status = addText(m_ifd, 305, id.software)) ||
        (status = addText(m_ifd, 315, raw->imgdata.other.artist))) {
        return status;
    }
    // Copied because the packet belongs to raw, which is destroyed when develop returns.
    if (id.xmplen > 0 && id.xmpdata) m_xmp.assign(id.xmpdata, id.xmpdata + id.xmplen);

    // dcraw_process reads these options, so they are set before it. With automatic brightening
    // off, the fixed factor of 1.72 applies whatever the image's histogram; quality 0 selects
    // linear interpolation.
    libraw_output_params_t& params = raw->imgdata.params;
    params.bright = 1.72f;
    params.user_qual = 0;
    params.no_auto_bright = 1;
    params.use_camera_wb = 1;
    // camera_profile is a non-const char pointer, hence a writable array. The word tells LibRaw to
    // use the profile embedded in the file.
    static char embed[] = "embed";
    params.camera_profile = embed;
    const char* suffix = m_spec.getSuffix();
    if (QNStringUtils::compare_no_case(suffix, "mef") == 0 ||
        QNStringUtils::compare_no_case(suffix, "dng") == 0) {
        params.use_auto_wb = 1;
    }
    if ((code = raw->dcraw_process()) != LIBRAW_SUCCESS) {
        return fail(QN_STS_RAW_CANNOT_DECODE, libraw_strerror(code));
    }
    code = LIBRAW_SUCCESS;
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&code);
    if (!image || code != LIBRAW_SUCCESS) {
        if (image) LibRaw::dcraw_clear_mem(image);
        return fail(QN_STS_RAW_CANNOT_EXTRACT, libraw_strerror(code));
    }
    const uint16_t colours = image->colors;
    const QNIPixel pixel(colours > 2 ? QNIColorSpace::RGB : QNIColorSpace::GRAYSCALE, colours,
                         image->bits > 8 ? QNIDataType::UINT16 : QNIDataType::UINT8);
    // The size of tightly packed rows: 6000 by 4000 pixels of three 16-bit samples need 144000000
    // bytes. It is checked first because importDataBIP is given no length and would read past a
    // shorter buffer.
    const uint64_t expected = uint64_t(image->width) * image->height * pixel.getNumBytes();
    status = image->type == LIBRAW_IMAGE_BITMAP && colours > 0 && image->data_size >= expected
                 ? m_image.initialize(pixel, image->width, image->height)
                 : fail(QN_STS_RAW_CANNOT_EXTRACT, "unexpected image layout");
    if (status == QN_STS_SUCCESS) status = m_image.importDataBIP(image->data);
    // Reached after a refused layout too, so the bitmap LibRaw allocated is released on either
    // outcome.
    LibRaw::dcraw_clear_mem(image);
    return status;
}

}  // namespace Quenlo

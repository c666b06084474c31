/*
 * Decodes JPEG data with libjpeg from a stream that is opened for one block at a time and closed
 * again. The library calls back into static functions, which find their object through the owner
 * stored beside the library's own struct. Calls into the library are wrapped so that an error or
 * an interrupt ends the step and comes back as a plain result. The object is created first, then
 * the header is read, decompression started and rows fetched; stopping returns to the beginning of
 * the stream without building the object anew. While the header is read, the marker handlers note
 * where metadata lies in the stream and do not copy it.
 */
#include "JpegDecompressor.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "JpegMetadataState.h"
#include "QNIInterruptDelegate.h"
#include "QNIOStreamInf.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

namespace {

// The identifier of XMP packets in APP1 segments.
const char kXMPIdentifier[] = "http://ns.adobe.com/xap/1.0/";
// Includes the terminating zero; the XMP identifier takes 29 bytes with it.
constexpr int kIdentifierBytes = 64;

}  // namespace

JpegDecompressor::~JpegDecompressor() { destroy(); }

// The library calls this when it begins a header, also after an abort, so every pass starts at
// byte 0. It leaves the buffer alone, which is why stop() empties it.
void JpegDecompressor::initSource(j_decompress_ptr info) {
    JpegDecompressor* self = reinterpret_cast<Source*>(info->src)->owner;
    self->m_count = 0;
    self->m_startOfFile = true;
    self->m_endedEarly = false;
}

// Between fills m_count is the stream offset just past the buffered block, or the target of a
// skip. Since the stream is reopened each time, its own position means nothing and every fill has
// to seek.
boolean JpegDecompressor::fillInputBuffer(j_decompress_ptr info) {
    JpegDecompressor* self = reinterpret_cast<Source*>(info->src)->owner;
    QNIOStreamInf& stream = *self->m_stream;
    if (!stream.isOpen()) {
        const QNStatus opened = stream.open();
        if (opened != QN_STS_SUCCESS) self->failStream(info, opened, "cannot be opened again");
    }
    if (stream.seek(self->m_count, QN_IO_SEEK_DIR_BEG) != 0) {
        stream.close();
        self->failStream(info, QN_STS_SUCCESS, "cannot be positioned");
    }
    size_t got = stream.read(self->m_block, uint32_t(kBlockBytes));
    stream.close();
    self->m_count += int64_t(got);
    if (got == 0) {
        // Without a single byte there is no image to end early, so this is an error and not a
        // warning.
        if (self->m_startOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
        // The library goes on as if the image ended here; the reader fails the strip.
        if (!self->m_endedEarly) {
            // The flag keeps the message from being formatted again if the library asks for more
            // data after the end.
            self->m_endedEarly = true;
            info->err->msg_code = JWRN_JPEG_EOF;
            (*info->err->format_message)(reinterpret_cast<j_common_ptr>(info), self->m_message);
        }
        // A made-up end-of-image marker lets the library finish instead of asking for data
        // forever.
        self->m_block[0] = 0xFF;
        self->m_block[1] = JPEG_EOI;
        got = 2;
    }
    info->src->next_input_byte = self->m_block;
    info->src->bytes_in_buffer = got;
    self->m_startOfFile = false;
    return TRUE;
}

// Ends the current library step with a text for the failure. Callers pass QN_STS_SUCCESS when the
// stream gave no status of its own, which selects the general text. The callers have no handling
// for a return from here.
void JpegDecompressor::failStream(j_decompress_ptr info, QNStatus status, const char* what) {
    // A reopen that waited until the request was interrupted ends as any interrupt does: the
    // object stays for the next read to start again.
    if (m_interrupt != nullptr) {
        const QNStatus interrupted = m_interrupt->getInterruptStatus();
        if (interrupted != QN_STS_SUCCESS) {
            m_interruptStatus = interrupted;
            m_errors.leave();
        }
    }
    // The stream's own reason names its file (another file at the path, a missing one).
    QNStatus reported = QN_STS_SUCCESS;
    const char* reason = nullptr;
    // The stored reason is used only if it was reported with the same status; otherwise it may
    // belong to an earlier failure.
    if (status != QN_STS_SUCCESS && QNUtilStatusData::popBegin(reported) == QN_STS_SUCCESS &&
        reported == status) {
        QNUtilStatusData::popContext(reason);
    }
    char text[QNUtilLibraryErrors::kMaxText];
    if (reason != nullptr) {
        std::snprintf(text, sizeof text, "%s", reason);
    } else {
        const char* id = m_stream->getID();
        std::snprintf(text, sizeof text, "%s: %s at byte %lld", id != nullptr ? id : "the stream",
                      what, static_cast<long long>(m_count));
    }
    m_errors.fail(reinterpret_cast<j_common_ptr>(info), text);
}

// A skip that goes beyond the buffer reads nothing. With m_count at 1000 and 200 bytes unread, the
// next byte is at 800; skipping 500 sets m_count to 1000 + 500 - 200 = 1300.
void JpegDecompressor::skipInputData(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    JpegDecompressor* self = reinterpret_cast<Source*>(info->src)->owner;
    jpeg_source_mgr& src = *info->src;
    if (size_t(count) <= src.bytes_in_buffer) {
        src.next_input_byte += count;
        src.bytes_in_buffer -= size_t(count);
        return;
    }
    // The next fill seeks past the skipped bytes.
    self->m_count += int64_t(count) - int64_t(src.bytes_in_buffer);
    src.next_input_byte = self->m_block;
    src.bytes_in_buffer = 0;
}

// There is nothing to release, as each fill closes the stream itself.
void JpegDecompressor::termSource(j_decompress_ptr) {}

// Called by the library between rows of MCUs while it reads scans and between output rows.
void JpegDecompressor::monitorProgress(j_common_ptr info) {
    JpegDecompressor* self = reinterpret_cast<Progress*>(info->progress)->owner;
    const int scan = reinterpret_cast<j_decompress_ptr>(info)->input_scan_number;
    // Scan number kMaxScans is still accepted; the one after it fails. The limit bounds the work a
    // file with very many scans can ask for.
    if (scan > kMaxScans) {
        char text[JMSG_LENGTH_MAX];
        std::snprintf(text, sizeof text, "scan %d is past the limit of %d scans", scan, kMaxScans);
        self->m_errors.fail(info, text);
    }
    if (self->m_interrupt == nullptr) return;
    const QNStatus status = self->m_interrupt->getInterruptStatus();
    if (status == QN_STS_SUCCESS) return;
    // Stored before leaving, so that the caller can tell an interrupt from a decoding error.
    self->m_interruptStatus = status;
    self->m_errors.leave();
}

// Clearing the status first means that a status found after a false result came from this step.
template <typename Step>
bool JpegDecompressor::run(Step&& step) {
    m_interruptStatus = QN_STS_SUCCESS;
    return m_errors.execute(std::forward<Step>(step));
}

// Offset in the stream of the next unread byte: with m_count at 4096 and 4000 bytes still buffered
// it is 96.
int64_t JpegDecompressor::nextByteOffset() const {
    return m_count - int64_t(m_info.src->bytes_in_buffer);
}

// Moves the source's own pointers, so nextByteOffset() is right after every byte, also when a
// refill happens inside a segment.
bool JpegDecompressor::nextByte(j_decompress_ptr info, uint8_t& byte) {
    if (info->src->bytes_in_buffer == 0 && !(*info->src->fill_input_buffer)(info)) return false;
    byte = *info->src->next_input_byte++;
    --info->src->bytes_in_buffer;
    return true;
}

void JpegDecompressor::skipRemaining(j_decompress_ptr info, int64_t remaining) {
    if (remaining > 0) (*info->src->skip_input_data)(info, long(remaining));
}

// Reads the segment length and the zero-terminated identifier; on true, remaining counts the bytes
// after that zero. On false the identifier may lack its terminator and must not be compared.
bool JpegDecompressor::readIdentifier(j_decompress_ptr info, char* identifier, int64_t& remaining) {
    uint8_t high = 0, low = 0;
    remaining = 0;
    if (!nextByte(info, high) || !nextByte(info, low)) return false;
    // The length counts its own two bytes; a shorter one leaves nothing to read.
    remaining = int64_t((high << 8) | low) - 2;
    if (remaining < 0) {
        remaining = 0;
        return false;
    }
    int stored = 0;
    while (remaining > 0 && stored < kIdentifierBytes) {
        uint8_t byte = 0;
        if (!nextByte(info, byte)) return false;
        --remaining;
        identifier[stored++] = char(byte);
        if (byte == 0) return true;
    }
    // No zero came within the limit or the segment ran out, so the rest is passed over and the
    // library resumes at the next marker.
    skipRemaining(info, remaining);
    remaining = 0;
    return false;
}

// Returns TRUE for unknown or damaged segments too, because FALSE would tell the library to
// suspend and wait for data. For an Exif segment of length 100, 93 bytes remain after the
// identifier and its zero, so 92 are recorded, starting one byte further on.
boolean JpegDecompressor::handleApp1(j_decompress_ptr info) {
    JpegDecompressor* self = reinterpret_cast<Source*>(info->src)->owner;
    char identifier[kIdentifierBytes];
    int64_t remaining = 0;
    if (!readIdentifier(info, identifier, remaining)) return TRUE;
    if (std::strcmp(identifier, kXMPIdentifier) == 0) {
        self->m_metadata->add(JpegMetadataState::XMP, 0, self->nextByteOffset(),
                              uint32_t(remaining));
    } else if (std::strcmp(identifier, "Exif") == 0 && remaining >= 1) {
        // The identifier is followed by a second zero byte, then the TIFF header.
        self->m_metadata->add(JpegMetadataState::EXIF, 0, self->nextByteOffset() + 1,
                              uint32_t(remaining - 1));
    }
    skipRemaining(info, remaining);
    return TRUE;
}

// The two bytes after the identifier are the chunk's number and the number of chunks; only the
// first is handed on. A segment of length 65535 thus records 65535 - 2 - 12 - 2 = 65519 profile
// bytes.
boolean JpegDecompressor::handleApp2(j_decompress_ptr info) {
    JpegDecompressor* self = reinterpret_cast<Source*>(info->src)->owner;
    char identifier[kIdentifierBytes];
    int64_t remaining = 0;
    if (!readIdentifier(info, identifier, remaining)) return TRUE;
    if (std::strcmp(identifier, "ICC_PROFILE") == 0 && remaining >= 2) {
        uint8_t sequence = 0, chunks = 0;
        if (!nextByte(info, sequence) || !nextByte(info, chunks)) return TRUE;
        remaining -= 2;
        self->m_metadata->add(JpegMetadataState::ICC, sequence, self->nextByteOffset(),
                              uint32_t(remaining));
    }
    skipRemaining(info, remaining);
    return TRUE;
}

// Keeps pointers to the stream and the metadata, so both must outlive their use here. Any earlier
// object is destroyed first, which also frees the block.
bool JpegDecompressor::create(QNIOStreamInf& stream, JpegMetadataState& metadata) {
    destroy();
    m_stream = &stream;
    m_metadata = &metadata;
    if (!m_block) m_block = static_cast<uint8_t*>(std::malloc(kBlockBytes));
    if (!m_block) {
        std::snprintf(m_message, sizeof m_message, "out of memory");
        return false;
    }
    m_endedEarly = false;
    m_info = jpeg_decompress_struct{};
    // Errors must be attached before the library object is created, since creation itself can fail
    // and reports through them.
    m_errors.attach(*reinterpret_cast<jpeg_common_struct*>(&m_info));
    m_source.owner = this;
    m_source.pub.init_source = initSource;
    m_source.pub.fill_input_buffer = fillInputBuffer;
    m_source.pub.skip_input_data = skipInputData;
    m_source.pub.resync_to_restart = jpeg_resync_to_restart;
    m_source.pub.term_source = termSource;
    m_source.pub.next_input_byte = nullptr;
    m_source.pub.bytes_in_buffer = 0;
    m_progress.owner = this;
    m_progress.pub.progress_monitor = monitorProgress;
    m_interruptStatus = QN_STS_SUCCESS;
    jpeg_decompress_struct* info = &m_info;
    jpeg_source_mgr* source = &m_source.pub;
    jpeg_progress_mgr* progress = &m_progress.pub;
    bool& created = m_created;
    return run([info, source, progress, &created] {
        jpeg_create_decompress(info);
        // Set at once, so that a failure in the lines below still leaves an object that destroy()
        // releases.
        created = true;
        // Creation zeroes the struct apart from its error fields, so source and progress can only
        // be set afterwards.
        info->src = source;
        info->progress = progress;
        // A header may claim any size: the library's whole-image buffers (progressive files)
        // stop with an error beyond this instead of taking the machine's memory.
        info->mem->max_memory_to_use = kMaxMemory;
        jpeg_set_marker_processor(info, JPEG_APP0 + 1, handleApp1);
        jpeg_set_marker_processor(info, JPEG_APP0 + 2, handleApp2);
    });
}

bool JpegDecompressor::readHeader() {
    if (!isAlive()) return false;
    m_started = m_headerRead = false;
    jpeg_decompress_struct* info = &m_info;
    int header = 0;
    if (!run([info, &header] { header = jpeg_read_header(info, TRUE); })) return false;
    if (header != JPEG_HEADER_OK) {
        std::snprintf(m_message, sizeof m_message, "the stream could not be read");
        return false;
    }
    // Without a marker naming the colour space, the library takes unfamiliar component numbers
    // such as 0, 1, 2 for YCbCr. The override declares them RGB; the output is already set to RGB,
    // so the samples then pass unconverted. It has to happen before decompression starts.
    if (m_overrideYCC && m_info.num_components == 3 && m_info.jpeg_color_space == JCS_YCbCr &&
        m_info.comp_info[0].component_id == 0 && m_info.comp_info[1].component_id == 1 &&
        m_info.comp_info[2].component_id == 2) {
        m_info.jpeg_color_space = JCS_RGB;
    }
    // The library's own marker handling leaves the densities and the Adobe marker in the
    // object; the frame header follows them.
    bool multiScan = false;
    if (!run([info, &multiScan] {
            jpeg_calc_output_dimensions(info);
            multiScan = jpeg_has_multiple_scans(info);
        }))
        return false;
    // Known before start(), which is where the library allocates these arrays; a file with one
    // scan needs none.
    m_coefficientBytes = multiScan ? wholeImageBytes() : 0;
    m_headerRead = true;
    return true;
}

// Reads the header itself if that has not been done. The header serves one start only, so its flag
// is cleared at once.
bool JpegDecompressor::start() {
    if (!isAlive() || (!m_headerRead && !readHeader())) return false;
    m_headerRead = false;
    jpeg_decompress_struct* info = &m_info;
    bool started = false;
    // For a file of several scans the library reads all of them in this call, so it can take long;
    // the progress callback is what allows an interrupt.
    if (!run([info, &started] { started = jpeg_start_decompress(info); })) return false;
    if (!started) {
        std::snprintf(m_message, sizeof m_message, "the stream could not be read");
        return false;
    }
    m_started = true;
    return true;
}

// The coefficient arrays of a file of several scans: the library rounds each component's blocks
// up to whole MCUs.
uint64_t JpegDecompressor::wholeImageBytes() const {
    // For a 1000 x 1000 image with chroma halved both ways, luma has 125 x 125 blocks, rounded to
    // 126 x 126, and each chroma component 63 x 63. At 128 bytes a block that makes 23814 * 128 =
    // 3048192 bytes. The sums use 64 bits because the header may claim very large sizes.
    const auto roundUp = [](uint64_t n, uint64_t m) { return m ? (n + m - 1) / m * m : n; };
    uint64_t bytes = 0;
    for (int c = 0; c < m_info.num_components; ++c) {
        const jpeg_component_info& component = m_info.comp_info[c];
        bytes += roundUp(component.width_in_blocks, uint64_t(component.h_samp_factor)) *
                 roundUp(component.height_in_blocks, uint64_t(component.v_samp_factor)) *
                 sizeof(JBLOCK);
    }
    return bytes;
}

// The abort keeps the library object and its marker handlers for another pass.
bool JpegDecompressor::stop() {
    m_started = m_headerRead = false;
    if (!isAlive()) return false;
    jpeg_decompress_struct* info = &m_info;
    if (!run([info] { jpeg_abort_decompress(info); })) return false;
    // Bytes left from the old position would otherwise be taken for the start of the file.
    m_source.pub.next_input_byte = nullptr;
    m_source.pub.bytes_in_buffer = 0;
    return true;
}

// Reads the header again, so the marker handlers report the same metadata segments once more.
bool JpegDecompressor::restart() { return stop() && start(); }

// Returns -1 on an error or interrupt. The library may deliver fewer rows than asked for, so
// callers have to go by the result; calling before start() is a state error and also gives -1.
int JpegDecompressor::readScanlines(JSAMPARRAY rows, int count) {
    if (!isAlive()) return -1;
    jpeg_decompress_struct* info = &m_info;
    JDIMENSION got = 0;
    if (!run([&] { got = jpeg_read_scanlines(info, rows, JDIMENSION(count)); })) return -1;
    return int(got);
}

void JpegDecompressor::destroy() {
    if (isAlive()) {
        jpeg_decompress_struct* info = &m_info;
        // Bypasses run() so that the interrupt status of the last step survives. The block is
        // freed afterwards, as the library's source points into it.
        m_errors.execute([info] { jpeg_destroy_decompress(info); });
    }
    m_created = m_started = m_headerRead = false;
    std::free(m_block);
    m_block = nullptr;
}

}  // namespace Quenlo

#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
// clang-format off
// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "JpegLibraryErrors.h"

namespace Quenlo {

class JpegMetadataState;
class QNIInterruptDelegate;
class QNIOStreamInf;

// One libjpeg (8-bit) decompression over a library stream: the decompression object, its error
// record, and a source manager that reads the stream in 64 KiB blocks and opens it only while a
// block is filled. Every library call runs under the error record, so a library error returns
// false with the library's message. After an error the object is destroyed and every later call
// fails. The library's progress monitor refuses a file of more than kMaxScans scans (each scan
// of a progressive file passes over the whole image again) and polls the interrupt delegate, so
// a long decode ends soon after a cancel; an interrupted decode restarts at its next read.
class JpegDecompressor {
public:
    static constexpr size_t kBlockBytes = 65536;
    static constexpr long kMaxMemory = 1l << 30;
    static constexpr int kMaxScans = 500;

    JpegDecompressor() = default;
    ~JpegDecompressor();
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;

    // Creates the object; APP1 and APP2 blob locations go to `metadata` while headers are read.
    bool create(QNIOStreamInf& stream, JpegMetadataState& metadata);
    // The header, from the start of the stream, and the output's dimensions; nothing of the
    // image is allocated yet.
    bool readHeader();
    // Starts decompression, reading the header again unless readHeader() has just read it; a
    // file of several scans (progressive ones) then holds its whole-image coefficients
    // (coefficientBytes()) and has read all its scans.
    bool start();
    bool isStarted() const { return m_started; }
    // What start() allocates for the whole image: 0 for a file of one scan.
    uint64_t coefficientBytes() const { return m_coefficientBytes; }
    // Ends the decompression under way and gives back what start() allocated.
    bool stop();
    // A 3-component YCbCr image with component identifiers 0, 1, 2 is taken as RGB.
    void setNITFOverrideYCC(bool on) { m_overrideYCC = on; }
    // Back to the start of the stream for a new pass, started again.
    bool restart();
    // Rows into the arrays; -1 on a library error, 0 when none could be had.
    int readScanlines(JSAMPARRAY rows, int count);
    void destroy();

    // Polled while the library decodes; null: none.
    void setInterruptDelegate(QNIInterruptDelegate* delegate) { m_interrupt = delegate; }
    // The delegate's status that ended the last call, 0 when none did.
    QNStatus interruptStatus() const { return m_interruptStatus; }
    // An interrupted call left the decompression midway: the next read starts again.
    bool needsRestart() const { return m_interruptStatus != QN_STS_SUCCESS; }

    bool isAlive() const { return m_created && !m_errors.fired(); }
    jpeg_decompress_struct& info() { return m_info; }
    const jpeg_decompress_struct& info() const { return m_info; }
    // The library's message of the failure, or of the premature end of the data.
    const char* message() const { return m_errors.fired() ? m_errors.text() : m_message; }
    // The data ended before the image did (the library then sees an end marker).
    bool endedEarly() const { return m_endedEarly; }

private:
    struct Source {
        jpeg_source_mgr pub;
        JpegDecompressor* owner;
    };
    struct Progress {
        jpeg_progress_mgr pub;
        JpegDecompressor* owner;
    };

    static void monitorProgress(j_common_ptr info);
    // Runs a library step; false on an error or an interrupt.
    template <typename Step>
    bool run(Step&& step);

    static void initSource(j_decompress_ptr info);
    static boolean fillInputBuffer(j_decompress_ptr info);
    // Ends the library call under way with the stream's failure: the text of `status`'s report
    // when the stream left one, else the stream's name, `what` and the offset.
    [[noreturn]] void failStream(j_decompress_ptr info, QNStatus status, const char* what);
    static void skipInputData(j_decompress_ptr info, long count);
    static void termSource(j_decompress_ptr info);
    static boolean handleApp1(j_decompress_ptr info);
    static boolean handleApp2(j_decompress_ptr info);
    // Reads an APPn identifier (up to 64 bytes, terminated by a zero byte) within its segment;
    // false when there is none, the segment then skipped.
    static bool readIdentifier(j_decompress_ptr info, char* identifier, int64_t& remaining);
    static bool nextByte(j_decompress_ptr info, uint8_t& byte);
    static void skipRemaining(j_decompress_ptr info, int64_t remaining);
    int64_t nextByteOffset() const;
    uint64_t wholeImageBytes() const;

    jpeg_decompress_struct m_info{};
    JpegLibraryErrors m_errors;
    Source m_source{};
    Progress m_progress{};
    QNIInterruptDelegate* m_interrupt = nullptr;
    QNStatus m_interruptStatus = QN_STS_SUCCESS;
    QNIOStreamInf* m_stream = nullptr;
    JpegMetadataState* m_metadata = nullptr;
    uint8_t* m_block = nullptr;
    int64_t m_count = 0;  // stream bytes consumed into the block so far
    bool m_startOfFile = true;
    bool m_endedEarly = false;
    bool m_overrideYCC = false;
    bool m_created = false;
    bool m_started = false;
    bool m_headerRead = false;  // and not started since
    uint64_t m_coefficientBytes = 0;
    // What went wrong short of a library error: no memory, no header, or the data's early end.
    char m_message[JMSG_LENGTH_MAX] = {};
};

}  // namespace Quenlo

/*
 * Lets libtiff read, write, seek and close through a QNIOStreamInf, whose address travels as the
 * client handle. open() hands these callbacks to libtiff together with per-handle options for
 * errors and the allocation limit. Stream and error record are held by address, so both must
 * outlive the returned handle.
 */
#include "TIFFStreamClient.h"

#include <xtiffio.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "TIFFLibraryErrors.h"

namespace Quenlo {

namespace {

QNIOStreamInf& streamOf(thandle_t handle) { return *static_cast<QNIOStreamInf*>(handle); }

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size) {
    QNIOStreamInf& stream = streamOf(handle);
    tmsize_t done = 0;
    while (done < size) {
        // The stream counts in 32 bits, so large requests go in pieces: 2.5 GiB is read as 1, 1
        // and 0.5 GiB.
        const uint32_t want = uint32_t(std::min<tmsize_t>(size - done, 1 << 30));
        const uint32_t got = stream.read(static_cast<uint8_t*>(buffer) + done, want);
        done += got;
        // A short read ends the loop, and libtiff sees the smaller total.
        if (got < want) break;
    }
    return done;
}

tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t size) {
    QNIOStreamInf& stream = streamOf(handle);
    tmsize_t done = 0;
    while (done < size) {
        const uint32_t want = uint32_t(std::min<tmsize_t>(size - done, 1 << 30));
        const uint32_t put = stream.write(static_cast<const uint8_t*>(buffer) + done, want);
        done += put;
        if (put < want) break;
    }
    return done;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    QNIOStreamInf& stream = streamOf(handle);
    const QNIOSeekDir dir = whence == SEEK_CUR   ? QN_IO_SEEK_DIR_CUR
                            : whence == SEEK_END ? QN_IO_SEEK_DIR_END
                                                 : QN_IO_SEEK_DIR_BEG;
    // toff_t is unsigned; the cast restores a negative relative offset, so 2^64 - 8 becomes -8.
    if (stream.seek(static_cast<int64_t>(offset), dir) != QN_STS_SUCCESS) return toff_t(-1);
    const int64_t position = stream.tell();
    return position < 0 ? toff_t(-1) : toff_t(position);
}

int closeProc(thandle_t handle) {
    QNIOStreamInf& stream = streamOf(handle);
    // A stream that is already closed counts as success, since the reader closes its stream
    // between strips while the handle lives on.
    if (stream.isOpen() && stream.close() != QN_STS_SUCCESS) return -1;
    return 0;
}

int keepOpenProc(thandle_t) { return 0; }

toff_t sizeProc(thandle_t handle) {
    const int64_t size = QNIOStreamUtils::getEndPos(streamOf(handle));
    return size < 0 ? 0 : toff_t(size);
}

// Returning 0 declines the mapping, so libtiff goes through readProc instead.
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

}  // namespace

void TIFFHandleClose::operator()(struct tiff* handle) const { TIFFClose(handle); }

TIFFHandle TIFFStreamClient::open(const char* name, const char* mode, QNIOStreamInf& stream,
                                  TIFFLibraryErrors& errors, bool closeStream) {
    // Registers libgeotiff's tag extender with libtiff, once for the process.
    static std::once_flag geoTags;
    // Must precede the open, which may already read a directory holding GeoTIFF tags.
    std::call_once(geoTags, [] { XTIFFInitialize(); });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TIFFLibraryErrors::onError, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TIFFLibraryErrors::onWarning, &errors);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxAllocation));
    TIFFHandle tiff(TIFFClientOpenExt(name ? name : "", mode, &stream, readProc, writeProc,
                                      seekProc, closeStream ? closeProc : keepOpenProc, sizeProc,
                                      mapProc, unmapProc, options));
    // libtiff copies the settings while opening, so the options are freed whether or not it
    // succeeded.
    TIFFOpenOptionsFree(options);
    return tiff;
}

}  // namespace Quenlo

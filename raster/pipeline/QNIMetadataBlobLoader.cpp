/*
 * Appends a metadata blob to a byte vector: load asks the image for the blob's stream, and
 * readWhole measures it by seeking to its end and reads it in one call.
 */
#include "QNIMetadataBlobLoader.h"

#include <new>

#include "QNIImage.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

namespace {

QNStatus readWhole(QNIOStreamInf& stream, std::vector<uint8_t>& bytes) {
    QNStatus status = stream.seek(0, QN_IO_SEEK_DIR_END);
    if (status != QN_STS_SUCCESS) return status;
    const int64_t size = stream.tell();
    // The read takes a 32-bit count, so a larger blob is refused, as is a negative position.
    if (size < 0 || uint64_t(size) > UINT32_MAX) return QN_STS_FAILURE;
    status = stream.seek(0, QN_IO_SEEK_DIR_BEG);
    if (status != QN_STS_SUCCESS) return status;
    const size_t start = bytes.size();
    try {
        bytes.resize(start + size_t(size));
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    const uint32_t got = size == 0 ? 0 : stream.read(bytes.data() + start, uint32_t(size));
    if (got != uint64_t(size)) {
        // Cuts back to the bytes held before: with 6 there already, a short read leaves those 6.
        bytes.resize(start);
        return QN_STS_FAILURE;
    }
    return QN_STS_SUCCESS;
}

}  // namespace

QNStatus QNIMetadataBlobLoader::load(const QNIImage& image, const char* name,
                                     std::vector<uint8_t>& bytes, bool& found) {
    found = false;
    QNIOStreamPtr stream;
    const QNStatus status = image.getMetadataBlob(name, stream);
    // Success without a stream means the blob is absent, and found stays false.
    if (status != QN_STS_SUCCESS || stream == nullptr) return status;
    found = true;
    return readWhole(*stream, bytes);
}

}  // namespace Quenlo

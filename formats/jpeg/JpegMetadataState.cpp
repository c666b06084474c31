/*
 * Keeps the positions of metadata blobs in a JPEG stream and later turns them back into readable
 * bytes. Positions go into one map per kind while the header is parsed, and load then works on a
 * duplicate of the stream, so the caller's stream object is not itself sought or read here.
 */
#include "JpegMetadataState.h"

#include <memory>
#include <new>

#include "QNIOMemStream.h"
#include "QNIOStreamUtils.h"
#include "QNIOSubStream.h"

namespace Quenlo {

void JpegMetadataState::add(Kind kind, int32_t key, int64_t offset, uint32_t length) {
    // The kind indexes the array directly, so it must be below NUM_KINDS. emplace leaves an entry
    // already under the key untouched.
    m_maps[kind].emplace(key, Location{offset, length});
}

QNStatus JpegMetadataState::load(Kind kind, QNIOStreamInf& stream, QNIOStreamPtr& out) const {
    out.reset();
    const auto& map = m_maps[kind];
    if (map.empty()) return QN_STS_SUCCESS;
    // A duplicate of its own keeps the blob readable whatever the reader does with its stream.
    std::unique_ptr<QNIOStreamInf> source(stream.duplicate());
    if (!source) return QN_STS_OUT_OF_MEMORY;
    if (map.size() == 1) {
        const Location& at = map.begin()->second;
        std::unique_ptr<QNIOSubStream> window(new (std::nothrow) QNIOSubStream());
        if (!window) return QN_STS_OUT_OF_MEMORY;
        // The window takes start and end positions, not a length: offset 100 with length 50 gives
        // 100 and 150.
        QNStatus status = window->initialize(source.get(), at.offset, at.offset + at.length, true);
        if (status) return status;
        source.release();  // the window owns it now
        if ((status = window->open())) return status;
        out.reset(window.release());
        return QN_STS_SUCCESS;
    }
    // Lengths are 32-bit, so their sum is kept in 64 bits.
    uint64_t total = 0;
    for (const auto& [key, at] : map) total += at.length;
    std::unique_ptr<QNIOMemStream> joined(new (std::nothrow) QNIOMemStream());
    if (!joined) return QN_STS_OUT_OF_MEMORY;
    try {
        joined->initialize(total);
    } catch (const std::bad_alloc&) {
        return QN_STS_OUT_OF_MEMORY;
    }
    QNStatus status = joined->open();
    if (status == QN_STS_SUCCESS && !source->isOpen()) status = source->open();
    for (auto it = map.begin(); status == QN_STS_SUCCESS && it != map.end(); ++it) {
        status = source->seek(it->second.offset, QN_IO_SEEK_DIR_BEG);
        if (status == QN_STS_SUCCESS)
            status = QNIOStreamUtils::copyStream(*joined, *source, it->second.length);
    }
    // A short copy shows up here: chunks of 65519 and 1000 bytes must leave the position at 66519.
    if (status == QN_STS_SUCCESS && uint64_t(joined->tell()) != total) status = QN_STS_FAILURE;
    // Copying left the position at the end, so it is rewound for the reader.
    if (status == QN_STS_SUCCESS) status = joined->seek(0, QN_IO_SEEK_DIR_BEG);
    if (status) return status;
    out.reset(joined.release());
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

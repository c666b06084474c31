/*
 * Builds the layout of a QG2 image from its stream: the header first, then an info object for each
 * subband that has blocks, made from its own header and block headers. Coefficient data is left in
 * the stream. The subband infos keep a reference to that stream and neither open nor close it, so
 * it must outlive them and be open when they fetch blocks. Once init has succeeded it closes the
 * stream unless keepOpen is set, and openStream opens it again for later reads.
 */
#include "QG2FileDBInfo.h"

#include <cstdint>
#include <vector>

#include "QG2FileHeader.h"
#include "QG2FileSubbandInfo.h"
#include "QG2Status.h"
#include "QNIOStreamUtils.h"

namespace Quenlo {

QG2FileDBInfo::QG2FileDBInfo(QNIOStreamInf* stream, Encryption* cipher, bool dithered,
                             bool keepOpen, bool cacheBlocks)
    : QG2DBInfo(cipher, false, dithered),
      m_stream(stream),
      m_keepOpen(keepOpen),
      m_cacheBlocks(cacheBlocks) {}

QG2FileDBInfo::~QG2FileDBInfo() = default;

QNStatus QG2FileDBInfo::openStream() {
    if (m_stream == nullptr) return qg2Refuse(QN_STS_QG2_IO, "qg2 stream");
    // The stream's own failure names the file and the system's reason.
    return m_stream->isOpen() ? QN_STS_SUCCESS : m_stream->open();
}

QNStatus QG2FileDBInfo::closeStream() {
    if (m_keepOpen || m_stream == nullptr || !m_stream->isOpen()) return QN_STS_SUCCESS;
    return m_stream->close() ? qg2Refuse(QN_STS_QG2_IO, m_stream->getID()) : QN_STS_SUCCESS;
}

QNStatus QG2FileDBInfo::init() {
    // The header is read at the stream's current position with no seek, while subband offsets
    // count from the stream's beginning, so a stream that is already open must stand at 0 here.
    if (QNStatus s = openStream()) return s;
    QG2FileHeader header;
    if (QNStatus s = header.read(*m_stream)) return s;
    m_metadataOffset = header.getMetadataOffset();
    QG2DBInfo::init(header.getWidth(), header.getHeight(), header.getNumLevels(),
                    header.getNumBands(), header.getVersion());
    if (header.hasVirtualSupport())
        setVirtualSupport(header.getVirtualSupport(), int32_t(header.getVirtualLevel()));
    // The image and its support become a scene of signed 32-bit sizes.
    const QNIGeomRect<int, true>& support = getVirtualSupportRect();
    // Both corners are inclusive, and the 64-bit difference cannot overflow: x0 = -2147483648 with
    // x1 = 2147483647 gives 4294967296 and is refused. A size of 0 (x1 = x0 - 1) passes.
    const int64_t supportWidth = int64_t(support.x1) - support.x0 + 1;
    const int64_t supportHeight = int64_t(support.y1) - support.y0 + 1;
    if (header.getWidth() > uint32_t(INT32_MAX) || header.getHeight() > uint32_t(INT32_MAX) ||
        supportWidth < 0 || supportWidth > INT32_MAX || supportHeight < 0 ||
        supportHeight > INT32_MAX) {
        return qg2Refuse(QN_STS_QG2_SUPPORT_TOO_LARGE, "qg2 image size");
    }

    // Offsets are checked against the stream before anything is sized from them.
    const int64_t streamEnd = QNIOStreamUtils::getEndPos(*m_stream);
    if (streamEnd < 0) return qg2Refuse(QN_STS_QG2_IO, "qg2 stream size");
    if (m_metadataOffset > streamEnd) return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 metadata offset");
    const uint32_t count = header.getNumSubbandOffsets();
    std::vector<QNIGeomRect<int, true>> rects;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = header.getSubbandOffset(i);
        if (offset == 0) continue;
        if (int64_t(offset) + QG2SubbandHeader::Size > streamEnd)
            return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 subband offset");
        if (m_stream->seek(offset, QN_IO_SEEK_DIR_BEG))
            return qg2Refuse(QN_STS_QG2_IO, "qg2 subband header");
        QG2SubbandHeader subband;
        if (QNStatus s = subband.read(*m_stream)) return s;
        if (subband.m_numBlocks == 0) continue;
        int64_t end = 0;
        // A subband ends where the next non-zero offset begins, else at the metadata, else two
        // bytes before the stream's end. With offsets {100, 0, 400, 0} and metadata at 900,
        // subband 0 ends at 400 and subband 2 at 900.
        for (uint32_t j = i + 1; j < count && end == 0; ++j) end = header.getSubbandOffset(j);
        if (end == 0) end = m_metadataOffset;
        if (end == 0) end = streamEnd - 2;
        if (end < offset || end > streamEnd)
            return qg2Refuse(QN_STS_QG2_CORRUPT, "qg2 subband end");
        auto info = std::make_unique<QG2FileSubbandInfo>(i, *this, *m_stream, offset);
        if (QNStatus s = info->init(m_cacheBlocks, uint32_t(end), subband, rects)) return s;
        // Ownership is given up only after init has succeeded; on the failing return above, the
        // unique_ptr still frees the info.
        setSubbandInfo(i, info.release());
    }
    return closeStream();
}

QG2DBInfo* QG2FileDBInfo::clone() {
    if (m_stream == nullptr) return nullptr;
    std::unique_ptr<QNIOStreamInf> copy(m_stream->duplicate());
    if (copy == nullptr) return nullptr;
    std::unique_ptr<QG2FileDBInfo> database(
        new QG2FileDBInfo(copy.get(), getCipher(), isDithered(), m_keepOpen, m_cacheBlocks));
    // The reference stays valid after the move below, which hands over the pointer and not the
    // stream object.
    QNIOStreamInf& stream = *copy;
    database->m_ownedStream = std::move(copy);
    // Rewinding comes before init because init does not seek to the header itself. A failed open
    // is not reported here, as init tries again through openStream and returns that error.
    if (stream.isOpen() || stream.open() == QN_STS_SUCCESS) stream.seek(0, QN_IO_SEEK_DIR_BEG);
    if (database->init() != QN_STS_SUCCESS) return nullptr;
    return database.release();
}

QNStatus QG2FileDBInfo::getMetadataOffset(QNIOStreamInf& stream, uint32_t& offset) {
    QG2FileHeader header;
    if (QNStatus s = header.read(stream)) return s;
    offset = header.getMetadataOffset();
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

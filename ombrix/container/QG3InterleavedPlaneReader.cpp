/*
 * Reads planes from a stream in which length codes and plane data alternate. readAllPlaneLengths
 * walks the whole planeset once, handing the store the position of each record, and
 * readPlanesFromSubblock later starts at such a position and decodes codes and data in turn.
 * Because the data sits between the codes, even planes nobody wants have to be stepped over to
 * reach the next code.
 */
#include "QG3InterleavedPlaneReader.h"

#include <new>

#include "QG3ComponentSet.h"
#include "QG3FilePlaneStore.h"
#include "QG3ImageInfo.h"
#include "QG3PlaneDescIter.h"
#include "QG3PlanesetPacket.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QNIOStreamUtils.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

QG3InterleavedPlaneReader* QG3InterleavedPlaneReader::create2(
    const QG3ImageInfo& info, const QG3PlanesetPacket& planeset, QNIOStreamInf& stream,
    bool ownsStream, bool mseStored, uint8_t keyIdWidth, bool keepOpen, bool useStreamBuffers) {
    QG3InterleavedPlaneReader* reader = new (std::nothrow) QG3InterleavedPlaneReader(
        info, planeset, stream, ownsStream, mseStored, keyIdWidth, keepOpen);
    if (reader == nullptr) {
        // Without a reader there is nobody else to release a stream whose ownership was passed in.
        releaseOwned(stream, ownsStream);
        return nullptr;
    }
    // One buffer per subband, so that reads can use the subband number as the buffer index; zero
    // means no buffers.
    if (reader->init(useStreamBuffers ? uint32_t(info.getNumSubbands()) : 0) != 0) {
        delete reader;
        return nullptr;
    }
    return reader;
}

QNStatus QG3InterleavedPlaneReader::readAllPlaneLengths(QG3FilePlaneStore& store,
                                                        int64_t dataPosition) {
    // Indexing skips data with relative seeks on the stream, so it reads without buffers
    // whatever the reader was given.
    const uint32_t buffers = m_bufferCount;
    m_bufferCount = 0;
    // Puts the buffer count back on every way out, including the early error returns.
    struct Restore {
        uint32_t& count;
        uint32_t value;
        ~Restore() { count = value; }
    } restore{m_bufferCount, buffers};
    // The loop uses the saved count because the member is already zero.
    for (uint32_t i = 0; i < buffers; ++i) m_buffers[i].empty();

    if (dataPosition < 0 || m_stream->seek(dataPosition, QN_IO_SEEK_DIR_BEG) != 0) {
        return QNUtilStatusData::refuse(QN_STS_QG3_READ, "planeset data at offset %lld",
                                        (long long)dataPosition);
    }
    const uint32_t overhead = recordOverhead();
    const int64_t bodyEnd = getPlanesetEnd();
    int64_t at = dataPosition;
    const QNStatus status = indexCodes(
        [&](const QG3PlaneDesc& desc, uint64_t length, uint32_t count) -> QNStatus {
            // at is where the length code starts, count the code's size and rest the data plus the
            // fixed overhead. With a 2-byte code at 1000, a length of 300 and an overhead of 4,
            // the data starts at 1002 and the next code at 1306.
            const int64_t rest = int64_t(length) + overhead;
            // The record must fit both the planeset and the bytes left in the stream. This is
            // tested before the seek, since seeking past the end of a stream need not fail.
            if (rest > bodyEnd - (at + count) || rest > bytesFrom(at + count)) {
                return refusePlane(QN_STS_QG3_READ, desc,
                                   "record of %llu bytes at offset %lld runs past the planeset's "
                                   "end at %lld",
                                   (unsigned long long)length, (long long)(at + count),
                                   (long long)bodyEnd);
            }
            if (QNStatus s = store.addData(desc, QG3PlaneOffset{at, at + count})) return s;
            if (m_stream->seek(rest, QN_IO_SEEK_DIR_CUR) != 0) return QN_STS_QG3_READ;
            at += count + rest;
            return QN_STS_SUCCESS;
        },
        [&](uint32_t count) { at += count; });
    // The second callback handles codes that have no data behind them, so at moves on by the code
    // alone.
    if (status != 0) return status;
    // The last record or run ends the body: a length that disagrees would place other planes'
    // bytes.
    if (m_planeset.getDataEnd() >= 0 && at != bodyEnd) {
        return QNUtilStatusData::refuse(QN_STS_QG3_CORRUPT,
                                        "planeset plane records end at offset %lld, its packet "
                                        "at %lld",
                                        (long long)at, (long long)bodyEnd);
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3InterleavedPlaneReader::readPlanesFromSubblock(const QG3PlaneOffset& offset,
                                                           const QG3PlaneDesc& first,
                                                           const QG3ComponentSet& components,
                                                           QG3SubblockData& data) {
    const uint32_t buffer = first.m_subband;
    // Reading starts at the code, not the data, because the length is needed first.
    if (seekStreamBuffer(buffer, offset.first) != 0) return QN_STS_QG3_READ;
    const uint32_t bands = m_info.getNumBands();
    const uint64_t planes = bandPlanes();
    const uint32_t slots = uint32_t(data.getNumBands()) * 32u;
    // Planes are numbered through all bands, 32 to a band: component 1, plane 5 is 37. Bands
    // before the starting one fail the loop condition below at once, but still count in
    // selectedBefore if selected.
    uint64_t p = uint64_t(first.m_component) * 32u + first.m_plane;
    uint32_t selectedBefore = 0;
    for (uint32_t b = 0; b < bands; ++b) {
        const bool selected = components.isSet(uint16_t(b));
        const uint64_t componentEnd = uint64_t(b + 1) * 32u;
        while (p < componentEnd) {
            bool isRecord, raw;
            uint64_t value;
            uint32_t count;
            if (QNStatus status = readPlaneLength(buffer, isRecord, raw, value, count)) {
                return status;
            }
            if (isRecord) {
                // Checked while the length is still 64 bits wide; the casts below would cut off a
                // larger value.
                if (value > kMaxRecordLength) return QN_STS_QG3_READ;
                if (selected) {
                    // Selected bands are packed together in the output. With bands 0 and 2
                    // selected, plane 6 of band 2 (p = 70) goes to slot 1 * 32 + 6 = 38.
                    const uint32_t slot = selectedBefore * 32u + uint32_t(p - uint64_t(b) * 32u);
                    if (slot >= slots) return QN_STS_QG3_BAD_ARGUMENT;
                    QNStatus status =
                        readPlaneData(buffer, data.getPlanes()[slot], uint32_t(value), raw);
                    if (status != 0) return status;
                } else if (QNStatus status = skipPlaneData(buffer, uint32_t(value), raw)) {
                    return status;
                }
                ++p;
            } else {
                // A run of planes without records may cross bands: from p = 40, a run of 30 leads
                // to 70, past the rest of band 1 and into band 2. Comparing with the planes left,
                // instead of adding first, keeps a huge run from wrapping p back to an earlier
                // plane.
                p = value >= planes - p ? planes : p + value;
            }
        }
        if (selected) ++selectedBefore;
    }
    return QN_STS_SUCCESS;
}

QNStatus QG3InterleavedPlaneReader::advanceToSubblock(const QG3PlaneDesc&, int64_t, int64_t,
                                                      uint32_t, QG3PlaneDesc&, int64_t&, int64_t&) {
    // The arguments are ignored and none of the outputs is set.
    return QN_STS_QG3_STATUS_INVALID;
}

}  // namespace Quenlo

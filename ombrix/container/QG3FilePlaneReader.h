#pragma once

#include <cstdint>
#include <memory>

#include "QG3ImageInfo.h"
#include "QG3PlaneDesc.h"
#include "QG3PlaneDescIter.h"
#include "QG3PlaneOffset.h"
#include "QG3PlaneReader.h"
#include "QG3PlanesetPacket.h"
#include "QG3Status.h"
#include "QNIOStreamInf.h"
#include "QNIOStreamUtils.h"
#include "QNStatus.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

class QG3ComponentSet;
class QG3FilePlaneStore;
class QG3MSPTableCache;
class QG3SubblockData;
struct QG3PlaneData;

// Byte-level plane I/O of a planeset in a file: one length code or one plane record at a time,
// through optional read-ahead buffers or straight from the stream. The style readers build the
// indexing and subblock reads on it. One thread at a time.
class QG3FilePlaneReader : public QG3PlaneReader {
public:
    // A read-ahead window on the stream. Its memory is allocated at the first fill and reused.
    struct StreamBuffer {
        uint8_t* m_memory = nullptr;
        uint8_t* m_cursor = nullptr;
        uint8_t* m_end = nullptr;
        uint32_t m_capacity = 4096;
        // File position of the byte at m_end; -1 while the buffer holds nothing.
        int64_t m_endPosition = -1;

        StreamBuffer() = default;
        StreamBuffer(const StreamBuffer&) = delete;
        StreamBuffer& operator=(const StreamBuffer&) = delete;
        ~StreamBuffer() { delete[] m_memory; }

        int64_t getPosition() const { return m_endPosition - (m_end - m_cursor); }
        uint32_t getLeft() const { return uint32_t(m_end - m_cursor); }
        bool lastFillComplete() const {
            return m_memory != nullptr && m_end == m_memory + m_capacity;
        }
        void empty() {
            m_cursor = m_end = m_memory;
            m_endPosition = -1;
        }
        // Puts the cursor at an absolute file position, reading when it is not in memory.
        QNStatus seek(int64_t position, QNIOStreamInf& stream);
        // Reads more after the bytes left when the last fill was complete; false when nothing
        // could be added.
        bool refill(QNIOStreamInf& stream, QNStatus& status);
    };

    static constexpr uint32_t kBufferSize = 4096;
    // Plane records carry 32-bit lengths; a code of more is refused.
    static constexpr uint64_t kMaxRecordLength = 0xFFFFFFFFull;
    static constexpr uint32_t kIndexBufferSize = 262144;

    // The reader of the planeset's style (data-first or interleaved); null for another style or
    // when memory runs out. An owned stream is closed and deleted with the reader.
    static QG3FilePlaneReader* create(const QG3ImageInfo& info, const QG3PlanesetPacket& planeset,
                                      QNIOStreamInf& stream, bool ownsStream, bool mseStored,
                                      uint8_t keyIdWidth, bool keepOpen, bool useStreamBuffers);

    QG3FilePlaneReader(const QG3ImageInfo& info, const QG3PlanesetPacket& planeset,
                       QNIOStreamInf& stream, bool ownsStream, bool mseStored, uint8_t keyIdWidth,
                       bool keepOpen);
    QG3FilePlaneReader(const QG3FilePlaneReader&) = delete;
    QG3FilePlaneReader& operator=(const QG3FilePlaneReader&) = delete;
    virtual ~QG3FilePlaneReader();

    // Reads the records of one subblock from the record `offset` names (plane `first`) into the
    // slots of the selected components, packed 32 per selected component.
    virtual QNStatus readPlanesFromSubblock(const QG3PlaneOffset& offset, const QG3PlaneDesc& first,
                                            const QG3ComponentSet& components,
                                            QG3SubblockData& data) = 0;
    // Indexes the planeset: the store's addData for every plane record.
    virtual QNStatus readAllPlaneLengths(QG3FilePlaneStore& store, int64_t dataPosition) = 0;
    // Scans the codes from `start` forward to the first record of subblock `target` of the same
    // subband row; found positions of 0 say the scan did not arrive there.
    virtual QNStatus advanceToSubblock(const QG3PlaneDesc& start, int64_t codePosition,
                                       int64_t dataPosition, uint32_t target, QG3PlaneDesc& found,
                                       int64_t& foundCodePosition, int64_t& foundDataPosition) = 0;

    // Replaces the buffers by `count` empty ones (0 keeps none).
    QNStatus init(uint32_t count);
    QNStatus openStream();
    QNStatus closeStream();

    QG3MSPTableCache* getMSPTableCache() const { return m_cache.get(); }
    // Takes ownership, deleting the cache held before.
    void setMSPTableCache(QG3MSPTableCache* cache);

    // One length code through buffer `index` (the stream itself when there is no such buffer).
    QNStatus readPlaneLength(uint32_t index, bool& isRecord, bool& raw, uint64_t& value,
                             uint32_t& byteCount);
    // The rest of one plane record into `plane`, which then owns its bytes.
    QNStatus readPlaneData(uint32_t index, QG3PlaneData& plane, uint32_t length, bool raw);
    QNStatus skipPlaneData(uint32_t index, uint32_t length, bool raw);
    QNStatus seekStreamBuffer(uint32_t index, int64_t position);
    // Puts the stream at the buffer's logical position and empties the buffer.
    QNStatus flushStreamBuffer(uint32_t index);
    void setStreamBufferSize(uint32_t index, uint32_t size);

    uint32_t getNumBuffers() const { return m_bufferCount; }
    QNIOStreamInf& getStream() const { return *m_stream; }

protected:
    // The stream's length, found once; -1 when it cannot be had.
    int64_t getStreamEnd();
    // Where the planeset's body ends: its packet's end, or the stream's when it runs to there.
    int64_t getPlanesetEnd();
    // Refuses planeset data at a plane, which the context names with what was found there.
    static QNStatus refusePlane(QNStatus code, const QG3PlaneDesc& plane, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // Names the plane in front of the place a failing read of it gave.
    static QNStatus withinPlane(QNStatus status, const QG3PlaneDesc& plane, const char* what);
    // Bytes the stream holds from `position` on (INT64_MAX when its length is unknown).
    int64_t bytesFrom(int64_t position);
    // Closes and deletes a stream a reader was to own when the reader cannot be made.
    static void releaseOwned(QNIOStreamInf& stream, bool owns);
    // Planes of one subblock: band count × 32.
    uint32_t bandPlanes() const;
    // Reads the codes of every plane of the image in plane order through buffer 0 (the stream
    // itself without buffers): record(desc, length, codeBytes) for each plane record,
    // run(codeBytes) for each skip run; then checks that records and skipped planes cover the
    // image exactly (QN_STS_QG3_READ otherwise, or for a length beyond 32 bits).
    template <typename Record, typename Run>
    QNStatus indexCodes(Record&& record, Run&& run);

    QNIOStreamInf* m_stream;
    QNIOStreamPtr m_ownedStream;  // m_stream when the reader owns it
    bool m_keepOpen;
    bool m_longCodes;
    std::unique_ptr<QG3MSPTableCache> m_cache;
    uint32_t m_bufferCount = 0;
    std::unique_ptr<StreamBuffer[]> m_buffers;
    int64_t m_streamEnd = -2;

private:
    QNStatus readDirect(void* target, uint32_t count);
    QNStatus takeBuffered(StreamBuffer& buffer, uint32_t count, uint64_t& value);
};

template <typename Record, typename Run>
QNStatus QG3FilePlaneReader::indexCodes(Record&& record, Run&& run) {
    QG3PlaneDescIter planes;
    if (!planes.init(m_info, m_planeset.getOrder())) {
        return QNUtilStatusData::refuse(QN_STS_QG3_BAD_ARGUMENT, "planeset order %d, may be 1 or 5",
                                        int(m_planeset.getOrder()));
    }
    planes.begin();
    const uint64_t total = uint64_t(m_info.getNumBands()) * m_info.getTotalNumSubblocks() * 32u;
    uint64_t records = 0, skipped = 0;
    while (!planes.isEnd()) {
        bool isRecord, raw;
        uint64_t value;
        uint32_t count;
        if (QNStatus status = readPlaneLength(0, isRecord, raw, value, count))
            return withinPlane(status, planes.getDesc(), "code");
        if (isRecord) {
            if (value > kMaxRecordLength) {
                return refusePlane(QN_STS_QG3_READ, planes.getDesc(), "record of %llu bytes",
                                   (unsigned long long)value);
            }
            if (QNStatus status = record(planes.getDesc(), value, count)) return status;
            ++planes;
            ++records;
        } else {
            if (value > total - records - skipped) {
                return refusePlane(QN_STS_QG3_READ, planes.getDesc(),
                                   "skip run of %llu planes, %llu planes are left",
                                   (unsigned long long)value,
                                   (unsigned long long)(total - records - skipped));
            }
            planes += value;
            skipped += value;
            run(count);
        }
    }
    if (records + skipped != total) {
        return QNUtilStatusData::refuse(
            QN_STS_QG3_READ,
            "plane index: %llu records and %llu skipped planes, the image has %llu",
            (unsigned long long)records, (unsigned long long)skipped, (unsigned long long)total);
    }
    if (records != m_planeset.getNumPlaneRecords()) {
        return QNUtilStatusData::refuse(
            QN_STS_QG3_CORRUPT, "planeset record count %llu, its plane index holds %llu records",
            (unsigned long long)m_planeset.getNumPlaneRecords(), (unsigned long long)records);
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

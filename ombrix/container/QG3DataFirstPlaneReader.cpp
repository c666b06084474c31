/*
 * Reads planesets that store the data records first and the codes giving their lengths in a
 * section behind them. Indexing walks all codes once and stores a pair of positions, code and
 * data, for the planes it is given. Later reads start from such a pair: codes come through stream
 * buffer 0, data through the subband's own buffer, and a known pair can be moved forward to a
 * later subblock from the codes alone. Code and data positions must advance in step, since nothing
 * but the sum of the preceding lengths locates a record. The work arrays belong to the reader and
 * are overwritten by each subblock read, so such reads must not overlap.
 */
#include "QG3DataFirstPlaneReader.h"

#include <cstring>
#include <new>

#include "QG3ComponentSet.h"
#include "QG3FilePlaneStore.h"
#include "QG3ImageInfo.h"
#include "QG3PlaneDescIter.h"
#include "QG3PlanesetPacket.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamUtils.h"
#include "QNUtilStatusData.h"

namespace Quenlo {

QG3DataFirstPlaneReader* QG3DataFirstPlaneReader::create2(const QG3ImageInfo& info,
                                                          const QG3PlanesetPacket& planeset,
                                                          QNIOStreamInf& stream, bool ownsStream,
                                                          bool mseStored, uint8_t keyIdWidth,
                                                          bool keepOpen, bool useStreamBuffers) {
    QG3DataFirstPlaneReader* reader = new (std::nothrow) QG3DataFirstPlaneReader(
        info, planeset, stream, ownsStream, mseStored, keyIdWidth, keepOpen);
    // No constructor has run to take over the stream in this case, so an owned one is released
    // here.
    if (reader == nullptr) {
        releaseOwned(stream, ownsStream);
        return nullptr;
    }
    if (reader->init(useStreamBuffers) != 0) {
        delete reader;
        return nullptr;
    }
    return reader;
}

QG3DataFirstPlaneReader::~QG3DataFirstPlaneReader() { freeWork(); }

// Resetting the pointers lets init() and the destructor call this repeatedly.
void QG3DataFirstPlaneReader::freeWork() {
    delete[] m_lengths;
    delete[] m_present;
    delete[] m_raw;
    m_lengths = nullptr;
    m_present = m_raw = nullptr;
}

QNStatus QG3DataFirstPlaneReader::init(bool useStreamBuffers) {
    freeWork();
    const uint32_t planes = bandPlanes();
    m_lengths = new (std::nothrow) uint32_t[planes ? planes : 1];
    m_present = new (std::nothrow) uint8_t[planes ? planes : 1];
    m_raw = new (std::nothrow) uint8_t[planes ? planes : 1];
    if (!m_lengths || !m_present || !m_raw) {
        freeWork();
        return QN_STS_QG3_OUT_OF_MEMORY;
    }
    // Buffer 0 serves the codes and subband s reads its data through buffer s + 1, hence one more
    // than the number of subbands.
    return QG3FilePlaneReader::init(useStreamBuffers ? uint32_t(m_info.getNumSubbands()) + 1 : 1);
}

// The body starts with the offset of the code section, 8 bytes with long codes and 4 otherwise;
// the data records follow directly, then the codes up to the body's end.
QNStatus QG3DataFirstPlaneReader::readAllPlaneLengths(QG3FilePlaneStore& store,
                                                      int64_t dataPosition) {
    if (dataPosition < 0 || m_stream->seek(dataPosition, QN_IO_SEEK_DIR_BEG) != 0) {
        return QNUtilStatusData::refuse(QN_STS_QG3_READ, "planeset data at offset %lld",
                                        (long long)dataPosition);
    }
    const int64_t bodyEnd = getPlanesetEnd();
    QNIOStreamReader<true> reader(*m_stream);
    int64_t offset;
    uint64_t stored = 0;
    if (m_longCodes) {
        if (reader.read(stored) != 0) {
            return QNUtilStatusData::refuse(QN_STS_QG3_READ,
                                            "planeset body ends inside its code section offset");
        }
        // Clamping keeps the cast from turning a huge stored value negative.
        offset = stored > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(stored);
    } else {
        uint32_t p;
        if (reader.read(p) != 0) {
            return QNUtilStatusData::refuse(QN_STS_QG3_READ,
                                            "planeset body ends inside its code section offset");
        }
        stored = p;
        // The short form counts the packet header in, the long form does not; subtracting it puts
        // both on the same base. A value smaller than the header goes negative and falls below the
        // lower bound.
        offset = int64_t(p) - m_planeset.getPacketType().computeHeaderLength();
    }
    int64_t data = m_stream->tell();
    // The code section lies behind the data section's start and inside the planeset's body.
    const int64_t lowest = data < 0 ? INT64_MAX : data - dataPosition + 10;
    // With dataPosition 1000 and a 4-byte field, data starts at 1004 and the lowest offset is 14,
    // which puts the codes at 1004 behind an empty data section; offset 114 puts them at 1104.
    // Comparing with INT64_MAX - dataPosition first keeps the sum from overflowing.
    const int64_t codeStart =
        offset >= lowest && offset <= INT64_MAX - dataPosition ? dataPosition + offset - 10 : -1;
    if (codeStart < 0 || codeStart >= bodyEnd || bytesFrom(codeStart) == 0) {
        return QNUtilStatusData::refuse(QN_STS_QG3_READ,
                                        "planeset code section offset %llu, may be %lld to %lld",
                                        (unsigned long long)stored, (long long)lowest,
                                        (long long)(bodyEnd - dataPosition + 10 - 1));
    }

    setStreamBufferSize(0, kIndexBufferSize);
    if (seekStreamBuffer(0, codeStart) != 0) {
        return QNUtilStatusData::refuse(QN_STS_QG3_READ, "planeset code section at offset %lld",
                                        (long long)codeStart);
    }

    const uint32_t overhead = recordOverhead();
    int64_t code = codeStart;
    const QNStatus status = indexCodes(
        [&](const QG3PlaneDesc& desc, uint64_t length, uint32_t count) -> QNStatus {
            // A record whose data would run into the code section cannot be read back.
            if (int64_t(length) + overhead > codeStart - data) {
                return refusePlane(QN_STS_QG3_READ, desc,
                                   "record of %llu bytes at offset %lld runs into the code "
                                   "section at %lld",
                                   (unsigned long long)length, (long long)data,
                                   (long long)codeStart);
            }
            // The pair is stored before either position moves, so it names the start of this
            // plane's code and of its record.
            if (QNStatus s = store.addData(desc, QG3PlaneOffset{code, data})) return s;
            data += overhead + int64_t(length);
            code += count;
            return QN_STS_SUCCESS;
        },
        [&](uint32_t count) { code += count; });
    // The second callback above moves only the code position: codes without a record take up room
    // in the code section but none in the data section.
    if (status != 0) return status;
    // The records fill the data section and the codes their section, to the body's end: a
    // length that disagrees would place other planes' bytes.
    if (data != codeStart) {
        // The 8 or 4 bytes of the offset field are taken off both figures, so the message compares
        // record bytes only.
        return QNUtilStatusData::refuse(
            QN_STS_QG3_CORRUPT,
            "planeset data section of %lld bytes, the lengths of its records add up to %lld",
            (long long)(codeStart - (dataPosition + (m_longCodes ? 8 : 4))),
            (long long)(data - (dataPosition + (m_longCodes ? 8 : 4))));
    }
    // The end of the codes is checked only when the packet's data end is known, that is, not
    // negative.
    if (m_planeset.getDataEnd() >= 0 && code != bodyEnd) {
        return QNUtilStatusData::refuse(
            QN_STS_QG3_CORRUPT, "planeset code section ends at offset %lld, its packet at %lld",
            (long long)code, (long long)bodyEnd);
    }
    return flushStreamBuffer(0);
}

// Works in two passes over the planes from `first` to the subblock's end: the codes are read into
// the work arrays, then the records are read or skipped in the same order. `offset` must be the
// pair belonging to `first`, or lengths and data no longer match.
QNStatus QG3DataFirstPlaneReader::readPlanesFromSubblock(const QG3PlaneOffset& offset,
                                                         const QG3PlaneDesc& first,
                                                         const QG3ComponentSet& components,
                                                         QG3SubblockData& data) {
    if (seekStreamBuffer(0, offset.first) != 0) return QN_STS_QG3_READ;
    const uint32_t planes = bandPlanes();
    // Planes before `first` and those passed over by a skip must read as absent, not as left by
    // the previous call.
    std::memset(m_lengths, 0, planes * sizeof(uint32_t));
    std::memset(m_present, 0, planes);
    std::memset(m_raw, 0, planes);

    // Planes are numbered across the bands, 32 to each: component 1, plane 3 is 35.
    uint64_t p = uint64_t(first.m_component) * 32u + first.m_plane;
    uint64_t last = 0;
    while (p < planes) {
        bool isRecord, raw;
        uint64_t value;
        uint32_t count;
        if (QNStatus status = readPlaneLength(0, isRecord, raw, value, count)) return status;
        if (isRecord) {
            if (value > kMaxRecordLength) return QN_STS_QG3_READ;
            m_present[p] = 1;
            m_raw[p] = raw ? 1 : 0;
            m_lengths[p] = uint32_t(value);
            // `last` ends up one past the final record, so the second pass stops there and ignores
            // empty planes behind it.
            last = ++p;
        } else {
            // A skip that reaches the end closes the subblock. With 96 planes and p at 90, a skip
            // of 5 goes on at 95, while 6 stops. Comparing with the remainder keeps p + value from
            // overflowing.
            if (value >= planes - p) break;
            p += value;
        }
    }

    const uint8_t subband = first.m_subband;
    const uint32_t buffer = uint32_t(subband) + 1;
    if (seekStreamBuffer(buffer, offset.second) != 0) return QN_STS_QG3_READ;

    const uint16_t bands = m_info.getNumBands();
    // Without any record `last` is still 0, and the planes of `data` are left as they are.
    if (first.m_component >= bands || uint64_t(first.m_component) * 32u + first.m_plane >= last) {
        return QN_STS_SUCCESS;
    }
    const uint32_t slots = uint32_t(data.getNumBands()) * 32u;
    // Destination slots are packed over the selected bands only. With bands 0 and 2 selected,
    // plane 5 of band 2 goes to slot 1 × 32 + 5 = 37.
    uint32_t selectedBefore = 0;
    for (uint16_t b = 0; b < first.m_component; ++b) selectedBefore += components.isSet(b);

    uint64_t q = uint64_t(first.m_component) * 32u + first.m_plane;
    for (uint32_t b = first.m_component; b < bands && q < last; ++b) {
        const bool selected = components.isSet(uint16_t(b));
        for (uint32_t plane = (b == first.m_component ? first.m_plane : 0); plane < 32 && q < last;
             ++plane, ++q) {
            const uint32_t slot = selectedBefore * 32u + plane;
            if (selected) {
                // Reached when the selection holds more bands than `data` has room for.
                if (slot >= slots) return QN_STS_QG3_BAD_ARGUMENT;
                if (m_present[q]) {
                    QNStatus status =
                        readPlaneData(buffer, data.getPlanes()[slot], m_lengths[q], m_raw[q] != 0);
                    if (status != 0) return status;
                }
            } else if (m_present[q]) {
                // Records lie back to back, so one of an unselected band still has to be passed to
                // reach the next.
                if (QNStatus status = skipPlaneData(buffer, m_lengths[q], m_raw[q] != 0)) {
                    return status;
                }
            }
        }
        if (selected) ++selectedBefore;
    }
    return QN_STS_SUCCESS;
}

// Walks the codes from `start` to subblock `target` of the same subblock row without touching the
// data. Success alone does not mean it was found: if the row ends first, or the walk starts or
// lands beyond the target, `found` and both positions stay zero.
QNStatus QG3DataFirstPlaneReader::advanceToSubblock(const QG3PlaneDesc& start, int64_t codePosition,
                                                    int64_t dataPosition, uint32_t target,
                                                    QG3PlaneDesc& found, int64_t& foundCodePosition,
                                                    int64_t& foundDataPosition) {
    found = QG3PlaneDesc(0, 0, 0, 0);
    foundCodePosition = foundDataPosition = 0;
    if (seekStreamBuffer(0, codePosition) != 0) return QN_STS_QG3_READ;
    const uint8_t s = start.m_subband;
    if (s >= m_info.getNumSubbands()) return QN_STS_QG3_BAD_ARGUMENT;
    const uint64_t columns = m_info.getSubband(s).subblockColumns;
    const uint64_t bands = m_info.getNumBands();
    if (columns == 0 || bands == 0) return QN_STS_QG3_BAD_ARGUMENT;
    uint64_t c = start.m_subblock, b = start.m_component, p = start.m_plane;
    // First subblock of the next row: with 10 columns, subblock 23 gives 10 × (2 + 1) = 30.
    const uint64_t rowEnd = columns * (c / columns + 1);
    const uint32_t overhead = recordOverhead();
    int64_t code = codePosition, data = dataPosition;
    // Stops as soon as the position reaches the target: a record that ends the subblock before
    // it leaves the position on the target's first code, whatever that code is.
    while (c < target) {
        bool isRecord, raw;
        uint64_t value;
        uint32_t count;
        if (QNStatus status = readPlaneLength(0, isRecord, raw, value, count)) return status;
        if (isRecord) {
            if (value > kMaxRecordLength) return QN_STS_QG3_READ;
            data += overhead + int64_t(value);
            // A record covers one plane; the plane carries into the band after 32, and the band
            // into the subblock.
            if (++p == 32) {
                p = 0;
                if (++b == bands) {
                    b = 0;
                    if (c + 1 >= rowEnd) return QN_STS_SUCCESS;
                    ++c;
                }
            }
        } else {
            // A skip may cross several bands or subblocks. With 3 bands, band 2, plane 30 and a
            // skip of 40, t is 70: the plane becomes 6, nb is 4, and the position is band 1 of the
            // next subblock.
            const uint64_t t = p + value;
            p = t % 32;
            if (t >= 32) {
                const uint64_t nb = b + t / 32;
                if (nb < bands) {
                    b = nb;
                } else {
                    const uint64_t step = nb / bands;
                    b = nb % bands;
                    // Codes are followed only within the row; a step equal to the remainder would
                    // already land on the next row's first subblock.
                    if (step >= rowEnd - c) return QN_STS_SUCCESS;
                    c += step;
                }
            }
        }
        code += count;
    }
    // A skip can jump past the target, which then holds no further records. Otherwise the
    // positions name the first code not yet read and its data, and the plane need not be 0 if a
    // skip ended inside the subblock.
    if (c == target) {
        found = QG3PlaneDesc(s, uint32_t(c), uint16_t(b), uint8_t(p));
        foundCodePosition = code;
        foundDataPosition = data;
    }
    return QN_STS_SUCCESS;
}

}  // namespace Quenlo

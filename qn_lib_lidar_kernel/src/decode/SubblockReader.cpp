/*
 * Chooses the codec for a kernel type and transform, and takes subblocks one at a time from a
 * header stream and a data stream. A subblock is either coded, with its bytes in the data stream,
 * or one of a zero run that a single header stands for. The header has to be read first, because
 * it sets how many data bytes belong to the subblock. The zero subblocks still due are not kept
 * here: loadSubblock returns their number and the caller passes it back with the next call.
 */
#include "SubblockReader.h"

#include <algorithm>
#include <cstring>

#include "ACInteger.h"
#include "ChunkHeader.h"
#include "GZFloatingPoint.h"
#include "MQInteger.h"
#include "TransformUtils.h"

namespace Quenlo {

namespace {

[[noreturn]] void unknownType() { throw QN_ERROR(LIDAR_BAD_ARGUMENT)("unkown datatype"); }

SubblockReader* make(DataType type, uint32_t transform, const char* name, size_t size, bool old) {
    if (TransformUtils::isMQ(transform)) {
        if (type == DATATYPE_SINT64)
            return new MQInteger<int64_t>(type, transform, name, size, old);
        if (type == DATATYPE_SINT32)
            return new MQInteger<int32_t>(type, transform, name, size, old);
        if (type == DATATYPE_SINT16)
            return new MQInteger<int16_t>(type, transform, name, size, old);
        unknownType();
    }
    if (TransformUtils::isAC(transform)) {
        if (type == DATATYPE_SINT64) return new ACInteger<int64_t>(type, transform, name, size);
        if (type == DATATYPE_SINT32) return new ACInteger<int32_t>(type, transform, name, size);
        if (type == DATATYPE_SINT16) return new ACInteger<int16_t>(type, transform, name, size);
        unknownType();
    }
    if (type == DATATYPE_FLOAT64) return new GZFloatingPoint<double>(type, transform, name, size);
    if (type == DATATYPE_FLOAT32) return new GZFloatingPoint<float>(type, transform, name, size);
    unknownType();
}

}  // namespace

SubblockReader* SubblockReader::create(DataType kernelType, uint32_t transform, const char* name,
                                       size_t subblockSize, bool oldPlaneLengths) {
    // init() is virtual, so it has to wait until the codec is fully constructed; if it throws,
    // nobody else holds the reader yet and it is deleted here.
    SubblockReader* reader = make(kernelType, transform, name, subblockSize, oldPlaneLengths);
    try {
        reader->init();
    } catch (...) {
        delete reader;
        throw;
    }
    return reader;
}

// The sample size in bytes is the part of the type value above its lowest eight bits.
SubblockReader::SubblockReader(DataType kernelType, uint32_t transform, const char* name,
                               size_t subblockSize, bool oldPlaneLengths)
    : m_dataType(kernelType),
      m_transform(transform),
      m_name(name),
      m_subblockSize(subblockSize),
      m_sampleSize(size_t(kernelType) >> 8),
      m_oldPlaneLengths(oldPlaneLengths) {}

SubblockReader::~SubblockReader() { XDEALLOC(m_data); }

void SubblockReader::init(size_t bytes) {
    // The new buffer is obtained before the old one is freed, so an allocation that throws leaves
    // the reader unchanged.
    uint8_t* data = static_cast<uint8_t*>(XALLOC(std::max<size_t>(bytes, 1)));
    XDEALLOC(m_data);
    m_data = data;
    m_bufferSize = bytes;
    m_dataLength = 0;
    setPlanes(-1, -1, -2);
}

void SubblockReader::setDataLength(uint64_t length) {
    if (length > m_bufferSize) throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad subblock data length");
    m_dataLength = size_t(length);
}

void SubblockReader::setData(const void* bytes, size_t length) {
    setDataLength(length);
    if (length) std::memcpy(m_data, bytes, length);
}

size_t SubblockReader::readWordHeader(StreamReader& headers) {
    uint32_t header;
    if (headers.get(header) != 4)
        throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad read -- subblock header");
    // A header of 2 means three zero subblocks, 2047 means 2048 of them, 2048 a coded subblock
    // without data and 2148 one with 100 bytes.
    if (header < kCodedHeader) return size_t(header) + 1;
    setDataLength(header - kCodedHeader);
    return 0;
}

uint64_t SubblockReader::readPlaneLengths(StreamReader& headers, int planes) {
    if (!m_oldPlaneLengths) {
        uint32_t length;
        if (headers.get(length) != 4)
            throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad read -- plane length header");
        return length;
    }
    // Each plane takes three bytes here. The layer byte is read just to get past it, and the
    // lengths are summed: planes of 10 and 300 bytes give 310.
    uint64_t total = 0;
    for (int p = 0; p < planes; ++p) {
        uint8_t layer;
        uint16_t length;
        if (headers.get(layer) != 1)
            throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad read -- plane layer header");
        if (headers.get(length) != 2)
            throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad read -- plane length header");
        total += length;
    }
    return total;
}

size_t SubblockReader::loadSubblock(size_t id, StreamReader& headers, StreamReader& data, void* out,
                                    size_t n, size_t pending) {
    // pending counts this subblock too. A header of 2 makes it 3: this call writes zeros and
    // returns 2, and the next two calls write zeros without touching either stream.
    if (pending == 0) {
        pending = readSubblockHeader(headers);
        if (pending == 0) {
            if (data.read(m_data, m_dataLength) != m_dataLength)
                throw QN_ERROR(LIDAR_SUBBAND_CHUNK)("bad read -- subblock data");
            decode(id, out, n);
            return 0;
        }
        // A new zero run resets the planes, so they no longer describe the coded subblock before
        // it.
        setPlanes(-1, -1, -2);
    }
    std::memset(out, 0, n * m_sampleSize);
    return pending - 1;
}

size_t SubblockReader::loadSubblock(size_t id, StreamReader& headers, StreamReader& data,
                                    int64_t skip, void* out, size_t n) {
    size_t pending = 0;
    // Headers of skipped subblocks must still be read, since they alone tell how far to move the
    // data stream. With skip 5 and a run of 3, a coded subblock and a run of 4, the loop passes 3,
    // 1 and 1 and leaves 3 pending, the first of them being the wanted subblock.
    while (skip > 0) {
        if (pending == 0) {
            pending = readSubblockHeader(headers);
            if (pending == 0) {
                data.seek(int64_t(m_dataLength), Stream::CURRENT);
                --skip;
                continue;
            }
        }
        const size_t passed = size_t(std::min<int64_t>(int64_t(pending), skip));
        pending -= passed;
        skip -= int64_t(passed);
    }
    return loadSubblock(id, headers, data, out, n, pending);
}

}  // namespace Quenlo

#pragma once

// Reads the subblocks of one channel's subbands: headers, zero runs, skips, and the coded bytes
// handed to the channel's codec (MQ bit planes, arithmetic-coded integers, deflated floats).
// One reader serves every subband of its channel; nothing carries over between subblocks.

#include <cstddef>
#include <cstdint>

#include "Base.h"
#include "Stream.h"

namespace Quenlo {

class SubblockReader {
public:
    // Plain subblock headers below this count a zero run of (header + 1) subblocks.
    static constexpr uint32_t kCodedHeader = 2048;

    // The codec of `transform` for `kernelType`, initialised; 40007 "unkown datatype" when the
    // type does not fit the family, -1 "bad transform type" for an unknown transform.
    static SubblockReader* create(DataType kernelType, uint32_t transform, const char* name,
                                  size_t subblockSize, bool oldPlaneLengths);

    SubblockReader(const SubblockReader&) = delete;
    SubblockReader& operator=(const SubblockReader&) = delete;
    virtual ~SubblockReader();

    // Decodes the buffered coded bytes into n kernel samples.
    virtual void decode(size_t id, void* out, size_t n) = 0;
    virtual void init() = 0;
    // 0 for a coded subblock (its data length then set), else the length of a zero run.
    virtual size_t readSubblockHeader(StreamReader& headers) = 0;

    // With nothing pending reads a header and loads the subblock; returns the zero subblocks
    // still due after this one.
    size_t loadSubblock(size_t id, StreamReader& headers, StreamReader& data, void* out, size_t n,
                        size_t pending);
    // Passes over `skip` subblocks first (a zero run may cover part of them).
    size_t loadSubblock(size_t id, StreamReader& headers, StreamReader& data, int64_t skip,
                        void* out, size_t n);

    DataType getDataType() const { return m_dataType; }
    uint32_t getTransform() const { return m_transform; }
    size_t getSubblockSize() const { return m_subblockSize; }
    size_t getSampleSize() const { return m_sampleSize; }
    size_t getBufferSize() const { return m_bufferSize; }
    size_t getDataLength() const { return m_dataLength; }
    const uint8_t* getData() const { return m_data; }
    int getTopPlane() const { return m_topPlane; }
    int getLowPlane() const { return m_lowPlane; }
    int getSplitPlane() const { return m_splitPlane; }

    // Copies coded bytes into the buffer as if read from a file (the codecs' own tests and
    // fuzzing); 40207 "bad subblock data length" past the buffer.
    void setData(const void* bytes, size_t length);

protected:
    SubblockReader(DataType kernelType, uint32_t transform, const char* name, size_t subblockSize,
                   bool oldPlaneLengths);

    // Allocates the data buffer and resets the plane fields.
    void init(size_t bytes);
    // The data length of a coded subblock, refused when the buffer cannot hold it.
    void setDataLength(uint64_t length);
    // The u32 header of the arithmetic-coded and deflated forms: a zero run, or the data length
    // of a coded subblock plus 2048.
    size_t readWordHeader(StreamReader& headers);
    // The data length after an MQ header: one u32, or per plane a u8 and a u16 in old files.
    uint64_t readPlaneLengths(StreamReader& headers, int planes);
    void setPlanes(int top, int low, int split) {
        m_topPlane = top;
        m_lowPlane = low;
        m_splitPlane = split;
    }

    DataType m_dataType;
    uint32_t m_transform;
    const char* m_name;
    size_t m_subblockSize;
    size_t m_sampleSize;
    bool m_oldPlaneLengths;

private:
    size_t m_dataLength = 0;
    size_t m_bufferSize = 0;
    uint8_t* m_data = nullptr;
    int m_topPlane = -1;
    int m_lowPlane = -1;
    int m_splitPlane = -2;
};

}  // namespace Quenlo

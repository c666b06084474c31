#pragma once

// A pull source of one channel's kernel samples. The leaves read one subband each, subblock by
// subblock; each stage above rebuilds the low-pass signal of the next finer level from a
// low-pass and a high-pass source. Sources are positioned at any sample and pulled in runs.

#include <cstddef>
#include <cstdint>

#include "Base.h"

namespace Quenlo {

class StreamReader;
class SubblockReader;

class SubbandSource {
public:
    SubbandSource(const SubbandSource&) = delete;
    SubbandSource& operator=(const SubbandSource&) = delete;
    virtual ~SubbandSource() = default;

    // Prepares to deliver from sample `position`.
    virtual int begin(int64_t position) = 0;
    virtual void seek(int64_t position) = 0;
    // Up to n samples of the kernel type; fewer only at the end of the signal.
    virtual size_t get(void* out, size_t n) = 0;
    virtual void end() = 0;
    // The samples of the whole signal.
    virtual int64_t getLength() const = 0;
    // A leaf decodes the subblocks its next n samples lie in, so that get() only copies them;
    // leaves of one chain may do this at once, each on its own reader and streams. Nothing
    // fails here: a subblock that cannot be decoded is left for get() to meet where it would
    // have met it. Stages do nothing.
    virtual void decodeAhead(size_t) {}

    // A subband of `count` samples read through `reader`, owning both streams (which may be
    // one object) from their current positions; 40007 "unkown datatype" for another kernel.
    static SubbandSource* createSubbandReader(SubblockReader* reader, size_t index, bool highPass,
                                              StreamReader* headers, StreamReader* data,
                                              int64_t count);
    // One inverse level over two children it owns; 40201 "unknown datatype" for another kernel.
    static SubbandSource* createPipeStage(size_t blockSize, SubbandSource* low,
                                          SubbandSource* high);

    DataType getDataType() const { return m_dataType; }
    uint32_t getTransform() const { return m_transform; }
    size_t getLevel() const { return m_level; }
    bool isHighPass() const { return m_highPass; }
    size_t getBlockSize() const { return m_blockSize; }

protected:
    SubbandSource(DataType type, uint32_t transform, const char* name, size_t level, bool highPass,
                  size_t blockSize)
        : m_dataType(type),
          m_transform(transform),
          m_name(name),
          m_level(level),
          m_highPass(highPass),
          m_blockSize(blockSize) {}

    DataType m_dataType;
    uint32_t m_transform;
    const char* m_name;
    size_t m_level;
    bool m_highPass;
    size_t m_blockSize;
};

}  // namespace Quenlo

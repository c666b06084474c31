#pragma once

// Floating-point subblocks: the samples big-endian, raw-deflated (no zlib wrapper). The inflate
// stream is kept and reset for every subblock.

#include <zlib.h>

#include "SubblockReader.h"

namespace Quenlo {

template <class T>
class GZFloatingPoint : public SubblockReader {
public:
    GZFloatingPoint(DataType type, uint32_t transform, const char* name, size_t subblockSize)
        : SubblockReader(type, transform, name, subblockSize, false) {}
    ~GZFloatingPoint() override;

    void init() override;
    size_t readSubblockHeader(StreamReader& headers) override;
    // The inflated bytes must fill exactly n samples and end the stream.
    void decode(size_t id, void* out, size_t n) override;

private:
    z_stream m_stream{};
    bool m_streamReady = false;
};

extern template class GZFloatingPoint<float>;
extern template class GZFloatingPoint<double>;

}  // namespace Quenlo

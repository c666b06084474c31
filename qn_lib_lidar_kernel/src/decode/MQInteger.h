#pragma once

// Integer subblocks as bit planes: planes top down to split+1 through the MQ coder with
// significance contexts of each sample's two neighbours, planes split down to low as raw bits
// behind the MQ segment, the planes below low zero. Magnitudes are unsigned of the kernel
// width, so a damaged stream decodes to wrong values, never to undefined behaviour.

#include <type_traits>
#include <vector>

#include "SubblockReader.h"

namespace Quenlo {

template <class T>
class MQInteger : public SubblockReader {
public:
    using Magnitude = std::make_unsigned_t<T>;
    // The highest plane of the kernel type: 15, 31 or 63.
    static constexpr int kTopPlane = int(sizeof(T) * 8) - 1;

    MQInteger(DataType type, uint32_t transform, const char* name, size_t subblockSize, bool old)
        : SubblockReader(type, transform, name, subblockSize, old) {}

    void init() override;
    size_t readSubblockHeader(StreamReader& headers) override;
    void decode(size_t id, void* out, size_t n) override;

    // The plane triple a header names (i = header - 2048, from 1); false past the last one.
    static bool decodeTriple(uint32_t i, int& top, int& low, int& split);
    // The number of triples whose top is below t: t(t + 1)(t + 5) / 6.
    static uint32_t triplesBelow(int t) { return uint32_t(t) * (t + 1) * (t + 5) / 6; }

private:
    void decodeMQPlanes(size_t n);
    void decodeRawPlanes(size_t n, size_t offset);

    std::vector<uint8_t> m_states;    // 1 not yet significant, 0 positive, 2 negative; guarded
    std::vector<uint8_t> m_contexts;  // of each sample in the current plane
    std::vector<Magnitude> m_magnitudes;
    size_t m_mqBytes = 0;
};

extern template class MQInteger<int16_t>;
extern template class MQInteger<int32_t>;
extern template class MQInteger<int64_t>;

}  // namespace Quenlo

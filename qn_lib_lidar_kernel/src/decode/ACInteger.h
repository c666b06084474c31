#pragma once

// Integer subblocks through the adaptive arithmetic coder: per sample a symbol of three (minus,
// zero, plus) and the magnitude as its bit length, the bits below the top one from models of
// the length, and raw bits past the top eight. Models start afresh for every subblock.

#include <type_traits>
#include <vector>

#include "ACBase.h"
#include "SubblockReader.h"

namespace Quenlo {

class ACDecoder;

template <class T>
class ACInteger : public SubblockReader {
public:
    using Magnitude = std::make_unsigned_t<T>;
    static constexpr int kWidth = int(sizeof(T) * 8);

    // Magnitudes as their bit length k (model 0), then the bits below the top one: from model k
    // up to k = 8, the top eight from model k and the rest raw beyond.
    class IntegerCoder {
    public:
        IntegerCoder();
        void reset();
        Magnitude decode(ACDecoder& decoder);
        ACBase::DataModel& model(int k) { return m_models[size_t(k)]; }

    private:
        std::vector<ACBase::DataModel> m_models;  // 0: the lengths; k: the bits of length k
    };

    ACInteger(DataType type, uint32_t transform, const char* name, size_t subblockSize)
        : SubblockReader(type, transform, name, subblockSize, false) {}

    void init() override;
    size_t readSubblockHeader(StreamReader& headers) override;
    void decode(size_t id, void* out, size_t n) override;

private:
    ACBase::DataModel m_signs;
    IntegerCoder m_magnitudes;
};

extern template class ACInteger<int16_t>;
extern template class ACInteger<int32_t>;
extern template class ACInteger<int64_t>;

}  // namespace Quenlo

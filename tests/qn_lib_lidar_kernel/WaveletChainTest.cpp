/*
 * Checks that the streaming inverse wavelet gives back a signal that forwardWavelet has split into
 * subbands. chain() stacks one pipe stage per high band on a leaf holding the coarsest low band,
 * and pull() drains the top of that stack in small requests for comparison with the input. The
 * leaves read from vectors, so no file or codec takes part. One test pins worked numbers; the
 * parameterised one reads and seeks over random signals of several lengths, depths and block
 * sizes. The tests call begin() before they read or seek.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "../qn_lib_lidar_core/LidarTestCases.h"
#include "LidarTestEncoder.h"
#include "SubbandSource.h"
#include "TransformUtils.h"

using namespace Quenlo;
using namespace lidartest;

namespace {

// A leaf over samples held in memory, standing in for a subband reader.
template <class T>
class VectorSource : public SubbandSource {
public:
    VectorSource(DataType type, uint32_t transform, std::vector<T> samples)
        : SubbandSource(type, transform, nullptr, 0, false, 1), m_samples(std::move(samples)) {}
    int begin(int64_t position) override {
        m_position = size_t(position);
        return 0;
    }
    void seek(int64_t position) override { m_position = size_t(position); }
    size_t get(void* out, size_t n) override {
        // The position is capped at the size before the subtraction, since both are unsigned and a
        // position past the end would wrap to a huge count. At the end the result is 0, which
        // pull() takes as the stop sign.
        const size_t take = std::min(n, m_samples.size() - std::min(m_position, m_samples.size()));
        std::copy_n(m_samples.begin() + ptrdiff_t(m_position), take, static_cast<T*>(out));
        m_position += take;
        return take;
    }
    void end() override {}
    int64_t getLength() const override { return int64_t(m_samples.size()); }

private:
    std::vector<T> m_samples;
    size_t m_position = 0;
};

template <class T>
constexpr DataType kType = std::is_same_v<T, int16_t>   ? DATATYPE_SINT16
                           : std::is_same_v<T, int32_t> ? DATATYPE_SINT32
                           : std::is_same_v<T, int64_t> ? DATATYPE_SINT64
                           : std::is_same_v<T, float>   ? DATATYPE_FLOAT32
                                                        : DATATYPE_FLOAT64;

// The chain of stages over the subbands [0] coarsest low, [1..] high from coarse to fine.
template <class T, class V>
std::unique_ptr<SubbandSource> chain(uint32_t transform, const std::vector<std::vector<V>>& bands,
                                     size_t blockSize) {
    const auto leaf = [&](const std::vector<V>& band) {
        return new VectorSource<T>(kType<T>, transform, std::vector<T>(band.begin(), band.end()));
    };
    // Each turn makes the stack so far the low input of a new stage and adds the next finer high
    // band, so the bands must come coarse to fine. Bands of 2, 2 and 3 samples grow to 4 and then
    // 7.
    SubbandSource* source = leaf(bands[0]);
    for (size_t s = 1; s < bands.size(); ++s)
        source = SubbandSource::createPipeStage(blockSize, source, leaf(bands[s]));
    return std::unique_ptr<SubbandSource>(source);
}

template <class T>
std::vector<T> pull(SubbandSource& source, size_t n, size_t step) {
    std::vector<T> out(n);
    size_t done = 0;
    while (done < n) {
        const size_t got = source.get(out.data() + done, std::min(step, n - done));
        if (got == 0) break;
        done += got;
    }
    out.resize(done);
    return out;
}

// Seven samples through two levels of kind 1 and back; kind 10 only interleaves.
TEST(InverseWavelet, WorkedExamples) {
    const std::vector<int64_t> x{10, 12, 14, 13, 11, 9, 8};
    // First level: evens 10 14 11 8, odds 12 13 9; the predictions 12 12 9 leave highs 0 1 0, and
    // the updates come to 0. Second level: evens 10 11, odds 14 8; the predictions 10 and 11 leave
    // 4 and -3, whose updates 2 and 0 turn the evens into 12 and 11.
    const auto bands = forwardWavelet<int64_t>(TRANSFORM_MQ_1, x, 2);
    const std::vector<std::vector<int64_t>> expected{{12, 11}, {4, -3}, {0, 1, 0}};
    EXPECT_EQ(bands, expected);
    for (size_t block : {1u, 2u, 3u, 64u}) {
        auto source = chain<int16_t>(TRANSFORM_MQ_1, bands, block);
        EXPECT_EQ(source->getLength(), 7);
        source->begin(0);
        EXPECT_EQ(pull<int16_t>(*source, 9, 4), std::vector<int16_t>(x.begin(), x.end()));
        source->begin(3);  // odd: the high-pass-derived sample first
        EXPECT_EQ(pull<int16_t>(*source, 4, 1), (std::vector<int16_t>{13, 11, 9, 8}));
    }
    auto interleave =
        chain<int32_t>(TRANSFORM_AC_NONE, std::vector<std::vector<int64_t>>{{5, 7}, {6}}, 4);
    interleave->begin(0);
    EXPECT_EQ(pull<int32_t>(*interleave, 3, 3), (std::vector<int32_t>{5, 6, 7}));
}

struct ChainCase {
    const char* label;
    uint32_t transform;
    size_t length;
    size_t levels;
    size_t blockSize;
};
LIDAR_CASE_PRINTS_LABEL(ChainCase)

class StreamingStages : public testing::TestWithParam<ChainCase> {};

template <class T>
void checkPositions(const ChainCase& c, const std::vector<T>& x,
                    const std::vector<std::vector<T>>& bands) {
    auto source = chain<T>(c.transform, bands, c.blockSize);
    const int64_t n = int64_t(x.size());
    ASSERT_EQ(source->getLength(), n);
    source->begin(0);
    // Asking for three samples too many proves that the source stops at n, and a step above the
    // block size makes requests cross block borders.
    ASSERT_EQ(pull<T>(*source, x.size() + 3, c.blockSize + 3), x);
    const std::vector<int64_t> positions{0, 1, 2, 3, n / 2, n / 2 + 1, n - 3, n - 2, n - 1};
    for (int64_t a : positions) {
        if (a < 0 || a >= n) continue;
        source->begin(a);
        ASSERT_EQ(pull<T>(*source, size_t(n - a), 5), std::vector<T>(x.begin() + a, x.end()))
            << "begin " << a;
    }
    // Seeks forward and back, inside and outside what the stages hold.
    source->begin(0);
    // Reading a third of the signal first gives the seeks a partly consumed chain to start from;
    // no begin() comes between them.
    pull<T>(*source, size_t(n / 3), 7);
    for (int64_t a : {n - 2, int64_t(1), n / 2 + 1, int64_t(0), n - 1, n / 3 + 1}) {
        if (a < 0 || a >= n) continue;
        source->seek(a);
        const size_t take = size_t(std::min<int64_t>(n - a, 9));
        ASSERT_EQ(pull<T>(*source, take, 4),
                  std::vector<T>(x.begin() + a, x.begin() + a + int64_t(take)))
            << "seek " << a;
    }
}

// Streaming stages deliver the whole-signal inverse from every begin and seek position, for
// integer and float kernels of paddings 1 and 2.
TEST_P(StreamingStages, EqualTheWholeSignal) {
    const ChainCase& c = GetParam();
    std::mt19937 random(uint32_t(c.length * 31 + c.levels));
    std::vector<int64_t> ints(c.length);
    for (int64_t& v : ints) v = int64_t(random() % 2001) - 1000;
    if (TransformUtils::isInteger(c.transform)) {
        // forwardWavelet is instantiated for int64_t, float and double alone, so the bands are
        // made in 64 bits and narrowed to int32_t afterwards.
        const auto bands = forwardWavelet(c.transform, ints, c.levels);
        checkPositions<int32_t>(c, std::vector<int32_t>(ints.begin(), ints.end()),
                                std::vector<std::vector<int32_t>>([&] {
                                    std::vector<std::vector<int32_t>> b;
                                    for (const auto& band : bands)
                                        b.emplace_back(band.begin(), band.end());
                                    return b;
                                }()));
        return;
    }
    std::vector<double> x(ints.begin(), ints.end());
    // Halves are exact in binary and the forward factors are small integers over powers of two, so
    // these bands stay exact in double and ASSERT_EQ needs no tolerance.
    for (double& v : x) v *= 0.5;
    checkPositions<double>(c, x, forwardWavelet(c.transform, x, c.levels));
}

// The short cases reach the edges: 5 samples at two levels give bands of 2, 1 and 2 samples, and 2
// samples at one level give 1 and 1.
INSTANTIATE_TEST_SUITE_P(
    Chains, StreamingStages,
    testing::Values(ChainCase{"order1_odd", TRANSFORM_MQ_1, 101, 3, 8},
                    ChainCase{"order3_odd", TRANSFORM_MQ_3, 77, 4, 5},
                    ChainCase{"order3_even_block1", TRANSFORM_AC_3, 64, 2, 1},
                    ChainCase{"predict1", TRANSFORM_AC_PREDICT_1, 300, 5, 16},
                    ChainCase{"predict3_short", TRANSFORM_MQ_PREDICT_3, 5, 2, 3},
                    ChainCase{"none", TRANSFORM_MQ_NONE, 33, 3, 4},
                    ChainCase{"float_order3", TRANSFORM_GZ_3, 250, 3, 32},
                    ChainCase{"float_order1_two", TRANSFORM_GZ_1, 2, 1, 2},
                    ChainCase{"float_predict3", TRANSFORM_GZ_PREDICT_3, 129, 6, 10}),
    CaseName());

}  // namespace

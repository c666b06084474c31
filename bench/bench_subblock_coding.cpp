// Bit-plane coding of 64 × 64 subblocks of photo-like wavelet coefficients: decode and encode
// throughput in coefficients per second, for 1 and 3 bands whose magnitudes span 4, 8, 16 and
// all 31 bit planes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "MSE_LUT.h"
#include "QG3SubblockData.h"

using namespace Quenlo;

namespace {

constexpr int kSide = 64;

// Horizontal high-pass coefficients of the 5/3 lifting over a synthetic photograph (smooth
// shading, edges, texture and sensor noise), scaled so that the largest magnitude has `bits`
// bits.
std::vector<int> photoCoefficients(int bits, int seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.5);
    // Coefficient k needs samples 2k, 2k + 1 and 2k + 2, so 64 coefficients read columns 0 to 128.
    const int w = 2 * kSide + 1;
    std::vector<double> image(size_t(w) * kSide);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < w; ++x) {
            double v = 120 + 60 * std::sin(x * 0.05 + seed) * std::cos(y * 0.04);
            if ((x - 40) * (x - 40) + (y - 30) * (y - 30) < 400) v += 70;  // an object
            if (x > 90) v += 25 * std::sin(x * 1.3) * std::sin(y * 0.9);   // texture
            image[size_t(y) * w + x] = v + noise(rng);
        }
    }
    std::vector<int> c(kSide * kSide);
    // Starts at 1 because __builtin_clz is undefined for 0.
    int largest = 1;
    for (int y = 0; y < kSide; ++y) {
        for (int k = 0; k < kSide; ++k) {
            const double* row = &image[size_t(y) * w];
            // The odd sample minus the rounded-down mean of its even neighbours. Neighbours 120
            // and 123 with 130 between them give 130 - 121 = 9.
            const int v =
                int(std::lround(row[2 * k + 1] - std::floor((row[2 * k] + row[2 * k + 2]) / 2)));
            c[y * kSide + k] = v;
            largest = std::max(largest, std::abs(v));
        }
    }
    // Bit length of the largest magnitude: 40 gives 32 - 26 = 6. For bits = 8 the values are then
    // shifted left by 2, turning 40 into 160; for bits = 4 they are shifted right by 2, turning it
    // into 10.
    const int have = 32 - __builtin_clz(unsigned(largest));
    for (int& v : c) {
        const int64_t scaled = bits >= have ? int64_t(v) << (bits - have) : v >> (have - bits);
        v = int(std::clamp<int64_t>(scaled, -2147483647, 2147483647));
    }
    return c;
}

// Sixteen different subblocks, cycled through, so that the branch predictor cannot learn one
// subblock's decisions by heart.
constexpr int kBlocks = 16;

// Keeps the subblocks with their input and coded form. encode() fills the data of one block and
// decode() reads it back into m_out, which the blocks share. The row pointers lead into this
// object's own vectors, so those must keep their storage once the constructor has taken the
// pointers.
struct Fixture {
    Fixture(int bands, int bits) : m_bands(bands), m_blocks(kBlocks) {
        m_lut[0] = MSE_LUT::band_weight(6);
        for (int i = 0; i < kBlocks; ++i) {
            Block& block = m_blocks[i];
            // Seeds step by 7 from block to block and at most three bands are used, so no two
            // bands share a seed.
            for (int b = 0; b < bands; ++b)
                block.source.push_back(photoCoefficients(bits, 11 + 7 * i + b));
            block.work = block.source;
            for (auto& v : block.work) block.rows.push_back(v.data());
            block.data.init(uint16_t(bands));
            block.data.setSubbandSubblockIndex(6, 0);
            block.data.setGeometry({0, 0, kSide - 1, kSide - 1}, 0, kSide - 1, 0, kSide - 1);
        }
        m_out.assign(bands, std::vector<int>(kSide * kSide));
        for (auto& v : m_out) m_outRows.push_back(v.data());
    }

    void encode(int i) {
        Block& block = m_blocks[i];
        // Starts each encode from the same input. The sizes are equal, so the assignment reuses
        // the storage and the pointers in rows stay valid. This copy is part of the time that
        // BM_Encode measures.
        for (int b = 0; b < m_bands; ++b) block.work[b] = block.source[b];
        block.data.encode(block.rows.data(), -1, 0, m_lut, false);
    }

    void decode(int i) { m_blocks[i].data.decode(m_outRows.data(), kSide, 0, true); }

    uint64_t codedBytes() const {
        uint64_t bytes = 0;
        for (const Block& block : m_blocks)
            for (int i = 0; i < m_bands * 32; ++i)
                if (block.data.getPlanes()[i].isPresent())
                    bytes += block.data.getPlanes()[i].m_length;
        return bytes;
    }

    struct Block {
        std::vector<std::vector<int>> source, work;
        std::vector<int*> rows;
        QG3SubblockData data;
    };

    int m_bands;
    std::vector<Block> m_blocks;
    std::vector<std::vector<int>> m_out;
    std::vector<int*> m_outRows;
    MSE_LUT m_lut;
};

void report(benchmark::State& state, int bands, const Fixture& f) {
    const double coefficients = double(kSide) * kSide * bands;
    state.counters["Mcoef/s"] =
        benchmark::Counter(coefficients * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    // With one band the 16 blocks hold 65,536 coefficients, so 32,768 coded bytes would be 4 bits
    // each.
    state.counters["bits/coef"] = double(f.codedBytes()) * 8 / (coefficients * kBlocks);
}

void BM_Decode(benchmark::State& state) {
    const int bands = int(state.range(0)), bits = int(state.range(1));
    Fixture f(bands, bits);
    // Decoding needs coded data in each block, which is prepared before timing starts.
    for (int i = 0; i < kBlocks; ++i) f.encode(i);
    int i = 0;
    for (auto _ : state) {
        f.decode(i);
        i = (i + 1) % kBlocks;
        benchmark::DoNotOptimize(f.m_out[0][0]);
    }
    report(state, bands, f);
}

void BM_Encode(benchmark::State& state) {
    const int bands = int(state.range(0)), bits = int(state.range(1));
    Fixture f(bands, bits);
    int i = 0;
    for (auto _ : state) {
        f.encode(i);
        i = (i + 1) % kBlocks;
    }
    // With fewer than 16 iterations the timed loop leaves some blocks uncoded, so they are all
    // coded here before report() adds up their bytes.
    for (int k = 0; k < kBlocks; ++k) f.encode(k);
    report(state, bands, f);
}

}  // namespace

BENCHMARK(BM_Decode)->ArgsProduct({{1, 3}, {4, 8, 16, 31}})->ArgNames({"bands", "planes"});
BENCHMARK(BM_Encode)->ArgsProduct({{1, 3}, {4, 8, 16, 31}})->ArgNames({"bands", "planes"});

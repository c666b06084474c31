#pragma once

// The encoding half of the LiDAR test writer: forward lifting (the mirror of the decoder's
// inverse, written out here on its own), and subbands cut into subblocks coded as MQ bit planes,
// arithmetic-coded integers or raw-deflated floats, with zero runs, in subband chunk bodies of
// versions 1 to 3 and both plane-length forms.

#include <cstdint>
#include <string>
#include <vector>

#include "Base.h"

namespace lidartest {

// One forward level of transform `transform`'s wavelet kind over x: s the even (low-pass)
// samples after the update, d the odd (high-pass) ones after the predict. Integer kernels in
// 64-bit arithmetic (the tests' values fit their kernel), floats in T.
template <class T>
void forwardLevel(uint32_t transform, const std::vector<T>& x, std::vector<T>& s,
                  std::vector<T>& d);

// The S = levels + 1 subbands of a whole signal: [0] the coarsest low-pass band, then the
// high-pass bands from the coarsest level to the finest.
template <class T>
std::vector<std::vector<T>> forwardWavelet(uint32_t transform, const std::vector<T>& x,
                                           size_t levels);

struct SubblockOptions {
    // MQ: how many of the coded planes (from the lowest up) are raw bits; -1: all of them.
    int rawPlanes = 0;
    // MQ: the lowest coded plane is the lowest one any sample uses.
    bool trimLowPlanes = true;
    // All-zero subblocks as runs (MQ always does).
    bool zeroRuns = true;
    // Files before 4.0.0.4 store per-plane lengths after an MQ header.
    bool oldPlaneLengths = false;
};

// The index of plane triple (top, low, split), from 1.
uint32_t tripleIndex(int top, int low, int split);

// One coded subblock: its header bytes (after which the data follow) and its data.
struct CodedSubblock {
    std::string header;
    std::string data;
};
CodedSubblock encodeMQ(const std::vector<int64_t>& samples, Quenlo::DataType kernel,
                       const SubblockOptions& options);
CodedSubblock encodeAC(const std::vector<int64_t>& samples, Quenlo::DataType kernel);
CodedSubblock encodeGZ(const std::vector<double>& samples, Quenlo::DataType kernel);
// A zero run of `count` subblocks (1 to 2048) for a header of `headerBytes` (2 or 4).
std::string zeroRunHeader(size_t count, size_t headerBytes);

// The bits LSB-first of `bits`, as the raw planes store them.
std::string packBits(const std::vector<int>& bits);

// A subband's subblocks: data, and headers apart for subband chunks of versions 2 and 3 (in
// version 1 each header precedes its data inside `data`).
struct EncodedSubband {
    std::string data;
    std::string headers;
};
// Integer kernels through `transform`'s codec (MQ or AC).
EncodedSubband encodeIntegerSubband(const std::vector<int64_t>& samples, uint32_t transform,
                                    Quenlo::DataType kernel, size_t subblockSize,
                                    uint8_t subbandVersion, const SubblockOptions& options);
EncodedSubband encodeFloatSubband(const std::vector<double>& samples, Quenlo::DataType kernel,
                                  size_t subblockSize, uint8_t subbandVersion,
                                  const SubblockOptions& options);

}  // namespace lidartest

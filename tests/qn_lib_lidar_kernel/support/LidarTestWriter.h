#pragma once

// The LiDAR test writer: whole QG4 LiDAR files of versions 4.0.0.1 to 4.0.0.4 made from the
// kernel's writing side, with where each chunk lies so tests can damage one field at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base.h"
#include "LidarTestEncoder.h"
#include "TransformUtils.h"

namespace lidartest {

struct TestChannel {
    std::string name;  // the stored (16-byte) name
    Quenlo::DataType type = Quenlo::DATATYPE_SINT32;
    uint32_t transform = Quenlo::TRANSFORM_MQ_1;
    uint32_t subblockSize = 1024;
    int64_t minimum = 0;  // kernel range; float kernels take minFloat/maxFloat
    int64_t maximum = 0;
    double minFloat = 0;
    double maxFloat = 0;
    double offset = 0;  // stored when exactly one of type and kernel type is a float
    double scale = 0;
    std::string extendedName;  // the name in the extended header; empty: the stored one
    // Kernel samples to code (integer transforms) or float kernel samples (deflated floats):
    // when given, the stored range is theirs and the subbands are their forward transform.
    std::vector<int64_t> samples;
    std::vector<double> floatSamples;
};

// The kernel type a reader derives for the channel's stored record.
Quenlo::DataType kernelTypeOf(const TestChannel& channel);

// The coded bytes of one subband: data and, for subband chunks of versions 2 and 3, headers.
struct TestSubband {
    std::string data;
    std::string headers;
};

struct TestMetadataRecord {
    std::string key;
    std::string description;
    std::string value;  // a string record
};

struct TestFile {
    uint8_t subVersion = 4;  // 4.0.0.subVersion
    uint8_t headerVersion = 2;
    uint64_t numPoints = 1000;
    uint16_t levels = 2;
    std::vector<TestChannel> channels;
    uint8_t indexVersion = 2;
    uint32_t pointsPerBlock = 500;
    std::vector<Quenlo::Bounds> blocks;  // block boxes, block id = position
    uint8_t subbandVersion = 3;
    // [channel][subband]; missing entries get `fillerBytes` bytes of data.
    std::vector<std::vector<TestSubband>> subbands;
    size_t fillerBytes = 8;
    // How channels with samples are coded (the plane-length form follows the sub-version).
    SubblockOptions coding;
    std::vector<TestMetadataRecord> metadata;
    std::optional<std::string> wkt;  // absent: a string of length 0
    std::vector<std::optional<std::string>> classNames;
    bool extendedHeader = false;  // 4.0.0.2 and later only
    // Bytes after the last chunk, inside the group.
    std::string trailing;
};

// Where the writer put each chunk (file offsets of chunk headers; -1 when absent).
struct TestLayout {
    int64_t group = -1;
    int64_t header = -1;
    int64_t index = -1;
    std::vector<int64_t> subbands;  // channel-major
    int64_t metadata = -1;
    int64_t wkt = -1;
    int64_t classNames = -1;
    int64_t extended = -1;
    int64_t end = -1;
    // Offset of the first channel record (inside the header chunk) and their sizes.
    int64_t firstChannel = -1;
    std::vector<int64_t> channelRecords;
};

// X, Y and Z of SINT32 kernels with scale 0.01 over the given kernel ranges, as FLOAT64.
std::vector<TestChannel> xyzChannels(uint32_t transform = Quenlo::TRANSFORM_MQ_1,
                                     uint32_t subblockSize = 1024);

// A small valid file of the given sub-version: XYZ, an Intensity channel, two blocks, metadata,
// a WKT, class names (4.0.0.2 and later).
TestFile sampleFile(uint8_t subVersion);

std::string writeFile(const TestFile& file, TestLayout* layout = nullptr);

// The coded subbands of one channel with samples, as writeFile stores them.
std::vector<TestSubband> encodeChannel(const TestChannel& channel, const TestFile& file);

// Kernel samples of a smooth walk with noise of up to `step`, within [lo, hi].
std::vector<int64_t> walk(size_t n, int64_t lo, int64_t hi, uint32_t seed, int64_t step);

// Boxes of consecutive blocks of `pointsPerBlock` points.
std::vector<Quenlo::Bounds> blockBoxes(const std::vector<double>& x, const std::vector<double>& y,
                                       const std::vector<double>& z, size_t pointsPerBlock);

// Big-endian field patches on file bytes.
void patchU8(std::string& bytes, int64_t offset, uint8_t value);
void patchU16(std::string& bytes, int64_t offset, uint16_t value);
void patchU32(std::string& bytes, int64_t offset, uint32_t value);
void patchU64(std::string& bytes, int64_t offset, uint64_t value);

}  // namespace lidartest

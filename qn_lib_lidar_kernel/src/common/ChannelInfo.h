#pragma once

// WaveletChannelInfo: one stored channel of a LiDAR file, linking its public description (name,
// data type, offset, scale) to the kernel form the codecs work on (kernel type, transform, bit
// count, subblock size, value range). WaveletDecoderChannelInfo adds where its subbands lie.

#include <cstddef>
#include <cstdint>

#include "Base.h"
#include "FileIO.h"
#include "PointData.h"
#include "TransformUtils.h"

namespace Quenlo {

class StreamReader;
class StreamWriter;

class WaveletChannelInfo {
public:
    // What a channel's kernel samples do with the public channel `index` of a PointData.
    enum Action {
        ACTION_NONE = 0,
        ACTION_CONVERT = 1,   // direct conversion
        ACTION_MANTISSA = 2,  // the parts of a split float, written apart
        ACTION_EXPONENT = 3,
        ACTION_SIGN = 4,
        ACTION_MERGE = 5  // a part of a split float being merged
    };

    static constexpr size_t kNameBytes = 16;
    // Larger subblocks are no real file's: the codecs size their buffers by them.
    static constexpr size_t kMaxSubblockSize = size_t(1) << 20;

    WaveletChannelInfo() = default;
    WaveletChannelInfo(const WaveletChannelInfo&) = delete;
    WaveletChannelInfo& operator=(const WaveletChannelInfo&) = delete;
    ~WaveletChannelInfo();

    // Reads one channel record; failures carry `code`. Returns 39 or 55.
    size_t load(StreamReader& reader, int32_t code);
    // Replaces the name by a u16-length-prefixed one. Returns n + 2.
    size_t loadExtended(StreamReader& reader, int32_t code);
    // Copies every stored field.
    void init(const WaveletChannelInfo& other);

    // Empty kernel samples of the kernel type, and the action on public channel `index`.
    void setupConvert(Action action, size_t index);
    // Action 1: the first n kernel samples into public channel `index` of `points`.
    void convertFromKernel(PointData& points, size_t n) const;
    // n floats rebuilt from the three parts into the mantissa's public channel.
    static void mergeFromKernel(const WaveletChannelInfo& mantissa,
                                const WaveletChannelInfo& exponent, const WaveletChannelInfo& sign,
                                PointData& points, size_t n);
    // The same from the three parts' samples (exponent and sign SINT16) into `out` (FLOAT64,
    // else FLOAT32 values).
    static void mergeSamples(const ChannelData& mantissa, const ChannelData& exponent,
                             const ChannelData& sign, ChannelData& out, size_t n);
    ChannelData& getSamples() { return m_samples; }
    const ChannelData& getSamples() const { return m_samples; }
    Action getAction() const { return m_action; }
    size_t getIndex() const { return m_index; }

    // The writing side.
    void convertToKernel(const PointData& points, size_t n);
    // Widens the stored range by the first n kernel samples.
    void updateMinMax(size_t n);
    size_t save(StreamWriter& writer, int32_t code) const;
    size_t saveExtended(StreamWriter& writer, int32_t code) const;
    void init(const char* name, DataType type, int bits, uint32_t transform, size_t subblockSize,
              double offset, double scale);
    // Sets the stored range (kernel values: integers for integer kernels, else doubles).
    void setRange(int64_t minimum, int64_t maximum);
    void setRange(double minimum, double maximum);

    const char* getName() const { return m_name; }
    DataType getDataType() const { return m_dataType; }
    DataType getKernelDataType() const { return m_kernelType; }
    uint32_t getTransform() const { return m_transform; }
    int getBits() const { return m_bits; }
    size_t getSubblockSize() const { return m_subblockSize; }
    int64_t getMinInt() const { return m_min.i; }
    int64_t getMaxInt() const { return m_max.i; }
    double getMinFloat() const { return m_min.d; }
    double getMaxFloat() const { return m_max.d; }
    double getOffset() const { return m_offset; }
    double getScale() const { return m_scale; }
    // Whether the record carries offset and scale: exactly one of the two types is a float.
    bool hasQuantization() const;

    // The bit count of a stored integer range: significant bits of the largest of |min|, |max|
    // and max - min, all unsigned so no range overflows.
    static int rangeBits(int64_t minimum, int64_t maximum);
    static DataType kernelTypeFor(int bits, int headroom);

private:
    union Value {
        int64_t i;
        double d;
    };

    char* m_name = nullptr;
    DataType m_dataType = DATATYPE_INVALID;
    DataType m_kernelType = DATATYPE_INVALID;
    uint32_t m_transform = TRANSFORM_INVALID;
    int m_bits = 0;
    size_t m_subblockSize = 0;
    Value m_min{0};
    Value m_max{0};
    double m_offset = 0;
    double m_scale = 0;
    Action m_action = ACTION_NONE;
    size_t m_index = size_t(-1);
    ChannelData m_samples;
};

class WaveletDecoderChannelInfo : public WaveletChannelInfo {
public:
    struct SubbandInfo {
        IO::Location headers;  // no IO: the headers lie interleaved with the data
        IO::Location data;
    };

    WaveletDecoderChannelInfo() = default;
    ~WaveletDecoderChannelInfo();

    void initSubbands(size_t count);
    void init(const WaveletDecoderChannelInfo& other, size_t numSubbands);

    size_t getNumSubbands() const { return m_numSubbands; }
    SubbandInfo& getSubband(size_t index) { return m_subbands[index]; }
    const SubbandInfo& getSubband(size_t index) const { return m_subbands[index]; }

private:
    SubbandInfo* m_subbands = nullptr;
    size_t m_numSubbands = 0;
};

}  // namespace Quenlo

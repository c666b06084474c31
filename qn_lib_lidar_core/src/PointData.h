#pragma once

// Point layouts (ChannelInfo, PointInfo) and batches of points held as one typed array per
// channel (ChannelData, PointData), with the copies, type conversions and the decimating merge
// that move samples between them.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Base.h"

namespace Quenlo {

// Description of one channel: name, sample type, significant bits and quantum size.
class ChannelInfo {
public:
    ChannelInfo() = default;
    ChannelInfo(const ChannelInfo&) = delete;
    ChannelInfo& operator=(const ChannelInfo&) = delete;
    ~ChannelInfo();

    // Bits of 0 or less become the type's bit width.
    void init(const char* name, DataType type, int32_t bits, double quantization = 0);
    void init(const ChannelInfo& other);

    const char* getName() const { return m_name; }
    DataType getDataType() const { return m_dataType; }
    int32_t getBits() const { return m_bits; }
    double getQuantization() const { return m_quantization; }
    void setQuantization(double value) { m_quantization = value; }

    bool operator==(const ChannelInfo& other) const;

protected:
    char* m_name = nullptr;
    DataType m_dataType = DATATYPE_INVALID;
    int32_t m_bits = 0;
    double m_quantization = 0;
};

class PointData;

// A point layout: channels in order. "X", "Y" and "Z" are the coordinates.
class PointInfo {
public:
    PointInfo() = default;
    PointInfo(const PointInfo&) = delete;
    PointInfo& operator=(const PointInfo&) = delete;
    ~PointInfo();

    // `count` empty descriptions.
    void init(size_t count);
    void init(const PointInfo& other);
    void init(const PointData& other);
    // Channel i is a copy of the source channel named names[i] (or numbered indices[i]).
    void init(const PointInfo& source, const char* const* names, size_t count);
    void init(const PointData& source, const char* const* names, size_t count);
    void init(const PointInfo& source, const size_t* indices, size_t count);
    void init(const PointData& source, const size_t* indices, size_t count);

    size_t getNumChannels() const { return m_numChannels; }
    const ChannelInfo& getChannel(size_t index) const;
    ChannelInfo& getChannel(size_t index);
    const ChannelInfo* getChannel(const char* name) const;
    ChannelInfo* getChannel(const char* name);
    bool hasChannel(const char* name) const { return getChannel(name) != nullptr; }
    int64_t getChannelIndex(const char* name) const;

    // True when "X", "Y" and "Z" exist and are FLOAT64.
    bool hasValidXYZ() const;
    int32_t getBits() const;

    bool operator==(const PointInfo& other) const;

private:
    void clear();

    size_t m_numChannels = 0;
    ChannelInfo* m_channels = nullptr;
};

// The samples of one channel. The usable samples run from the offset to the end; positions are
// counted from the offset.
class ChannelData : public ChannelInfo {
public:
    ChannelData() = default;
    ~ChannelData();

    // Copies the description and allocates `count` samples (contents undefined).
    void init(const ChannelInfo& info, size_t count);
    void resize(size_t count);
    void setOffset(size_t offset);
    // Adopts `array` (of the current number of samples), freeing an owned one.
    void setData(void* array, bool owns);

    size_t getNumSamples() const { return m_numSamples - m_offset; }
    const void* getData() const;
    void* getData();
    void setDataType(DataType type) { m_dataType = type; }

    // `count` samples of one type from src[srcPos] to dst[dstPos]; overlapping ranges allowed.
    static void copy(ChannelData& dst, size_t dstPos, const ChannelData& src, size_t srcPos,
                     size_t count);
    // Between integer types, or between float types.
    static void convert(ChannelData& dst, size_t dstPos, const ChannelData& src, size_t srcPos,
                        size_t count);
    // Between an integer and a float type: float = integer * scale + offset, and back to the
    // nearest quantum (halves up), saturated at the integer type's limits with NaN as 0.
    static void convert(ChannelData& dst, size_t dstPos, const ChannelData& src, size_t srcPos,
                        double offset, double scale, size_t count);

private:
    void freeData();

    size_t m_numSamples = 0;
    size_t m_offset = 0;
    void* m_data = nullptr;
    std::unique_ptr<void, XDeallocator> m_owned;  // m_data when allocated here or given to keep
};

// The points of one batch: one ChannelData per channel, with the same number of samples and
// offset, always with FLOAT64 "X", "Y" and "Z".
class PointData {
public:
    PointData() = default;
    PointData(const PointData&) = delete;
    PointData& operator=(const PointData&) = delete;
    ~PointData();

    void init(const PointInfo& info, size_t count);
    // New arrays of `count` samples; the old samples are not kept.
    void resize(size_t count);
    void setOffset(size_t offset);

    size_t getNumSamples() const { return m_numSamples - m_offset; }
    const double* getX() const { return m_x + m_offset; }
    const double* getY() const { return m_y + m_offset; }
    const double* getZ() const { return m_z + m_offset; }
    double* getX() { return m_x + m_offset; }
    double* getY() { return m_y + m_offset; }
    double* getZ() { return m_z + m_offset; }

    size_t getNumChannels() const { return m_numChannels; }
    const ChannelData& getChannel(size_t index) const;
    ChannelData& getChannel(size_t index);
    const ChannelData* getChannel(const char* name) const;
    ChannelData* getChannel(const char* name);
    bool hasChannel(const char* name) const { return getChannel(name) != nullptr; }

    static void copy(PointData& dst, size_t dstPos, const PointData& src, size_t srcPos,
                     size_t count);
    // Offers the first `count` samples of `src` to `dst`, which has seen `position` samples so
    // far: dst keeps an evenly spread sample of everything offered.
    static void merge(PointData& dst, size_t position, const PointData& src, size_t count);

private:
    void clear();
    void pointXYZ();

    size_t m_numChannels = 0;
    ChannelData* m_channels = nullptr;
    size_t m_numSamples = 0;
    size_t m_offset = 0;
    double* m_x = nullptr;
    double* m_y = nullptr;
    double* m_z = nullptr;
};

}  // namespace Quenlo

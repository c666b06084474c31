/*
 * Builds a complete LiDAR test file in memory from a TestFile description. writeFile emits a
 * 16-byte file header and one group chunk that encloses the others, noting in a TestLayout where
 * each begins. Channel samples reach the subband chunks through encodeChannel, which runs the
 * forward wavelet and the subblock coders. The channel records and the choice of kernel type both
 * go through withRange, so they work from the same range. The patch functions overwrite big-endian
 * fields in finished bytes, for instance at the noted offsets.
 */
#include "LidarTestWriter.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "ChannelInfo.h"
#include "ChunkHeader.h"
#include "CountingIO.h"
#include "Metadata.h"
#include "RTree.h"
#include "Stream.h"

using namespace Quenlo;

namespace lidartest {

namespace {

// A length of 0 marks missing text. Present text counts its closing zero byte, so "Ground" is
// stored as 7, six letters and the zero.
void putString(StreamWriter& writer, const std::optional<std::string>& text) {
    if (!text) {
        writer.put(uint32_t(0));
        return;
    }
    writer.put(uint32_t(text->size() + 1));
    writer.write(text->data(), text->size());
    writer.put(uint8_t(0));
}

void putBytes(StreamWriter& writer, const std::string& bytes) {
    if (!bytes.empty()) writer.write(bytes.data(), bytes.size());
}

// The stored range: the samples' own when the channel has any.
TestChannel withRange(const TestChannel& c) {
    // Works on a copy. A channel without samples keeps the range it declares, so a file can
    // describe data it doesn't hold.
    TestChannel out = c;
    if (!c.samples.empty()) {
        const auto [lo, hi] = std::minmax_element(c.samples.begin(), c.samples.end());
        out.minimum = *lo;
        out.maximum = *hi;
    }
    if (!c.floatSamples.empty()) {
        const auto [lo, hi] = std::minmax_element(c.floatSamples.begin(), c.floatSamples.end());
        out.minFloat = *lo;
        out.maxFloat = *hi;
    }
    return out;
}

void makeRecord(const TestChannel& channel, WaveletChannelInfo& record) {
    const TestChannel c = withRange(channel);
    const bool integer = TransformUtils::isInteger(c.transform);
    const int bits = integer ? WaveletChannelInfo::rangeBits(c.minimum, c.maximum)
                             : int(DataTypeUtils::bitWidth(c.type));
    record.init(c.name.c_str(), c.type, bits, c.transform, c.subblockSize, c.offset, c.scale);
    if (integer)
        record.setRange(c.minimum, c.maximum);
    else
        record.setRange(c.minFloat, c.maxFloat);
}

void writeIndex(StreamWriter& writer, const TestFile& file) {
    writer.put(file.indexVersion);
    writer.put(file.pointsPerBlock);
    // Version 1 stores a plain list, so two blocks take a count and twelve doubles. Other versions
    // store an R-tree, in which each box is inserted with its position in file.blocks.
    if (file.indexVersion == 1) {
        writer.put(uint32_t(file.blocks.size()));
        for (const Bounds& b : file.blocks)
            for (double v : {b.xmin, b.xmax, b.ymin, b.ymax, b.zmin, b.zmax}) writer.put(v);
        return;
    }
    ObjectPtr<MemoryRTree> tree(MemoryRTree::create());
    for (size_t i = 0; i < file.blocks.size(); ++i) tree->insert(file.blocks[i], int64_t(i));
    const double scales[3] = {0.001, 0.001, 0.001};
    tree->save(writer, scales);
}

}  // namespace

DataType kernelTypeOf(const TestChannel& channel) {
    // The order of these tests matters. A non-integer transform keeps the channel's own type; an
    // "@d|" or "@f|" prefix then forces 64 or 32 bits whatever the range; what is left derives the
    // type from the range bits and the transform's headroom.
    if (!TransformUtils::isInteger(channel.transform)) return channel.type;
    if (channel.name.rfind("@d|", 0) == 0) return DATATYPE_SINT64;
    if (channel.name.rfind("@f|", 0) == 0) return DATATYPE_SINT32;
    const TestChannel c = withRange(channel);
    return WaveletChannelInfo::kernelTypeFor(WaveletChannelInfo::rangeBits(c.minimum, c.maximum),
                                             TransformUtils::getHeadroom(c.transform));
}

std::vector<TestSubband> encodeChannel(const TestChannel& channel, const TestFile& file) {
    const DataType kernel = kernelTypeOf(channel);
    SubblockOptions options = file.coding;
    // This overrides the setting in file.coding, so the file version alone decides the
    // plane-length form.
    options.oldPlaneLengths = file.subVersion < 4;
    std::vector<TestSubband> out;
    const auto store = [&](const EncodedSubband& band) {
        out.push_back(TestSubband{band.data, band.headers});
    };
    if (!channel.samples.empty()) {
        for (const auto& band : forwardWavelet(channel.transform, channel.samples, file.levels))
            store(encodeIntegerSubband(band, channel.transform, kernel, channel.subblockSize,
                                       file.subbandVersion, options));
    } else if (kernel == DATATYPE_FLOAT32) {
        // The lifting runs in float here, so it rounds in single precision; lifting in double
        // could give slightly different bands. Widening the bands to double afterwards loses
        // nothing, and encodeGZ casts them back.
        const std::vector<float> x(channel.floatSamples.begin(), channel.floatSamples.end());
        for (const auto& band : forwardWavelet(channel.transform, x, file.levels))
            store(encodeFloatSubband(std::vector<double>(band.begin(), band.end()), kernel,
                                     channel.subblockSize, file.subbandVersion, options));
    } else {
        for (const auto& band :
             forwardWavelet(channel.transform, channel.floatSamples, file.levels))
            store(encodeFloatSubband(band, kernel, channel.subblockSize, file.subbandVersion,
                                     options));
    }
    return out;
}

// A random walk from the middle of the range: neighbours differ by at most step and stay within lo
// to hi. The same seed repeats the walk, but standard libraries may map the generator's numbers
// differently, so the values shouldn't be hard-coded.
std::vector<int64_t> walk(size_t n, int64_t lo, int64_t hi, uint32_t seed, int64_t step) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> noise(-step, step);
    std::vector<int64_t> v(n);
    int64_t x = (lo + hi) / 2;
    for (size_t i = 0; i < n; ++i) {
        x = std::clamp<int64_t>(x + noise(random), lo, hi);
        v[i] = x;
    }
    return v;
}

std::vector<Bounds> blockBoxes(const std::vector<double>& x, const std::vector<double>& y,
                               const std::vector<double>& z, size_t pointsPerBlock) {
    std::vector<Bounds> boxes;
    for (size_t first = 0; first < x.size(); first += pointsPerBlock) {
        // min and max only widen the box, so this depends on a default Bounds starting with its
        // minima above its maxima. y and z must be at least as long as x, and pointsPerBlock above
        // 0. Ten points in blocks of 4 give boxes over 4, 4 and 2.
        Bounds box;
        for (size_t i = first; i < std::min(x.size(), first + pointsPerBlock); ++i) {
            box.xmin = std::min(box.xmin, x[i]);
            box.xmax = std::max(box.xmax, x[i]);
            box.ymin = std::min(box.ymin, y[i]);
            box.ymax = std::max(box.ymax, y[i]);
            box.zmin = std::min(box.zmin, z[i]);
            box.zmax = std::max(box.zmax, z[i]);
        }
        boxes.push_back(box);
    }
    return boxes;
}

std::vector<TestChannel> xyzChannels(uint32_t transform, uint32_t subblockSize) {
    std::vector<TestChannel> channels;
    for (const char* name : {"X", "Y", "Z"}) {
        TestChannel c;
        c.name = name;
        c.type = DATATYPE_FLOAT64;
        c.transform = transform;
        c.subblockSize = subblockSize;
        c.minimum = 0;
        c.maximum = 100000;
        c.offset = 0;
        c.scale = 0.01;
        channels.push_back(c);
    }
    return channels;
}

TestFile sampleFile(uint8_t subVersion) {
    TestFile file;
    file.subVersion = subVersion;
    file.channels = xyzChannels();
    file.channels[1].minimum = -500;
    file.channels[1].maximum = 2000;
    file.channels[1].offset = 10;
    file.channels[2].maximum = 400;
    TestChannel intensity;
    intensity.name = "Intensity";
    intensity.type = DATATYPE_UINT16;
    intensity.transform = TRANSFORM_AC_1;
    intensity.minimum = 0;
    intensity.maximum = 300;
    file.channels.push_back(intensity);
    // Together the boxes match the X and Z channel ranges: 0 to 100000 and 0 to 400 at a scale of
    // 0.01 are 0 to 1000 and 0 to 4.
    file.blocks = {{0, 500, -5, 10, 0, 4}, {500, 1000, 10, 30, 0, 4}};
    file.metadata = {{"LAS_SYSTEM_ID", "system", "test writer"}};
    file.wkt = "LOCAL_CS[\"test\"]";
    if (subVersion >= 2)
        file.classNames = {std::string("Ground"), std::nullopt, std::string("Water")};
    return file;
}

std::string writeFile(const TestFile& file, TestLayout* layout) {
    TestLayout where;
    ObjectPtr<CountingIO> io(CountingIO::create());
    StreamWriter writer;
    writer.init(io.get(), true, 4096);

    writer.write("ombx", 4);
    for (uint8_t b : {uint8_t(4), uint8_t(0), uint8_t(0), file.subVersion}) writer.put(b);
    writer.put(uint64_t(0));  // patched below

    // The group stays open until the end, so the chunks below lie inside it. They share one
    // pattern: tell() first, so that the layout holds the offset of the chunk's header and not of
    // its body, then write with false, the body, and write with true.
    ChunkHeader group(CHUNK_GROUP);
    where.group = writer.tell();
    group.write(writer, false);

    ChunkHeader header(CHUNK_HEADER);
    where.header = writer.tell();
    header.write(writer, false);
    writer.put(file.headerVersion);
    writer.put(file.numPoints);
    writer.put(file.levels);
    writer.put(uint16_t(file.channels.size()));
    where.firstChannel = writer.tell();
    for (const TestChannel& c : file.channels) {
        WaveletChannelInfo record;
        makeRecord(c, record);
        where.channelRecords.push_back(writer.tell());
        record.save(writer, LIDAR_HEADER_CHUNK);
    }
    header.write(writer, true);

    ChunkHeader index(CHUNK_INDEX);
    where.index = writer.tell();
    index.write(writer, false);
    writeIndex(writer, file);
    index.write(writer, true);

    const size_t subbandCount = size_t(file.levels) + 1;
    for (size_t c = 0; c < file.channels.size(); ++c) {
        const TestChannel& channel = file.channels[c];
        const std::vector<TestSubband> coded =
            channel.samples.empty() && channel.floatSamples.empty() ? std::vector<TestSubband>()
                                                                    : encodeChannel(channel, file);
        for (size_t s = 0; s < subbandCount; ++s) {
            TestSubband filler{std::string(file.fillerBytes, '\x5a'), std::string()};
            // A band given in file.subbands wins over the encoded one, and filler serves where
            // neither exists. Bands are matched by index, so replacing band 2 means supplying 0
            // and 1 as well.
            const TestSubband& band = c < file.subbands.size() && s < file.subbands[c].size()
                                          ? file.subbands[c][s]
                                      : s < coded.size() ? coded[s]
                                                         : filler;
            ChunkHeader chunk(CHUNK_SUBBAND);
            where.subbands.push_back(writer.tell());
            chunk.write(writer, false);
            writer.put(file.subbandVersion);
            writer.put(uint16_t(c));
            writer.put(uint16_t(s));
            // Version 1 stores no sizes, and its subblock headers already sit inside data.
            if (file.subbandVersion >= 2) {
                writer.put(uint64_t(band.data.size()));
                writer.put(uint64_t(band.headers.size()));
            }
            putBytes(writer, band.data);
            if (file.subbandVersion >= 2) putBytes(writer, band.headers);
            chunk.write(writer, true);
        }
    }

    ChunkHeader metadata(CHUNK_METADATA);
    where.metadata = writer.tell();
    metadata.write(writer, false);
    if (!file.metadata.empty()) {
        Metadata records;
        for (const TestMetadataRecord& r : file.metadata)
            records.add(r.key.c_str(), r.description.c_str(), METADATA_DATATYPE_STRING,
                        r.value.c_str(), r.value.size() + 1);
        records.write(writer);
    }
    metadata.write(writer, true);

    ChunkHeader wkt(CHUNK_WKT);
    where.wkt = writer.tell();
    wkt.write(writer, false);
    writer.put(uint8_t(1));
    putString(writer, file.wkt);
    wkt.write(writer, true);

    // Below sub-version 2 neither of these chunks is written, and their layout offsets keep their
    // initial values.
    if (file.subVersion >= 2) {
        ChunkHeader names(CHUNK_CLASS_NAMES);
        where.classNames = writer.tell();
        names.write(writer, false);
        writer.put(uint8_t(1));
        writer.put(uint32_t(file.classNames.size()));
        for (const auto& name : file.classNames) putString(writer, name);
        names.write(writer, true);
        if (file.extendedHeader) {
            ChunkHeader extended(CHUNK_EXTENDED);
            where.extended = writer.tell();
            extended.write(writer, false);
            writer.put(uint8_t(1));
            for (const TestChannel& c : file.channels) {
                WaveletChannelInfo record;
                makeRecord(c, record);
                // getBits() is evaluated before init runs again, so the renamed record keeps the
                // width that makeRecord computed.
                if (!c.extendedName.empty())
                    record.init(c.extendedName.c_str(), c.type, record.getBits(), c.transform,
                                c.subblockSize, c.offset, c.scale);
                record.saveExtended(writer, LIDAR_EXTENDED_CHUNK);
            }
            extended.write(writer, true);
        }
    }
    // Trailing bytes go in before the group is closed, so they lie inside it.
    putBytes(writer, file.trailing);
    where.end = writer.tell();
    group.write(writer, true);
    writer.close(true);

    std::string bytes = io->contents();
    // The size is known only now. It goes to offset 8, behind the 4-byte tag and the 4 version
    // bytes, and leaves out the 16 header bytes. The writer is closed before contents() is taken
    // so that its last writes are included.
    patchU64(bytes, 8, uint64_t(bytes.size() - 16));
    if (layout) *layout = where;
    return bytes;
}

// at() throws when the offset lies outside the bytes; a negative offset converts to a huge one and
// throws too. The string never grows, and the wider patches pass through here byte by byte.
void patchU8(std::string& bytes, int64_t offset, uint8_t value) {
    bytes.at(size_t(offset)) = char(value);
}

void patchU16(std::string& bytes, int64_t offset, uint16_t value) {
    for (int i = 0; i < 2; ++i) patchU8(bytes, offset + i, uint8_t(value >> (8 * (1 - i))));
}

void patchU32(std::string& bytes, int64_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) patchU8(bytes, offset + i, uint8_t(value >> (8 * (3 - i))));
}

void patchU64(std::string& bytes, int64_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) patchU8(bytes, offset + i, uint8_t(value >> (8 * (7 - i))));
}

}  // namespace lidartest

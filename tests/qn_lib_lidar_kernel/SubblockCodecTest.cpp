/*
 * Encodes samples with the test encoder, decodes them through SubblockReader and SubbandSource,
 * and demands the same samples or the expected error. codec makes a reader for one transform and
 * sample type, load runs it over a string holding header and data, and widen turns the output into
 * 64-bit values for comparison. Some tests build headers by hand to pin down the number rules,
 * tables add bad input and random samples, and the last tests join many subblocks into a subband.
 * Zero runs outlive a call: loadSubblock returns how many subblocks remain, and the caller hands
 * that count to the next call.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../qn_lib_lidar_core/LidarTestCases.h"
#include "CountingIO.h"
#include "LidarTestEncoder.h"
#include "MQInteger.h"
#include "Stream.h"
#include "SubbandSource.h"
#include "SubblockReader.h"
#include "TransformUtils.h"

using namespace Quenlo;
using namespace lidartest;

namespace {

// Numbers in these headers are big-endian, so u16(2049) gives the bytes 08 01. The braces build a
// string of exactly two chars, which keeps zero bytes.
std::string u16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }

// A stream over bytes of the test's own.
struct Bytes {
    explicit Bytes(const std::string& bytes) : io(CountingIO::create(bytes)) {
        stream.init(io.get(), true, 64);
    }
    ObjectPtr<CountingIO> io;
    StreamReader stream;
};

std::unique_ptr<SubblockReader> codec(uint32_t transform, DataType type, size_t size = 64,
                                      bool old = false) {
    return std::unique_ptr<SubblockReader>(SubblockReader::create(type, transform, "c", size, old));
}

// Reads the first n samples of raw in their stored width. A type outside the three leaves all n
// results zero.
std::vector<int64_t> widen(DataType type, const std::vector<uint8_t>& raw, size_t n) {
    std::vector<int64_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        if (type == DATATYPE_SINT16) out[i] = reinterpret_cast<const int16_t*>(raw.data())[i];
        if (type == DATATYPE_SINT32) out[i] = reinterpret_cast<const int32_t*>(raw.data())[i];
        if (type == DATATYPE_SINT64) out[i] = reinterpret_cast<const int64_t*>(raw.data())[i];
    }
    return out;
}

// Loads one subblock of n samples from `bytes` (headers and data in one stream).
std::vector<int64_t> load(SubblockReader& reader, const std::string& bytes, size_t n,
                          size_t* pending = nullptr) {
    Bytes in(bytes);
    std::vector<uint8_t> raw(n * 8 + 8);
    // Header and data share one stream, with the data directly after the header. The last argument
    // is the number of zero subblocks left over from an earlier call, none here, and the return
    // value is the number left after this one.
    const size_t left = reader.loadSubblock(0, in.stream, in.stream, raw.data(), n, 0);
    if (pending) *pending = left;
    return widen(reader.getDataType(), raw, n);
}

// The triples a header names, counted as the header's rule has them.
TEST(SubblockHeaders, PlaneTriples) {
    // i counts triples from 1, with top outermost, then low, then split, which runs from low - 1
    // to top. Top 0 therefore takes 1 and 2, and top 1 takes 3 to 7: three for low 0 and two for
    // low 1.
    struct Triple {
        uint32_t i;
        int top, low, split;
    };
    for (const Triple& t : {Triple{1, 0, 0, -1}, Triple{2, 0, 0, 0}, Triple{3, 1, 0, -1},
                            Triple{6, 1, 1, 0}, Triple{7, 1, 1, 1}, Triple{8, 2, 0, -1}}) {
        int top, low, split;
        ASSERT_TRUE(MQInteger<int16_t>::decodeTriple(t.i, top, low, split));
        EXPECT_EQ(top, t.top) << t.i;
        EXPECT_EQ(low, t.low) << t.i;
        EXPECT_EQ(split, t.split) << t.i;
    }
    // Every triple of the widest kernel is the one its index names, in order.
    uint32_t next = 1;
    for (int top = 0; top <= 63; ++top)
        for (int low = 0; low <= top; ++low)
            for (int split = low - 1; split <= top; ++split, ++next) {
                ASSERT_EQ(tripleIndex(top, low, split), next);
                int t, l, s;
                ASSERT_TRUE(MQInteger<int64_t>::decodeTriple(next, t, l, s));
                ASSERT_TRUE(t == top && l == low && s == split) << next;
            }
    // Sixteen-bit samples have top planes 0 to 15, which make 952 triples, so 953 is refused there
    // although the 64-bit kernel knows it. After the loops next is 47841, one past that kernel's
    // last triple.
    int t, l, s;
    EXPECT_FALSE(MQInteger<int16_t>::decodeTriple(953, t, l, s));
    EXPECT_TRUE(MQInteger<int16_t>::decodeTriple(952, t, l, s));
    EXPECT_FALSE(MQInteger<int64_t>::decodeTriple(next, t, l, s));
}

// Plane 0 through the MQ coder alone (2049) or as raw bits alone (2050); old files give the
// length per plane.
TEST(SubblockHeaders, SmallTriplesAndOldLengths) {
    const std::vector<int64_t> ones{1, -1, 0, 1, 1, -1};
    // rawPlanes 0 sends the planes through the MQ coder and -1 makes them all raw. Magnitudes of 1
    // use just plane 0, so the headers are 2048 + 1 and 2048 + 2, for the triples (0, 0, -1) and
    // (0, 0, 0).
    for (int raw : {0, -1}) {
        SubblockOptions options;
        options.rawPlanes = raw;
        const CodedSubblock coded = encodeMQ(ones, DATATYPE_SINT16, options);
        EXPECT_EQ(coded.header.substr(0, 2), u16(raw == 0 ? 2049 : 2050));
        auto reader = codec(TRANSFORM_MQ_1, DATATYPE_SINT16);
        EXPECT_EQ(load(*reader, coded.header + coded.data, ones.size()), ones);
    }
    // Planes 5 down to 2 in a 4.0.0.3 file: four u8/u16 pairs after the header.
    const std::vector<int64_t> fours{4, -8, 60, 0, -36, 12};
    SubblockOptions old;
    old.oldPlaneLengths = true;
    const CodedSubblock coded = encodeMQ(fours, DATATYPE_SINT16, old);
    EXPECT_EQ(coded.header.size(), 2u + 4 * 3);
    auto reader = codec(TRANSFORM_MQ_3, DATATYPE_SINT16, 64, true);
    EXPECT_EQ(load(*reader, coded.header + coded.data, fours.size()), fours);
    EXPECT_EQ(reader->getTopPlane(), 5);
    EXPECT_EQ(reader->getLowPlane(), 2);
}

// Zero runs: a header below 2048 makes (header + 1) zero subblocks; 2048 in the AC and GZ
// forms is a coded subblock of no bytes.
TEST(SubblockHeaders, ZeroRunsAndEmptyData) {
    for (uint32_t transform : {uint32_t(TRANSFORM_AC_1), uint32_t(TRANSFORM_GZ_1)}) {
        const DataType type = transform == TRANSFORM_AC_1 ? DATATYPE_SINT32 : DATATYPE_FLOAT64;
        auto reader = codec(transform, type);
        size_t pending = 99;
        // Header 0 is a run of one, used up by this load. Header 2047, the longest run, stands for
        // 2048 subblocks and leaves 2047 pending.
        EXPECT_EQ(load(*reader, u32(0), 5, &pending), std::vector<int64_t>(5, 0));
        EXPECT_EQ(pending, 0u);
        load(*reader, u32(2047), 5, &pending);
        EXPECT_EQ(pending, 2047u);
    }
    auto ac = codec(TRANSFORM_AC_NONE, DATATYPE_SINT16);
    // The AC data length is the header minus 2048, here 0. In the table of bad subblocks the same
    // number is an error for GZ, which finds no stream to inflate, and for MQ, whose triples start
    // at 2049.
    load(*ac, u32(2048), 3);
    EXPECT_EQ(ac->getDataLength(), 0u);
    auto mq = codec(TRANSFORM_MQ_NONE, DATATYPE_SINT64);
    size_t pending = 0;
    load(*mq, u16(4), 2, &pending);
    EXPECT_EQ(pending, 4u);
    EXPECT_EQ(mq->getTopPlane(), -1);
}

// Skipping 3 subblocks over a run of 5 leaves the target and the next one zero; the one after
// reads a header.
TEST(SubblockHeaders, SkipIntoARun) {
    const std::vector<int64_t> values{3, -2, 7, 1};
    const CodedSubblock coded = encodeAC(values, DATATYPE_SINT16);
    // Header 4 is a run of five. Skipping three and loading the fourth leaves one pending.
    Bytes in(u32(4) + coded.header + coded.data);
    auto reader = codec(TRANSFORM_AC_1, DATATYPE_SINT16);
    // Filled with non-zero bytes, so that the zeros compared below must have been written by the
    // reader.
    std::vector<uint8_t> raw(64, 0xAA);
    EXPECT_EQ(reader->loadSubblock(0, in.stream, in.stream, 3, raw.data(), 4), 1u);
    EXPECT_EQ(widen(DATATYPE_SINT16, raw, 4), std::vector<int64_t>(4, 0));
    // The pending 1 is handed back, so this call serves the fifth zero subblock without reading a
    // header; it returns 0, and the next call reads the coded one.
    EXPECT_EQ(reader->loadSubblock(0, in.stream, in.stream, raw.data(), 4, 1), 0u);
    EXPECT_EQ(reader->loadSubblock(0, in.stream, in.stream, raw.data(), 4, 0), 0u);
    EXPECT_EQ(widen(DATATYPE_SINT16, raw, 4), values);
}

struct BadSubblock {
    const char* label;
    uint32_t transform;
    DataType type;
    bool oldLengths;
    std::string bytes;
    int32_t code;
    const char* message;  // a prefix for inflate failures
};
LIDAR_CASE_PRINTS_LABEL(BadSubblock)

std::string deflated(size_t floats) {
    // load asks for 8 doubles, 64 bytes. The table passes 7 and 9 values, which inflate to 56 and
    // 72 bytes, so the stream ends too early or too late.
    std::vector<double> values(floats, 1.5);
    const CodedSubblock coded = encodeGZ(values, DATATYPE_FLOAT64);
    return coded.header + coded.data;
}

class BadSubblocks : public testing::TestWithParam<BadSubblock> {};

TEST_P(BadSubblocks, GiveTheirCodeAndMessage) {
    const BadSubblock& c = GetParam();
    auto reader = codec(c.transform, c.type, 64, c.oldLengths);
    try {
        load(*reader, c.bytes, 8);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), c.code);
        EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
}

// 2 x 64 samples x 1.5 bytes of an SINT16 codec's buffer.
constexpr uint32_t kBuffer16 = 192;

// mqDataPastBuffer and acDataPastBuffer claim 193 bytes for a buffer of 192, the smallest length
// that must fail, and shortData claims 2058 - 2048 = 10 but supplies 3. Header 2051 is triple 3,
// planes 1 and 0, so the old layout needs two pairs of layer and length; mqOldDataPastBuffer gives
// each plane 65535 bytes. mqPastLastTriple uses 953, the first number past the 16-bit kernel's
// last.
INSTANTIATE_TEST_SUITE_P(
    Table, BadSubblocks,
    testing::Values(BadSubblock{"shortHeader", TRANSFORM_MQ_1, DATATYPE_SINT16, false, "\x08",
                                40207, "bad read -- subblock header"},
                    BadSubblock{"shortAcHeader", TRANSFORM_AC_1, DATATYPE_SINT32, false,
                                "\x00\x00\x08", 40207, "bad read -- subblock header"},
                    BadSubblock{"mqHeader2048", TRANSFORM_MQ_1, DATATYPE_SINT16, false,
                                u16(2048) + u32(0), 40207, "bad subblock header"},
                    BadSubblock{"mqPastLastTriple", TRANSFORM_MQ_3, DATATYPE_SINT16, false,
                                u16(2048 + 953) + u32(0), 40207, "bad subblock header"},
                    BadSubblock{"mqShortLength", TRANSFORM_MQ_1, DATATYPE_SINT32, false,
                                u16(2049) + "\0\0", 40207, "bad read -- plane length header"},
                    BadSubblock{"mqOldShortLayer", TRANSFORM_MQ_1, DATATYPE_SINT16, true, u16(2051),
                                40207, "bad read -- plane layer header"},
                    BadSubblock{"mqOldShortLength", TRANSFORM_MQ_1, DATATYPE_SINT16, true,
                                u16(2051) + std::string("\x01\x00", 2), 40207,
                                "bad read -- plane length header"},
                    BadSubblock{"mqDataPastBuffer", TRANSFORM_MQ_1, DATATYPE_SINT16, false,
                                u16(2049) + u32(kBuffer16 + 1), 40207, "bad subblock data length"},
                    BadSubblock{"mqOldDataPastBuffer", TRANSFORM_MQ_1, DATATYPE_SINT16, true,
                                u16(2051) + "\x01" + u16(0xFFFF) + std::string(1, 0) + u16(0xFFFF),
                                40207, "bad subblock data length"},
                    BadSubblock{"acDataPastBuffer", TRANSFORM_AC_1, DATATYPE_SINT16, false,
                                u32(2048 + kBuffer16 + 1), 40207, "bad subblock data length"},
                    BadSubblock{"shortData", TRANSFORM_AC_3, DATATYPE_SINT16, false,
                                u32(2058) + "abc", 40207, "bad read -- subblock data"},
                    BadSubblock{"gzNotDeflate", TRANSFORM_GZ_1, DATATYPE_FLOAT64, false,
                                u32(2048 + 4) + std::string("\xff\xff\xff\xff", 4), 40230,
                                "inflate(Z_NO_FLUSH): "},
                    BadSubblock{"gzFewerSamples", TRANSFORM_GZ_1, DATATYPE_FLOAT64, false,
                                deflated(7), 40230, "inflate(Z_NO_FLUSH): "},
                    BadSubblock{"gzMoreSamples", TRANSFORM_GZ_1, DATATYPE_FLOAT64, false,
                                deflated(9), 40230, "inflate(Z_NO_FLUSH): "},
                    BadSubblock{"gzEmpty", TRANSFORM_GZ_3, DATATYPE_FLOAT64, false, u32(2048),
                                40230, "inflate(Z_NO_FLUSH): "}),
    CaseName());

// A sample type the transform family cannot decode fails when the reader is created, before any
// bytes are read. The spelling of the expected message has to match the library's.
TEST(SubblockReader, KernelTypesOfAFamily) {
    expectError([] { codec(TRANSFORM_MQ_1, DATATYPE_FLOAT32); }, 40007, "unkown datatype");
    expectError([] { codec(TRANSFORM_GZ_1, DATATYPE_SINT32); }, 40007, "unkown datatype");
    expectError([] { codec(TRANSFORM_AC_1, DATATYPE_UINT16); }, 40007, "unkown datatype");
    expectError([] { codec(42, DATATYPE_SINT16); }, -1, "bad transform type");
}

struct CodecCase {
    const char* label;
    uint32_t transform;
    DataType type;
    int bits;  // magnitudes below 2^bits
    // 0 for no raw planes, -1 for all of them. It reaches the encoder only for MQ transforms, so
    // the AC cases leave it 0.
    int rawPlanes;
    bool oldLengths;
};
LIDAR_CASE_PRINTS_LABEL(CodecCase)

class CodecRoundTrip : public testing::TestWithParam<CodecCase> {};

// Random subblocks of every length come back exactly.
TEST_P(CodecRoundTrip, SamplesComeBack) {
    const CodecCase& c = GetParam();
    // The seed depends on nothing but the case, and values are drawn with % from a generator the
    // standard fixes, so a failing trial number names the same samples on every run.
    std::mt19937_64 random(uint64_t(c.bits) * 131 + c.transform);
    const size_t size = 300;
    // One reader decodes all 60 subblocks, whose lengths differ, so state kept from an earlier one
    // would spoil a later result.
    auto reader = codec(c.transform, c.type, size, c.oldLengths);
    for (int trial = 0; trial < 60; ++trial) {
        const size_t n = 1 + random() % size;
        std::vector<int64_t> values(n);
        for (int64_t& v : values) {
            const int bits = 1 + int(random() % uint64_t(c.bits));
            v = int64_t(random() % (uint64_t(1) << bits));
            if (random() % 2) v = -v;
            if (random() % 4 == 0) v = 0;
        }
        // One sample is set to 2^(bits - 1), so plane bits - 1 is in use in every trial and the
        // subblock is never all zero. For 14 bits that is 8192, plane 13.
        values[random() % n] = int64_t(1) << (c.bits - 1);
        SubblockOptions options;
        options.rawPlanes = c.rawPlanes;
        options.oldPlaneLengths = c.oldLengths;
        const CodedSubblock coded = TransformUtils::isMQ(c.transform)
                                        ? encodeMQ(values, c.type, options)
                                        : encodeAC(values, c.type);
        ASSERT_EQ(load(*reader, coded.header + coded.data, n), values) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodecRoundTrip,
    testing::Values(CodecCase{"mq16", TRANSFORM_MQ_1, DATATYPE_SINT16, 14, 0, false},
                    CodecCase{"mq16_raw2_old", TRANSFORM_MQ_1, DATATYPE_SINT16, 9, 2, true},
                    CodecCase{"mq32_raw5", TRANSFORM_MQ_3, DATATYPE_SINT32, 30, 5, false},
                    CodecCase{"mq32_allRaw", TRANSFORM_MQ_NONE, DATATYPE_SINT32, 20, -1, false},
                    CodecCase{"mq64", TRANSFORM_MQ_PREDICT_1, DATATYPE_SINT64, 62, 3, false},
                    CodecCase{"mq64_old", TRANSFORM_MQ_PREDICT_3, DATATYPE_SINT64, 40, 1, true},
                    CodecCase{"ac16", TRANSFORM_AC_1, DATATYPE_SINT16, 14, 0, false},
                    CodecCase{"ac32", TRANSFORM_AC_3, DATATYPE_SINT32, 30, 0, false},
                    CodecCase{"ac64", TRANSFORM_AC_NONE, DATATYPE_SINT64, 62, 0, false},
                    CodecCase{"ac64_small", TRANSFORM_AC_PREDICT_1, DATATYPE_SINT64, 3, 0, false}),
    CaseName());

struct SubbandCase {
    const char* label;
    uint8_t subbandVersion;
    size_t count;
    size_t blockSize;
};
LIDAR_CASE_PRINTS_LABEL(SubbandCase)

class SubbandReads : public testing::TestWithParam<SubbandCase> {};

// A subband with a long zero stretch reads the same from any begin or forward seek, inside
// runs and past them; counts of whole subblocks and one more both end right.
TEST_P(SubbandReads, AnyPositionGivesTheSamples) {
    const SubbandCase& c = GetParam();
    std::mt19937 random(uint32_t(c.count));
    std::vector<int64_t> values(c.count, 0);
    // Random values from -100 to 100 fill the first and last tenth, with zeros between. When
    // subblocks hold 64 samples or more, one sample in 97 is drawn there too, which breaks up the
    // zero stretch.
    for (size_t i = 0; i < c.count; ++i)
        if (i < c.count / 10 || i > c.count * 9 / 10 || (c.blockSize >= 64 && i % 97 == 5))
            values[i] = int64_t(random() % 201) - 100;
    const EncodedSubband band = encodeIntegerSubband(values, TRANSFORM_AC_1, DATATYPE_SINT32,
                                                     c.blockSize, c.subbandVersion, {});
    ObjectPtr<CountingIO> io(CountingIO::create(band.data + band.headers));
    auto reader = codec(TRANSFORM_AC_1, DATATYPE_SINT32, c.blockSize);
    const auto open = [&]() {
        auto* data = new StreamReader();
        data->init(IO::Location(io.get(), 0, int64_t(band.data.size())), 256);
        StreamReader* headers = data;
        // In version 1 both names point to the same StreamReader, so header and data reads advance
        // one shared position, as the interleaved layout needs.
        if (c.subbandVersion > 1) {
            headers = new StreamReader();
            headers->init(
                IO::Location(io.get(), int64_t(band.data.size()), int64_t(band.headers.size())),
                256);
        }
        return std::unique_ptr<SubbandSource>(SubbandSource::createSubbandReader(
            reader.get(), 0, false, headers, data, int64_t(c.count)));
    };
    // n samples, or fewer at the end of the subband.
    const auto read = [&](SubbandSource& source, size_t n) {
        std::vector<int32_t> out(n);
        out.resize(source.get(out.data(), n));
        return std::vector<int64_t>(out.begin(), out.end());
    };
    const int64_t n = int64_t(c.count);
    // The start points are the first two samples, two neighbours in the middle of the subband and
    // the last sample. Asking for 5 more than remain must give exactly the rest.
    for (int64_t a : {int64_t(0), int64_t(1), n / 2, n / 2 + 1, n - 1}) {
        auto source = open();
        source->begin(a);
        ASSERT_EQ(read(*source, size_t(n - a) + 5),
                  std::vector<int64_t>(values.begin() + a, values.end()))
            << "begin " << a;
    }
    // Subblocks decoded ahead give the same samples, whether they are read, passed by a seek
    // forward or forgotten by one back.
    for (size_t ahead : {size_t(0), c.blockSize + 1, size_t(n)}) {
        auto source = open();
        source->begin(0);
        source->decodeAhead(ahead);
        read(*source, 3);
        // n / 5 goes back. With 640 samples in subblocks of 64, n / 3 does too: 67 samples read
        // from 160 end at 227, past 213.
        for (int64_t a : {n / 4, n / 3, n / 2 + int64_t(c.blockSize), n * 3 / 4, n / 5, n - 2}) {
            source->seek(a);
            const size_t take = size_t(std::min<int64_t>(n - a, int64_t(c.blockSize) + 3));
            source->decodeAhead(ahead);
            ASSERT_EQ(read(*source, take),
                      std::vector<int64_t>(values.begin() + a, values.begin() + a + int64_t(take)))
                << "seek " << a << " ahead " << ahead;
        }
        source->end();
    }
}

// A subblock that cannot be decoded ahead is met by the read that reaches it, with its own
// error, after every sample before it.
TEST(SubbandReads, DamageAheadIsMetByTheRead) {
    const size_t count = 600, blockSize = 100;
    std::vector<int64_t> values(count);
    // The pattern runs from -3 to 3 in every subblock, so none is all zero and each of the six has
    // a coded header of its own. Without runs, four-byte headers put the fourth at byte 12, the
    // offset damaged below.
    for (size_t i = 0; i < count; ++i) values[i] = int64_t(i % 7) - 3;
    EncodedSubband band =
        encodeIntegerSubband(values, TRANSFORM_AC_1, DATATYPE_SINT32, blockSize, 2, {});
    // The fourth subblock's header claims more data than its buffer holds.
    const size_t fourth = 3 * 4;
    for (int i = 0; i < 4; ++i) band.headers[fourth + size_t(i)] = char(0x7F);
    ObjectPtr<CountingIO> io(CountingIO::create(band.data + band.headers));
    auto reader = codec(TRANSFORM_AC_1, DATATYPE_SINT32, blockSize);
    for (size_t ahead : {size_t(0), count}) {
        auto* data = new StreamReader();
        data->init(IO::Location(io.get(), 0, int64_t(band.data.size())), 256);
        auto* headers = new StreamReader();
        headers->init(
            IO::Location(io.get(), int64_t(band.data.size()), int64_t(band.headers.size())), 256);
        std::unique_ptr<SubbandSource> source(SubbandSource::createSubbandReader(
            reader.get(), 0, false, headers, data, int64_t(count)));
        source->begin(0);
        // With ahead at 600 this already reaches the damaged subblock, yet it must not throw: the
        // 300 samples before it are still owed to the caller.
        source->decodeAhead(ahead);
        std::vector<int32_t> out(count);
        ASSERT_EQ(source->get(out.data(), 3 * blockSize), 3 * blockSize);
        EXPECT_EQ(std::vector<int64_t>(out.begin(), out.begin() + 3 * blockSize),
                  std::vector<int64_t>(values.begin(), values.begin() + 3 * blockSize));
        try {
            source->get(out.data(), blockSize);
            ADD_FAILURE() << "no error, ahead " << ahead;
        } catch (const Error& error) {
            EXPECT_EQ(error.error(), 40207);
            EXPECT_STREQ(error.what(), "bad subblock data length") << "ahead " << ahead;
        }
    }
}

// 640 samples are ten whole subblocks of 64; 641 and 1001 leave a last subblock of one sample.
// 8000 samples by 2 have 3200 zero subblocks in the middle, more than the 2048 one header can
// hold, so that stretch needs a second run header.
INSTANTIATE_TEST_SUITE_P(Table, SubbandReads,
                         testing::Values(SubbandCase{"interleaved_wholeBlocks", 1, 640, 64},
                                         SubbandCase{"interleaved_oneMore", 1, 641, 64},
                                         SubbandCase{"apart_longestRuns", 3, 8000, 2},
                                         SubbandCase{"apart_oneMore", 2, 1001, 100}),
                         CaseName());

}  // namespace

#include <gtest/gtest.h>

#include <set>

#include "DecodeTestSupport.h"

using namespace Quenlo;
using namespace lidartest;

namespace {

// A small file mixing the three codecs: MQ coordinates, an AC intensity, a deflated float.
TestFile mixedFile(size_t n, uint8_t subbandVersion) {
    TestFile file;
    file.numPoints = n;
    file.levels = 2;
    file.pointsPerBlock = 64;
    file.subbandVersion = subbandVersion;
    file.channels = xyzChannels(TRANSFORM_MQ_1, 64);
    std::vector<double> x(n), y(n), z(n);
    for (size_t a = 0; a < 3; ++a) {
        file.channels[a].samples = walk(n, 0, 5000, uint32_t(a + 1), 20);
        for (size_t i = 0; i < n; ++i)
            (a == 0 ? x : a == 1 ? y : z)[i] = double(file.channels[a].samples[i]) * 0.01;
    }
    TestChannel intensity;
    intensity.name = "Intensity";
    intensity.type = DATATYPE_UINT16;
    intensity.transform = TRANSFORM_AC_3;
    intensity.subblockSize = 32;
    intensity.samples = walk(n, 0, 3000, 9, 100);
    TestChannel amplitude;
    amplitude.name = "Amplitude";
    amplitude.type = DATATYPE_FLOAT32;
    amplitude.transform = TRANSFORM_GZ_PREDICT_1;
    amplitude.subblockSize = 48;
    for (int64_t v : walk(n, -100, 100, 10, 5)) amplitude.floatSamples.push_back(double(v));
    file.channels.push_back(intensity);
    file.channels.push_back(amplitude);
    file.blocks = blockBoxes(x, y, z, file.pointsPerBlock);
    return file;
}

const std::set<int32_t> kCodes = {-1,    40006, 40007, 40008, 40012, 40014, 40016,
                                  40201, 40203, 40205, 40207, 40209, 40211, 40212,
                                  40214, 40216, 40218, 40219, 40220, 40230};

// Flipped bytes anywhere in the subbands, and cuts of them, end in an Error of the format's
// codes or in points, never in a crash, a hang or a read past a buffer.
TEST(DecodeFailures, FlippedAndCutSubbandsFailCleanly) {
    for (uint8_t version : {uint8_t(1), uint8_t(3)}) {
        TestLayout layout;
        const std::string bytes = writeFile(mixedFile(150, version), &layout);
        const size_t first = size_t(layout.subbands.front()), last = size_t(layout.metadata);
        size_t failures = 0;
        const auto attempt = [&](const std::string& damaged, size_t at) {
            try {
                auto reader = openBytes(damaged);
                decodeAll(*reader, Bounds::Huge(), 1.0, 2, 100);
            } catch (const Error& error) {
                ++failures;
                EXPECT_TRUE(kCodes.count(error.error())) << at << ": " << error.what();
            }
        };
        for (size_t at = first; at < last; at += 5) {
            std::string flipped = bytes;
            flipped[at] = char(flipped[at] ^ (at % 2 ? 0xFF : 0x5A));
            attempt(flipped, at);
        }
        // A subband chunk shortened: the length fields say less than the subblocks need.
        for (size_t c = 0; c < layout.subbands.size(); c += 4) {
            std::string cut = bytes;
            const int64_t chunk = layout.subbands[c];
            const uint64_t length = [&] {
                uint64_t v = 0;
                for (int i = 0; i < 8; ++i) v = v << 8 | uint8_t(cut[size_t(chunk) + 4 + i]);
                return v;
            }();
            if (length > 6) patchU64(cut, chunk + 4, length / 2);
            attempt(cut, size_t(chunk));
        }
        EXPECT_GT(failures, 10u);
    }
}

// Where a file is damaged inside one channel's subblocks the iterator gives that codec's
// error, from whichever thread decoded it; of two damaged channels the first one's.
TEST(DecodeFailures, ChannelErrorsReachTheCaller) {
    TestLayout layout;
    TestFile file = mixedFile(500, 3);
    const std::string bytes = writeFile(file, &layout);
    const size_t subbands = size_t(file.levels) + 1;
    // The first subblock header of subband 0 of a channel (subband chunk version 3).
    const auto headerAt = [&](size_t channel) {
        const int64_t chunk = layout.subbands[channel * subbands];
        uint64_t data = 0;
        for (int i = 0; i < 8; ++i) data = data << 8 | uint8_t(bytes[size_t(chunk) + 17 + i]);
        return chunk + 12 + 5 + 16 + int64_t(data);
    };
    std::string mq = bytes;
    patchU16(mq, headerAt(1), 2048);
    std::string gz = bytes;
    patchU32(gz, headerAt(4), 2048 + 3);
    std::string both = gz;
    patchU32(both, headerAt(3), 2048 + 100000);
    struct Case {
        const std::string* bytes;
        int32_t code;
        const char* message;
    };
    for (const Case& c :
         {Case{&mq, 40207, "bad subblock header"}, Case{&gz, 40230, "inflate(Z_NO_FLUSH): "},
          Case{&both, 40207, "bad subblock data length"}})
        for (int threads : {1, 8}) {
            auto reader = openBytes(*c.bytes);
            try {
                decodeAll(*reader, Bounds::Huge(), 1.0, threads);
                ADD_FAILURE() << "no error, expected " << c.message;
            } catch (const Error& error) {
                EXPECT_EQ(error.error(), c.code);
                EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
            }
        }
}

class Cancelling : public ProgressDelegate {
public:
    void reportProgress(double, const char*) override {}
    bool getCancelled() override { return ++calls > 0; }
    int calls = 0;
};

// A missing channel, a layout without coordinates and a cancel; a layout naming a channel
// twice gets it twice, and an iterator outlives its reader.
TEST(DecodeFailures, LayoutsAndCancel) {
    const std::string bytes = writeFile(mixedFile(400, 2));
    auto reader = openBytes(bytes);
    const char* names[] = {"X", "Y", "Z", "Nope"};
    PointInfo withNope;
    withNope.init(4);
    for (size_t i = 0; i < 4; ++i) withNope.getChannel(i).init(names[i], DATATYPE_FLOAT64, 0);
    expectError([&] { reader->createIterator(Bounds::Huge(), 1, withNope, nullptr); }, -1,
                "could not find channel 'Nope'");
    PointInfo noZ;
    noZ.init(2);
    noZ.getChannel(size_t(0)).init("X", DATATYPE_FLOAT64, 0);
    noZ.getChannel(size_t(1)).init("Y", DATATYPE_FLOAT64, 0);
    expectError([&] { reader->createIterator(Bounds::Huge(), 1, noZ, nullptr); }, 40007,
                "must have x, y, and z channels");

    Cancelling cancel;
    cancel.setTotal(400);
    ObjectPtr<PointIterator> it(
        reader->createIterator(Bounds::Huge(), 1, reader->getPointInfo(), &cancel));
    PointData points;
    points.init(reader->getPointInfo(), 50);
    expectError(
        [&] {
            while (it->getNextPoints(points) > 0) {
            }
        },
        40006, "operation cancelled.");

    PointInfo twice;
    twice.init(5);
    const char* layout[] = {"X", "Y", "Z", "Intensity", "Intensity"};
    for (size_t i = 0; i < 5; ++i)
        twice.getChannel(i).init(layout[i], i < 3 ? DATATYPE_FLOAT64 : DATATYPE_UINT16, 0);
    ObjectPtr<PointIterator> copies(reader->createIterator(Bounds::Huge(), 1, twice, nullptr));
    reader.reset();  // the iterator keeps what it needs
    PointData got;
    got.init(twice, 1000);
    ASSERT_EQ(copies->getNextPoints(got), 400u);
    EXPECT_EQ(std::memcmp(got.getChannel(size_t(3)).getData(), got.getChannel(size_t(4)).getData(),
                          400 * 2),
              0);
    EXPECT_EQ(copies->getNextPoints(got), 0u);
    EXPECT_EQ(copies->getNextPoints(got), 0u);
}

}  // namespace

/*
 * Damages well-formed LiDAR files in memory and checks how opening them fails. writeFile produces
 * the bytes together with a TestLayout of chunk positions, which lets a table row patch one field
 * of one chunk and name the error code and message it expects. A second test is exhaustive
 * instead: it tries every shorter length of a file and alters each byte ahead of the first subband
 * chunk, asking only that an Error carries a known code. Positions in the layout refer to the
 * undamaged bytes, so a row that resizes the file or replaces text must use them before they
 * shift.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "KernelTestSupport.h"

using namespace Quenlo;
using namespace lidartest;

namespace {

// Offsets inside chunks, counted from the chunk header's start.
constexpr int64_t kBody = 12;

// One kind of damage and the error it must cause. `damage` edits the file bytes in place and finds
// its target through the layout.
struct HostileCase {
    const char* label;
    std::function<void(std::string&, const TestLayout&)> damage;
    int32_t code;
    const char* message;
    // Rows that leave this out are written as sub-version 4, the newest one the reader accepts.
    uint8_t subVersion = 4;
};
LIDAR_CASE_PRINTS_LABEL(HostileCase)

class HostileHeaders : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileHeaders, GiveTheirCodeAndMessage) {
    const HostileCase& c = GetParam();
    TestLayout layout;
    // The layout is filled while the file is written, so this call has to come before the damage
    // is done.
    std::string bytes = writeFile(sampleFile(c.subVersion), &layout);
    c.damage(bytes, layout);
    expectError([&] { openBytes(bytes); }, c.code, c.message);
}

using L = const TestLayout&;
// Within a channel record the name comes first, the transform type is the byte at 18 and the
// subblock size the four bytes at 19. Rows that damage the name use layout.channelRecords instead,
// which gives the position of each channel's record.
const int64_t kRecord = 0;  // first channel record, relative to layout.firstChannel

// The code tells which part was being read: 40203 for the header, 40205 the index, 40207 a
// subband, 40212 metadata, 40214 wkt and 40216 class names, while an unsupported version gives
// 40211 in whichever chunk it occurs. Several rows sit right at a limit: 1 << 63 is the first
// point count that does not fit int64_t, and (1 << 20) + 1 is one past the largest subblock size.
// Lengths of ~0 would wrap around if added to a position before being checked. A wkt length that
// is too large runs past its chunk, while one that is too small leaves bytes over, and the two
// give different messages.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileHeaders,
    testing::Values(
        HostileCase{"notOmbrix", [](std::string& b, L) { b[0] = 'x'; }, 40211, "not a Ombrix file"},
        HostileCase{"rasterGeneration", [](std::string& b, L) { patchU8(b, 4, 3); }, 40211,
                    "not a LiDAR file"},
        HostileCase{"subVersion0", [](std::string& b, L) { patchU8(b, 7, 0); }, 40211,
                    "unsupported version"},
        HostileCase{"subVersion5", [](std::string& b, L) { patchU8(b, 7, 5); }, 40211,
                    "unsupported version"},
        HostileCase{"cutFileHeader", [](std::string& b, L) { b.resize(5); }, 40209,
                    "bad read -- file header"},
        HostileCase{"cutFileLength", [](std::string& b, L) { b.resize(12); }, 40209,
                    "bad read -- file length"},
        HostileCase{"groupPastFile", [](std::string& b, L) { patchU64(b, 8, b.size() - 16 - 13); },
                    40209, "chunk length error"},
        HostileCase{"groupType", [](std::string& b, L l) { patchU32(b, l.group, 2); }, 40209,
                    "unsupported group type"},
        HostileCase{"cutChunkId", [](std::string& b, L l) { b.resize(size_t(l.group) + 14); },
                    40201, "bad read -- chunk id"},
        HostileCase{"headerOrder", [](std::string& b, L l) { patchU32(b, l.header, 3); }, 40203,
                    "bad chunk order"},
        HostileCase{"headerLength",
                    [](std::string& b, L l) { patchU64(b, l.header + 4, ~uint64_t(0)); }, 40203,
                    "chunk length error"},
        HostileCase{"headerVersion", [](std::string& b, L l) { patchU8(b, l.header + kBody, 3); },
                    40211, "unsupported header version"},
        HostileCase{"pointsPastInt64",
                    [](std::string& b, L l) { patchU64(b, l.header + kBody + 1, 1ull << 63); },
                    40203, "bad wavelet header"},
        HostileCase{"levels64", [](std::string& b, L l) { patchU16(b, l.header + kBody + 9, 64); },
                    40203, "bad wavelet header"},
        HostileCase{"moreSubbandsThanGroupHolds",
                    [](std::string& b, L l) { patchU16(b, l.header + kBody + 11, 60000); }, 40203,
                    "bad wavelet header"},
        HostileCase{"subblockSize0",
                    [](std::string& b, L l) { patchU32(b, l.firstChannel + kRecord + 19, 0); },
                    40203, "bad subblock size"},
        HostileCase{
            "subblockSizePast2p20",
            [](std::string& b, L l) { patchU32(b, l.firstChannel + kRecord + 19, (1u << 20) + 1); },
            40203, "bad subblock size"},
        HostileCase{"transformType",
                    [](std::string& b, L l) { patchU8(b, l.firstChannel + kRecord + 18, 2); }, -1,
                    "bad transform type"},
        HostileCase{"noZ", [](std::string& b, L l) { patchU8(b, l.channelRecords[2], 'W'); }, 40007,
                    "must have x, y, and z channels"},
        HostileCase{"splitFloatAtEnd",
                    [](std::string& b, L l) { b.replace(size_t(l.channelRecords[3]), 3, "@f|"); },
                    40203, "bad split float channel"},
        HostileCase{"indexOrder", [](std::string& b, L l) { patchU32(b, l.index, 4); }, 40205,
                    "bad chunk order"},
        HostileCase{"indexVersion0", [](std::string& b, L l) { patchU8(b, l.index + kBody, 0); },
                    40211, "unsupported index version"},
        HostileCase{"indexVersion3", [](std::string& b, L l) { patchU8(b, l.index + kBody, 3); },
                    40211, "unsupported index version"},
        HostileCase{"subbandVersion0",
                    [](std::string& b, L l) { patchU8(b, l.subbands[1] + kBody, 0); }, 40211,
                    "unsupported subband version"},
        HostileCase{"subbandVersion4",
                    [](std::string& b, L l) { patchU8(b, l.subbands[1] + kBody, 4); }, 40211,
                    "unsupported subband version"},
        HostileCase{"subbandChannel",
                    [](std::string& b, L l) { patchU16(b, l.subbands[3] + kBody + 1, 0); }, 40207,
                    "bad channel order"},
        HostileCase{"subbandIndex",
                    [](std::string& b, L l) { patchU16(b, l.subbands[4] + kBody + 3, 0); }, 40207,
                    "bad subband order"},
        HostileCase{"subbandDataPastChunk",
                    [](std::string& b, L l) { patchU64(b, l.subbands[0] + kBody + 5, 9); }, 40207,
                    "bad read -- subband lengths"},
        HostileCase{
            "subbandHeadersPastChunk",
            [](std::string& b, L l) { patchU64(b, l.subbands[0] + kBody + 13, ~uint64_t(0)); },
            40207, "bad read -- subband lengths"},
        HostileCase{"subbandOrder", [](std::string& b, L l) { patchU32(b, l.subbands[2], 5); },
                    40207, "bad chunk order"},
        HostileCase{"metadataOrder", [](std::string& b, L l) { patchU32(b, l.metadata, 6); }, 40212,
                    "bad chunk order"},
        HostileCase{"wktOrder", [](std::string& b, L l) { patchU32(b, l.wkt, 7); }, 40214,
                    "bad chunk order"},
        HostileCase{"wktVersion", [](std::string& b, L l) { patchU8(b, l.wkt + kBody, 2); }, 40211,
                    "unsupported wkt version"},
        HostileCase{"wktPastChunk",
                    [](std::string& b, L l) { patchU32(b, l.wkt + kBody + 1, 0x7FFFFFFF); }, 40214,
                    "bad read -- wkt data"},
        HostileCase{"wktWrongSize", [](std::string& b, L l) { patchU32(b, l.wkt + kBody + 1, 3); },
                    40214, "wkt chunk is the wrong size"},
        HostileCase{"classNamesOrder", [](std::string& b, L l) { patchU32(b, l.classNames, 8); },
                    40216, "bad chunk order"},
        HostileCase{"classNamesVersion",
                    [](std::string& b, L l) { patchU8(b, l.classNames + kBody, 0); }, 40211,
                    "unsupported class names version"},
        HostileCase{"classNamesCount",
                    [](std::string& b, L l) { patchU32(b, l.classNames + kBody + 1, 1u << 30); },
                    40216, "bad read -- name data"},
        HostileCase{"classNamePastChunk",
                    [](std::string& b, L l) { patchU32(b, l.classNames + kBody + 5, 1000); }, 40216,
                    "bad read -- name data"},
        HostileCase{"classNamesWrongSize",
                    [](std::string& b, L l) { patchU32(b, l.classNames + kBody + 1, 2); }, 40216,
                    "class names chunk is the wrong size"},
        HostileCase{"classNamesPastGroup",
                    [](std::string& b, L l) { patchU64(b, l.classNames + 4, 1u << 20); }, 40216,
                    "chunk length error"}),
    CaseName());

// Every cut of a file and every flipped byte of its header chunks ends in an Error of the
// format's own codes, or in a reader; never in a crash or a read past a buffer.
TEST(ChunkReader, CutAndFlippedFilesFailCleanly) {
    // A code outside this set fails the test, so a new error code that opening a file can raise
    // has to be added here. -1 belongs to it because a bad transform type is reported with that
    // code.
    const std::set<int32_t> codes = {-1,    40007, 40008, 40014, 40016, 40201, 40203, 40205,
                                     40207, 40209, 40211, 40212, 40214, 40216, 40219, 40220};
    // These are the oldest and newest sub-versions that open; the table above shows 0 and 5 being
    // refused.
    for (uint8_t version : {uint8_t(1), uint8_t(4)}) {
        TestFile file = sampleFile(version);
        file.extendedHeader = version > 1;
        TestLayout layout;
        const std::string bytes = writeFile(file, &layout);
        // The loop stops one byte short of the full size, so each cut loses at least one byte and
        // must be refused. A cut that opens is recorded without ending the loop, and the remaining
        // lengths are still tried.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            try {
                openBytes(bytes.substr(0, cut));
                ADD_FAILURE() << "cut at " << cut << " opened";
            } catch (const Error& error) {
                EXPECT_TRUE(codes.count(error.error())) << cut << ": " << error.what();
            }
        }
        // Stops at the first subband chunk, which keeps the run to the file header and the chunks
        // ahead of the subbands.
        for (size_t at = 0; at < size_t(layout.subbands[0]); ++at) {
            std::string flipped = bytes;
            // XOR with a nonzero value changes the byte whatever it held, so no round tests the
            // original file by accident.
            flipped[at] = char(flipped[at] ^ 0xA5);
            try {
                // Opening without an error is accepted here, unlike for a cut file, since a
                // changed byte may still be legal, such as another letter in a channel name. An
                // exception of a type other than Error is not caught and fails the test.
                openBytes(flipped);
            } catch (const Error& error) {
                EXPECT_TRUE(codes.count(error.error())) << at << ": " << error.what();
            }
        }
    }
}

}  // namespace

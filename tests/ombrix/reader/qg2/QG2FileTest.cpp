/*
 * Checks the QG2 file structures from single bytes up to whole decodes: header, block tables,
 * records, metadata and locks. Several tests start from handFile, whose offsets are known, and
 * patch or cut its bytes; others build a header or take files from writeQG2. decodeRow runs the
 * whole decoder, while the cache and leaf tests drive QG2FileDBInfo themselves. That needs init
 * first and, around the decoding of a leaf, beginDecodeX and openStream before it, closeStream and
 * endDecodeX after it. Status 0 is success throughout.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include "Encryption.h"
#include "OmbrixEncrypt.h"
#include "QG2Block.h"
#include "QG2FileDBInfo.h"
#include "QG2FileHeader.h"
#include "QG2FileSubbandInfo.h"
#include "QG2RestartList.h"
#include "QG2Subband.h"
#include "QG2TestWriter.h"
#include "QNIMetadataClassicalReader.h"
#include "QNIMetadataDatabase.h"
#include "QNIOMemStream.h"

namespace Quenlo {
namespace {

using Rect = QNIGeomRect<int, true>;

// Builds file contents in order; the appenders return the object so that calls can be chained.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u8(std::initializer_list<uint8_t> b) {
        v.insert(v.end(), b);
        return *this;
    }
    Bytes& u32(uint32_t x) {
        // Big-endian: 29 becomes 0, 0, 0, 29, so a patch of a small value goes to the last of the
        // four bytes.
        return u8({uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
    }
    Bytes& f32(float f) {
        uint32_t x;
        // Copies the bit pattern, so 1.0f is stored as 3F 80 00 00.
        std::memcpy(&x, &f, 4);
        return u32(x);
    }
    Bytes& str(const char* s) {
        while (*s) v.push_back(uint8_t(*s++));
        return *this;
    }
};

// A 3 x 1 gray image of no levels laid out by hand: one subband of three 1 x 1 blocks, the
// middle one without band data; coefficients +2, 0, +5 with bin width 1.
std::vector<uint8_t> handFile() {
    Bytes b;
    // Bytes 0 to 28: magic at 0, version at 4 and 5, bands at 7, levels at 11, width at 15, height
    // at 19, the only subband offset at 23 and the data marker at 27. The tests below patch these
    // positions by number, so moving a field here means changing them too.
    b.str("ombx").u8({1, 0, 1}).u32(1).u32(0).u32(3).u32(1).u32(29).u8({0xFF, 0xD3});
    b.u8({0xFF, 0xAC, 0, 0}).u32(3);         // 29: subband header
    // An entry is 20 bytes: data offset, x0, y0, x1, y1, with both corners inclusive. For block 0
    // the low byte of x0 is therefore at 44 and that of x1 at 52. A data offset of 0 means that
    // the block has no band data.
    b.u32(97).u32(0).u32(0).u32(0).u32(0);   // 37: block 0
    b.u32(0).u32(1).u32(0).u32(1).u32(0);    // 57: block 1, no band data
    b.u32(136).u32(2).u32(0).u32(2).u32(0);  // 77: block 2
    const auto band = [&](uint32_t record) {
        // The 16 bytes after the marker count the codes of each length, here two of length 1. With
        // the two symbols, the bin width, the record width and height and the record offset this
        // makes 36 bytes, so a band at 97 has its record at 133 and one at 136 has it at 172.
        b.u8({0xFF, 0xAA, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        b.u8({182, 185}).f32(1.0f).u32(1).u32(1).u32(record);
    };
    band(133);                       // 97: '0' is +2, '1' is +5
    b.u8({0xFF, 0xA3, 0x7F});        // 133: '0' and padding
    band(172);                       // 136
    b.u8({0xFF, 0xA3, 0xFF, 0x00});  // 172: '1', padding, stuffed 00
    b.u8({0xFF, 0xD9});              // 176: the two bytes of no subband
    // Guards the hard-coded offsets: a byte added or dropped above would shift everything behind
    // it.
    EXPECT_EQ(b.v.size(), 178u);
    return b.v;
}

std::vector<float> decodeRow(const std::vector<uint8_t>& bytes, QNStatus& status) {
    // The rectangle is larger than the images used here; the hand-laid file still gives just its
    // three values, so the request is clipped to the image.
    const QG2TestDecoded d = decodeQG2(bytes, 0, {0, 0, 99, 99}, 16, false);
    status = d.status;
    return d.planes.empty() ? std::vector<float>() : d.planes[0];
}

TEST(QG2File, HandLaidFileDecodes) {
    QNStatus status;
    const std::vector<float> row = decodeRow(handFile(), status);
    ASSERT_EQ(status, 0u);
    // (2 - 0.44) + 0.5 and (5 - 0.44) + 0.5, each plus the output's 0.5.
    EXPECT_EQ(row, (std::vector<float>{2.56f, 0.5f, 5.56f}));
}

struct Patch {
    const char* name;
    // Position of the first byte replaced; the file keeps its length.
    size_t at;
    std::vector<uint8_t> bytes;
    QNStatus status;
};

TEST(QG2File, RefusesDamagedStructures) {
    // Some patches hit higher bytes of a number: 2 at 25 makes the subband offset 0x21D = 541,
    // past the 178 bytes, and 200 at 34 asks for 200 * 65536 + 3 blocks. 140 at 132 puts the
    // record of block 0 behind 136, where the data of block 2 begins.
    const Patch patches[] = {
        {"magic", 3, {'X'}, 8104},
        {"version 1.2", 5, {2}, 8105},
        {"version 2.0", 4, {2}, 8105},
        {"version 1.1", 5, {1}, 0},
        {"version 0.9", 4, {0, 9}, 0},
        {"2 bands", 10, {2}, 8120},
        {"5 bands", 10, {5}, 8120},
        {"10 levels", 14, {10}, 8120},
        {"subband marker FF AB", 30, {0xAB}, 8106},
        {"band data marker", 98, {0xAB}, 8106},
        {"block x1 at the subband width", 52, {3}, 8119},
        {"inverted block", 44, {1}, 8119},
        {"record width 0", 124, {0}, 8120},
        {"negative record length", 132, {140}, 8120},
        {"subband offset past the stream", 25, {2}, 8120},
        {"block table larger than the subband", 34, {200}, 8120},
        {"band data offset inside the block table", 40, {40}, 8120},
        {"no subbands", 26, {0}, 0},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        std::vector<uint8_t> bytes = handFile();
        std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + long(p.at));
        QNStatus status;
        const std::vector<float> row = decodeRow(bytes, status);
        EXPECT_EQ(status, p.status);
        // A subband offset of 0 stands for an absent subband: its coefficients are zero, and only
        // the 0.5 added to the output is left.
        if (std::string(p.name) == "no subbands") {
            EXPECT_EQ(row, std::vector<float>(3, 0.5f));
        }
    }
}

TEST(QG2File, HeaderMarkers) {
    struct Case {
        const char* name;
        uint32_t levels;
        std::vector<uint8_t> tail;
        // dataStart is the position just after FF D3. Without levels the fixed fields and one
        // offset take 27 bytes, so the marker ends at 29; a metadata record adds 6 and a virtual
        // support record 22, giving 35 and 51.
        uint32_t metadata, dataStart;
        bool support;
    } cases[] = {
        {"data marker", 0, {0xFF, 0xD3}, 0, 29, false},
        {"metadata then data", 0, {0xFF, 0xD0, 0, 0, 1, 0, 0xFF, 0xD3}, 256, 35, false},
        {"virtual support",
         0,
         {0xFF, 0xD2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 1, 0xFF, 0xD3},
         0,
         51,
         true},
        {"nine levels", 9, {0xFF, 0xD3}, 0, 25 + 4 * 28, false},
        {"unknown marker", 0, {0xFF, 0xEE}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b;
        b.str("ombx").u8({1, 0, 1}).u32(3).u32(c.levels).u32(10).u32(7);
        // Three subbands for each level and one for the remaining low-pass band, so nine levels
        // have 28 offsets.
        for (uint32_t i = 0; i < 3 * c.levels + 1; ++i) b.u32(0);
        b.v.insert(b.v.end(), c.tail.begin(), c.tail.end());
        QNIOMemStream stream;
        stream.initialize(b.v.data(), b.v.size());
        stream.open();
        QG2FileHeader header;
        // An unknown marker does not fail the read; it shows only in a data start of 0.
        ASSERT_EQ(header.read(stream), 0u);
        EXPECT_EQ(header.getNumSubbandOffsets(), 3 * c.levels + 1);
        EXPECT_EQ(header.getMetadataOffset(), c.metadata);
        EXPECT_EQ(header.getDataStart(), c.dataStart);
        EXPECT_EQ(header.hasVirtualSupport(), c.support);
        // Without its own record the support is the whole image: 10 x 7 with inclusive corners
        // ends at 9, 6.
        const Rect support = c.support ? Rect{1, 2, 3, 4} : Rect{0, 0, 9, 6};
        EXPECT_EQ(header.getVirtualSupport(), support);
        EXPECT_EQ(header.getVirtualLevel(), c.support ? 1u : 0u);
    }
}

TEST(QG2File, HeaderWriterMatchesTheLayout) {
    QG2FileHeader header;
    header.setImage(3, 1, 10, 7);
    // Only one of the four offsets is set; the others must be written as zeros.
    header.setSubbandOffset(2, 0x01020304);
    header.setMetadataOffset(77);
    header.setVirtualSupport({1, 2, 3, 4}, 1);
    std::vector<uint8_t> block(200);
    QNIOMemStream stream;
    stream.initialize(block.data(), block.size());
    stream.open();
    ASSERT_EQ(header.write(stream), 0u);
    Bytes b;
    b.str("ombx").u8({1, 0, 1}).u32(3).u32(1).u32(10).u32(7).u32(0).u32(0).u32(0x01020304).u32(0);
    b.u8({0xFF, 0xD0}).u32(77).u8({0xFF, 0xD2}).u32(1).u32(2).u32(3).u32(4).u32(1);
    // The position is checked as well as the bytes: 67 are expected, and no FF D3 follows the
    // optional records. The buffer is larger, so extra output would show here.
    ASSERT_EQ(size_t(stream.tell()), b.v.size());
    EXPECT_TRUE(std::equal(b.v.begin(), b.v.end(), block.begin()));
}

TEST(QG2File, BlockCache) {
    std::vector<uint8_t> bytes = handFile();
    for (bool cache : {false, true}) {
        QNIOMemStream stream;
        stream.initialize(bytes.data(), bytes.size());
        stream.open();
        QG2FileDBInfo info(&stream, nullptr, false, true, cache);
        ASSERT_EQ(info.init(), 0u);
        QG2SubbandInfo* subband = info.getSubbandInfo(0);
        ASSERT_NE(subband, nullptr);
        QG2Block *first, *second;
        // Tells whether the caller must delete the block it was given.
        bool owned1, owned2;
        ASSERT_EQ(subband->getBlock(2, first, owned1), 0u);
        ASSERT_EQ(subband->getBlock(2, second, owned2), 0u);
        EXPECT_EQ(owned1, !cache);
        // Without the cache two requests build two blocks; with it both return the one that stays
        // with the cache and must not be deleted here.
        EXPECT_EQ(first == second, cache);
        EXPECT_EQ(first->getBand(0) != nullptr, true);
        if (owned1) delete first;
        if (owned2) delete second;
    }
}

// A leaf's planes are not cleared before its records are decoded into them: what no block's band
// covers must still come out zero, whatever the planes held. The leaf starts out poisoned.
TEST(QG2File, LeafPartsNoRecordCoversAreZero) {
    // NaN compares unequal to everything, itself included, so a value left unwritten cannot pass
    // the comparison.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct Case {
        const char* name;
        // 84 and 92 are the low bytes of x0 and x1 of block 2, so patching both moves that block.
        // At 0 it is decoded over block 0, whose 2.06 becomes 5.06, and nothing covers the last
        // value. Leaf values lack the output's extra 0.5: 2.06 here is 2.56 in a decoded row.
        std::vector<std::pair<size_t, uint8_t>> patch;
        QNStatus status;
        std::vector<float> leaf;
    } cases[] = {
        {"block without band data", {}, 0, {2.06f, 0.0f, 5.06f}},
        {"block moved onto the first, leaving a hole", {{84, 0}, {92, 0}}, 0, {5.06f, 0.0f, 0.0f}},
        {"block moved onto the one without data", {{84, 1}, {92, 1}}, 0, {2.06f, 5.06f, 0.0f}},
        {"no subbands", {{26, 0}}, 0, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = handFile();
        for (const auto& [at, value] : c.patch) bytes[at] = value;
        QNIOMemStream stream;
        stream.initialize(bytes.data(), bytes.size());
        stream.open();
        QG2FileDBInfo info(&stream, nullptr, false, true, false);
        ASSERT_EQ(info.init(), 0u);
        ASSERT_EQ(info.beginDecodeX(), 0u);
        ASSERT_EQ(info.openStream(), 0u);
        // Without levels the root is itself the leaf, so input_data can be called on it directly.
        std::unique_ptr<QG2Subband> leaf(QG2Subband::subband_init(info, {0, 0, 2, 0}, 0));
        ASSERT_TRUE(leaf->isLeaf());
        leaf->memalloc(false);
        std::fill_n(leaf->plane(0), 3, nan);
        QG2RestartList restarts;
        QNStatus status = 0;
        // The exception is turned into a status here so that the closing calls below still run.
        try {
            leaf->input_data(info, 0, restarts, nullptr);
        } catch (const QNUtilException& e) {
            status = e.status;
        }
        EXPECT_EQ(status, c.status);
        if (status == 0) {
            EXPECT_EQ(std::vector<float>(leaf->plane(0), leaf->plane(0) + 3), c.leaf);
        }
        EXPECT_EQ(info.closeStream(), 0u);
        EXPECT_EQ(info.endDecodeX(), 0u);
    }
}

// Files of the writer, cut at every length and with every byte flipped, decode or fail with a
// status; nothing reads outside its buffers.
TEST(QG2File, TruncatedAndFlippedFiles) {
    QG2TestOptions options;
    options.levels = 2;
    options.irregular = true;
    options.metadata = true;
    options.recordWidth = 4;
    options.recordHeight = 3;
    options.binWidth = 0.5f;
    const std::vector<std::vector<uint8_t>> files = {
        handFile(), writeQG2(makeTestImage(11, 9, 3), options).bytes};
    for (const auto& bytes : files) {
        for (size_t n = 0; n < bytes.size(); ++n) {
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
            QNStatus status;
            decodeRow(cut, status);
            // At under 60 bytes the hand-laid file ends within its header or block table, which
            // runs to byte 96, so decoding must fail. Longer cuts may do either.
            if (n < 60) {
                EXPECT_NE(status, 0u) << n;
            }
        }
        for (size_t n = 0; n < bytes.size(); ++n)
            for (uint8_t flip : {uint8_t(0xFF), uint8_t(0x01)}) {
                std::vector<uint8_t> damaged = bytes;
                damaged[n] ^= flip;
                QNStatus status;
                decodeRow(damaged, status);
            }
    }
}

// Band data of a locked image is readable only with its content key.
TEST(QG2File, EncipheredBandData) {
    Encryption cipher;
    cipher.setKey("content key");
    QG2TestOptions options;
    options.levels = 2;
    const QG2TestImage image = makeTestImage(17, 12, 3);
    const QG2TestFile plain = writeQG2(image, options);
    // The options keep a pointer, so the cipher has to outlive the write.
    options.cipher = &cipher;
    const QG2TestFile locked = writeQG2(image, options);
    EXPECT_NE(plain.bytes, locked.bytes);
    const Rect all{0, 0, 16, 11};
    const QG2TestDecoded expect = decodeQG2(plain.bytes, 0, all, 16, false);
    const QG2TestDecoded unlocked =
        decodeQG2(locked.bytes, 0, all, 16, false, QNIDataType::FLOAT32, false, &cipher);
    ASSERT_EQ(unlocked.status, 0u);
    EXPECT_EQ(unlocked.planes, expect.planes);
    const QG2TestDecoded keyless = decodeQG2(locked.bytes, 0, all, 16, false);
    // Enciphered bytes may still happen to parse as records, so a missing key shows either as a
    // failure or as different planes.
    EXPECT_TRUE(keyless.status != 0 || keyless.planes != expect.planes);
}

// A locked file: its lock records, read back from the metadata block, accept the right key only,
// and the content key they give decodes the image.
TEST(QG2File, LockRecords) {
    QG2TestOptions options;
    options.levels = 1;
    options.lockKey = "open sesame";
    const QG2TestImage image = makeTestImage(9, 6, 1);
    const QG2TestFile locked = writeQG2(image, options);
    // The same image written without a lock gives the reference planes.
    options.lockKey = nullptr;
    const QG2TestDecoded expect =
        decodeQG2(writeQG2(image, options).bytes, 0, {0, 0, 8, 5}, 16, false);

    QNIOMemStream stream;
    stream.initialize(const_cast<uint8_t*>(locked.bytes.data()), locked.bytes.size());
    stream.open();
    uint32_t offset = 0;
    ASSERT_EQ(QG2FileDBInfo::getMetadataOffset(stream, offset), 0u);
    ASSERT_NE(offset, 0u);
    // The classical reader has to start two bytes behind the stored offset.
    stream.seek(offset + 2, QN_IO_SEEK_DIR_BEG);
    QNIMetadataDatabase metadata;
    QNIMetadataClassicalReader(metadata, stream).read();
    ASSERT_TRUE(OmbrixEncrypt::isLocked(metadata));
    for (const char* key : {"open sesame", "open sesame!"}) {
        SCOPED_TRACE(key);
        Encryption cipher;
        cipher.setKey(key);
        // The order matters: the user's key is set first, then the key extracted from the metadata
        // is passed in, and only then can the cipher be tested against the lock or used to decode.
        OmbrixEncrypt::setVIDKey(cipher, OmbrixEncrypt::extractKey(metadata));
        const bool right = std::string(key) == "open sesame";
        EXPECT_EQ(OmbrixEncrypt::keyMatchesLock(metadata, cipher), right);
        const QG2TestDecoded d = decodeQG2(locked.bytes, 0, {0, 0, 8, 5}, 16, false,
                                           QNIDataType::FLOAT32, false, &cipher);
        // For the wrong key only the lock check above is decisive; its decode is run, but the
        // result is not compared.
        if (right) {
            ASSERT_EQ(d.status, 0u);
            EXPECT_EQ(d.planes, expect.planes);
        }
    }
}

// Seeds for the fuzz target, written when QN_QG2_CORPUS names a directory: a control byte
// (caching, dither, level, strip height) and a file.
TEST(QG2File, FuzzSeeds) {
    const char* dir = std::getenv("QN_QG2_CORPUS");
    // An ordinary test run has no directory set and writes nothing.
    if (dir == nullptr) GTEST_SKIP();
    QG2TestOptions gray, rgb, cmyk;
    gray.levels = 1;
    rgb.levels = 2;
    rgb.irregular = true;
    rgb.recordWidth = 4;
    rgb.recordHeight = 3;
    rgb.dither = true;
    cmyk.levels = 1;
    cmyk.metadata = true;
    const std::pair<const char*, std::vector<uint8_t>> seeds[] = {
        {"hand", handFile()},
        {"gray", writeQG2(makeTestImage(9, 7, 1), gray).bytes},
        {"rgb", writeQG2(makeTestImage(11, 9, 3), rgb).bytes},
        {"cmyk", writeQG2(makeTestImage(5, 4, 4), cmyk).bytes},
    };
    uint8_t control = 0x04;
    for (const auto& [name, bytes] : seeds) {
        std::ofstream out(std::string(dir) + "/" + name + ".qg2", std::ios::binary);
        out.put(char(control));
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // The step varies the control bits from seed to seed: 0x04, 0x17, 0x2A, 0x3D.
        control = uint8_t(control + 0x13);
    }
}

}  // namespace
}  // namespace Quenlo

/*
 * Covers plane descriptors, plane data, the variable-length number codes and the iterators over
 * planes and subblocks. Records are written to a growing memory stream and collected with bytesOf,
 * then read back through MemReader, which also feeds cut and malformed input. Plane buffers are
 * released by explicit deleteBuffer calls, so the tests follow closely which object owns the bytes
 * at each point. The iterator tests use image infos from makeImageInfo and check that every plane
 * or subblock turns up exactly once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "KernelTestSupport.h"
#include "QG3ImageInfo.h"
#include "QG3Multibyte32.h"
#include "QG3Multibyte64.h"
#include "QG3PlaneData.h"
#include "QG3PlaneDesc.h"
#include "QG3PlaneDescIter.h"
#include "QG3Status.h"
#include "QG3SubblockIter.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"

namespace qg3planetest {

using namespace Quenlo;

namespace {

std::vector<uint8_t> bytesOf(QNIODynamicMemStream& stream) {
    // The current position is taken as the length, so this has to be called right after writing,
    // before anything seeks.
    const int64_t n = stream.tell();
    std::vector<uint8_t> out(static_cast<size_t>(n));
    stream.seek(0, QN_IO_SEEK_DIR_BEG);
    stream.read(out.data(), uint32_t(n));
    return out;
}

// Owns the bytes that its stream reads. The stream refers to the vector's buffer, so `bytes` must
// not be resized while reading; being declared first, it is also destroyed after the stream.
struct MemReader {
    explicit MemReader(std::vector<uint8_t> data) : bytes(std::move(data)) {
        stream.initialize(bytes.data(), bytes.size());
        stream.open();
    }
    std::vector<uint8_t> bytes;
    QNIOMemStream stream;
};

}  // namespace

TEST(QG3PlaneDesc, KeyTextStreamAndOrder) {
    const QG3PlaneDesc d(3, 5, 2, 7);
    // The key packs the subband in 8 bits, the subblock in 32, the component in 16 and the plane
    // in 8, from the top down: 03, 00000005, 0002, 07. Comparing keys therefore compares the
    // fields in that order.
    EXPECT_EQ(d.to_index(), 0x0300000005000207ull);
    EXPECT_STREQ(d.tostring(), "<3.5.2.7>");
    const QG3PlaneDesc back(0x0300000005000207ull);
    EXPECT_EQ(back.m_subband, 3);
    EXPECT_EQ(back.m_subblock, 5u);
    EXPECT_EQ(back.m_component, 2);
    EXPECT_EQ(back.m_plane, 7);
    // The large values in the lower fields show that a smaller subband alone decides the order.
    const QG3PlaneDesc lower(2, 0xFFFFFF, 0xFFFF, 31);
    EXPECT_EQ(QG3PlaneDesc::compare(&lower, &d), -1);
    EXPECT_EQ(QG3PlaneDesc::compare(&d, &lower), 1);
    EXPECT_EQ(QG3PlaneDesc::compare(&d, &back), 0);
    EXPECT_EQ(sizeof(QG3PlaneDesc), 8u);

    QNIODynamicMemStream out;
    ASSERT_EQ(out.initialize(64, 2.0f), 0u);
    ASSERT_EQ(out.open(), 0u);
    QNIOStreamWriter<true> writer(out);
    // Descriptors report success as true, unlike QG3PlaneData, whose read and write return a
    // status with 0 for success.
    ASSERT_TRUE(d.write(writer));
    const std::vector<uint8_t> expected = {0x03, 0, 0, 0, 0x05, 0, 0x02, 0x07};
    EXPECT_EQ(bytesOf(out), expected);

    MemReader in(expected);
    QNIOStreamReader<true> reader(in.stream);
    QG3PlaneDesc read;
    ASSERT_TRUE(read.read(reader));
    EXPECT_EQ(read, d);
    MemReader shortIn({0x03, 0, 0});
    QNIOStreamReader<true> shortReader(shortIn.stream);
    QG3PlaneDesc partial;
    EXPECT_FALSE(partial.read(shortReader));
    // A short read fails but leaves the fields already read in place, so the descriptor must not
    // be used after a false result.
    EXPECT_EQ(partial.m_subband, 3);

    const QG3ImageInfo info =
        makeImageInfo(100, 100, 1, 32, 2);  // subband 4: 50 × 50, 2 × 2 blocks
    // Valid ranges here are subblocks 0 to 3, components 0 and 1, planes 0 to 31 and subbands 0 to
    // 4. Each failing line steps just one past one of these limits.
    EXPECT_TRUE(QG3PlaneDesc(4, 3, 1, 31).isValid(info));
    EXPECT_FALSE(QG3PlaneDesc(4, 3, 1, 32).isValid(info));
    EXPECT_FALSE(QG3PlaneDesc(4, 4, 1, 0).isValid(info));
    EXPECT_FALSE(QG3PlaneDesc(4, 0, 2, 0).isValid(info));
    EXPECT_FALSE(QG3PlaneDesc(5, 0, 0, 0).isValid(info));
}

TEST(QG3PlaneData, Ownership) {
    QG3PlaneData a{};
    unsigned char* bytes = new unsigned char[4]{1, 2, 3, 4};
    a.set(bytes, true, 4, 0x4000, true);
    EXPECT_EQ(a.m_flags, QG3PlaneData::FLAG_MSE | QG3PlaneData::FLAG_PRESENT |
                             QG3PlaneData::FLAG_OWNED | QG3PlaneData::FLAG_RAW);
    // The stored 16-bit value 0x4000 stands for 2.0.
    EXPECT_EQ(a.getMseFloat(), 2.0f);

    // Taking ownership leaves both on the same bytes, only the taker owning them.
    QG3PlaneData b{};
    ASSERT_EQ(b.performCopyAndTakeOwnership(a), 0u);
    EXPECT_EQ(b.m_bytes, a.m_bytes);
    EXPECT_TRUE(b.ownsBytes());
    EXPECT_FALSE(a.ownsBytes());
    a.deleteBuffer();  // borrowed: drops the pointer only
    EXPECT_EQ(a.m_bytes, nullptr);

    QG3PlaneData c{};
    ASSERT_EQ(c.performDeepCopy(b), 0u);
    EXPECT_NE(c.m_bytes, b.m_bytes);
    EXPECT_EQ(std::memcmp(c.m_bytes, b.m_bytes, 4), 0);
    EXPECT_TRUE(c.ownsBytes());

    // A zero length frees owned bytes at once, data absent, MSE still marked.
    QG3PlaneData d{};
    // With a length of 0 nobody would release the buffer later, so set has to delete it itself.
    d.set(new unsigned char[3], true, 0, 7, false);
    EXPECT_EQ(d.m_bytes, nullptr);
    EXPECT_FALSE(d.isPresent());
    EXPECT_TRUE(d.hasMse());

    // Absent planes keep their pointer through deleteBuffer.
    unsigned char keep[1];
    // No flags are set, so the plane counts as absent and deleteBuffer leaves the pointer alone.
    // `keep` is on the stack and could not be deleted anyway.
    QG3PlaneData e{};
    e.m_bytes = keep;
    e.deleteBuffer();
    EXPECT_EQ(e.m_bytes, keep);

    // b and c own separate allocations, and each releases its own; a gave up ownership above.
    b.deleteBuffer();
    c.deleteBuffer();
}

// The stream form of plane records: written, read back, cut and overlong.
TEST(QG3PlaneData, StreamForm) {
    // A length of 200 does not fit in seven bits, so its code takes two bytes and the longer form
    // is tested too.
    unsigned char* bytes = new unsigned char[200];
    for (int i = 0; i < 200; ++i) bytes[i] = uint8_t(i);
    QG3PlaneData plane{};
    plane.set(bytes, true, 200, 0xBEEF, false);
    plane.m_keyId = 0x0102;

    QNIODynamicMemStream out;
    ASSERT_EQ(out.initialize(64, 2.0f), 0u);
    ASSERT_EQ(out.open(), 0u);
    QNIOStreamWriter<true> writer(out);
    // The last argument is the size of the key id in bytes. The record is then flags, length, MSE,
    // key id and data: 1 + 2 + 2 + 2 + 200 = 207 bytes.
    ASSERT_EQ(plane.write(writer, true, true, 2), 0u);
    const std::vector<uint8_t> written = bytesOf(out);
    ASSERT_EQ(written.size(), 1u + 2 + 2 + 2 + 200);
    EXPECT_EQ(written[0], 0xC0);
    EXPECT_EQ(written[1], 0xC8);  // 200 = 0x48 | 0x80, 0x01
    EXPECT_EQ(written[2], 0x01);
    EXPECT_EQ(written[3], 0xBE);
    EXPECT_EQ(written[5], 0x01);
    EXPECT_EQ(written[6], 0x02);

    {
        MemReader in(written);
        QNIOStreamReader<true> reader(in.stream);
        QG3PlaneData back{};
        bool mse = false, data = false;
        ASSERT_EQ(back.read(reader, mse, data, 2), 0u);
        EXPECT_TRUE(mse && data);
        EXPECT_EQ(back.m_length, 200u);
        EXPECT_EQ(back.m_mse, 0xBEEF);
        EXPECT_EQ(back.m_keyId, 0x0102u);
        EXPECT_TRUE(back.ownsBytes());
        EXPECT_EQ(std::memcmp(back.m_bytes, bytes, 200), 0);
        back.deleteBuffer();
    }
    // In most rows the flags 0xC0 promise both MSE and data, and the record then stops at a later
    // field each time. The row with code 05 declares five data bytes and delivers two. FF FF FF FF
    // 7F carries 35 bits and is refused, while FF FF FF FF 0F is exactly 2^32 - 1, passes the
    // range check and fails only for want of data.
    const struct {
        std::vector<uint8_t> bytes;
        QNStatus status;
    } cases[] = {
        {{0x00}, 0},                                        // absent
        {{}, QN_STS_QG3_READ},                              // no flags
        {{0xC0, 0x05, 0x00}, QN_STS_QG3_READ},              // cut MSE
        {{0xC0, 0x05, 0x00, 0x01, 1, 2}, QN_STS_QG3_READ},  // cut data
        {{0xC0, 0x85}, 1},  // cut length: the memory stream's own error
        {{0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0}, QN_STS_QG3_BAD_CONTEXT},
        {{0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0}, QN_STS_QG3_BAD_CONTEXT},  // above 32 bits
        {{0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0}, QN_STS_QG3_READ},         // 4 GiB promised
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        MemReader in(c.bytes);
        QNIOStreamReader<true> reader(in.stream);
        QG3PlaneData p{};
        bool mse, data;
        EXPECT_EQ(p.read(reader, mse, data, 0), c.status);
        // A cut record leaves no plane that promises bytes it lacks.
        if (c.status != 0) {
            EXPECT_FALSE(p.isPresent() && p.m_length > 0 && p.m_bytes == nullptr);
        }
        p.deleteBuffer();
    }
    // The owned bit of a stored flags byte is ignored: a plane lending its bytes keeps lending.
    {
        unsigned char lent[3] = {1, 2, 3};
        QG3PlaneData p{};
        p.set(lent, false, 3, 0, false);
        // If the stored bit were believed, deleteBuffer would try to free the array on the stack.
        MemReader in({QG3PlaneData::FLAG_OWNED});
        QNIOStreamReader<true> reader(in.stream);
        bool mse, data;
        EXPECT_EQ(p.read(reader, mse, data, 0), 0u);
        EXPECT_FALSE(p.ownsBytes());
        p.deleteBuffer();
    }
    // A stream that fills up refuses the record.
    for (size_t room : {0, 3, 6, 100}) {
        std::vector<uint8_t> small(room + 1);
        QNIOMemStream full;
        ASSERT_EQ(full.initialize(small.data(), room), 0u);
        ASSERT_EQ(full.open(), 0u);
        QNIOStreamWriter<true> fullWriter(full);
        EXPECT_EQ(plane.write(fullWriter, true, true, 2), QN_STS_QG3_WRITE) << room;
    }
    // Released only here, because the comparison with `bytes` and the writes above still use the
    // buffer.
    plane.deleteBuffer();
}

TEST(QG3Multibyte, Codes) {
    // With two flag bits, the first byte holds them on top, then the continue bit 0x20 and five
    // value bits; later bytes add seven bits each, lowest first. E4 03 has flags C0, value 4 and
    // more to come, so it gives 4 + 3 × 32 = 100. Eight bytes hold 5 + 7 × 7 = 54 bits, the
    // largest code.
    const struct {
        std::vector<uint8_t> bytes;
        uint64_t value;
        uint8_t flags;
    } codes[] = {
        {{0x00}, 0, 0},
        {{0x1F}, 31, 0},
        {{0x20, 0x01}, 32, 0},
        {{0x28, 0x01}, 40, 0},
        {{0x3F, 0x7F}, 4095, 0},
        {{0x20, 0x80, 0x01}, 4096, 0},
        {{0xE4, 0x03}, 100, 0xC0},
        {{0xBF, 0xFF, 0xFF, 0xFF, 0x3F}, 4294967295ull, 0x80},
        {{0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, (1ull << 54) - 1, 0},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(c.value);
        std::vector<uint8_t> bytes = c.bytes;
        unsigned char* cursor = bytes.data();
        QG3Multibyte64 code(2);
        ASSERT_EQ(code.read(cursor, bytes.data() + bytes.size()), 0u);
        EXPECT_EQ(code.m_value, c.value);
        EXPECT_EQ(code.m_byteCount, bytes.size());
        EXPECT_EQ(cursor, bytes.data() + bytes.size());
        EXPECT_EQ(code.getFlags(), c.flags);
    }
    // Eight continuing bytes are too long; a code that runs past the memory is a format error.
    std::vector<uint8_t> endless(9, 0xFF);
    unsigned char* cursor = endless.data();
    QG3Multibyte64 code(2);
    EXPECT_EQ(code.read(cursor, endless.data() + 9), QN_STS_QG3_BAD_CONTEXT);
    // The cursor stops after the eighth byte and leaves the ninth unread. In the cut code below it
    // has moved to the end of the memory, so a failed read does not restore the cursor.
    EXPECT_EQ(cursor, endless.data() + 8);
    std::vector<uint8_t> cut = {0x20, 0x80};
    cursor = cut.data();
    EXPECT_EQ(code.read(cursor, cut.data() + 2), QN_STS_QG3_FORMAT);
    EXPECT_EQ(cursor, cut.data() + 2);
    cursor = cut.data();
    EXPECT_EQ(code.read(cursor, cut.data()), QN_STS_QG3_FORMAT);
    // Without flag bits the first byte carries seven value bits like the others: 0x48 + 1 × 128 =
    // 200.
    QG3Multibyte64 plain(0);
    std::vector<uint8_t> leb = {0xC8, 0x01};
    cursor = leb.data();
    ASSERT_EQ(plain.read(cursor, leb.data() + 2), 0u);
    EXPECT_EQ(plain.m_value, 200u);

    // The fourth byte is the last possible one and so has no continue bit; all its eight bits
    // count. That makes 5 + 7 + 7 + 8 = 27 bits, with 2^27 - 1 = 134217727 as the largest value.
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t value;
        QNStatus status;
    } codes32[] = {
        {{0x3F, 0xFF, 0xFF, 0xFF}, 134217727u, 0},
        {{0x20, 0x01}, 32, 0},
        {{0x3F, 0xFF, 0xFF, 0xFF, 0x55}, 134217727u, 0},  // the fourth byte ends the code
        {{0x3F, 0xFF}, 0, 1},                             // the memory stream's error
    };
    for (const auto& c : codes32) {
        MemReader in(c.bytes);
        QG3Multibyte32 code32(2);
        ASSERT_EQ(code32.read(in.stream), c.status);
        if (c.status == 0) {
            EXPECT_EQ(code32.m_value, c.value);
        }
    }
}

TEST(QG3PlaneDescIter, PlaneOrderAndSteps) {
    // 2 bands, 3 subblocks: 192 planes.
    const QG3ImageInfo info = makeImageInfo(24, 8, 0, 8, 2);
    ASSERT_EQ(info.getTotalNumSubblocks(), 3u);
    for (QG3PlanesetOrder order : {QG3_PLANESET_ORDER_PIPE, QG3_PLANESET_ORDER_SBCP}) {
        QG3PlaneDescIter it;
        ASSERT_TRUE(it.init(info, order));
        it.begin();
        uint64_t count = 0;
        std::set<uint64_t> seen;
        QG3PlaneDesc last(0xFFull);
        for (; !it.isEnd(); ++it, ++count) {
            const QG3PlaneDesc& d = it.getDesc();
            ASSERT_TRUE(d.isValid(info));
            ASSERT_TRUE(seen.insert(d.to_index()).second);
            // Each subblock yields a run of 2 × 32 = 64 planes, with the component as the slower
            // index. The first plane of a run is skipped because it has no predecessor in the same
            // subblock; this also keeps the start value of `last` from being compared.
            if (count % 64 != 0) {
                ASSERT_EQ(d.m_subblock, last.m_subblock);
                ASSERT_EQ(d.m_component * 32 + d.m_plane, (count % 64));
            }
            last = d;
        }
        EXPECT_EQ(count, 192u);

        it.begin();
        // 40 planes are one whole component of 32 plus 8, and a further 64 reach the same plane of
        // the next subblock.
        it += 40;
        EXPECT_EQ(it.getDesc().m_component, 1);
        EXPECT_EQ(it.getDesc().m_plane, 8);
        const uint32_t first = it.getDesc().m_subblock;
        it += 64;
        EXPECT_EQ(it.getDesc().m_component, 1);
        EXPECT_EQ(it.getDesc().m_plane, 8);
        EXPECT_NE(it.getDesc().m_subblock, first);
        // A step far beyond the 192 planes has to end in the end state, not wrap around.
        it += 64 * 10;
        EXPECT_TRUE(it.isEnd());
    }
    QG3PlaneDescIter none;
    EXPECT_FALSE(none.init(info, QG3_PLANESET_ORDER_NONE));
    EXPECT_EQ(QG3SubblockIter::create(QG3PlanesetOrder(3)), nullptr);
}

// Both orders visit every subblock once; order 5 subband by subband in index order, and order 1
// as the pipe ordering says, skipping empty subbands.
TEST(QG3SubblockIter, VisitEverySubblock) {
    const struct {
        uint32_t w, h;
        uint8_t levels;
        uint16_t S;
    } images[] = {{100, 60, 0, 16}, {64, 48, 2, 8}, {5, 3, 1, 2}, {3, 200, 4, 4}, {129, 77, 3, 16}};
    // The sizes include an image without levels and some so narrow that subbands are left empty,
    // such as 3 × 200 with four levels.
    for (const auto& image : images) {
        SCOPED_TRACE(testing::Message() << image.w << "x" << image.h << " L" << int(image.levels));
        const QG3ImageInfo info = makeImageInfo(image.w, image.h, image.levels, image.S, 1);
        for (QG3PlanesetOrder order : {QG3_PLANESET_ORDER_PIPE, QG3_PLANESET_ORDER_SBCP}) {
            std::unique_ptr<QG3SubblockIter> it(QG3SubblockIter::create(order));
            ASSERT_TRUE(it->init(info));
            std::set<std::pair<int, uint32_t>> seen;
            std::pair<int, uint32_t> previous{-1, 0};
            for (it->begin(); !it->m_desc.isEnd(); *it += 1) {
                const std::pair<int, uint32_t> at{it->m_desc.m_subband, it->m_desc.m_subblock};
                ASSERT_TRUE(QG3PlaneDesc(uint8_t(at.first), at.second, 0, 0).isValid(info));
                ASSERT_TRUE(seen.insert(at).second);
                if (order == QG3_PLANESET_ORDER_SBCP) {
                    // Pairs compare by subband first and then by subblock, so a strict rise shows
                    // the order and rules out repeats. The start value {-1, 0} lies below any real
                    // pair.
                    ASSERT_LT(previous, at);
                }
                if (order == QG3_PLANESET_ORDER_PIPE && image.levels == 0) {
                    // With a single subband the pipe order is plain index order. The current
                    // subblock is already in `seen`, hence the minus one.
                    ASSERT_EQ(at.second, seen.size() - 1);
                }
                previous = at;
            }
            EXPECT_EQ(seen.size(), info.getTotalNumSubblocks());
        }
    }
}

}  // namespace qg3planetest

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "QG2HuffmanCache.h"
#include "QG2HuffmanDecode.h"
#include "QNUtilException.h"

namespace Quenlo {
namespace {

using Rect = QNIGeomRect<int, true>;

struct Table {
    uint8_t bits[16] = {};
    std::vector<uint8_t> symbols;
};

// Codes of length 1: '0' for the first symbol, '1' for the second.
Table twoCodes(uint8_t zero, uint8_t one) {
    Table t;
    t.bits[0] = 2;
    t.symbols = {zero, one};
    return t;
}

struct RecordCase {
    const char* name;
    Table table;
    std::vector<uint8_t> bytes;  // record followed by its two trailing bytes
    Rect record;
    std::vector<int32_t> expect;  // whole record; empty: all zero
    QNStatus status;
};

std::vector<RecordCase> recordCases() {
    Table single;
    single.bits[0] = 1;
    single.symbols = {107};
    std::vector<int32_t> run(257, 0);
    run[256] = 1;
    return {
        {"every 0 bit is -73",
         single,
         {0xFF, 0xA3, 0x00, 0xFF, 0xD9},
         {0, 0, 7, 0},
         std::vector<int32_t>(8, -73),
         0},
        {"a 1 bit reaches an unused branch",
         single,
         {0xFF, 0xA3, 0x01, 0xFF, 0xD9},
         {0, 0, 7, 0},
         {},
         8022},
        {"FF A3 FF 01 is empty", single, {0xFF, 0xA3, 0xFF, 0x01}, {0, 0, 3, 3}, {}, 0},
        {"no FF A3", single, {0xFF, 0xA4, 0x00, 0xFF, 0xD9}, {0, 0, 0, 0}, {}, 8021},
        // '0' 103 then 16 one bits (FF stuffed with 00), padding ones.
        {"103 with FFFF is -1",
         twoCodes(103, 0),
         {0xFF, 0xA3, 0x7F, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xD9},
         {0, 0, 0, 0},
         {-1},
         0},
        {"104 with FFFF is +1",
         twoCodes(104, 0),
         {0xFF, 0xA3, 0x7F, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xD9},
         {0, 0, 0, 0},
         {1},
         0},
        // '0' 101 then 11111111, '1' 102 then 10000000: +255 and -128, raw bytes unsigned.
        {"101 and 102 raw bytes are unsigned",
         twoCodes(101, 102),
         {0xFF, 0xA3, 0x7F, 0xE0, 0x3F, 0xFF, 0xD9},
         {0, 0, 1, 0},
         {255, -128},
         0},
        // '0' 106 with 0x0100, then '1' +1: 256 zeros and a one.
        {"106 with 0100 runs 256 zeros",
         twoCodes(106, 181),
         {0xFF, 0xA3, 0x00, 0x80, 0x7F, 0xFF, 0xD9},
         {0, 0, 256, 0},
         run,
         0},
        // Seven '1' (+1), '0' 101 with raw 0x05 up to a marker: raw bits leave a marker's 0xFF to
        // be read again, so its ones come twice.
        {"a raw value ending at a marker",
         twoCodes(101, 181),
         {0xFF, 0xA3, 0xFE, 0x05, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0xD9},
         {0, 0, 16, 0},
         {1, 1, 1, 1, 1, 1, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         0},
        // 8 ones from one byte, then the reader would need bytes past the two behind the record.
        {"reading past the record",
         twoCodes(180, 181),
         {0xFF, 0xA3, 0x00, 0xFF, 0x00},
         {0, 0, 19, 0},
         {},
         8022},
    };
}

TEST(QG2Huffman, DecodesRecords) {
    for (const RecordCase& c : recordCases()) {
        SCOPED_TRACE(c.name);
        const QG2HuffmanDecode decoder(c.table.bits, c.table.symbols.data(),
                                       uint32_t(c.table.symbols.size()));
        const size_t count = size_t(c.record.getWidth()) * c.record.getHeight();
        // Every value is written, zeros included: nothing of the fill stays.
        std::vector<int32_t> out(count, 0x55555555);
        try {
            auto state = decoder.decompress(c.bytes.data(), uint32_t(c.bytes.size() - 2),
                                            out.data(), c.record, c.record, nullptr);
            EXPECT_EQ(state, nullptr);
            ASSERT_EQ(c.status, 0u);
        } catch (const QNUtilException& e) {
            EXPECT_EQ(e.status, c.status);
            continue;
        }
        if (c.expect.empty())
            EXPECT_EQ(out, std::vector<int32_t>(count, 0));
        else
            EXPECT_EQ(out, c.expect);
    }
}

// A record decoded in pieces through restart states equals one decode.
TEST(QG2Huffman, RestartStatesContinueARecord) {
    // '0' +1, '1' -1 over a 4 x 4 record, then 0xFF 0x00 stuffing inside the stream.
    const Table t = twoCodes(181, 179);
    const std::vector<uint8_t> record = {0xFF, 0xA3, 0x5A, 0xFF, 0x00, 0xFF, 0xD9};
    const QG2HuffmanDecode decoder(t.bits, t.symbols.data(), 2);
    const Rect whole{10, 20, 13, 23};
    std::vector<int32_t> all(16);
    EXPECT_EQ(decoder.decompress(record.data(), 5, all.data(), whole, whole, nullptr), nullptr);
    EXPECT_EQ(all[0], 1);
    EXPECT_EQ(all[1], -1);
    struct Piece {
        Rect first, second;
    } pieces[] = {{{10, 20, 13, 21}, {10, 22, 13, 23}},
                  {{11, 20, 12, 20}, {11, 21, 12, 23}},
                  {{10, 20, 13, 20}, {12, 23, 13, 23}}};
    for (const Piece& p : pieces) {
        std::vector<int32_t> a(size_t(p.first.getWidth()) * p.first.getHeight());
        auto state = decoder.decompress(record.data(), 5, a.data(), whole, p.first, nullptr);
        ASSERT_NE(state, nullptr);
        EXPECT_GE(state->count, uint64_t((p.first.y1 - 20) * 4 + p.first.x1 - 10 + 1));
        std::vector<int32_t> b(size_t(p.second.getWidth()) * p.second.getHeight());
        decoder.decompress(record.data(), 5, b.data(), whole, p.second, state.get());
        for (int y = p.second.y0; y <= p.second.y1; ++y)
            for (int x = p.second.x0; x <= p.second.x1; ++x)
                EXPECT_EQ(b[size_t((y - p.second.y0) * p.second.getWidth() + x - p.second.x0)],
                          all[size_t((y - 20) * 4 + x - 10)]);
    }
}

// The look-up tables of the next bits give what the tree gives, bit for bit: the same values, the
// same failures at the same point and the same restart states, over random records (stuffed and
// unstuffed 0xFF bytes, codes of 2 to 14 bits, raw values, runs) of a table whose codes leave
// branches unused. Short records with many 0xFF bytes end and fail in every way; long ones with
// few fill the bit buffer eight bytes at a time and take two codes a look-up.
TEST(QG2Huffman, LookupTableDecodesAsTheTree) {
    Table t;
    const uint8_t counts[16] = {0, 1, 2, 2, 3, 3, 4, 4, 24, 8, 10, 12, 10, 10, 0, 0};
    std::copy(counts, counts + 16, t.bits);
    std::mt19937 rng(11);
    std::vector<uint8_t> pool = {101, 102, 103, 104, 105, 106, 0, 1, 2, 7, 100};
    for (int v = 107; pool.size() < 93; v += 1) pool.push_back(uint8_t(v));
    std::shuffle(pool.begin(), pool.end(), rng);
    t.symbols = pool;
    const QG2HuffmanDecode tree(t.bits, t.symbols.data(), 93, 0);
    const QG2HuffmanDecode one(t.bits, t.symbols.data(), 93, 1);
    const QG2HuffmanDecode small(t.bits, t.symbols.data(), 93, 4);
    const QG2HuffmanDecode lookup(t.bits, t.symbols.data(), 93);
    struct Outcome {
        QNStatus status = 0;
        std::vector<int32_t> top, rest;
        uint64_t offset = 0, count = 0;
        uint32_t bitPos = 0;
        uint8_t current = 0;
        bool exhausted = false;
        bool operator==(const Outcome&) const = default;
    };
    // The arrays start as `fill`; a finished decode leaves no fill value behind.
    const auto run = [&](const QG2HuffmanDecode& d, const std::vector<uint8_t>& bytes,
                         const Rect& record, int split, int32_t fill = 0) {
        const Rect top{record.x0, record.y0, record.x1, split - 1};
        const Rect rest{record.x0, split, record.x1, record.y1};
        Outcome o;
        o.top.assign(size_t(top.getWidth()) * top.getHeight(), fill);
        o.rest.assign(size_t(rest.getWidth()) * rest.getHeight(), fill);
        try {
            auto state = d.decompress(bytes.data(), uint32_t(bytes.size() - 2), o.top.data(),
                                      record, top, nullptr);
            if (!state) {  // finished early (an empty record): the rest is not decoded
                o.rest.clear();
                return o;
            }
            o.offset = state->offset;
            o.count = state->count;
            o.bitPos = state->bitPos;
            o.current = state->current;
            o.exhausted = state->exhausted;
            d.decompress(bytes.data(), uint32_t(bytes.size() - 2), o.rest.data(), record, rest,
                         state.get());
        } catch (const QNUtilException& e) {
            o.status = e.status;
        }
        return o;
    };
    struct Shape {
        const char* name;
        uint32_t oneFFIn, minLength, spread;
        Rect record;
        int minFinished;
    } shapes[] = {{"short records, many 0xFF", 7, 4, 120, {0, 0, 7, 7}, 20},
                  {"long records, few 0xFF", 150, 100, 900, {0, 0, 63, 15}, 20}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        int finished = 0;
        for (int i = 0; i < 1000; ++i) {
            std::vector<uint8_t> bytes = {0xFF, 0xA3};
            const size_t length = shape.minLength + rng() % shape.spread;
            while (bytes.size() < length) {
                const uint8_t b = (rng() % shape.oneFFIn == 0) ? 0xFF : uint8_t(rng());
                bytes.push_back(b);
                if (b == 0xFF) bytes.push_back(rng() % 5 == 0 ? uint8_t(1 + rng() % 200) : 0);
            }
            bytes.insert(bytes.end(), {0xFF, 0xD9});
            const int split = 1 + int(rng() % uint32_t(shape.record.y1));
            const Outcome expect = run(tree, bytes, shape.record, split);
            finished += expect.status == 0;
            EXPECT_TRUE(run(lookup, bytes, shape.record, split) == expect) << "record " << i;
            EXPECT_TRUE(run(small, bytes, shape.record, split) == expect) << "record " << i;
            EXPECT_TRUE(run(one, bytes, shape.record, split) == expect) << "record " << i;
            // Every value of the region is written, zeros included.
            if (expect.status == 0) {
                EXPECT_TRUE(run(lookup, bytes, shape.record, split, 0x55555555) == expect)
                    << "record " << i;
            }
        }
        EXPECT_GT(finished, shape.minFinished);
    }
}

// Tables that are no usable prefix code are refused before use.
TEST(QG2Huffman, RefusesBadTables) {
    struct Case {
        const char* name;
        int length, count;
    } cases[] = {{"three codes of length 1", 1, 3},
                 {"more than 255 codes", 16, 256},
                 {"more than 256 nodes", 16, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t bits[16] = {};
        std::vector<uint8_t> symbols(256, 181);
        if (c.count > 255) {
            bits[14] = 1;
            bits[15] = 255;
        } else {
            bits[c.length - 1] = uint8_t(c.count);
        }
        try {
            QG2HuffmanDecode decoder(bits, symbols.data(), uint32_t(symbols.size()));
            FAIL();
        } catch (const QNUtilException& e) {
            EXPECT_EQ(e.status, 8022u);
        }
    }
}

// The cache hands back the decoder of equal table bytes, wherever they lie, and never that of
// another table; a table that is no prefix code fails each time it is asked for.
TEST(QG2Huffman, CacheFindsTablesByTheirBytes) {
    QG2HuffmanCache cache;
    const Table a = twoCodes(181, 179), b = twoCodes(179, 181);
    Table bad;
    bad.bits[0] = 3;
    bad.symbols = {181, 181, 181};
    const QG2HuffmanDecode& first = cache.get(a.bits, a.symbols.data(), 2);
    const Table copy = a;
    EXPECT_EQ(&cache.get(copy.bits, copy.symbols.data(), 2), &first);
    // '0' then '1': +1, -1 with a's table and the other way round with b's.
    const std::vector<uint8_t> record = {0xFF, 0xA3, 0x7F, 0xFF, 0xD9};
    const Rect two{0, 0, 1, 0};
    for (const auto& [table, expect] :
         {std::pair{&a, std::vector<int32_t>{1, -1}}, std::pair{&b, std::vector<int32_t>{-1, 1}}}) {
        std::vector<int32_t> out(2);
        cache.get(table->bits, table->symbols.data(), 2)
            .decompress(record.data(), 3, out.data(), two, two, nullptr);
        EXPECT_EQ(out, expect);
    }
    for (int i = 0; i < 2; ++i) {
        try {
            cache.get(bad.bits, bad.symbols.data(), 3);
            FAIL();
        } catch (const QNUtilException& e) {
            EXPECT_EQ(e.status, 8022u);
        }
    }
}

}  // namespace
}  // namespace Quenlo

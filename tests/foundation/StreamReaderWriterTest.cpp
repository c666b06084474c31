/*
 * Checks the typed reader and writer that put numbers on a stream in a chosen byte order, and the
 * string read that stops at a delimiter. The template argument selects the order: true for
 * big-endian, false for little-endian. Both work on a stream made and opened elsewhere and share
 * its position, so a test writes, seeks back to 0 and reads in the same order. Zero means success,
 * and a transfer that cannot be completed returns something else.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"
#include "QNIOStreamReader.h"
#include "QNIOStreamWriter.h"

namespace streamreaderwritertest {

using namespace Quenlo;

namespace {

// The caller owns the stream and deletes it.
QNIODynamicMemStream* newOpenDynamic() {
    auto* s = new QNIODynamicMemStream();
    EXPECT_EQ(s->initialize(16, 2.0f), 0u);
    EXPECT_EQ(s->open(), 0u);
    return s;
}

}  // namespace

TEST(StreamReaderWriter, BigEndianBytesOfEveryWidth) {
    QNIODynamicMemStream* s = newOpenDynamic();
    QNIOStreamWriter<true> w(*s);
    EXPECT_EQ(w.write(uint8_t{0x01}), 0u);
    EXPECT_EQ(w.write(int8_t{-2}), 0u);
    EXPECT_EQ(w.write(uint16_t{0x0304}), 0u);
    EXPECT_EQ(w.write(int16_t{-2}), 0u);
    EXPECT_EQ(w.write(uint32_t{258}), 0u);
    EXPECT_EQ(w.write(int32_t{-2}), 0u);
    // Eight different bytes expose any pair that is swapped.
    EXPECT_EQ(w.write(uint64_t{0x0102030405060708ull}), 0u);
    EXPECT_EQ(w.write(int64_t{-2}), 0u);
    EXPECT_EQ(w.write(1.0f), 0u);
    EXPECT_EQ(w.write(-2.0), 0u);
    EXPECT_EQ(w.writeBytes("xy", 2), 0u);
    // Fields follow each other without padding, 44 bytes in all. A value of -2 is FE after as many
    // FF bytes as the width needs, 1.0f is 3F 80 00 00, and -2.0 starts with C0.
    const uint8_t expected[] = {0x01, 0xFE, 0x03, 0x04, 0xFF, 0xFE, 0x00, 0x00, 0x01, 0x02, 0xFF,
                                0xFF, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0x80, 0x00,
                                0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'x',  'y'};
    ASSERT_EQ(s->getLength(), sizeof(expected));
    EXPECT_EQ(std::memcmp(s->getBuffer(), expected, sizeof(expected)), 0);

    ASSERT_EQ(s->seek(0, QN_IO_SEEK_DIR_BEG), 0u);
    // The stream carries no type marks, so the reads must repeat the widths and order of the
    // writes.
    QNIOStreamReader<true> r(*s);
    uint8_t u8;
    int8_t s8;
    uint16_t u16;
    int16_t s16;
    uint32_t u32;
    int32_t s32;
    uint64_t u64;
    int64_t s64;
    float f;
    double d;
    char xy[2];
    EXPECT_EQ(r.read(u8), 0u);
    EXPECT_EQ(r.read(s8), 0u);
    EXPECT_EQ(r.read(u16), 0u);
    EXPECT_EQ(r.read(s16), 0u);
    EXPECT_EQ(r.read(u32), 0u);
    EXPECT_EQ(r.read(s32), 0u);
    EXPECT_EQ(r.read(u64), 0u);
    EXPECT_EQ(r.read(s64), 0u);
    EXPECT_EQ(r.read(f), 0u);
    EXPECT_EQ(r.read(d), 0u);
    EXPECT_EQ(r.readBytes(xy, 2), 0u);
    EXPECT_EQ(u8, 1);
    EXPECT_EQ(s8, -2);
    EXPECT_EQ(u16, 0x0304);
    EXPECT_EQ(s16, -2);
    EXPECT_EQ(u32, 258u);
    EXPECT_EQ(s32, -2);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(s64, -2);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(d, -2.0);
    EXPECT_EQ(std::memcmp(xy, "xy", 2), 0);
    EXPECT_EQ(&r.getStream(), s);
    delete s;
}

TEST(StreamReaderWriter, LittleEndianOrder) {
    QNIODynamicMemStream* s = newOpenDynamic();
    QNIOStreamWriter<false> w(*s);
    EXPECT_EQ(w.write(uint32_t{258}), 0u);
    // 258 is 0x0102, so its low byte 02 comes first.
    const uint8_t expected[] = {0x02, 0x01, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(s->getBuffer(), expected, 4), 0);
    s->seek(0, QN_IO_SEEK_DIR_BEG);
    QNIOStreamReader<false> r(*s);
    uint32_t v = 0;
    EXPECT_EQ(r.read(v), 0u);
    EXPECT_EQ(v, 258u);
    delete s;
}

TEST(StreamReaderWriter, ShortTransfersFail) {
    uint8_t bytes[3] = {0, 0, 1};
    QNIOMemStream s;
    s.initialize(bytes, sizeof(bytes));
    s.open();
    QNIOStreamReader<true> r(s);
    uint32_t v;
    // Three bytes cannot fill a 32-bit value.
    EXPECT_NE(r.read(v), 0u);
    EXPECT_EQ(s.tell(), 3);  // moved by the bytes actually read
    s.seek(1, QN_IO_SEEK_DIR_BEG);
    QNIOStreamWriter<true> w(s);
    // From position 1 only two bytes are left in the fixed block, too few for either write.
    EXPECT_NE(w.write(uint32_t{7}), 0u);
    EXPECT_NE(w.writeBytes("abc", 3), 0u);
}

TEST(StreamReaderWriter, FloatBitPatternsPassUnchanged) {
    QNIODynamicMemStream* s = newOpenDynamic();
    QNIOStreamWriter<true> w(*s);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    w.write(nan);
    w.write(std::numeric_limits<float>::denorm_min());
    s->seek(0, QN_IO_SEEK_DIR_BEG);
    QNIOStreamReader<true> r(*s);
    double d;
    float f;
    r.read(d);
    r.read(f);
    // A NaN is unequal even to itself, so its bytes are compared instead.
    EXPECT_EQ(std::memcmp(&d, &nan, sizeof d), 0);
    // The smallest denormal would turn into 0 if the value were flushed on its way.
    EXPECT_EQ(f, std::numeric_limits<float>::denorm_min());
    delete s;
}

TEST(StreamReadString, DefaultReadsThroughDelimiter) {
    const char bytes[] = {'a', 'b', 0, 'c'};
    QNIOMemStream s;
    s.initialize(const_cast<char*>(bytes), sizeof(bytes));
    s.open();
    // The memory stream uses the default implementation of the interface.
    char* text = s.QNIOStreamInf::readString(0);
    ASSERT_NE(text, nullptr);
    // The third byte compared is the delimiter, which is 0 here and part of the result.
    EXPECT_EQ(std::memcmp(text, "ab", 3), 0);
    // The string is released with free(), not delete[].
    free(text);
    char c;
    // The delimiter has been consumed too, so the next byte is the one behind it.
    EXPECT_EQ(s.read(&c, 1), 1u);
    EXPECT_EQ(c, 'c');
    s.seek(3, QN_IO_SEEK_DIR_BEG);
    EXPECT_EQ(s.readString(0), nullptr);  // ends before the delimiter
}

TEST(StreamReadString, DefaultGrowsPastFirstBlock) {
    char bytes[301];
    std::memset(bytes, 'x', 300);
    // The delimiter comes only after 300 other bytes, so the result has to outgrow its first block
    // with its contents intact.
    bytes[300] = '\n';
    QNIOMemStream s;
    s.initialize(bytes, sizeof(bytes));
    s.open();
    char* text = s.readString('\n');
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[299], 'x');
    EXPECT_EQ(text[300], '\n');
    free(text);
    // 300 characters and the delimiter have been read.
    EXPECT_EQ(s.tell(), 301);
}

TEST(StreamReadString, HighBitDelimiter) {
    const unsigned char bytes[] = {'a', 0xE9, 'b'};
    QNIOMemStream s;
    s.initialize(const_cast<unsigned char*>(bytes), sizeof(bytes));
    s.open();
    // Where char is signed, this delimiter is negative while the byte in the stream is 233, so the
    // two match only if compared as the same type.
    char* text = s.readString(static_cast<char>(0xE9));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(static_cast<unsigned char>(text[1]), 0xE9);
    free(text);

    // The same bytes go through the growing stream as well, whose readString() has to treat the
    // delimiter alike.
    QNIODynamicMemStream d;
    d.initialize(4, 2.0f);
    d.open();
    d.write(bytes, sizeof(bytes));
    d.seek(0, QN_IO_SEEK_DIR_BEG);
    text = d.readString(static_cast<char>(0xE9));
    ASSERT_NE(text, nullptr);
    // One character and the delimiter are consumed; 'b' stays unread.
    EXPECT_EQ(d.tell(), 2);
    free(text);
}

}  // namespace streamreaderwritertest

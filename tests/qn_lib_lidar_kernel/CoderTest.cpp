/*
 * Drives the MQ and AC coders with seeded random data and checks that the decoders return exactly
 * what went in. The round trips encode into a byte buffer, decode it with a fresh decoder and
 * compare item by item, so the first mismatch names its position. A second, step-by-step MQ
 * decoder runs beside the real one on random bytes, where no encoder output exists to compare
 * with. The remaining tests pin the read count and the models' update schedule to fixed numbers.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../qn_lib_lidar_core/LidarTestCases.h"
#include "ACDecoder.h"
#include "ACEncoder.h"
#include "MQDecoder.h"
#include "MQEncoder.h"

using namespace Quenlo;
using namespace lidartest;

namespace {

struct MQCase {
    const char* label;
    uint32_t seed;
    size_t decisions;
    int contexts;
    double ones;                    // share of 1 decisions
    std::vector<uint8_t> trailing;  // bytes after the segment, as raw bits would follow it
};
LIDAR_CASE_PRINTS_LABEL(MQCase)

class MQRoundTrip : public testing::TestWithParam<MQCase> {};

TEST_P(MQRoundTrip, DecisionsComeBack) {
    const MQCase& c = GetParam();
    std::mt19937 random(c.seed);
    std::bernoulli_distribution one(c.ones);
    std::uniform_int_distribution<int> context(0, c.contexts - 1);
    std::vector<std::pair<int, int>> decisions(c.decisions);
    for (auto& d : decisions) d = {one(random) ? 1 : 0, context(random)};

    // Room for two bits per decision plus 64 bytes: 20000 even decisions need about 2500 bytes and
    // get 5064.
    std::vector<uint8_t> bytes(c.decisions / 4 + 64);
    MQEncoder encoder;
    encoder.begin(bytes.data(), bytes.size());
    for (const auto& d : decisions) encoder.encode(d.first, d.second);
    const size_t length = encoder.end();
    ASSERT_LE(length, bytes.size());
    // Trailing bytes must directly follow the segment, so the unused capacity is cut off first.
    // The decoder is then given the joint length and is not told where the segment ends.
    bytes.resize(length);
    bytes.insert(bytes.end(), c.trailing.begin(), c.trailing.end());

    MQDecoder decoder;
    decoder.begin(bytes.data(), bytes.size());
    for (size_t i = 0; i < decisions.size(); ++i)
        ASSERT_EQ(decoder.decode(decisions[i].second), decisions[i].first) << i;
    // Never more than what it was given, and at least the segment's first two bytes.
    EXPECT_LE(decoder.getReadCount(), bytes.size());
    // The minimum with the buffer size covers a segment shorter than two bytes.
    EXPECT_GE(decoder.getReadCount(), std::min<size_t>(2, bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MQRoundTrip,
    testing::Values(MQCase{"one", 1, 1, 1, 0.5, {}}, MQCase{"evenOneContext", 2, 20000, 1, 0.5, {}},
                    MQCase{"skewedManyContexts", 3, 50000, 64, 0.05, {}},
                    MQCase{"allOnes", 4, 30000, 3, 1.0, {}},
                    MQCase{"allZeros", 5, 30000, 3, 0.0, {}},
                    MQCase{"markerAfter", 6, 5000, 19, 0.3, {0xFF, 0x90, 0xFF, 0xFF, 0xA0}},
                    MQCase{"rawAfter", 7, 5000, 64, 0.7, {0x12, 0xFF, 0xFF, 0x91, 0x00, 0x7F}}),
    CaseName());

TEST(MQDecoder, ReadCount) {
    const uint8_t bytes[] = {0x12, 0xFF, 0x95, 0x40, 0x00};
    MQDecoder decoder;
    decoder.begin(bytes, 1);
    EXPECT_EQ(decoder.getReadCount(), 1u);
    // A second begin on the same decoder restarts the count, which covers the two bytes loaded up
    // front.
    decoder.begin(bytes, sizeof bytes);
    EXPECT_EQ(decoder.getReadCount(), 2u);
    // Every byte input past the end reads nothing.
    for (int i = 0; i < 400; ++i) decoder.decode(i % 64);
    // The pair 0xFF 0x95 does not stop the count: the bytes behind it are still taken in.
    EXPECT_EQ(decoder.getReadCount(), sizeof bytes);
}

// The decoding steps as the coding rules state them, one branch and one shift at a time: the
// reference the kernel's decoder must match decision for decision on any bytes.
class PlainMQDecoder {
public:
    PlainMQDecoder(const uint8_t* data, size_t length) : m_data(data), m_length(length) {
        // Empty input behaves as if the first byte were 0xFF, with nothing counted as read.
        m_b = length ? data[m_read++] : 0xFF;
        m_c = uint32_t(m_b) << 16;
        if (length == 1) {
            m_c += 0xFF00;
            m_ct = 8;
        } else {
            byteIn();
        }
        // Seven of the loaded bits are shifted in at once. For 0x12 0xFF, m_c goes from 0x12FF00
        // to 0x97F8000 and m_ct from 8 to 1, so one more shift is possible before the next byte is
        // needed.
        m_c <<= 7;
        m_ct -= 7;
    }

    // Decodes one decision and moves the context's state. The interval m_a is split into e.qe and
    // the rest, and the upper half of m_c tells which part was coded.
    int decode(int context) {
        uint8_t& index = m_contexts[size_t(context)];
        const QG3MQStateTable::Entry& e = QG3MQStateTable::kEntries[index];
        int bit;
        m_a -= e.qe;
        if ((m_c >> 16) < e.qe) {
            // When the rest is smaller than e.qe the two meanings swap, so this branch yields the
            // more probable symbol. The test needs m_a before it is overwritten with e.qe below.
            const bool mps = m_a < e.qe;
            bit = mps ? e.mps : 1 - e.mps;
            index = mps ? e.nmps : e.nlps;
            m_a = e.qe;
        } else {
            m_c -= uint32_t(e.qe) << 16;
            // An interval still at 0x8000 or more needs no renormalisation, and the context keeps
            // its state.
            if (m_a & 0x8000) return e.mps;
            const bool mps = m_a >= e.qe;
            bit = mps ? e.mps : 1 - e.mps;
            index = mps ? e.nmps : e.nlps;
        }
        // Doubles m_a until bit 15 is set again: 0x3000 takes two shifts, to 0xC000. The next byte
        // has to be added before the shift that would find m_ct at 0.
        do {
            if (m_ct == 0) byteIn();
            m_a <<= 1;
            m_c <<= 1;
            --m_ct;
        } while (!(m_a & 0x8000));
        return bit;
    }

    size_t getReadCount() const { return m_read; }

private:
    void byteIn() {
        // Past the end the register is fed one bits and m_read stays put, so decoding can go on
        // without limit.
        if (m_read == m_length) {
            m_c += 0xFF00;
            m_ct = 8;
            return;
        }
        const uint8_t byte = m_data[m_read++];
        // A byte of 0x90 or more after 0xFF is a marker: it counts as read, but one bits go in
        // instead of its value. It still becomes m_b, so the byte after it is taken as ordinary
        // data.
        if (m_b == 0xFF && byte >= 0x90) {
            m_c += 0xFF00;
            m_ct = 8;
        } else if (m_b == 0xFF) {
            // After 0xFF a byte brings only seven new bits. Its top bit is a stuffed one that
            // lands on the register's existing bits, hence the shift by 9 and a count of 7.
            m_c += uint32_t(byte) << 9;
            m_ct = 7;
        } else {
            m_c += uint32_t(byte) << 8;
            m_ct = 8;
        }
        m_b = byte;
    }

    // Not owned: the buffer must outlive the decoder.
    const uint8_t* m_data;
    size_t m_length;
    size_t m_read = 0;
    uint32_t m_a = 0x8000, m_c = 0;
    // Shifts left before byteIn is due.
    int m_ct = 0;
    // The byte taken last, kept because 0xFF changes how the next one is read.
    uint8_t m_b = 0;
    // Index into kEntries per context, with all contexts starting at entry 0.
    uint8_t m_contexts[MQBase::kContexts] = {};
};

// Bytes no encoder wrote (as a damaged file gives them), rich in 0xFF and markers, decode to
// the same decisions and the same read count as the plain steps, through every exchange and
// renormalisation path.
TEST(MQDecoder, AnyBytesDecodeAsThePlainSteps) {
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> bytes(size_t(random() % 300));
        // Runs from 0 to 3, so with seed 7 about three bytes in eight are forced to 0xFF. The
        // other bytes are random and may be 0xFF too.
        const uint32_t ffShare = seed % 4;  // of 8
        for (uint8_t& b : bytes) b = random() % 8 < ffShare ? 0xFF : uint8_t(random());
        MQDecoder decoder;
        decoder.begin(bytes.data(), bytes.size());
        PlainMQDecoder plain(bytes.data(), bytes.size());
        ASSERT_EQ(decoder.getReadCount(), plain.getReadCount()) << seed;
        // Few contexts keep states moving through the whole table; many spread them out.
        const int contexts = seed % 2 ? 3 : MQBase::kContexts;
        for (int i = 0; i < 5000; ++i) {
            const int context = int(random() % uint32_t(contexts));
            ASSERT_EQ(decoder.decode(context), plain.decode(context)) << seed << " " << i;
            // Comparing the count after each decision catches a byte taken too early or too late
            // even where the decisions still agree.
            ASSERT_EQ(decoder.getReadCount(), plain.getReadCount()) << seed << " " << i;
        }
    }
}

// One stream of every kind of AC item: bits of a model, symbols of every alphabet size, raw
// bits and raw words.
struct ACCase {
    const char* label;
    uint32_t seed;
    uint32_t alphabet;
    size_t items;
};
LIDAR_CASE_PRINTS_LABEL(ACCase)

class ACRoundTrip : public testing::TestWithParam<ACCase> {};

TEST_P(ACRoundTrip, EverythingComesBack) {
    const ACCase& c = GetParam();
    std::mt19937 random(c.seed);
    // Kind 0 is a bit under the bit model, 1 a symbol under the data model, 2 a raw bit and 3 a
    // raw word of `bits` bits.
    struct Item {
        int kind;
        uint32_t value;
        int bits;
    };
    std::vector<Item> items(c.items);
    std::geometric_distribution<uint32_t> skewed(0.2);
    for (Item& item : items) {
        item.kind = int(random() % 4);
        item.bits = int(random() % 16) + 1;
        switch (item.kind) {
            case 0:
                item.value = random() % 10 == 0;
                break;
            case 1:
                // Mostly small symbols, so the model has a skew to learn. The cap keeps the value
                // inside the alphabet.
                item.value = std::min(skewed(random), c.alphabet - 1);
                break;
            case 2:
                item.value = random() & 1;
                break;
            default:
                // Masks to the word's width: with 3 bits the mask is 7. Widths stop at 16, so the
                // shift cannot overflow.
                item.value = random() & ((1u << item.bits) - 1);
                break;
        }
    }
    std::vector<uint8_t> bytes(c.items * 4 + 16);
    ACEncoder encoder;
    encoder.begin(bytes.data(), bytes.size());
    ACBase::BitModel bitsOut;
    ACBase::DataModel symbolsOut;
    symbolsOut.setAlphabet(c.alphabet);
    for (const Item& item : items) {
        if (item.kind == 0) encoder.encode(int(item.value), bitsOut);
        if (item.kind == 1) encoder.encode(item.value, symbolsOut);
        if (item.kind == 2) encoder.putBit(int(item.value));
        if (item.kind == 3) encoder.putBits(item.value, item.bits);
    }
    const size_t length = encoder.end();
    ASSERT_LE(length, bytes.size());

    ACDecoder decoder;
    decoder.begin(bytes.data(), length);
    // The decoder's models start in the same state as the encoder's and adapt from the decoded
    // values. One wrong item would therefore upset later ones, which is why the loop stops at the
    // first mismatch.
    ACBase::BitModel bitsIn;
    ACBase::DataModel symbolsIn;
    symbolsIn.setAlphabet(c.alphabet);
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        uint32_t got = 0;
        if (item.kind == 0) got = uint32_t(decoder.decode(bitsIn));
        if (item.kind == 1) got = decoder.decode(symbolsIn);
        if (item.kind == 2) got = uint32_t(decoder.getBit());
        if (item.kind == 3) got = decoder.getBits(item.bits);
        ASSERT_EQ(got, item.value) << "item " << i << " kind " << item.kind;
    }
    // Equal end states show that both sides adapted in step, not merely that the values matched.
    EXPECT_EQ(bitsIn.bit0Prob, bitsOut.bit0Prob);
    EXPECT_EQ(symbolsIn.distribution, symbolsOut.distribution);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ACRoundTrip,
    testing::Values(ACCase{"alphabet2", 1, 2, 20000}, ACCase{"alphabet3", 2, 3, 20000},
                    ACCase{"alphabet16", 3, 16, 20000}, ACCase{"alphabet17_table", 4, 17, 20000},
                    ACCase{"alphabet64", 5, 64, 20000}, ACCase{"alphabet1024", 6, 1024, 20000},
                    ACCase{"alphabet2048", 7, 2048, 5000}, ACCase{"single", 8, 5, 1}),
    CaseName());

TEST(ACModels, UpdateCycles) {
    ACBase::BitModel bit;
    std::vector<uint32_t> cycles{bit.updateCycle};
    for (int i = 0; i < 16; ++i) {
        bit.update();
        cycles.push_back(bit.updateCycle);
    }
    // Each cycle is five quarters of the one before, rounded down and capped at 64: 10 gives 12,
    // 12 gives 15, and 63 would give 78 but stays at 64.
    EXPECT_EQ(cycles, (std::vector<uint32_t>{4, 5, 6, 7, 8, 10, 12, 15, 18, 22, 27, 33, 41, 51, 63,
                                             64, 64}));

    ACBase::DataModel data;
    data.setAlphabet(3);
    EXPECT_EQ(data.updateCycle, 4u);
    EXPECT_EQ(data.symbolsUntilUpdate, 4u);
    // The start is uniform on a scale of 32768, as cumulative lower bounds: 32768 / 3 rounds down
    // to 10922 and 65536 / 3 to 21845.
    EXPECT_EQ(data.distribution, (std::vector<uint32_t>{0, 10922, 21845}));
}

}  // namespace

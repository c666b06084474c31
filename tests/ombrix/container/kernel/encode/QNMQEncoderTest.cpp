#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "QG3MQDecoder.h"
#include "QG3MQStateTable.h"
#include "QNBacData.h"
#include "QNMQEncoder.h"

namespace qnmqencodertest {

using namespace Quenlo;

namespace {

struct Stream {
    std::vector<uint8_t> decisions;
    std::vector<uint8_t> contexts;
};

// Decodes `count` decisions of a codeword with contexts carried in `cx`.
std::vector<uint8_t> decodeAll(const uint8_t* bytes, uint32_t length, const Stream& s,
                               QG3MQDecoder::Contexts& cx) {
    QG3MQDecoder mq;
    mq.init(bytes, length);
    std::vector<uint8_t> out(s.decisions.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(mq.decode(cx[s.contexts[i]]));
    return out;
}

Stream randomStream(std::mt19937& rng, uint32_t count, double lpsRate, int contextCount) {
    Stream s;
    std::uniform_int_distribution<int> context(0, contextCount - 1);
    std::bernoulli_distribution one(lpsRate);
    for (uint32_t i = 0; i < count; ++i) {
        s.contexts.push_back(uint8_t(context(rng)));
        s.decisions.push_back(one(rng) ? 1 : 0);
    }
    return s;
}

}  // namespace

// Round trips through the encoder and the decoder over streams of every kind: all contexts,
// one to many thousands of decisions, skewed and balanced sources, long LPS runs.
TEST(QNMQEncoder, RoundTripsRandomStreams) {
    std::mt19937 rng(1234);
    const struct {
        uint32_t count;
        double rate;
        int contexts;
    } kinds[] = {{1, 0.5, 19},    {2, 0.5, 19},      {7, 0.3, 19},    {64, 0.1, 1},
                 {500, 0.02, 3},  {1000, 0.5, 19},   {4096, 0.9, 19}, {20000, 0.05, 19},
                 {30000, 0.5, 2}, {50000, 0.995, 5}, {3000, 1.0, 19}, {8000, 0.0, 19}};
    bool sawFF = false;
    for (const auto& k : kinds) {
        for (int rep = 0; rep < 20; ++rep) {
            SCOPED_TRACE(testing::Message() << k.count << " decisions, rate " << k.rate);
            const Stream s = randomStream(rng, k.count, k.rate, k.contexts);
            QNMQEncoder encoder;
            QNBacData out;
            ASSERT_EQ(encoder.encode(s.decisions.data(), s.contexts.data(), k.count, out), 0u);
            ASSERT_GT(out.getLength(), 0u);
            const uint8_t* bytes = out.getBytes();
            for (uint32_t i = 0; i + 1 < out.getLength(); ++i) {
                if (bytes[i] == 0xFF) {
                    sawFF = true;
                    // Seven bits and at most a carry in the top one.
                    ASSERT_LT(bytes[i + 1], 0x90);
                }
            }
            auto cx = QG3MQDecoder::initialContexts();
            ASSERT_EQ(decodeAll(bytes, out.getLength(), s, cx), s.decisions);
            // The decoder's context states end where the encoder's do.
            for (int c = 0; c < QG3MQStateTable::kContexts; ++c) {
                ASSERT_EQ(QG3MQDecoder::entryIndex(cx[c]) >> 1, encoder.getState(c));
                ASSERT_EQ(QG3MQDecoder::entryIndex(cx[c]) & 1, encoder.getMps(c));
            }
        }
    }
    EXPECT_TRUE(sawFF);
}

// Long runs of LPS decisions in low-probability states drive the code register into 0xFF bytes
// followed by seven-bit bytes; ends are stripped to the shortest codeword.
TEST(QNMQEncoder, LpsRunsAndStrippedEnds) {
    std::mt19937 rng(99);
    for (int rep = 0; rep < 200; ++rep) {
        Stream s;
        const uint32_t mps = 200 + rng() % 2000;
        for (uint32_t i = 0; i < mps; ++i) s.decisions.push_back(0), s.contexts.push_back(0);
        const uint32_t lps = 1 + rng() % 64;
        for (uint32_t i = 0; i < lps; ++i) s.decisions.push_back(1), s.contexts.push_back(0);
        for (uint32_t i = 0; i < rng() % 300; ++i)
            s.decisions.push_back(0), s.contexts.push_back(0);
        QNMQEncoder encoder;
        QNBacData out;
        ASSERT_EQ(encoder.encode(s.decisions.data(), s.contexts.data(),
                                 uint32_t(s.decisions.size()), out),
                  0u);
        const uint8_t* b = out.getBytes();
        const uint32_t n = out.getLength();
        ASSERT_GT(n, 0u);
        if (!(n == 2 && b[0] == 0xFF && b[1] == 0x7F)) {
            ASSERT_NE(b[n - 1], 0xFF);
            ASSERT_FALSE(n >= 2 && b[n - 2] == 0xFF && b[n - 1] == 0x7F);
        }
        auto cx = QG3MQDecoder::initialContexts();
        ASSERT_EQ(decodeAll(b, n, s, cx), s.decisions);
    }
}

TEST(QNMQEncoder, AllMpsStreamsGiveShortestCodeword) {
    const uint32_t counts[] = {1, 2, 10, 100, 1000};
    for (uint32_t count : counts) {
        SCOPED_TRACE(count);
        Stream s;
        s.decisions.assign(count, 0);
        s.contexts.assign(count, 0);
        QNMQEncoder encoder;
        QNBacData out;
        ASSERT_EQ(encoder.encode(s.decisions.data(), s.contexts.data(), count, out), 0u);
        if (count == 1) {
            ASSERT_EQ(out.getLength(), 2u);
            EXPECT_EQ(out.getBytes()[0], 0xFF);
            EXPECT_EQ(out.getBytes()[1], 0x7F);
        }
        auto cx = QG3MQDecoder::initialContexts();
        EXPECT_EQ(decodeAll(out.getBytes(), out.getLength(), s, cx), s.decisions);
        const uint8_t* b = out.getBytes();
        const uint32_t n = out.getLength();
        if (n > 2) {
            EXPECT_NE(b[n - 1], 0xFF);
            EXPECT_FALSE(b[n - 2] == 0xFF && b[n - 1] == 0x7F);
        }
    }
}

// Two codewords of one encoder: the second starts from the context states the first left, and
// each decodes on its own with the carried contexts.
TEST(QNMQEncoder, CodewordsContinueContextStates) {
    std::mt19937 rng(7);
    const Stream first = randomStream(rng, 3000, 0.2, 19);
    const Stream second = randomStream(rng, 2000, 0.3, 19);
    QNMQEncoder encoder;
    QNBacData a, b;
    ASSERT_EQ(encoder.encode(first.decisions.data(), first.contexts.data(), 3000, a), 0u);
    ASSERT_EQ(encoder.encode(second.decisions.data(), second.contexts.data(), 2000, b), 0u);

    auto cx = QG3MQDecoder::initialContexts();
    ASSERT_EQ(decodeAll(a.getBytes(), a.getLength(), first, cx), first.decisions);
    ASSERT_EQ(decodeAll(b.getBytes(), b.getLength(), second, cx), second.decisions);

    // From fresh states the second codeword means something else.
    auto fresh = QG3MQDecoder::initialContexts();
    EXPECT_NE(decodeAll(b.getBytes(), b.getLength(), second, fresh), second.decisions);

    // Appending both to one output keeps each codeword whole.
    QNMQEncoder again;
    QNBacData both;
    ASSERT_EQ(again.encode(first.decisions.data(), first.contexts.data(), 3000, both), 0u);
    ASSERT_EQ(both.getLength(), a.getLength());
    ASSERT_EQ(again.encode(second.decisions.data(), second.contexts.data(), 2000, both), 0u);
    EXPECT_EQ(both.getLength(), a.getLength() + b.getLength());
}

}  // namespace qnmqencodertest

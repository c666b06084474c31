/*
 * Encodes subblocks of synthetic coefficients into bit planes, decodes them again and compares the
 * result with a small model of what must come back. randomGeometry and makeCoefficients supply the
 * input, setUp and encodeNew turn it into a filled QG3SubblockData, and relevant and truncated
 * predict each decoded value, also when cutPlanes has dropped the lower planes. Plane p carries
 * magnitude bit 31 − p, a numbering the cuts, the distortion checks and the damage tests all build
 * on. The encoder rewrites its input, so comparisons need a copy taken before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "MSE_LUT.h"
#include "QG3ImageInfo.h"
#include "QG3Status.h"
#include "QG3SubblockData.h"

namespace qg3subblockdatatest {

using namespace Quenlo;

namespace {

// Chooses the statistics of the coefficients, which in turn steer how many planes get stored and
// whether they are coded or raw.
enum class Source { Photo, Full31, Noise, Sparse, Zero };

// Aggregate filled by position in the tests, so the order of the members matters. The relevant
// ranges are inclusive and local to the subblock; a first index above its last would mean that
// nothing is relevant.
struct Geometry {
    int width, height;
    int c0, c1, r0, r1;  // relevant ranges
    uint8_t subband;
    uint16_t bands;
};

// Gives one vector per band, row by row without padding, so coefficient (x, y) is at y · width +
// x.
std::vector<std::vector<int>> makeCoefficients(std::mt19937& rng, const Geometry& g, Source src) {
    std::vector<std::vector<int>> bands(g.bands, std::vector<int>(g.width * g.height));
    // Symmetric limits keep out −2^31, whose magnitude would need bit 31 and thereby plane 0. The
    // distributions, unlike the generator, may yield other numbers with another standard library.
    std::uniform_int_distribution<int> full(-2147483647, 2147483647);
    // A rate of 0.02 means magnitudes of 50 on average, with small ones far more frequent than
    // large ones.
    std::exponential_distribution<double> laplace(0.02);
    std::bernoulli_distribution coin(0.5), rare(0.02);
    for (auto& band : bands) {
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                int v = 0;
                switch (src) {
                    case Source::Photo:
                        v = int(laplace(rng)) * (coin(rng) ? 1 : -1);
                        break;
                    case Source::Full31:
                        v = full(rng);
                        break;
                    case Source::Noise:
                        v = int(rng() & 0xFFFF) - 0x8000;
                        break;
                    case Source::Sparse:
                        // About one coefficient in fifty is drawn, and the random shift spreads
                        // the magnitudes over all bit lengths instead of crowding them near 31
                        // bits.
                        v = rare(rng) ? full(rng) >> (rng() % 31) : 0;
                        break;
                    case Source::Zero:
                        break;
                }
                band[y * g.width + x] = v;
            }
        }
    }
    return bands;
}

// The pointers go into the vectors of bands, so bands must outlive them and its vectors must not
// be resized meanwhile.
std::vector<int*> pointers(std::vector<std::vector<int>>& bands) {
    std::vector<int*> p;
    for (auto& b : bands) p.push_back(b.data());
    return p;
}

// Returns void because ASSERT_EQ needs that; a failing assertion leaves this helper, not the test
// that called it. The index is set without an image, so size and relevant ranges have to come from
// setGeometry.
void setUp(QG3SubblockData& data, const Geometry& g) {
    ASSERT_EQ(data.init(g.bands), 0u);
    data.setSubbandSubblockIndex(g.subband, 0);
    data.setGeometry({0, 0, g.width - 1, g.height - 1}, g.c0, g.c1, g.r0, g.r1);
}

// Sets `data` up for g and encodes fresh coefficients into it; returns them as they were
// before the encoder rewrote them.
std::vector<std::vector<int>> encodeNew(std::mt19937& rng, const Geometry& g, Source src,
                                        QG3SubblockData& data, MSE_LUT lut = MSE_LUT()) {
    auto original = makeCoefficients(rng, g, src);
    auto work = original;
    auto rows = pointers(work);
    setUp(data, g);
    // Entry 0 of the table is the weight of the subband. It is set in the parameter, so a caller
    // that computes distortions afterwards has to set it in its own table too.
    lut[0] = MSE_LUT::band_weight(g.subband);
    EXPECT_EQ(data.encode(rows.data(), -1, 0, lut, false), 0u);
    return original;
}

// Both ends count as inside, and an empty range such as 5 … 2 makes this false everywhere.
bool relevant(const Geometry& g, int x, int y) {
    return x >= g.c0 && x <= g.c1 && y >= g.r0 && y <= g.r1;
}

// What a decode after plane `cut` (the first plane not stored) gives for value v.
int truncated(int v, int cut, int index) {
    // With all 32 planes kept nothing is lost, and the shifts below would not fit this case.
    if (cut >= 32) return v;
    // Goes through 64 bits since std::abs of the smallest int has no int result.
    const uint32_t magnitude = uint32_t(std::abs(int64_t(v)));
    // Keeps the top cut bits. A cut at 0 is treated apart because shifting a 32-bit value by 32 is
    // undefined.
    const uint32_t keep = cut == 0 ? 0 : ~((1u << (32 - cut)) - 1);
    uint32_t m = magnitude & keep;
    // A coefficient with no bit left has not become significant, so it stays 0 and gets no
    // midpoint.
    if (m == 0) return 0;
    const uint32_t half = 1u << (31 - cut);
    // Places the magnitude in the middle of the dropped interval, one lower at even indices. For v
    // = 100 and cut = 29 the three low bits go, leaving 96; half is 4, so an odd index gives 100
    // and an even one 99.
    m += (index & 1) ? half : half - 1;
    return v < 0 ? -int(m) : int(m);
}

// Drops planes cut … 31 of every band.
void cutPlanes(QG3SubblockData& data, int cut) {
    // empty() is used here for its effect, to discard the plane. Planes must go from the cut down
    // to 31 without a gap for truncated to predict the result.
    for (uint16_t b = 0; b < data.getNumBands(); ++b)
        for (int p = cut; p < 32; ++p) data.getPlane(b, uint8_t(p)).empty();
}

Geometry randomGeometry(std::mt19937& rng) {
    Geometry g;
    g.width = 1 + int(rng() % 64);
    g.height = 1 + int(rng() % 64);
    g.subband = uint8_t(rng() % 13);
    g.bands = uint16_t(1 + rng() % 3);
    // About a third of the cases restrict the relevant part. The ranges drawn hold at least one
    // row and one column; an empty range has its own test in BandsWithoutPlanes.
    if (rng() % 3 == 0) {
        g.c0 = int(rng() % g.width);
        g.c1 = g.c0 + int(rng() % (g.width - g.c0));
        g.r0 = int(rng() % g.height);
        g.r1 = g.r0 + int(rng() % (g.height - g.r0));
    } else {
        g.c0 = 0, g.c1 = g.width - 1, g.r0 = 0, g.r1 = g.height - 1;
    }
    return g;
}

}  // namespace

// Random subblocks of every subband class and edge size, partial relevant ranges, magnitudes up
// to 31 bits and noise that forces raw planes: the decode gives back every relevant coefficient
// and zeros elsewhere; cut after any plane, magnitudes land mid-step.
TEST(QG3SubblockData, RoundTrips) {
    std::mt19937 rng(2024);
    const Source sources[] = {Source::Photo, Source::Full31, Source::Noise, Source::Sparse};
    MSE_LUT lut;
    int rawPlanes = 0, codedPlanes = 0;
    for (int rep = 0; rep < 120; ++rep) {
        const Geometry g = randomGeometry(rng);
        const Source src = sources[rep % 4];
        SCOPED_TRACE(testing::Message() << "case " << rep << ": " << g.width << "x" << g.height
                                        << " subband " << int(g.subband) << " bands " << g.bands);
        QG3SubblockData data;
        const auto original = encodeNew(rng, g, src, data, lut);
        for (uint16_t b = 0; b < g.bands; ++b) {
            // No magnitude drawn here exceeds 31 bits, so the plane of bit 31 has nothing to
            // store.
            EXPECT_FALSE(data.getPlane(b, 0).isPresent());
            for (int p = 0; p < 32; ++p) {
                const QG3PlaneData& plane = data.getPlane(b, uint8_t(p));
                if (!plane.isPresent()) continue;
                EXPECT_GT(plane.m_length, 0u);
                (plane.isRaw() ? rawPlanes : codedPlanes)++;
            }
        }

        // Decode into a wider buffer at an offset, as the decode cache does.
        const int stride = g.width + 5, offset = 3;
        // 32 leaves the planes whole, and 1 drops everything but the absent plane 0, so all
        // coefficients must come back as zero.
        for (int cut : {32, 31, 30, 24, 17, 9, 2, 1}) {
            SCOPED_TRACE(testing::Message() << "cut at plane " << cut);
            QG3SubblockData copy;
            // Cutting destroys planes, so each cut starts from a new copy of the full encoding.
            ASSERT_EQ(copy.copy(data, true), 0u);
            cutPlanes(copy, cut);
            // The fill value 7 exposes positions the decoder fails to write, since irrelevant
            // coefficients must be set to zero, not skipped.
            std::vector<std::vector<int>> out(g.bands,
                                              std::vector<int>(stride * g.height + offset, 7));
            auto outRows = pointers(out);
            ASSERT_EQ(copy.decode(outRows.data(), stride, offset, true), 0u);
            for (uint16_t b = 0; b < g.bands; ++b) {
                for (int y = 0; y < g.height; ++y) {
                    for (int x = 0; x < g.width; ++x) {
                        const int index = y * g.width + x;
                        const int expected =
                            relevant(g, x, y) ? truncated(original[b][index], cut, index) : 0;
                        ASSERT_EQ(out[b][offset + y * stride + x], expected)
                            << "band " << b << " at " << x << "," << y;
                    }
                }
            }
        }
    }
    EXPECT_GT(rawPlanes, 0);
    EXPECT_GT(codedPlanes, 0);
}

// Without the reconstruction flag a cut band gives its truncated magnitudes as they are.
TEST(QG3SubblockData, DecodeWithoutReconstruction) {
    std::mt19937 rng(5);
    const Geometry g{16, 16, 0, 15, 0, 15, 6, 1};
    QG3SubblockData data;
    const auto original = encodeNew(rng, g, Source::Photo, data);
    // Drops planes 29, 30 and 31, that is magnitude bits 4, 2 and 1, which the mask ~7 below
    // mirrors.
    cutPlanes(data, 29);
    std::vector<int> out(256);
    int* outRow = out.data();
    ASSERT_EQ(data.decode(&outRow, 16, 0, false), 0u);
    for (int i = 0; i < 256; ++i) {
        const int v = original[0][i];
        // The sign is set aside while masking, so truncation goes towards zero: −13 becomes −8.
        // With reconstruction it would be −12 or −11, depending on its index.
        const int m = int(std::abs(v) & ~7);
        ASSERT_EQ(out[i], v < 0 ? -m : m) << i;
    }
}

// Covers three ways for a band to end up without planes: all its coefficients are zero, the caller
// declares the subblock empty, or the relevant range holds nothing.
TEST(QG3SubblockData, BandsWithoutPlanes) {
    std::mt19937 rng(11);
    const Geometry g{8, 5, 0, 7, 0, 4, 3, 3};
    auto coefficients = makeCoefficients(rng, g, Source::Photo);
    // The zero band sits between two filled ones, so the planes of its neighbours must not end up
    // under its index.
    std::fill(coefficients[1].begin(), coefficients[1].end(), 0);
    auto rows = pointers(coefficients);
    QG3SubblockData data;
    setUp(data, g);
    ASSERT_EQ(data.encode(rows.data(), -1, 0, MSE_LUT(), false), 0u);
    for (int p = 0; p < 32; ++p) EXPECT_FALSE(data.getPlane(1, uint8_t(p)).isPresent()) << p;

    // Encoding an empty subblock leaves every plane empty, including earlier ones.
    auto again = makeCoefficients(rng, g, Source::Photo);
    auto againRows = pointers(again);
    // The last argument declares the subblock empty. The coefficients passed are not zero, so the
    // flag has to win over the data, and the planes of the first call have to go.
    ASSERT_EQ(data.encode(againRows.data(), -1, 0, MSE_LUT(), true), 0u);
    for (int i = 0; i < 3 * 32; ++i) EXPECT_FALSE(data.getPlanes()[i].isPresent());

    // An empty relevant range codes nothing and decodes to zeros.
    QG3SubblockData none;
    ASSERT_EQ(none.init(1), 0u);
    // Columns 5 … 2 are empty while rows 0 … 4 are not; one empty axis makes the whole range
    // empty.
    none.setGeometry({0, 0, 7, 4}, 5, 2, 0, 4);
    auto again2 = makeCoefficients(rng, g, Source::Full31);
    auto rows2 = pointers(again2);
    ASSERT_EQ(none.encode(rows2.data(), -1, 0, MSE_LUT(), false), 0u);
    for (int p = 0; p < 32; ++p) EXPECT_FALSE(none.getPlane(0, uint8_t(p)).isPresent());
    // The 40 entries are the 8 × 5 subblock, filled with 9 so that the zeros must have been
    // written.
    std::vector<int> out(40, 9);
    int* outRow = out.data();
    ASSERT_EQ(none.decode(&outRow, 8, 0, true), 0u);
    for (int v : out) EXPECT_EQ(v, 0);
}

// A band whose largest magnitude is 1 has exactly plane 31, and its distortion uses the constants
// of the last plane; every plane's distortion follows the table, scaled by the band weight and
// the square of the plane's bit.
TEST(QG3SubblockData, DistortionFollowsTable) {
    MSE_LUT lut;
    {
        std::vector<int> c(4 * 4, 0);
        c[5] = -1;
        c[6] = 1;
        int* row = c.data();
        QG3SubblockData data;
        ASSERT_EQ(data.init(1), 0u);
        data.setSubbandSubblockIndex(8, 0);
        data.setGeometry({0, 0, 3, 3}, 0, 3, 0, 3);
        lut[0] = MSE_LUT::band_weight(8);
        ASSERT_EQ(data.encode(&row, -1, 0, lut, false), 0u);
        for (int p = 0; p < 31; ++p) EXPECT_FALSE(data.getPlane(0, uint8_t(p)).isPresent()) << p;
        ASSERT_TRUE(data.getPlane(0, 31).isPresent());
        // After plane 31 a magnitude is exact, so each of the two ones removes its full squared
        // error of 1. The sum is 2, the plane's bit is 1, all 16 coefficients are relevant, and
        // subband 8 weighs 1/64.
        EXPECT_EQ(data.getPlane(0, 31).m_mse, QG3PlaneData::mseFromFloat(2.0f / 64));
        EXPECT_TRUE(data.getPlane(0, 31).hasMse());
    }

    std::mt19937 rng(3);
    const Geometry g{12, 9, 2, 10, 1, 6, 2, 1};
    QG3SubblockData data;
    const auto original = encodeNew(rng, g, Source::Photo, data, lut);
    // The local table still holds the 1/64 of subband 8 from the block above; subband 2 weighs
    // 1/4.
    lut[0] = MSE_LUT::band_weight(g.subband);
    for (int p = 1; p < 32; ++p) {
        const QG3PlaneData& plane = data.getPlane(0, uint8_t(p));
        if (!plane.isPresent()) continue;
        float sum = 0;
        const uint32_t bit = 1u << (31 - p);
        for (int y = g.r0; y <= g.r1; ++y) {
            for (int x = g.c0; x <= g.c1; ++x) {
                const uint32_t m = uint32_t(std::abs(original[0][y * g.width + x]));
                // Moved up by 32 bits so that the table index can take seven bits even near the
                // lowest plane, with zeros coming in below bit 0.
                const uint64_t wide = uint64_t(m) << 32;
                // Any bit above the plane means refinement, whose index is the plane's own bit and
                // the six below it. A coefficient becoming significant uses the seven bits below,
                // as its own bit is known to be 1. For m = 100, plane 25 makes it significant with
                // (200 & 127) = 72, so entry 73; plane 26 refines it with 72 again, so entry 201.
                if ((m >> (32 - p)) != 0 && p != 0)  // significant before this plane
                    sum += p == 31 ? 0.25f : lut[129 + int((wide >> (57 - p)) & 127)];
                else if (m & bit)
                    sum += p == 31 ? 1.0f : lut[1 + int((wide >> (56 - p)) & 127)];
            }
        }
        const int count = (g.c1 - g.c0 + 1) * (g.r1 - g.r0 + 1);
        // Relevant coefficients alone are summed, then scaled up to the full subblock: 9 × 6 = 54
        // of 108 here, which doubles the sum.
        sum = sum / float(count) * float(g.width * g.height);
        // Multiplies by the bit twice as a float, because its square would overflow 32 bits from
        // 2^16 upwards.
        const float expected = ((sum * lut[0]) * float(bit)) * float(bit);
        EXPECT_EQ(plane.m_mse, QG3PlaneData::mseFromFloat(expected)) << "plane " << p;
    }
}

// Recomputes single table entries from squared errors before and after a plane. Entries 1 … 128
// serve coefficients turning significant, entries from 129 on serve refinement.
TEST(QG3SubblockData, TableValues) {
    MSE_LUT lut;
    EXPECT_EQ(lut[0], 1.0f);
    // In units of 1/128 of the plane's bit the magnitude is 128 + index. Before the plane the
    // whole magnitude is the error, afterwards the distance to the midpoint 192: index 0 gives 64,
    // and index 127 gives 255 − 192 = 63.
    EXPECT_FLOAT_EQ(lut[1 + 0], float((128.0 * 128 - 64.0 * 64) / 16384));
    EXPECT_FLOAT_EQ(lut[1 + 127], float((255.0 * 255 - 63.0 * 63) / 16384));
    // Here the unit is 1/64 of the bit and the guess moves from 64 to 32 or 96. Index 0 goes from
    // an error of 64 to 32, index 100 from 36 to 4.
    EXPECT_FLOAT_EQ(lut[129 + 0], float((64.0 * 64 - 32.0 * 32) / 4096));
    EXPECT_FLOAT_EQ(lut[129 + 100], float((36.0 * 36 - 4.0 * 4) / 4096));
    // All weights are powers of two, so they can be compared exactly. In the group 1 … 4 a
    // high-pass axis costs a factor of 4, and two of them 16; the first bands of the groups, 1, 5
    // and 9, fall by 4 each time.
    const struct {
        uint8_t subband;
        float weight;
    } weights[] = {{0, 1.0f},  {1, 1.0f},      {2, 0.25f},     {3, 0.25f},     {4, 1.0f / 16},
                   {5, 0.25f}, {6, 1.0f / 16}, {8, 1.0f / 64}, {9, 1.0f / 16}, {12, 1.0f / 256}};
    for (const auto& w : weights)
        EXPECT_EQ(MSE_LUT::band_weight(w.subband), w.weight) << int(w.subband);
}

TEST(QG3SubblockData, BypassPacksBits) {
    QG3SubblockData data;
    ASSERT_EQ(data.init(2), 0u);
    // Eleven decisions, first one in the highest bit: 10110001 is 0xB1, and the remaining 101 is
    // padded with zeros to 10100000, 0xA0. The 5 counts as a one.
    const uint8_t bits[] = {1, 0, 1, 1, 0, 0, 0, 1, 5, 0, 1};
    ASSERT_EQ(data.bypassEncodePlane(bits, bits + 11, 0x1234, 1, 7), 0u);
    const QG3PlaneData& plane = data.getPlane(1, 7);
    ASSERT_TRUE(plane.isPresent());
    EXPECT_TRUE(plane.isRaw());
    EXPECT_TRUE(plane.ownsBytes());
    ASSERT_EQ(plane.m_length, 2u);
    EXPECT_EQ(plane.m_bytes[0], 0xB1);
    EXPECT_EQ(plane.m_bytes[1], 0xA0);
    EXPECT_EQ(plane.m_mse, 0x1234);
    // Any value but 0 is a one, eight at a time as well as in the tail.
    const uint8_t wide[] = {2, 0, 0x80, 0xFF, 0, 0x7F, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 3};
    ASSERT_EQ(data.bypassEncodePlane(wide, wide + 18, 0, 0, 3), 0u);
    const QG3PlaneData& packed = data.getPlane(0, 3);
    ASSERT_EQ(packed.m_length, 3u);
    EXPECT_EQ(packed.m_bytes[0], 0xB5);
    EXPECT_EQ(packed.m_bytes[1], 0x00);
    EXPECT_EQ(packed.m_bytes[2], 0xC0);
}

// Cut, flipped and empty planes never read outside the plane: they give a status or some
// coefficients. A raw plane that runs out of bits and a stored sign plane are corrupt.
TEST(QG3SubblockData, DamagedPlanes) {
    // Damages every stored plane of a subblock before decoding. The decoded values are not
    // checked, since damage may go unnoticed; what counts is the status and that memory stays
    // within bounds.
    std::mt19937 rng(77);
    int corrupt = 0;
    for (int rep = 0; rep < 60; ++rep) {
        const Geometry g = randomGeometry(rng);
        QG3SubblockData data;
        encodeNew(rng, g, rep % 2 ? Source::Noise : Source::Photo, data);
        for (int p = 1; p < 32; ++p) {
            for (uint16_t b = 0; b < g.bands; ++b) {
                QG3PlaneData& plane = data.getPlane(b, uint8_t(p));
                if (!plane.isPresent()) continue;
                // Exact-size copies, so that ASan sees any read past the end.
                const uint32_t length = plane.m_length;
                // Stays below the original length, so each plane loses at least one byte, and in
                // about a third of the cases all of them.
                const uint32_t kept = rng() % 3 == 0 ? 0 : uint32_t(rng() % length);
                unsigned char* bytes = new unsigned char[kept ? kept : 1];
                std::memcpy(bytes, plane.m_bytes, kept);
                // The mask is 1 … 255 and never 0, so the chosen byte does change.
                if (kept && rng() % 2) bytes[rng() % kept] ^= uint8_t(1 + rng() % 255);
                // Read, like the bytes copied above, before set() replaces the contents of the
                // plane.
                const bool raw = plane.isRaw();
                // The array is handed over with the ownership flag set, and the test does not
                // delete it. A length of 1 stands in when nothing is kept and is overwritten on
                // the next line, which leaves a plane with a buffer but zero bytes.
                plane.set(bytes, true, kept ? kept : 1, 0, raw);
                if (!kept) plane.m_length = 0;  // present but empty
            }
        }
        std::vector<int> out(size_t(g.width) * g.height * g.bands);
        std::vector<int*> outRows;
        for (uint16_t b = 0; b < g.bands; ++b)
            outRows.push_back(out.data() + b * g.width * g.height);
        const QNStatus status = data.decode(outRows.data(), g.width, 0, true);
        EXPECT_TRUE(status == 0 || status == QN_STS_QG3_CORRUPT) << status;
        corrupt += status == QN_STS_QG3_CORRUPT;
    }
    // Without a single corrupt result the loop would not have shown that damage is detected at
    // all.
    EXPECT_GT(corrupt, 0);

    {
        // A raw plane one byte short of its decisions is corrupt; a coded one cut as much
        // still decodes (the decoder feeds itself one-bits).
        const Geometry g{32, 32, 0, 31, 0, 31, 4, 1};
        QG3SubblockData noisy;
        encodeNew(rng, g, Source::Photo, noisy);
        int raw = -1, coded = -1;
        // Runs from the lowest bit upwards and overwrites, so raw and coded end as the most
        // significant plane of their kind. Plane 0 is left out, which lets −1 mean that none was
        // found.
        for (int p = 31; p > 0; --p) {
            const QG3PlaneData& plane = noisy.getPlane(0, uint8_t(p));
            if (!plane.isPresent()) continue;
            (plane.isRaw() ? raw : coded) = p;
        }
        ASSERT_GT(raw, 0);
        ASSERT_GT(coded, 0);
        std::vector<int> out(32 * 32);
        int* row = out.data();
        for (int p : {coded, raw}) {
            QG3SubblockData cut;
            // Each run damages one plane of a new copy, so the other planes are intact and the
            // status can be put down to that one.
            ASSERT_EQ(cut.copy(noisy, true), 0u);
            QG3PlaneData& plane = cut.getPlane(0, uint8_t(p));
            const uint32_t length = plane.m_length - 1;
            unsigned char* bytes = new unsigned char[length];
            std::memcpy(bytes, plane.m_bytes, length);
            plane.set(bytes, true, length, 0, plane.isRaw());
            EXPECT_EQ(cut.decode(&row, 32, 0, true), p == raw ? QN_STS_QG3_CORRUPT : 0u) << p;
        }
    }

    QG3SubblockData data;
    ASSERT_EQ(data.init(1), 0u);
    data.setGeometry({0, 0, 3, 3}, 0, 3, 0, 3);
    unsigned char* bytes = new unsigned char[2]{0x12, 0x34};
    // The bytes themselves do not matter: plane 0 is never stored by the encodings above, so its
    // mere presence has to be refused.
    data.getPlane(0, 0).set(bytes, true, 2, 0, false);
    std::vector<int> out(16);
    int* row = out.data();
    EXPECT_EQ(data.decode(&row, 4, 0, true), QN_STS_QG3_CORRUPT);
}

// Every subblock of a real image, edge ones included, with a support rectangle that leaves parts
// of subblocks outside: what is relevant comes back, the rest decodes as zero.
TEST(QG3SubblockData, RoundTripsEverySubblockOfAnImage) {
    QG3ImageInfo info;
    info.setWidth(100);
    info.setHeight(70);
    info.setNumLevels(2);
    // With 16 × 16 subblocks the finest high-pass band of 50 × 35 does not divide evenly: its last
    // column of subblocks is 2 wide and its last row 3 high.
    info.setSubblockSize(16);
    info.setNumBands(2);
    info.setPlanesPerBand(32);
    // Follows the size, level and subblock settings because the subband layout is derived from
    // them.
    ASSERT_EQ(info.setup_subbands(), 0u);
    info.setSupport({13, 5, 90, 61}, 0);
    std::mt19937 rng(4);
    MSE_LUT lut;
    QG3SubblockData data;
    // One object serves all subblocks, so encoding also has to replace what the previous one left
    // behind.
    ASSERT_EQ(data.init(2), 0u);
    int partial = 0;
    for (uint8_t s = 0; s < info.getNumSubbands(); ++s) {
        const auto& sb = info.getSubband(s);
        for (uint32_t b = 0; b < uint32_t(sb.subblockRows) * sb.subblockColumns; ++b) {
            data.setSubbandSubblockIndex(s, b, info);
            // Size and ranges are read back from the data instead of being computed here; whether
            // the ranges are right is a matter for the locator tests.
            const Geometry g{int(data.getWidth()),
                             int(data.getHeight()),
                             data.getFirstColumn(),
                             data.getLastColumn(),
                             data.getFirstRow(),
                             data.getLastRow(),
                             s,
                             2};
            // Counts subblocks the support cuts through, leaving out those it misses entirely. The
            // check after the loops makes sure that some were met.
            partial += data.hasRelevantCoefficients() &&
                       (g.c0 > 0 || g.r0 > 0 || g.c1 < g.width - 1 || g.r1 < g.height - 1);
            auto original = makeCoefficients(rng, g, (s + b) % 2 ? Source::Full31 : Source::Photo);
            auto work = original;
            auto rows = pointers(work);
            lut[0] = MSE_LUT::band_weight(s);
            ASSERT_EQ(data.encode(rows.data(), -1, 0, lut, false), 0u);
            // Filled with 3 so that zeros outside the support must come from the decoder; a
            // subblock without relevant coefficients has to be written in full as well.
            std::vector<std::vector<int>> out(2, std::vector<int>(g.width * g.height, 3));
            auto outRows = pointers(out);
            ASSERT_EQ(data.decode(outRows.data(), g.width, 0, true), 0u);
            for (int band = 0; band < 2; ++band)
                for (int y = 0; y < g.height; ++y)
                    for (int x = 0; x < g.width; ++x)
                        ASSERT_EQ(out[band][y * g.width + x],
                                  relevant(g, x, y) ? original[band][y * g.width + x] : 0)
                            << int(s) << "/" << b << " at " << x << "," << y;
        }
    }
    EXPECT_GT(partial, 0);
}

}  // namespace qg3subblockdatatest

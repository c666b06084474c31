/*
 * Checks the integer RGB/YIQ transforms: that the inverse undoes the forward one exactly, that a
 * sample's result does not depend on the other values in its row, and that only the requested
 * columns change. Both transformers work in place on three band pointers, so the tests keep copies
 * of their input to compare with. The remaining tests cover the choices made around the
 * transforms: which transformer, if any, is created for an image and band selection, which
 * transform is the default between two colour spaces, and which combinations are accepted.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "QG3ColorTransformSupport.h"
#include "QG3ComponentSet.h"
#include "QG3ImageInfo.h"

namespace qg3colortransformsupporttest {

using namespace Quenlo;

namespace {

struct Triple {
    int v[3];
};

// Treats one triple as an image of one column and one row, which is why a row step of 0 is enough.
// The transform writes into the by-value parameter, so the caller's triple keeps its old values.
Triple apply(QG3ColorTransformSupport::Transformer& t, Triple in) {
    int* p[3] = {&in.v[0], &in.v[1], &in.v[2]};
    t.transform(p, 0, 0, 1, 1);
    return in;
}

TEST(QG3ColorTransformSupport, KnownValuesAndExactInverse) {
    QG3ColorTransformSupport::RGB2YIQ fwd;
    QG3ColorTransformSupport::YIQ2RGB inv;
    // Equal channels must give zero in the second and third values: {100, 100, 100} becomes {100,
    // 0, 0}. Pure red gives 301 in the second, so transformed values can leave the 8-bit range of
    // their input.
    const struct {
        Triple rgb, yiq;
    } cases[] = {{{100, 100, 100}, {100, 0, 0}}, {{255, 0, 0}, {76, 301, 106}}};
    for (const auto& c : cases) {
        const Triple y = apply(fwd, c.rgb);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(y.v[i], c.yiq.v[i]);
        const Triple back = apply(inv, y);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(back.v[i], c.rgb.v[i]);
    }
    std::mt19937 rng(7);
    // Draws from -16777216 to 16777216, far beyond real sample values, since the inverse must be
    // exact there too. The constant seed repeats the same triples on each run.
    std::uniform_int_distribution<int> d(-(1 << 24), 1 << 24);
    for (int n = 0; n < 20000; ++n) {
        const Triple in{{d(rng), d(rng), d(rng)}};
        const Triple back = apply(inv, apply(fwd, in));
        for (int i = 0; i < 3; ++i) ASSERT_EQ(back.v[i], in.v[i]);
    }
    // Corrupt extremes stay defined.
    apply(inv, {{INT32_MIN, INT32_MAX, INT32_MIN}});
    // No result is compared here. The point is that the arithmetic copes with the ends of the int
    // range, where a signed overflow would be undefined behaviour.
    apply(fwd, {{INT32_MAX, INT32_MIN, INT32_MAX}});
}

// Whole rows come back exactly, whether all their values are small enough for 32-bit arithmetic
// (12-bit and smaller images) or one sample lies beyond, at the edges of that range among others.
TEST(QG3ColorTransformSupport, RowsComeBackExactly) {
    QG3ColorTransformSupport::RGB2YIQ fwd;
    QG3ColorTransformSupport::YIQ2RGB inv;
    std::mt19937 rng(11);
    // The first three triples sit at the ends of the 12-bit range, with -4096 and 4095 among them;
    // the other three go well past it, up to 1 << 22 in size.
    const Triple wide[] = {{{4095, 0, 0}},    {{0, 0, 4095}},       {{-4096, 4095, 0}},
                           {{1 << 20, 0, 0}}, {{-(1 << 20), 0, 0}}, {{0, 1 << 22, -(1 << 22)}}};
    for (int span : {255, 4095, 1 << 22}) {
        std::uniform_int_distribution<int> d(-span, span);
        for (int rep = 0; rep < 60; ++rep) {
            SCOPED_TRACE(testing::Message() << "span " << span << " row " << rep);
            constexpr int kWidth = 37;
            std::vector<int> rgb[3];
            for (auto& band : rgb) {
                band.resize(kWidth);
                for (int& v : band) v = d(rng);
            }
            // Odd rows get one of the wide triples, each band at its own random column. Row 1
            // takes entry 0, row 3 entry 1, and row 13 starts over with entry 0, so the 30 odd
            // rows use each of the six entries five times per span.
            if (rep % 2) {
                const Triple& t = wide[rep / 2 % std::size(wide)];
                for (int b = 0; b < 3; ++b) rgb[b][rng() % kWidth] = t.v[b];
            }
            // The transform overwrites its rows, so it runs on copies while rgb keeps the values
            // to compare with.
            std::vector<int> rows[3] = {rgb[0], rgb[1], rgb[2]};
            int* p[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
            // With 37 columns a row is not a whole number of groups of 2, 4 or 8 samples, so
            // leftover samples at the end of a row are checked as well.
            fwd.transform(p, kWidth, 0, kWidth, 1);
            inv.transform(p, kWidth, 0, kWidth, 1);
            for (int b = 0; b < 3; ++b) ASSERT_EQ(rows[b], rgb[b]) << "band " << b;
        }
    }
}

// The forward transform of a row gives each sample what it gives that sample in a row that
// also holds a value too large for 32-bit arithmetic, at the edges of the small range and
// beyond it.
TEST(QG3ColorTransformSupport, ForwardRowsAgreeWhateverTheirRange) {
    QG3ColorTransformSupport::RGB2YIQ fwd;
    std::mt19937 rng(5);
    // Entries 0 and 1 are the ends of the small range, entries 2 and 3 the first values outside
    // it. The loop below picks from these two pairs by index, so their order matters.
    const int edges[] = {-8192, 8191, -8193, 8192, 0, -1};
    for (int span : {255, 4095, 8192, 1 << 16}) {
        // The upper end is span - 1, so a span of 8192 draws from -8192 to 8191, which is exactly
        // the small range.
        std::uniform_int_distribution<int> d(-span, span - 1);
        for (int rep = 0; rep < 40; ++rep) {
            SCOPED_TRACE(testing::Message() << "span " << span << " row " << rep);
            constexpr int kWidth = 41;
            std::vector<int> rgb[3];
            for (auto& band : rgb) {
                // One slot more than the row is wide; it later holds the large value in the copy
                // called beside.
                band.resize(kWidth + 1);
                for (int& v : band) v = d(rng);
            }
            // Puts an end of the small range into each band, changing with the band and the row:
            // row 0 gives -8192, 8191, -8192 to bands 0, 1 and 2.
            for (int b = 0; b < 3; ++b) rgb[b][rng() % kWidth] = edges[(rep + b) % 2];
            // Every fourth row also gets a value just outside the range in one band, so the row on
            // its own crosses the bound too: row 3 takes entry 2, -8193, and row 7 takes entry 3,
            // 8192.
            if (rep % 4 == 3) rgb[rng() % 3][rng() % kWidth] = edges[2 + rep / 4 % 2];
            // The same samples, and after them one beyond every bound.
            std::vector<int> alone[3], beside[3];
            for (int b = 0; b < 3; ++b) {
                alone[b] = rgb[b];
                beside[b] = rgb[b];
                beside[b][kWidth] = 1 << 24;
            }
            int* a[3] = {alone[0].data(), alone[1].data(), alone[2].data()};
            int* w[3] = {beside[0].data(), beside[1].data(), beside[2].data()};
            fwd.transform(a, kWidth, 0, kWidth, 1);
            // One column more than the call above, so that the large value belongs to this row and
            // can affect how the row is handled.
            fwd.transform(w, kWidth + 1, 0, kWidth + 1, 1);
            for (int b = 0; b < 3; ++b) {
                // The extra slot was transformed in beside but left alone in alone, so it has to
                // go before the vectors are compared.
                beside[b].pop_back();
                alone[b].pop_back();
                ASSERT_EQ(alone[b], beside[b]) << "band " << b;
            }
        }
    }
}

TEST(QG3ColorTransformSupport, TransformWalksRowsWithStep) {
    // Two rows of four samples, step 4; only columns 1 and 2 are transformed.
    int r[8], g[8], b[8];
    // Pure red makes the check simple: a transformed r sample becomes 76 and an untouched one
    // stays 255.
    for (int i = 0; i < 8; ++i) r[i] = 255, g[i] = 0, b[i] = 0;
    int* p[3] = {r, g, b};
    QG3ColorTransformSupport::RGB2YIQ fwd;
    // The arguments after the pointers are row step 4, first column 1, two columns and two rows,
    // so indexes 1, 2, 5 and 6 change.
    fwd.transform(p, 4, 1, 2, 2);
    for (int i = 0; i < 8; ++i) {
        const bool inside = i % 4 == 1 || i % 4 == 2;
        EXPECT_EQ(r[i], inside ? 76 : 255) << i;
    }
}

TEST(QG3ColorTransformSupport, CreateBySelection) {
    QG3ImageInfo info;
    info.setNumBands(3);
    // The decode flag picks the direction, whichever way the transform code is named: CMYK_TO_YIQK
    // also yields the inverse when decoding. Nothing is created when one of the first three bands
    // is not selected, as with {1, 2, 3} of four, or when the code is NONE or UNKNOWN.
    const struct {
        QG3ColorTransform t;
        uint16_t bands;
        std::vector<uint16_t> selected;  // empty: no set given
        bool decode;
        int expected;  // 0 none, 1 YIQ2RGB, 2 RGB2YIQ
    } cases[] = {
        {QG3_COLORTRANSFORM_YIQ_TO_RGB, 3, {}, true, 1},
        {QG3_COLORTRANSFORM_YIQ_TO_RGB, 3, {}, false, 2},
        {QG3_COLORTRANSFORM_YIQK_TO_CMYK, 4, {0, 1, 2}, true, 1},
        {QG3_COLORTRANSFORM_CMYK_TO_YIQK, 4, {0, 1, 2, 3}, true, 1},
        {QG3_COLORTRANSFORM_RGB_TO_YIQ, 3, {0, 1}, true, 0},
        {QG3_COLORTRANSFORM_YIQ_TO_RGB, 4, {1, 2, 3}, true, 0},
        {QG3_COLORTRANSFORM_YIQ_TO_RGB, 2, {0}, true, 0},
        {QG3_COLORTRANSFORM_NONE, 3, {}, true, 0},
        {QG3_COLORTRANSFORM_UNKNOWN, 3, {}, true, 0},
    };
    for (const auto& c : cases) {
        info.setNumBands(c.bands);
        info.setColorTransform(c.t);
        QG3ComponentSet set;
        // The set must be sized to the image's bands before single bands are set, and cleared so
        // that it holds the listed ones alone.
        set.setNumComponents(c.bands);
        if (!c.selected.empty()) {
            set.clearAll();
            for (uint16_t b : c.selected) set.set(b);
        }
        std::unique_ptr<QG3ColorTransformSupport::Transformer> t(
            QG3ColorTransformSupport::create(info, c.decode, c.selected.empty() ? nullptr : &set));
        // Null maps to 0, the inverse to 1, and any other transformer to 2.
        const int got = !t ? 0 : dynamic_cast<QG3ColorTransformSupport::YIQ2RGB*>(t.get()) ? 1 : 2;
        EXPECT_EQ(got, c.expected) << int(c.t) << " " << c.bands;
    }
}

TEST(QG3ColorTransformSupport, DefaultsAndValidation) {
    using CS = QG3ColorSpace;
    // The alpha flag is combined with the base colour space; the default must be the same as for
    // plain RGB.
    const CS rgbA = CS(QG3_COLORSPACE_RGB | QG3_COLORSPACE_ALPHA);
    EXPECT_EQ(QG3ColorTransformSupport::getDefaultTransform(QG3_COLORSPACE_RGB, QG3_COLORSPACE_RGB),
              QG3_COLORTRANSFORM_NONE);
    EXPECT_EQ(QG3ColorTransformSupport::getDefaultTransform(rgbA, QG3_COLORSPACE_YIQ),
              QG3_COLORTRANSFORM_RGB_TO_YIQ);
    EXPECT_EQ(QG3ColorTransformSupport::getDefaultTransform(QG3_COLORSPACE_MULTISPECTRAL,
                                                            QG3_COLORSPACE_YIQ),
              QG3_COLORTRANSFORM_RGB_TO_YIQ);
    EXPECT_EQ(
        QG3ColorTransformSupport::getDefaultTransform(QG3_COLORSPACE_CMYK, QG3_COLORSPACE_YIQK),
        QG3_COLORTRANSFORM_CMYK_TO_YIQK);
    // UNKNOWN answers a pair of real colour spaces with no default between them, while INVALID,
    // below, answers a source that is no usable colour space at all.
    EXPECT_EQ(
        QG3ColorTransformSupport::getDefaultTransform(QG3_COLORSPACE_GRAYSCALE, QG3_COLORSPACE_RGB),
        QG3_COLORTRANSFORM_UNKNOWN);
    EXPECT_EQ(
        QG3ColorTransformSupport::getDefaultTransform(QG3_COLORSPACE_NONE, QG3_COLORSPACE_RGB),
        QG3_COLORTRANSFORM_INVALID);
    EXPECT_EQ(QG3ColorTransformSupport::getDefaultTransform(CS(17), QG3_COLORSPACE_RGB),
              QG3_COLORTRANSFORM_INVALID);

    // The transform has to lead from the first space to the second. NONE passes for equal spaces
    // or a multispectral target, YIQ_TO_RGB may also end in multispectral, and UNKNOWN is refused
    // even between equal spaces.
    const struct {
        CS from, to;
        QG3ColorTransform t;
        bool valid;
    } cases[] = {
        {QG3_COLORSPACE_RGB, QG3_COLORSPACE_RGB, QG3_COLORTRANSFORM_NONE, true},
        {QG3_COLORSPACE_RGB, QG3_COLORSPACE_MULTISPECTRAL, QG3_COLORTRANSFORM_NONE, true},
        {QG3_COLORSPACE_RGB, QG3_COLORSPACE_YIQ, QG3_COLORTRANSFORM_NONE, false},
        {QG3_COLORSPACE_YIQ, QG3_COLORSPACE_RGB, QG3_COLORTRANSFORM_YIQ_TO_RGB, true},
        {QG3_COLORSPACE_YIQ, QG3_COLORSPACE_MULTISPECTRAL, QG3_COLORTRANSFORM_YIQ_TO_RGB, true},
        {QG3_COLORSPACE_YIQ, QG3_COLORSPACE_CMYK, QG3_COLORTRANSFORM_YIQ_TO_RGB, false},
        {QG3_COLORSPACE_YIQK, QG3_COLORSPACE_CMYK, QG3_COLORTRANSFORM_YIQK_TO_CMYK, true},
        {rgbA, QG3_COLORSPACE_YIQ, QG3_COLORTRANSFORM_RGB_TO_YIQ, true},
        {QG3_COLORSPACE_CMYK, QG3_COLORSPACE_YIQK, QG3_COLORTRANSFORM_CMYK_TO_YIQK, true},
        {QG3_COLORSPACE_CMYK, QG3_COLORSPACE_YIQ, QG3_COLORTRANSFORM_CMYK_TO_YIQK, false},
        {QG3_COLORSPACE_RGB, QG3_COLORSPACE_RGB, QG3_COLORTRANSFORM_UNKNOWN, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QG3ColorTransformSupport::validateCombination(c.from, c.to, c.t), c.valid)
            << int(c.from) << " " << int(c.to) << " " << int(c.t);
}

}  // namespace

}  // namespace qg3colortransformsupporttest

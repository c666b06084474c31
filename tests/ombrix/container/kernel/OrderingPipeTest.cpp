/*
 * Verifies that OrderingPipe numbers the subblocks of an image without gaps or repeats and that
 * its inverse leads back. The subband table of QG3ImageInfo serves as the independent list of
 * subblocks, and checkBijection compares both directions against it. Hand-worked positions fix the
 * actual order, which a bijection check alone would not notice changing; fixed and random
 * geometries then cover the edge cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "KernelTestSupport.h"
#include "OrderingPipe.h"
#include "QG3ImageInfo.h"

namespace orderingpipetest {

using namespace Quenlo;

namespace {

// A subblock by its place within a subband; row and column count subblocks, not pixels.
struct Block {
    uint8_t subband;
    uint16_t row, column;
};

// Every subblock of the image, from its subband table.
std::vector<Block> allBlocks(const QG3ImageInfo& info) {
    std::vector<Block> blocks;
    for (uint8_t s = 0; s < info.getNumSubbands(); ++s) {
        const auto& sb = info.getSubband(s);
        // A subband without rows or columns adds nothing here, so such subbands must not take up
        // positions either.
        for (uint16_t r = 0; r < sb.subblockRows; ++r)
            for (uint16_t c = 0; c < sb.subblockColumns; ++c) blocks.push_back({s, r, c});
    }
    return blocks;
}

// Positions of all subblocks are exactly 0 … N − 1 and the inverse gives each triple back,
// asked in order and at random.
void checkBijection(uint16_t S, uint8_t L, uint32_t W, uint32_t H, std::mt19937& rng) {
    SCOPED_TRACE(testing::Message() << "S " << S << " L " << int(L) << " " << W << "x" << H);
    const QG3ImageInfo info = makeImageInfo(W, H, L, S);
    // create takes the height before the width, the reverse of makeImageInfo.
    std::unique_ptr<OrderingPipe> ordering(OrderingPipe::create(S, L, H, W));
    ASSERT_TRUE(ordering);
    const std::vector<Block> blocks = allBlocks(info);
    ASSERT_EQ(ordering->getNumSubblocks(), blocks.size());
    ASSERT_EQ(info.getTotalNumSubblocks(), blocks.size());

    // Maps a position to the index of its block, with -1 for a free one. The range check has to
    // come before the lookup. N blocks on N distinct positions below N leave no entry at -1, which
    // the inverse check relies on when it indexes `blocks`.
    std::vector<int> owner(blocks.size(), -1);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const uint32_t pos =
            ordering->get_ordering(blocks[i].subband, blocks[i].row, blocks[i].column);
        ASSERT_LT(pos, blocks.size()) << "subband " << int(blocks[i].subband) << " row "
                                      << blocks[i].row << " column " << blocks[i].column;
        ASSERT_EQ(owner[pos], -1) << "position " << pos << " taken twice";
        owner[pos] = int(i);
    }

    std::vector<uint32_t> order(blocks.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass gets a fresh object, so nothing remembered from the ordered pass can help the
        // random one.
        std::unique_ptr<OrderingPipe> inverse(OrderingPipe::create(S, L, H, W));
        for (uint32_t pos : order) {
            uint8_t s;
            uint16_t r, c;
            inverse->invert_ordering(pos, s, r, c);
            const Block& b = blocks[owner[pos]];
            ASSERT_EQ(std::make_tuple(s, r, c), std::make_tuple(b.subband, b.row, b.column))
                << "position " << pos << (pass ? " at random" : " in order");
        }
        // The shuffle after the first pass sets up the second. The one after the second pass still
        // advances `rng`, so changing the number of passes also changes the random geometries that
        // follow.
        std::shuffle(order.begin(), order.end(), rng);
    }
}

}  // namespace

TEST(OrderingPipe, WorkedExamples) {
    // Subbands 5 to 8 have 4 × 4 subblocks and 0 to 4 have 2 × 2, 84 in total. Two rows of each
    // large subband take 2 × 4 × 4 = 32 positions, then one row of each small one takes 5 × 2 =
    // 10, so row 2 of subband 5 starts at 42. The same pattern repeats up to 84.
    std::unique_ptr<OrderingPipe> o(OrderingPipe::create(4, 2, 32, 32));
    ASSERT_TRUE(o);
    const struct {
        uint8_t subband;
        uint16_t row;
        uint32_t first;
    } runs[] = {{5, 0, 0},  {6, 0, 4},  {7, 0, 8},  {8, 0, 12}, {5, 1, 16}, {8, 1, 28},
                {0, 0, 32}, {1, 0, 34}, {2, 0, 36}, {3, 0, 38}, {4, 0, 40}, {5, 2, 42},
                {8, 2, 54}, {5, 3, 58}, {8, 3, 70}, {0, 1, 74}, {4, 1, 82}};
    for (const auto& r : runs)
        EXPECT_EQ(o->get_ordering(r.subband, r.row, 0), r.first) << int(r.subband) << "/" << r.row;

    // 30 × 30: subbands 3 and 4 and 5 to 8 end in a partial row, all after the 64 full ones.
    std::unique_ptr<OrderingPipe> t(OrderingPipe::create(4, 2, 30, 30));
    const struct {
        uint8_t subband;
        uint16_t row;
        uint32_t first;
    } tail[] = {{3, 1, 64}, {4, 1, 66}, {5, 3, 68}, {6, 3, 72}, {7, 3, 76}, {8, 3, 80}};
    for (const auto& r : tail)
        EXPECT_EQ(t->get_ordering(r.subband, r.row, 0), r.first) << int(r.subband) << "/" << r.row;
    EXPECT_EQ(t->getNumSubblocks(), 84u);

    // Without levels: row-major.
    std::unique_ptr<OrderingPipe> flat(OrderingPipe::create(8, 0, 20, 30));
    // With a width of 30 and subblocks of 8 there are 4 columns, so row 2, column 1 lies at 2 × 4
    // + 1 = 9, and position 11 is row 2, column 3.
    EXPECT_EQ(flat->get_ordering(0, 2, 1), 9u);
    uint8_t s;
    uint16_t r, c;
    flat->invert_ordering(11, s, r, c);
    EXPECT_EQ(std::make_tuple(s, r, c), std::make_tuple(uint8_t(0), uint16_t(2), uint16_t(3)));
    // A subblock size of 0 yields no ordering at all.
    EXPECT_EQ(OrderingPipe::create(0, 2, 32, 32), nullptr);
}

TEST(OrderingPipe, BijectionOverRandomGeometries) {
    // The fixed seed makes each run test the same geometries, so a failure can be repeated.
    std::mt19937 rng(42);
    // Fixed cases: one level, sizes that are multiples of S, and more levels than a side
    // allows, which leaves subbands without columns or rows.
    const struct {
        uint16_t S;
        uint8_t L;
        uint32_t W, H;
    } fixed[] = {{4, 1, 32, 32}, {4, 2, 32, 32}, {4, 2, 30, 30}, {64, 3, 1024, 768}, {8, 0, 100, 3},
                 {4, 5, 3, 200}, {2, 6, 1, 1},   {16, 4, 33, 7}, {1, 3, 9, 9},       {3, 4, 50, 2}};
    for (const auto& f : fixed) checkBijection(f.S, f.L, f.W, f.H, rng);
    for (int rep = 0; rep < 150; ++rep) {
        // Subblock sizes run from 1 to 12, levels from 0 to 5 and sides from 1 to 160, so small
        // images with too many levels occur as well.
        const uint16_t S = uint16_t(1 + rng() % 12);
        const uint8_t L = uint8_t(rng() % 6);
        const uint32_t W = 1 + rng() % 160, H = 1 + rng() % 160;
        checkBijection(S, L, W, H, rng);
    }
}

}  // namespace orderingpipetest

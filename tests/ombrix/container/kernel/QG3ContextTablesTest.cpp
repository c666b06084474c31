/*
 * Guards the context lookup tables from three sides. Each entry is compared with the rule function
 * it should come from, the source file is compared with the generator's output, and the rules are
 * pinned by values for chosen neighbourhoods. The last part is needed because tables and rules
 * that changed together would still agree with each other.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "QG3ContextTables.h"
#include "tools/QG3ContextRules.h"
#include "tools/QG3ContextTablePrinter.h"

namespace qg3contexttablestest {

using namespace Quenlo;

// The committed tables are what the generator prints from the coding rules.
TEST(QG3ContextTables, EqualTheRules) {
    const struct {
        const char* name;
        const uint8_t* table;
        uint8_t (*rule)(unsigned);
    } tables[] = {
        {"ll_sig_cntxt", QG3ContextTables::ll_sig_cntxt, QG3ContextRules::significanceLL},
        {"hl_sig_cntxt", QG3ContextTables::hl_sig_cntxt, QG3ContextRules::significanceHL},
        {"hh_sig_cntxt", QG3ContextTables::hh_sig_cntxt, QG3ContextRules::significanceHH},
        {"mag_refine_cntxt", QG3ContextTables::mag_refine_cntxt, QG3ContextRules::refinement},
        {"sign_cntxt", QG3ContextTables::sign_cntxt, QG3ContextRules::signContext},
        {"est_sign", QG3ContextTables::est_sign, QG3ContextRules::signPrediction},
    };
    for (const auto& t : tables) {
        // An index packs eight yes-or-no facts about the neighbours, so 256 entries cover every
        // combination.
        for (unsigned i = 0; i < 256; ++i) {
            ASSERT_EQ(t.table[i], t.rule(i)) << t.name << "[" << i << "]";
        }
    }
}

// The committed source is, byte for byte, what the generator prints.
TEST(QG3ContextTables, SourceIsGenerated) {
    // Binary mode keeps line endings untranslated, which a byte-for-byte comparison needs. A hand
    // edit of the source or a rule change without printing the tables again makes the test fail.
    std::ifstream in(QN_TEST_SOURCE_DIR "/../../../../ombrix/container/kernel/QG3ContextTables.cpp",
                     std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), QG3ContextTablePrinter::print());
}

// Spot values of the rules themselves, by neighbour arrangement.
TEST(QG3ContextTables, NamedNeighbourhoods) {
    // Each neighbour has its own bit, and an arrangement is their OR: BR | AL is 1 + 8 = 9, and L
    // | R is 32 + 16 = 48. The refinement context is 14 without any significant neighbour and 15
    // in the other rows.
    constexpr unsigned BR = 1, BL = 2, AR = 4, AL = 8, R = 16, L = 32, A = 64, B = 128;
    const struct {
        unsigned index;
        uint8_t ll, hl, hh, refine;
    } cases[] = {
        {0, 0, 0, 0, 14},           {BR, 1, 1, 3, 15},
        {BR | AL, 2, 2, 6, 15},     {A, 3, 5, 1, 15},
        {A | B, 4, 8, 2, 15},       {L, 5, 3, 1, 15},
        {L | AR, 6, 3, 4, 15},      {L | B, 7, 7, 2, 15},
        {L | R, 8, 4, 2, 15},       {BR | BL | AR, 2, 2, 8, 15},
        {BR | BL | R, 6, 3, 7, 15}, {BR | R | A, 7, 7, 5, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(QG3ContextTables::ll_sig_cntxt[c.index], c.ll);
        EXPECT_EQ(QG3ContextTables::hl_sig_cntxt[c.index], c.hl);
        EXPECT_EQ(QG3ContextTables::hh_sig_cntxt[c.index], c.hh);
        EXPECT_EQ(QG3ContextTables::mag_refine_cntxt[c.index], c.refine);
    }

    // Sign index: significant right, left, above, below, then positive right, left, above, below.
    constexpr unsigned SR = 1, SL = 2, SA = 4, SB = 8, PR = 16, PL = 32, PA = 64, PB = 128;
    const struct {
        unsigned index;
        uint8_t context, prediction;
    } signs[] = {
        {0, 9, 0},
        {SR | PR | SA | PA, 13, 0},
        {SR | PR, 12, 0},
        {SR | PR | SB, 11, 0},
        {SA | PA, 10, 0},
        {SA, 10, 1},
        {SL | SB | PB, 11, 1},
        {SL, 12, 1},
        {SL | SR | SA, 13, 1},       // two negative neighbours count as one
        {SL | PL | SR | SA, 10, 1},  // opposite horizontal signs cancel
        {SR | SB, 13, 1},
    };
    for (const auto& c : signs) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(QG3ContextTables::sign_cntxt[c.index], c.context);
        EXPECT_EQ(QG3ContextTables::est_sign[c.index], c.prediction);
    }

    // These compare addresses, not contents. Subbands 0, 5 and 7 share one table, while 6 and 8
    // each have another.
    EXPECT_EQ(QG3ContextTables::getSignificanceContext(0), QG3ContextTables::ll_sig_cntxt);
    EXPECT_EQ(QG3ContextTables::getSignificanceContext(5), QG3ContextTables::ll_sig_cntxt);
    EXPECT_EQ(QG3ContextTables::getSignificanceContext(6), QG3ContextTables::hl_sig_cntxt);
    EXPECT_EQ(QG3ContextTables::getSignificanceContext(7), QG3ContextTables::ll_sig_cntxt);
    EXPECT_EQ(QG3ContextTables::getSignificanceContext(8), QG3ContextTables::hh_sig_cntxt);
}

}  // namespace qg3contexttablestest

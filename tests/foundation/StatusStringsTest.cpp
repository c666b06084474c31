/*
 * Checks how a status code becomes a message. pushBegin() opens a report for a code on the calling
 * thread, and further pushes add values and a context. getLastStatusString() takes the raw text
 * from the table, fills its placeholders from the report if the codes match, then appends the code
 * in brackets and the context in parentheses. The pop calls read the same report back piece by
 * piece. Reports belong to a thread, so some tests start a new one to get a clean state.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "QNStatus.h"
#include "QNUtilStatusData.h"
#include "QNUtilStatusTable.h"

namespace statusstringstest {

using namespace Quenlo;

namespace {

// The copy keeps the text independent of later calls and of the end of the calling thread.
std::string last(uint32_t code) { return getLastStatusString(code); }

}  // namespace

TEST(StatusTable, HoldsEveryRowOnce) {
    EXPECT_EQ(g_qnStatusStringCount, 842u);
    std::set<int32_t> codes;
    for (size_t i = 0; i < g_qnStatusStringCount; ++i) codes.insert(g_qnStatusStrings[i].code);
    // A set drops duplicates, so equal sizes mean that no code occurs twice.
    EXPECT_EQ(codes.size(), g_qnStatusStringCount);
}

TEST(StatusTable, RawTexts) {
    // An unlisted code such as 2 or 7802 gives "unknown status", which differs from a listed code
    // whose text is empty, such as 33201. 50431 must not be mistaken for 504131.
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0, "Success"},
        {2, "unknown status"},
        {7801, "Images have incompatible widths"},
        {7802, "unknown status"},
        {504131, "GeoTIFF: unable to set key"},
        {50431, "unknown status"},
        {50022, "mismatch between colorspace and number of bands"},
        {33200, "qn_lib_glintel base"},
        {33201, ""},
        {33601, "Ombrix files must be larger than 32 x 32 pixels"},
        {4999, "MAX"},
        {4000, "BASE"},
        {2000, "ombrix kernel BASE"},
        {50815, "failed to parse the \"per-band group compression ratio\" specification string"},
    };
    for (const auto& c : cases) EXPECT_STREQ(getRawStatusString(c.code), c.text) << c.code;
}

TEST(StatusStrings, RendersWithoutReport) {
    // The report is for a code that is not asked for below, so it must not affect those texts.
    QNUtilStatusData::pushBegin(50613);
    EXPECT_EQ(last(0), "Success [0]");
    EXPECT_EQ(last(2), "unknown status [2]");
    EXPECT_EQ(last(33201), " [33201]");
    // The code is printed as signed: 4294967295 has all 32 bits set and appears as -1.
    EXPECT_EQ(last(4294967295u), "unknown status [-1]");
}

TEST(StatusStrings, FillsPlaceholdersInPushOrder) {
    const std::string raw50310 = getRawStatusString(50310);
    // At least three percent signs are needed, since two values are pushed below and one
    // placeholder must remain.
    ASSERT_GE(std::count(raw50310.begin(), raw50310.end(), '%'), 3);

    QNUtilStatusData::pushBegin(50613);
    QNUtilStatusData::pushString("/data/a.omb");
    QNUtilStatusData::pushEnd();
    std::string expected = getRawStatusString(50613);
    // A placeholder here is two characters long, the percent sign and its letter, and the value
    // takes the place of both.
    expected.replace(expected.find('%'), 2, "/data/a.omb");
    EXPECT_EQ(last(50613), expected + " [50613]");
    EXPECT_EQ(last(50613), expected + " [50613]");  // reading does not consume the report

    // Another thread has no report for the code: the raw text with its placeholder.
    std::string other;
    std::thread([&] { other = last(50613); }).join();
    EXPECT_EQ(other, std::string(getRawStatusString(50613)) + " [50613]");

    QNUtilStatusData::pushBegin(50310);
    QNUtilStatusData::pushString("Failure");
    QNUtilStatusData::pushUint32(4);
    QNUtilStatusData::pushContext(50310, "reader");
    const std::string rendered = last(50310);
    EXPECT_NE(rendered.find("Failure"), std::string::npos);
    EXPECT_NE(rendered.find('4'), std::string::npos);
    // The context follows the code, so it is compared at the end of the message.
    EXPECT_EQ(rendered.substr(rendered.size() - std::string(" [50310] (reader)").size()),
              " [50310] (reader)");
    EXPECT_EQ(std::count(rendered.begin(), rendered.end(), '%'), 1);  // the third stays
}

TEST(StatusStrings, PercentRulesAndTruncation) {
    QNUtilStatusData::pushBegin(50613);
    QNUtilStatusData::pushString(std::string(5000, 'x').c_str());
    const std::string long50613 = last(50613);
    // The 5000 characters do not fit. The message is cut at 4095, and the bracketed code at its
    // end is lost with the rest.
    EXPECT_EQ(long50613.size(), 4095u);
    EXPECT_EQ(long50613.find('['), std::string::npos);
}

TEST(StatusData, ReportLifecycle) {
    // A new thread starts without a report, whatever earlier tests left on the main one.
    std::thread([] {
        QNStatus code = 0;
        EXPECT_EQ(QNUtilStatusData::popBegin(code), 3070u);  // fresh thread
        EXPECT_TRUE(QNUtilStatusData::isActive());
        // A value pushed before any pushBegin() opens no report, so the next popBegin() still
        // answers 3070.
        QNUtilStatusData::pushString("never shown");
        EXPECT_EQ(QNUtilStatusData::popBegin(code), 3070u);

        QNUtilStatusData::pushBegin(50613);
        QNUtilStatusData::pushString("/data/a.omb");
        ASSERT_EQ(QNUtilStatusData::popBegin(code), 0u);
        EXPECT_EQ(code, 50613u);
        char* v = nullptr;
        ASSERT_EQ(QNUtilStatusData::popString(v), 0u);
        EXPECT_STREQ(v, "/data/a.omb");
        // popString() hands over an array that the caller frees with delete[].
        delete[] v;
        // 1 means that the report is open but has no value left, unlike 3070 for no report.
        EXPECT_EQ(QNUtilStatusData::popString(v), 1u);

        // A context for another code replaces the report of 50613, so its path is gone and no
        // value can be popped.
        QNUtilStatusData::pushContext(2012, "a.omb");
        const char* ctx = nullptr;
        ASSERT_EQ(QNUtilStatusData::popBegin(code), 0u);
        EXPECT_EQ(code, 2012u);
        EXPECT_EQ(QNUtilStatusData::popString(v), 1u);
        ASSERT_EQ(QNUtilStatusData::popContext(ctx), 0u);
        EXPECT_STREQ(ctx, "a.omb");
        // An empty context must not wipe out the one already there.
        QNUtilStatusData::pushContext(2012, "");
        QNUtilStatusData::popContext(ctx);
        EXPECT_STREQ(ctx, "a.omb");

        // After clear() the thread answers as if it had never had a report.
        QNUtilStatusData::clear();
        EXPECT_EQ(QNUtilStatusData::popBegin(code), 3070u);
        EXPECT_EQ(QNUtilStatusData::popContext(ctx), 3070u);
        EXPECT_EQ(QNUtilStatusData::popEnd(), 3070u);
    }).join();
}

TEST(StatusData, ValueTexts) {
    // Doubles appear with up to six significant digits, so 1234567 becomes 1.23457e+06 and 0.00001
    // becomes 1e-05.
    const struct {
        void (*push)();
        const char* text;
    } cases[] = {
        {[] { QNUtilStatusData::pushDouble(0.1); }, "0.1"},
        {[] { QNUtilStatusData::pushDouble(1234567); }, "1.23457e+06"},
        {[] { QNUtilStatusData::pushDouble(0.00001); }, "1e-05"},
        {[] { QNUtilStatusData::pushInt32(-7); }, "-7"},
        {[] { QNUtilStatusData::pushUint32(4294967295u); }, "4294967295"},
    };
    for (const auto& c : cases) {
        // Beginning again drops the value of the previous case, so the first string popped is this
        // one's.
        QNUtilStatusData::pushBegin(50613);
        c.push();
        QNStatus code;
        QNUtilStatusData::popBegin(code);
        char* v = nullptr;
        ASSERT_EQ(QNUtilStatusData::popString(v), 0u);
        EXPECT_STREQ(v, c.text);
        delete[] v;
    }
}

// A refusal names its place; each enclosing step puts its own place in front, once, and a report
// of another code or a closed one starts afresh with the place alone.
TEST(StatusData, RefusalsAndEnclosingPlaces) {
    struct Case {
        const char* name;
        void (*steps)();
        QNStatus status;
        const char* rendered;
    } cases[] = {
        {"refusal", [] { QNUtilStatusData::refuse(2028, "field %s %d, may be %d", "bands", 0, 1); },
         2028, "corrupt qg3 file [2028] (field bands 0, may be 1)"},
        {"enclosed twice",
         [] {
             QNUtilStatusData::refuse(2001, "code at %d", 12);
             QNUtilStatusData::within(2001, "plane %s", "<1.2.0.5>");
             QNUtilStatusData::within(2001, "%s", "file:///a.qg4");
         },
         2001, "ombrix read error [2001] (file:///a.qg4: plane <1.2.0.5>: code at 12)"},
        {"the same place again",
         [] {
             QNUtilStatusData::refuse(2001, "code at %d", 12);
             QNUtilStatusData::within(2001, "%s", "file:///a.qg4");
             QNUtilStatusData::within(2001, "%s", "file:///a.qg4");
         },
         2001, "ombrix read error [2001] (file:///a.qg4: code at 12)"},
        {"a report of another code",
         [] {
             // The report for 2005 does not belong to 2001, so "stale" is dropped and only the
             // subband remains.
             QNUtilStatusData::refuse(2005, "stale");
             QNUtilStatusData::within(2001, "subband %u", 3u);
         },
         2001, "ombrix read error [2001] (subband 3)"},
        {"success passes",
         [] {
             // The case before leaves a report for 2001. Without clear() its subband would show up
             // here.
             QNUtilStatusData::clear();
             // Status 0 passes straight through and records nothing, so the message has no
             // parentheses.
             EXPECT_EQ(QNUtilStatusData::within(0, "nothing"), 0u);
         },
         2001, "ombrix read error [2001]"},
    };
    for (const Case& c : cases) {
        c.steps();
        EXPECT_STREQ(getLastStatusString(c.status), c.rendered) << c.name;
    }
}

}  // namespace statusstringstest

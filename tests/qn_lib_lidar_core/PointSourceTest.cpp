// Point sources over a synthetic in-memory reader: the fraction read passes, the even spread,
// cancellation, the keep rule, bounds widening, quantisation and the console progress delegate.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "LidarTestCases.h"
#include "PointReader.h"

namespace pointsourcetest {

using namespace Quenlo;

namespace {

constexpr double kInf = Bounds::kInf;

// The default quantum of 0.01 means that bounds widened by half a quantum grow by 0.005, the slack
// granted in ReadPassesTheExpectedFraction.
void xyzLayout(PointInfo& info, double quantum = 0.01) {
    info.init(4);
    info.getChannel(size_t(0)).init("X", DATATYPE_FLOAT64, 0, quantum);
    info.getChannel(1).init("Y", DATATYPE_FLOAT64, 0, quantum);
    info.getChannel(2).init("Z", DATATYPE_FLOAT64, 0, quantum);
    info.getChannel(3).init("Intensity", DATATYPE_UINT16, 0);
}

struct Point {
    double x, y, z;
};

// Yields the in-bounds points of its reader, thinned by the keep rule, a buffer at a time.
class SyntheticIterator : public PointReaderIterator {
public:
    explicit SyntheticIterator(const std::vector<Point>& points) : m_points(points) {}

    // Keeps going until the buffer is full or the points run out, so rejected points do not
    // shorten a batch. A return of 0 for a buffer with room means that the input is exhausted.
    // Bounds, delegate and keep state come from the base class, which is why init has to be called
    // first.
    size_t getNextPoints(PointData& data) override {
        size_t n = 0;
        uint16_t* intensity = static_cast<uint16_t*>(data.getChannel("Intensity")->getData());
        while (n < data.getNumSamples() && m_next < m_points.size()) {
            const Point& p = m_points[m_next++];
            if (p.x < m_bounds.xmin || p.x > m_bounds.xmax || p.y < m_bounds.ymin ||
                p.y > m_bounds.ymax || p.z < m_bounds.zmin || p.z > m_bounds.zmax)
                continue;
            // Asked after the bounds test, so points outside the box do not use up a turn of the
            // keep rule and the thinning stays even among the points inside.
            if (!keepNext()) continue;
            data.getX()[n] = p.x;
            data.getY()[n] = p.y;
            data.getZ()[n] = p.z;
            // Stores the index of the point in the source; m_next has already moved on, hence the
            // - 1. The tests read this channel to find out which points survived.
            intensity[n] = uint16_t(m_next - 1);
            ++n;
        }
        if (m_delegate) m_delegate->updateCompleted(double(n), "reading");
        return n;
    }

private:
    // A reference into the vector of the reader, not a copy, so the reader must outlive its
    // iterators.
    const std::vector<Point>& m_points;
    size_t m_next = 0;
};

class SyntheticReader : public PointReader {
public:
    SyntheticReader(std::vector<Point> points, bool countKnown) : m_points(std::move(points)) {
        PointInfo info;
        xyzLayout(info);
        setPointInfo(info);
        // Without a count the reader cannot estimate how many points a box will hit, which makes
        // read ask for a fraction of 1.
        setNumPoints(countKnown ? int64_t(m_points.size()) : kUnknownCount);
        Bounds box;
        for (const Point& p : m_points) {
            box.xmin = std::min(box.xmin, p.x);
            box.xmax = std::max(box.xmax, p.x);
            box.ymin = std::min(box.ymin, p.y);
            box.ymax = std::max(box.ymax, p.y);
            box.zmin = std::min(box.zmin, p.z);
            box.zmax = std::max(box.zmax, p.z);
        }
        setBounds(box);
    }

    void loadMetadata(Metadata&, bool) const override {}
    const char* getFileFormatString() const override { return "synthetic"; }
    PointIterator* createIterator(const Bounds& bounds, double fraction, const PointInfo& layout,
                                  ProgressDelegate* delegate) const override {
        // Records what read worked out, so that a test can compare it. The method is const, hence
        // the mutable member, whose -1 stands for no iterator created yet.
        lastFraction = fraction;
        SyntheticIterator* iterator = new SyntheticIterator(m_points);
        iterator->init(bounds, fraction, layout, delegate);
        return iterator;
    }

    // The protected setters, for the tests of their rules.
    using PointReader::overrideWKT;
    using PointReader::setPointInfo;
    using PointReader::setQuantization;
    using PointReader::setWKT;

    mutable double lastFraction = -1;

private:
    std::vector<Point> m_points;
};

// A 40 x 25 grid of 1000 points over [0, 100) x [0, 100), z 0 to 9.
std::vector<Point> grid() {
    // Columns are 2.5 apart and rows 4 apart, so the box ends at x 97.5 and y 96, not at 100.
    // Point 41, for example, is (2.5, 4, 1).
    std::vector<Point> points;
    for (int i = 0; i < 1000; ++i)
        points.push_back({(i % 40) * 2.5, (i / 40) * 4.0, double(i % 10)});
    return points;
}

class CountingDelegate : public ProgressDelegate {
public:
    explicit CountingDelegate(int cancelAt = -1) : m_cancelAt(cancelAt) {}
    void reportProgress(double fraction, const char*) override { last = fraction; }
    // Each query counts, and the answer is true just for the poll whose number equals cancelAt.
    // Counting starts at 1, so the default of -1 does not cancel.
    bool getCancelled() override { return ++polls == m_cancelAt; }
    void displayWarning(const char* message) override { warnings.push_back(message); }

    int polls = 0;
    double last = -1;
    std::vector<std::string> warnings;

private:
    int m_cancelAt;
};

void dataOf(PointData& data, size_t count) {
    PointInfo info;
    xyzLayout(info);
    data.init(info, count);
}

TEST(PointSource, ReadPassesTheExpectedFraction) {
    // The fraction is the number of slots over the number of expected hits. Half of 97.5 by half
    // of 96 is a quarter of the box, so 250 of the 1000 points are expected and 100 / 250 = 0.4.
    // For the whole box it is 100 / 1000 = 0.1, and an unknown count gives 1.
    struct {
        const char* label;
        bool countKnown;
        Bounds bounds;
        double fraction;
    } cases[] = {
        {"QuarterOfTheBox", true, {0, 48.75, 0, 48, -kInf, kInf}, 0.4},
        {"CountNotKnown", false, {0, 48.75, 0, 48, -kInf, kInf}, 1},
        {"WholeBox", true, Bounds::Huge(), 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ObjectPtr<SyntheticReader> reader(new SyntheticReader(grid(), c.countKnown));
        PointData data;
        dataOf(data, 100);
        CountingDelegate delegate;
        const size_t n = reader->read(c.bounds, data, &delegate);
        EXPECT_NEAR(reader->lastFraction, c.fraction, 1e-6);
        EXPECT_LE(n, 100u);
        EXPECT_GT(n, 0u);
        for (size_t i = 0; i < n; ++i) {
            // A result may lie outside the requested box by half a quantum, 0.01 / 2 = 0.005, the
            // amount fixupBounds adds on each side.
            EXPECT_LE(data.getX()[i], c.bounds.xmax + 0.005);
            EXPECT_LE(data.getY()[i], c.bounds.ymax + 0.005);
        }
    }
}

TEST(PointSource, ManyHitsLeaveAnEvenSpread) {
    // The count is not known, so every one of the 1000 points is offered to 100 slots.
    ObjectPtr<SyntheticReader> reader(new SyntheticReader(grid(), false));
    PointData data;
    dataOf(data, 100);
    CountingDelegate delegate;
    EXPECT_EQ(reader->read(Bounds::Huge(), data, &delegate), 100u);
    const uint16_t* index = static_cast<const uint16_t*>(data.getChannel("Intensity")->getData());
    // Intensity holds source indices, so a set of 100 entries proves that no point was kept twice.
    std::set<int> seen(index, index + 100);
    EXPECT_EQ(seen.size(), 100u);
    // Every tenth of the input keeps some of its points; the first batch keeps no majority.
    int perTenth[10] = {};
    for (int i : seen) ++perTenth[i / 100];
    for (int t = 0; t < 10; ++t) {
        // A perfectly even spread would leave 10 points per tenth. The limits tolerate the
        // unevenness of the merge but fail if the first batch, which alone filled all 100 slots,
        // had mostly stayed in place.
        EXPECT_GE(perTenth[t], 3) << "tenth " << t;
        EXPECT_LE(perTenth[t], 25) << "tenth " << t;
    }
}

TEST(PointSource, CancelAfterTheFirstBatch) {
    ObjectPtr<SyntheticReader> reader(new SyntheticReader(grid(), false));
    PointData data;
    dataOf(data, 100);
    // Cancels at the first poll. The buffer takes 100 of the 1000 points at a time, so at least
    // nine more batches would follow.
    CountingDelegate delegate(1);
    try {
        reader->read(Bounds::Huge(), data, &delegate);
        FAIL() << "not cancelled";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), 40006);
        EXPECT_STREQ(error.what(), "operation cancelled.");
        EXPECT_STREQ(error.function(), "read");
    }
    // The first batch went straight in; nothing was merged over it.
    const uint16_t* index = static_cast<const uint16_t*>(data.getChannel("Intensity")->getData());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(index[i], i);
}

TEST(PointSource, FewerHitsThanRoom) {
    ObjectPtr<SyntheticReader> reader(new SyntheticReader(grid(), true));
    PointData data;
    dataOf(data, 100);
    // All five hits arrive only if none is thinned out, so with more room than expected hits the
    // fraction has to end up at 1. Both calls also run without a delegate.
    EXPECT_EQ(reader->read({0, 10, 0, 0, 0, 9}, data, nullptr), 5u);  // x 0, 2.5 ... 10 at y 0
    EXPECT_EQ(reader->read({500, 600, 0, 1, 0, 1}, data, nullptr), 0u);
}

TEST(PointSource, ForwardsTheLayout) {
    ObjectPtr<SyntheticReader> reader(new SyntheticReader(grid(), true));
    EXPECT_EQ(reader->getNumChannels(), 4u);
    EXPECT_TRUE(reader->hasChannel("Intensity"));
    EXPECT_STREQ(reader->getChannel(1).getName(), "Y");
    EXPECT_EQ(reader->getChannel("W"), nullptr);
    // The work is counted in points visited, so a fraction of 0.5 does not halve it.
    EXPECT_EQ(reader->getTotalWork(Bounds::Huge(), 0.5), 1000.0);
    EXPECT_EQ(reader->getNumClassIdNames(), 0u);
    EXPECT_EQ(reader->getClassIdNames(), nullptr);
}

TEST(PointReader, ScaleAndOffsetNeedThreeScales) {
    const double nan = std::nan("");
    // A single zero scale, or no scales at all, discards both the scale and the offset. NaN
    // differs from zero and therefore counts as set.
    struct {
        const char* label;
        std::vector<double> scales;  // empty: null
        bool given;
    } cases[] = {
        {"AllSet", {0.01, 0.01, 0.001}, true},
        {"ZeroZ", {0.01, 0.01, 0}, false},
        {"ZeroX", {0, 0.01, 0.01}, false},
        {"NaNCountsAsSet", {nan, 1, 1}, true},
        {"NullScales", {}, false},
    };
    ObjectPtr<SyntheticReader> reader(new SyntheticReader(grid(), true));
    const double offsets[3] = {100, 200, 5};
    for (const auto& c : cases) {
        // The same reader serves all cases, so a refused set also has to clear what an earlier
        // case stored: ZeroZ runs right after AllSet and must end with null pointers.
        reader->setQuantization(c.scales.empty() ? nullptr : c.scales.data(), offsets);
        if (c.given) {
            ASSERT_NE(reader->getScale(), nullptr) << c.label;
            ASSERT_NE(reader->getOffset(), nullptr) << c.label;
            EXPECT_EQ(reader->getOffset()[1], 200) << c.label;
        } else {
            EXPECT_EQ(reader->getScale(), nullptr) << c.label;
            EXPECT_EQ(reader->getOffset(), nullptr) << c.label;
        }
    }
}

TEST(PointReader, WktAndLayoutRules) {
    ObjectPtr<SyntheticReader> reader(new SyntheticReader(grid(), true));
    EXPECT_EQ(reader->getWKT(), nullptr);
    reader->setWKT("GEOGCS[]");
    EXPECT_STREQ(reader->getWKT(), "GEOGCS[]");
    // An empty string clears the text, and getWKT goes back to null instead of returning an empty
    // string. Setting the text this way does not mark it as overridden; only overrideWKT does.
    reader->setWKT("");
    EXPECT_EQ(reader->getWKT(), nullptr);
    EXPECT_FALSE(reader->isWKTOverridden());
    reader->overrideWKT("PROJCS[]");
    EXPECT_STREQ(reader->getWKT(), "PROJCS[]");
    EXPECT_TRUE(reader->isWKTOverridden());

    PointInfo flat;
    flat.init(1);
    flat.getChannel(size_t(0)).init("X", DATATYPE_FLOAT64, 0);
    try {
        // The layout is checked before it is stored: after the error the reader still has its four
        // channels.
        reader->setPointInfo(flat);
        FAIL() << "layout without coordinates accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), 40007);
        EXPECT_STREQ(error.what(), "must have x, y, and z channels");
        EXPECT_STREQ(error.function(), "setPointInfo");
    }
    EXPECT_EQ(reader->getNumChannels(), 4u);
}

// The smallest concrete iterator: it yields no points and makes the protected keepNext callable,
// so the rule can be stepped point by point.
class KeepIterator : public PointReaderIterator {
public:
    size_t getNextPoints(PointData&) override { return 0; }
    using PointReaderIterator::keepNext;
};

TEST(PointReaderIterator, FractionClampAndKeepRule) {
    // The fraction is clamped to 0..1, with NaN treated as 0. The accumulator starts at 1 -
    // fraction and the threshold is 1 - fraction / 2. For 0.25 this fits a sum that grows by the
    // fraction per point: 0.75 + 0.25 = 1 exceeds 0.875, so point 0 is kept and one is taken off;
    // 0.25, 0.5 and 0.75 stay below, and point 4 reaches 1 again. With a fraction of 0 the sum
    // stays at the threshold without exceeding it.
    struct {
        const char* label;
        double fraction;
        double stored, accumulator, threshold;
        std::vector<int> kept;  // of the first 12 points
    } cases[] = {
        {"AboveOne", 2.5, 1, 0, 0.5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"Negative", -1, 0, 1, 1, {}},
        {"Quarter", 0.25, 0.25, 0.75, 0.875, {0, 4, 8}},
        {"Half", 0.5, 0.5, 0.5, 0.75, {0, 2, 4, 6, 8, 10}},
        {"NaNKeepsNothing", std::nan(""), 0, 1, 1, {}},
    };
    PointInfo layout;
    xyzLayout(layout);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ObjectPtr<KeepIterator> iterator(new KeepIterator());
        iterator->init(Bounds::Huge(), c.fraction, layout, nullptr);
        EXPECT_EQ(iterator->getFraction(), c.stored);
        EXPECT_EQ(iterator->getAccumulator(), c.accumulator);
        EXPECT_EQ(iterator->getThreshold(), c.threshold);
        std::vector<int> kept;
        for (int i = 0; i < 12; ++i)
            if (iterator->keepNext()) kept.push_back(i);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(FixupBounds, WidensByHalfAQuantum) {
    PointInfo layout;
    xyzLayout(layout);
    // The sign of a quantum is ignored: -0.02 widens X by 0.01 on both sides. 0.5 widens Y by
    // 0.25, and 0 leaves Z exactly as it was.
    layout.getChannel(size_t(0)).setQuantization(-0.02);
    layout.getChannel(1).setQuantization(0.5);
    layout.getChannel(2).setQuantization(0);
    Bounds box{1, 2, 3, 4, 5, 6};
    fixupBounds(box, layout);
    EXPECT_DOUBLE_EQ(box.xmin, 0.99);
    EXPECT_DOUBLE_EQ(box.xmax, 2.01);
    EXPECT_DOUBLE_EQ(box.ymin, 2.75);
    EXPECT_DOUBLE_EQ(box.ymax, 4.25);
    EXPECT_EQ(box.zmin, 5);
    EXPECT_EQ(box.zmax, 6);

    // One channel without a name, so there is no X, Y or Z to take a quantum from.
    PointInfo flat;
    flat.init(1);
    try {
        fixupBounds(box, flat);
        FAIL() << "layout without coordinates accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.error(), 40007);
        EXPECT_STREQ(error.function(), "fixupBounds");
    }
}

TEST(ProgressDelegate, TotalsAndWarnings) {
    CountingDelegate delegate;
    delegate.setTotal(8);
    delegate.updateCompleted(2, "a");
    EXPECT_EQ(delegate.last, 0.25);
    // Completed work adds up: 2 + 4 of 8 is 0.75. Setting a new total starts again from 0.
    delegate.updateCompleted(4, "a");
    EXPECT_EQ(delegate.getProgress(), 0.75);
    delegate.setTotal(10);
    EXPECT_EQ(delegate.getProgress(), 0);
    delegate.warning("%d points at %s", 12, "edge");
    ASSERT_EQ(delegate.warnings.size(), 1u);
    EXPECT_EQ(delegate.warnings[0], "12 points at edge");
}

// ---- the console delegate ----

TEST(PercentProgressDelegate, PrintsEachNewStepOrMessage) {
    PercentProgressDelegate delegate;
    const char* message = "decoding";
    // Same text at a different address. The delegate compares the message pointer, not the
    // characters, so this counts as a new message.
    const std::string other = "decoding";
    // Percentages go up to the next hundredth: 0.12341 is 12.341 and prints as 12.35, and 0.12345
    // falls into the same step, so it prints nothing. Any change of step prints, including the
    // fall from 100 back to 0.
    struct {
        double fraction;
        const char* message;
        const char* printed;
    } steps[] = {
        {0.12341, message, "\r 12.35% (decoding)"},
        {0.12345, message, ""},  // the same step, the same text pointer
        {0.12345, other.c_str(), "\r 12.35% (decoding)"},
        {1.0, other.c_str(), "\r100.00% (decoding)"},
        {0, other.c_str(), "\r  0.00% (decoding)"},
    };
    for (const auto& s : steps) {
        testing::internal::CaptureStdout();
        delegate.reportProgress(s.fraction, s.message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), s.printed) << s.fraction;
    }
    testing::internal::CaptureStdout();
    delegate.warning("%s", "careful");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "careful\n");
    EXPECT_FALSE(delegate.getCancelled());
    delegate.setCancelled(true);
    EXPECT_TRUE(delegate.getCancelled());
}

// Does nothing; its address serves as a recognisable handler, so the test can tell whether the
// previous one was put back.
void marker(int) {}

using Handler = void (*)(int, siginfo_t*, void*);

Handler installed(int signal) {
    struct sigaction action;
    sigaction(signal, nullptr, &action);
    // The two handler fields may share storage, so the flag has to say which one is valid before
    // it is read. Null here means that no three-argument handler is installed.
    return (action.sa_flags & SA_SIGINFO) ? action.sa_sigaction : nullptr;
}

bool markerInstalled(int signal) {
    struct sigaction action;
    sigaction(signal, nullptr, &action);
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == marker;
}

TEST(PercentProgressDelegate, FirstInstanceInstallsAndLastRestores) {
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    struct sigaction previous[4];
    struct sigaction mark = {};
    mark.sa_handler = marker;
    // Puts the marker in place before the first delegate exists, since that is the state it has to
    // restore later. The handlers found here are saved and put back at the end, so later tests in
    // this process are not affected.
    for (int i = 0; i < 4; ++i) sigaction(signals[i], &mark, &previous[i]);

    auto* first = new PercentProgressDelegate();
    Handler handler = installed(SIGINT);
    ASSERT_NE(handler, nullptr);
    for (int s : signals) {
        EXPECT_EQ(installed(s), handler) << s;
        struct sigaction action;
        sigaction(s, nullptr, &action);
        // Without SA_RESTART a blocking system call returns with EINTR when the signal arrives,
        // instead of resuming as if nothing had happened.
        EXPECT_EQ(action.sa_flags & SA_RESTART, 0) << s;
    }
    auto* second = new PercentProgressDelegate();
    // The instance that installed the handlers goes first, and they must stay while another one
    // lives. Restoring therefore depends on the last instance to go, not on the one that
    // installed.
    delete first;
    for (int s : signals) EXPECT_EQ(installed(s), handler) << s;
    delete second;
    for (int s : signals) EXPECT_TRUE(markerInstalled(s)) << s;

    for (int i = 0; i < 4; ++i) sigaction(signals[i], &previous[i], nullptr);
}

// The flag is process-wide and never cleared, so the signal is raised in a child.
TEST(PercentProgressDelegateDeathTest, InterruptSetsTheCancelAndSaysSo) {
    // In this style the child runs the test binary afresh up to this test instead of continuing
    // from a bare fork, so it does not depend on threads that the parent may have running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells the failures apart: 3 if the cancel was set before any signal, 1 if
    // either delegate missed it, 0 if both saw it. raise returns after the handler has run, so the
    // flag can be checked straight away. The pattern is matched against the standard error of the
    // child.
    EXPECT_EXIT(
        {
            PercentProgressDelegate delegate;
            PercentProgressDelegate later;
            if (delegate.getCancelled()) _exit(3);
            raise(SIGINT);
            _exit(delegate.getCancelled() && later.getCancelled() ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "^\nInterrupt detected\\.  Shutting down application\\.\\.\\.\n$");
}

}  // namespace

}  // namespace pointsourcetest

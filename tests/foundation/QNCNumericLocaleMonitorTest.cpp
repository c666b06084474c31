#include <gtest/gtest.h>
#include <locale.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "QNCNumericLocaleMonitor.h"

// glibc's setlocale keeps the LOCPATH search list of a locale it loaded from there for good.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace qncnumericlocalemonitortest {

using namespace Quenlo;

namespace {

std::string numericLocale() { return std::setlocale(LC_NUMERIC, nullptr); }

std::string printed(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

// Sets LC_NUMERIC to a locale whose decimal separator is ','. Uses an installed one when there
// is one, else compiles a locale holding only a numeric category into a fresh temporary folder
// (so concurrent runs never read a half-written locale) and leaves LOCPATH naming it.
bool setCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name)) return true;
    }
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/qn_locale_XXXXXX";
        if (!mkdtemp(pattern)) return false;
        dir = pattern;
    }
    const std::string source = dir + "/comma.src";
    std::ofstream(source) << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\n"
                             "grouping -1\nEND LC_NUMERIC\n";
    const std::string build =
        "localedef -c -i '" + source + "' -f UTF-8 '" + dir + "/qn_comma.UTF-8' >/dev/null 2>&1";
    (void)std::system(build.c_str());  // warns of the missing categories
    setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "qn_comma.UTF-8") != nullptr;
}

}  // namespace

TEST(QNCNumericLocaleMonitor, LeavesTheProcessLocaleAlone) {
    for (const char* name : {"C", "C.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_NUMERIC, name), nullptr) << name;
        const std::string before = numericLocale();
        {
            QNCNumericLocaleMonitor monitor;
            EXPECT_NE(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE) << name;
            {
                QNCNumericLocaleMonitor inner;
                EXPECT_EQ(printed(0.5), "0.5");
            }
            EXPECT_EQ(printed(0.5), "0.5");
            EXPECT_EQ(numericLocale(), before) << name;
        }
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE) << name;
    }
    std::setlocale(LC_NUMERIC, "C");
}

TEST(QNCNumericLocaleMonitor, PrintsWithPointWhileItLives) {
    if (!setCommaLocale()) GTEST_SKIP() << "no locale with a ',' decimal separator";
    EXPECT_EQ(printed(2.5), "2,5");
    {
        QNCNumericLocaleMonitor monitor;
        EXPECT_EQ(printed(2.5), "2.5");
    }
    EXPECT_EQ(printed(2.5), "2,5");
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}

// One thread inside a monitor prints with '.' while another, at the same time and outside any
// monitor, keeps printing with the process's ','.
TEST(QNCNumericLocaleMonitor, OnlyTheMonitoringThreadSwitches) {
    if (!setCommaLocale()) GTEST_SKIP() << "no locale with a ',' decimal separator";
    std::atomic<int> wrongPoint{0}, wrongComma{0};
    std::atomic<bool> started{false};
    std::thread monitored([&] {
        for (int i = 0; i < 2000; ++i) {
            QNCNumericLocaleMonitor monitor;
            started = true;
            if (printed(1.5) != "1.5") ++wrongPoint;
        }
    });
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i)
        if (printed(1.5) != "1,5") ++wrongComma;
    monitored.join();
    EXPECT_EQ(wrongPoint, 0);
    EXPECT_EQ(wrongComma, 0);
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}

}  // namespace qncnumericlocalemonitortest

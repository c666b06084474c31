#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "QNCNumericLocaleMonitor.h"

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

TEST(QNCNumericLocaleMonitor, UnderCLocaleChangesNothing) {
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    {
        QNCNumericLocaleMonitor monitor;
        EXPECT_EQ(numericLocale(), "C");
    }
    EXPECT_EQ(numericLocale(), "C");
}

TEST(QNCNumericLocaleMonitor, RestoresAnotherLocale) {
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C.UTF-8"), nullptr);
    const std::string before = numericLocale();
    {
        QNCNumericLocaleMonitor monitor;
        EXPECT_EQ(numericLocale(), "C");
        {
            QNCNumericLocaleMonitor inner;  // finds "C" and does nothing
        }
        EXPECT_EQ(numericLocale(), "C");
    }
    EXPECT_EQ(numericLocale(), before);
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

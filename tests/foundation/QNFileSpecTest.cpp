#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QNFileSpec.h"
#include "QNUtilStatusData.h"

namespace qnfilespectest {

using namespace Quenlo;

namespace {

// The path of a spec as a string, or "<none>" when it has no path.
std::string pathOf(const QNFileSpec& spec) { return spec.utf8() ? spec.utf8() : "<none>"; }

}  // namespace

TEST(QNFileSpec, JoinsNarrowComponents) {
    const struct {
        const char* p1;
        const char* p2;
        const char* p3;
        const char* expected;
    } cases[] = {
        {"dir/", "file", nullptr, "dir/file"},
        {"dir\\", "file", nullptr, "dir/file"},
        {"/", "x", nullptr, "/x"},
        {"", "x", nullptr, "/x"},
        {"a", nullptr, "c", "a"},
        {"a/", "/b", nullptr, "a//b"},
        {"a", "", nullptr, "a/"},
        {"a", "b", "c", "a/b/c"},
        {"a//\\", "b\\/", "c", "a/b/c"},
        {"///", "b", nullptr, "/b"},
        {"a", "b", "", "a/b/"},
        {nullptr, "b", "c", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(pathOf(QNFileSpec(c.p1, c.p2, c.p3, QNFileSpec::UTF8)), c.expected);
        EXPECT_EQ(pathOf(QNFileSpec(c.p1, c.p2, c.p3)), c.expected);
    }
}

// With a single component nothing is joined, so its separators stay as given, even doubled or
// trailing ones.
TEST(QNFileSpec, SingleComponentIsCopiedUnchanged) {
    EXPECT_EQ(pathOf(QNFileSpec("a//b\\", QNFileSpec::UTF8)), "a//b\\");
    EXPECT_EQ(pathOf(QNFileSpec("x/", "y", QNFileSpec::NATIVE)), "x/y");
    // The cast picks the narrow constructor, since a bare nullptr would suit the wide and UTF-16
    // ones as well.
    EXPECT_EQ(pathOf(QNFileSpec(static_cast<const char*>(nullptr))), "<none>");
    EXPECT_EQ(pathOf(QNFileSpec()), "<none>");
}

// Specs follow the same joining rule as text, and the kinds can be mixed. A spec without a path
// acts as a null component: in second place it ends the list, so sub is dropped, and in first
// place it leaves the result without a path.
TEST(QNFileSpec, JoinsFileSpecsAndTexts) {
    const QNFileSpec dir("/data/");
    const QNFileSpec sub("sub");
    const QNFileSpec none;
    EXPECT_EQ(pathOf(QNFileSpec(dir)), "/data/");
    EXPECT_EQ(pathOf(QNFileSpec(dir, sub)), "/data/sub");
    EXPECT_EQ(pathOf(QNFileSpec(dir, sub, QNFileSpec("f.tif"))), "/data/sub/f.tif");
    EXPECT_EQ(pathOf(QNFileSpec(dir, "f.tif")), "/data/f.tif");
    EXPECT_EQ(pathOf(QNFileSpec(dir, "s", "f.tif", QNFileSpec::UTF8)), "/data/s/f.tif");
    EXPECT_EQ(pathOf(QNFileSpec(dir, sub, "f.tif")), "/data/sub/f.tif");
    EXPECT_EQ(pathOf(QNFileSpec(dir, none, sub)), "/data/");
    EXPECT_EQ(pathOf(QNFileSpec(none, sub)), "<none>");
    EXPECT_EQ(pathOf(QNFileSpec(dir, L"w")), "/data/w");
    EXPECT_EQ(pathOf(QNFileSpec(dir, L"w", L"x")), "/data/w/x");
    EXPECT_EQ(pathOf(QNFileSpec(dir, sub, L"x")), "/data/sub/x");
    const uint16_t u[] = {'u', 0}, v[] = {'v', 0};
    EXPECT_EQ(pathOf(QNFileSpec(dir, u)), "/data/u");
    EXPECT_EQ(pathOf(QNFileSpec(dir, u, v)), "/data/u/v");
    EXPECT_EQ(pathOf(QNFileSpec(dir, sub, v)), "/data/sub/v");
}

// Wide text ends at the first value that is no character, here a surrogate or one above 0x10FFFF,
// so only the "a" before it is kept. That cuts just its own component; the next is still joined,
// which gives a/c. The value 0x110000 needs a wchar_t of more than 16 bits.
TEST(QNFileSpec, ConvertsWideComponents) {
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    const wchar_t beyond[] = {L'a', static_cast<wchar_t>(0x110000), L'b', 0};
    const struct {
        const wchar_t* p1;
        const wchar_t* p2;
        const wchar_t* p3;
        const char* expected;
    } cases[] = {
        {L"dir", L"file", nullptr, "dir/file"},
        {L"a", L"b", L"c", "a/b/c"},
        {L"\u00e9\U0001F600", nullptr, nullptr, "\xC3\xA9\xF0\x9F\x98\x80"},
        {surrogate, nullptr, nullptr, "a"},
        {beyond, L"c", nullptr, "a/c"},
        {L"a", nullptr, L"c", "a"},
        {static_cast<const wchar_t*>(nullptr), nullptr, nullptr, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(pathOf(QNFileSpec(c.p1, c.p2, c.p3)), c.expected);
    }
    EXPECT_EQ(pathOf(QNFileSpec(L"d", L"f")), "d/f");
    EXPECT_EQ(pathOf(QNFileSpec(L"d")), "d");
}

// A surrogate pair is combined before it is encoded: D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600, four bytes in UTF-8. A half without its partner ends the component, whether it
// is a low one, a high one at the end or a high one before a letter.
TEST(QNFileSpec, ConvertsUTF16Components) {
    const uint16_t pair[] = {'a', 0xD83D, 0xDE00, 0};
    const uint16_t lowAlone[] = {'a', 0xDC00, 'b', 0};
    const uint16_t highAtEnd[] = {'a', 0xD800, 0};
    const uint16_t highThenLetter[] = {'a', 0xD800, 'b', 0};
    const uint16_t dir[] = {'d', 0xE9, 0}, file[] = {'f', 0};
    const struct {
        const uint16_t* p1;
        const uint16_t* p2;
        const uint16_t* p3;
        const char* expected;
    } cases[] = {
        {pair, nullptr, nullptr, "a\xF0\x9F\x98\x80"},
        {lowAlone, nullptr, nullptr, "a"},
        {highAtEnd, file, nullptr, "a/f"},
        {highThenLetter, nullptr, nullptr, "a"},
        {dir, file, file, "d\xC3\xA9/f/f"},
        {nullptr, nullptr, nullptr, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(pathOf(QNFileSpec(c.p1, c.p2, c.p3)), c.expected);
    }
    EXPECT_EQ(pathOf(QNFileSpec(dir, file)), "d\xC3\xA9/f");
    EXPECT_EQ(pathOf(QNFileSpec(pair)), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(pathOf(QNFileSpec(static_cast<const uint16_t*>(nullptr))), "<none>");
}

// Separators at the end are skipped, then the last name and one separator before it are removed.
// /usr/lib/ gives /usr, and a//b gives a/ because only one of the two goes. A root keeps its
// separator, in the form it was written. Without a directory part the answer is ".", also for an
// empty or absent path.
TEST(QNFileSpec, Dirname) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/usr/lib/", "/usr"}, {"file", "."},  {"", "."},        {"/", "/"},     {"\\", "\\"},
        {"/file", "/"},        {"a//b", "a/"}, {"a/b/", "a"},    {"//", "/"},    {"a\\b", "a"},
        {"\\x", "\\"},         {"a/b//", "a"}, {"a/b/c", "a/b"}, {"file/", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pathOf(QNFileSpec(c.path).dirname()), c.expected);
    }
    EXPECT_EQ(pathOf(QNFileSpec().dirname()), ".");
}

// Separators at the end stay with the name, so /usr/lib/ gives lib/ and not lib. A path made only
// of separators comes back whole, and a spec without a path gives an empty string, not null.
TEST(QNFileSpec, Basename) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/usr/lib/", "lib/"}, {"/usr/lib", "lib"}, {"a\\b", "b"},
        {"a/b/", "b/"},        {"/", "/"},          {"", ""},
        {"file", "file"},      {"//", "//"},        {"a/b\\\\", "b\\\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Kept in a variable because basename returns a pointer into the path, which is valid only
        // while the spec lives.
        const QNFileSpec spec(c.path);
        EXPECT_STREQ(spec.basename(), c.expected);
        EXPECT_GE(spec.basename(), spec.utf8());  // a pointer into the path
    }
    EXPECT_STREQ(QNFileSpec().basename(), "");
}

// The suffix is what follows the last dot of the whole path, even a dot in a directory name:
// dir.old/image gives old/image. The prefix length does not count such a dot and is then the full
// 13. Separators at the end do not hide a dot in the last name, so a/b.c/ has prefix length 3.
TEST(QNFileSpec, SuffixAndPrefixLength) {
    const struct {
        const char* path;
        const char* suffix;
        size_t prefixLength;
    } cases[] = {
        {"dir.old/image", "old/image", 13},
        {"image.tar.gz", "gz", 9},
        {"image", "", 5},
        {"a/b.c/", "c/", 3},
        {".profile", "profile", 0},
        {"a/.profile", "profile", 2},
        {"", "", 0},
        {"/", "", 1},
        {"a.b\\c", "b\\c", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QNFileSpec spec(c.path);
        EXPECT_STREQ(spec.getSuffix(), c.suffix);
        EXPECT_EQ(spec.getPrefixLength(), c.prefixLength);
    }
    EXPECT_STREQ(QNFileSpec().getSuffix(), "");
    EXPECT_EQ(QNFileSpec().getPrefixLength(), 0u);
}

// The result is the prefix as getPrefixLength measures it, a dot and the new suffix. So a.d/b
// becomes a.d/b.tif, and a/b.c/ loses its final separator along with the old suffix. A null or
// empty suffix still leaves the dot.
TEST(QNFileSpec, ReplaceSuffix) {
    const struct {
        const char* path;
        const char* suffix;
        const char* expected;
    } cases[] = {
        {"a/b.jpg", "tif", "a/b.tif"}, {"a/b", "tif", "a/b.tif"},    {"a.d/b", "tif", "a.d/b.tif"},
        {"a/b.jpg", "", "a/b."},       {"a/b.jpg", nullptr, "a/b."}, {"a/b.c/", "x", "a/b.x"},
        {".profile", "x", ".x"},       {"", "tif", ".tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pathOf(QNFileSpec(c.path).replaceSuffix(c.suffix)), c.expected);
    }
}

// Only the last suffix goes, together with its dot: x.tar.gz gives x.tar. Where nothing would
// remain, as for .profile or an empty path, the result has no path instead of an empty one.
TEST(QNFileSpec, RemoveSuffix) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"a/b.jpg", "a/b"}, {".profile", "<none>"}, {"a/.profile", "a/"}, {"a/b", "a/b"},
        {"a.d/b", "a.d/b"}, {"x.tar.gz", "x.tar"},  {"", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pathOf(QNFileSpec(c.path).removeSuffix()), c.expected);
    }
    EXPECT_EQ(pathOf(QNFileSpec().removeSuffix()), "<none>");
}

// An absent path counts as empty too. Only a leading '/' makes a path absolute; a leading '\' does
// not, although it separates names elsewhere.
TEST(QNFileSpec, EmptyAndAbsolute) {
    EXPECT_TRUE(QNFileSpec().empty());
    EXPECT_TRUE(QNFileSpec("", QNFileSpec::UTF8).empty());
    EXPECT_FALSE(QNFileSpec("a").empty());
    EXPECT_TRUE(QNFileSpec("/x").absolute());
    EXPECT_FALSE(QNFileSpec("\\x").absolute());
    EXPECT_FALSE(QNFileSpec("x/").absolute());
    EXPECT_FALSE(QNFileSpec().absolute());
}

// Two specs without a path are equal, but each ordering operator is false as soon as one side has
// no path, so here == does not imply <=. Such a spec must not be sorted among others: it would
// rank level with both "" and "a", while "" is less than "a".
TEST(QNFileSpec, ComparesBytewise) {
    const QNFileSpec none1, none2, emptyPath("", QNFileSpec::UTF8), a("a"), b("B");
    EXPECT_TRUE(none1 == none2);
    EXPECT_FALSE(none1 != none2);
    EXPECT_FALSE(none1 == emptyPath);
    EXPECT_TRUE(none1 != emptyPath);
    for (const QNFileSpec* other : {&none2, &emptyPath, &a}) {
        EXPECT_FALSE(none1 < *other);
        EXPECT_FALSE(none1 <= *other);
        EXPECT_FALSE(none1 > *other);
        EXPECT_FALSE(none1 >= *other);
        EXPECT_FALSE(*other < none1);
        EXPECT_FALSE(*other >= none1);
    }
    EXPECT_TRUE(b < a);  // upper case first
    EXPECT_TRUE(b <= a);
    EXPECT_FALSE(b > a);
    EXPECT_TRUE(a >= b);
    EXPECT_TRUE(a <= QNFileSpec("a"));
    EXPECT_TRUE(a >= QNFileSpec("a"));
    EXPECT_TRUE(a == QNFileSpec("a"));
    EXPECT_TRUE(emptyPath < a);
    EXPECT_FALSE(QNFileSpec("a/b") == QNFileSpec("a\\b"));  // separators not normalised
    EXPECT_FALSE(QNFileSpec("a/./b") == QNFileSpec("a/b"));
}

// Each form is made on the first request and kept, so later calls return the same pointer, which
// belongs to the spec. The native form is a separate copy even where its text equals the UTF-8
// path. Without a path both forms are null.
TEST(QNFileSpec, NativeAndWideForms) {
    const QNFileSpec spec("d/\xC3\xA9\xF0\x9F\x98\x80");
    const char* native = spec.n_str();
    EXPECT_STREQ(native, spec.utf8());
    EXPECT_NE(native, spec.utf8());
    EXPECT_EQ(spec.n_str(), native);  // made once
    const wchar_t* wide = spec.w_str();
    EXPECT_STREQ(wide, L"d/\u00e9\U0001F600");
    EXPECT_EQ(spec.w_str(), wide);

    // The literal is split because 'b' is a hexadecimal digit and would otherwise be read as part
    // of the escape before it.
    EXPECT_STREQ(QNFileSpec("a\xC0\x80"
                            "b")
                     .w_str(),
                 L"a");                                     // ill-formed ends the text
    EXPECT_STREQ(QNFileSpec("ab\xE2\x82").w_str(), L"ab");  // cut sequence
    EXPECT_STREQ(QNFileSpec("", QNFileSpec::UTF8).w_str(), L"");
    EXPECT_EQ(QNFileSpec().n_str(), nullptr);
    EXPECT_EQ(QNFileSpec().w_str(), nullptr);
}

// A copy takes the path and makes its own forms later, so no two specs hold the same buffer. A
// move hands the finished forms over, which is why the pointer made by the first spec turns up
// again in the last one.
TEST(QNFileSpec, CopyAndAssignmentTakeThePathOnly) {
    QNFileSpec spec("/a/b.tif");
    const char* native = spec.n_str();
    spec.w_str();
    QNFileSpec copy(spec);
    EXPECT_EQ(pathOf(copy), "/a/b.tif");
    EXPECT_NE(copy.utf8(), spec.utf8());
    EXPECT_NE(copy.n_str(), native);  // its own form, made anew
    EXPECT_STREQ(copy.n_str(), native);

    QNFileSpec other("x");
    // Makes the native form of "x", which the assignment must discard; otherwise n_str would go on
    // returning the old path.
    other.n_str();
    other = spec;
    EXPECT_EQ(pathOf(other), "/a/b.tif");
    EXPECT_STREQ(other.n_str(), "/a/b.tif");
    EXPECT_STREQ(other.w_str(), L"/a/b.tif");

    // Assigning a spec to itself must not lose the path, as freeing the old one before copying
    // would.
    QNFileSpec& self = other;
    other = self;
    EXPECT_EQ(pathOf(other), "/a/b.tif");

    other = QNFileSpec();
    EXPECT_EQ(pathOf(other), "<none>");
    EXPECT_EQ(other.n_str(), nullptr);

    QNFileSpec moved(std::move(spec));
    EXPECT_EQ(pathOf(moved), "/a/b.tif");
    EXPECT_EQ(moved.n_str(), native);
}

// The forms are made inside const calls, so threads that share a spec may ask for the first one at
// the same moment. All must get the same pointer, or one of them would hold a form that the spec
// did not keep. A spec has only one first request for each form, so each round makes a new spec.
TEST(QNFileSpec, FirstFormRequestsRaceSafely) {
    for (int round = 0; round < 20; ++round) {
        const QNFileSpec spec("/some/path/image.omb");
        // Sized beforehand, so that no slot moves while the threads run. Each thread writes only
        // its own slot and needs no lock.
        std::vector<const char*> natives(4);
        std::vector<const wchar_t*> wides(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The index is captured by value, because the loop changes t while the threads are
            // running.
            threads.emplace_back([&, t] {
                natives[t] = spec.n_str();
                wides[t] = spec.w_str();
            });
        }
        for (auto& t : threads) t.join();
        for (int t = 1; t < 4; ++t) {
            EXPECT_EQ(natives[t], natives[0]);
            EXPECT_EQ(wides[t], wides[0]);
        }
        EXPECT_STREQ(wides[0], L"/some/path/image.omb");
    }
}

// A path pushed between pushBegin and pushEnd becomes a string argument of that entry. Reading
// goes in the same order: popBegin yields the code, then popString the argument, in an array that
// the caller releases with delete[].
TEST(QNFileSpec, PushFileSpecAppendsThePath) {
    QNUtilStatusData::pushBegin(50613);
    QNUtilStatusData::pushFileSpec(QNFileSpec("/data", "a.omb"));
    QNUtilStatusData::pushEnd();
    QNStatus code = 0;
    ASSERT_EQ(QNUtilStatusData::popBegin(code), QN_STS_SUCCESS);
    EXPECT_EQ(code, 50613u);
    char* text = nullptr;
    ASSERT_EQ(QNUtilStatusData::popString(text), QN_STS_SUCCESS);
    EXPECT_STREQ(text, "/data/a.omb");
    delete[] text;
    // Only one argument was pushed, so a second request fails.
    EXPECT_EQ(QNUtilStatusData::popString(text), QN_STS_FAILURE);

    // report does in one call what the three pushes above do, with the path as the only argument
    // read back.
    QNUtilStatusData::report(50613, QNFileSpec("b.tif"));
    ASSERT_EQ(QNUtilStatusData::popBegin(code), QN_STS_SUCCESS);
    ASSERT_EQ(QNUtilStatusData::popString(text), QN_STS_SUCCESS);
    EXPECT_STREQ(text, "b.tif");
    delete[] text;
    // Leaves no status entries behind for tests that run later in the same process.
    QNUtilStatusData::clear();
}

}  // namespace qnfilespectest

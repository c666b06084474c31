#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QNFileUtilsStatus.h"
#include "QNUrl.h"
#include "URLUtils.h"

namespace urltest {

using namespace Quenlo;

namespace {

struct Parsed {
    const char* text;
    const char* protocol;
    const char* separator;
    const char* user;
    const char* password;
    const char* host;
    int32_t port;
    const char* directory;
    const char* file;
    const char* query;  // as buildQueryString gives it
    int32_t type;
    const char* back;  // toString(), null when it is the text itself
};

const Parsed kParsed[] = {
    {"ftp://host:2121/a/b/c.jpg?x=1&y=2", "ftp", "://", "", "", "host", 2121, "a/b", "c.jpg",
     "x=1&y=2", 2, nullptr},
    {"ftp://me@host/a/c.jpg", "ftp", "://", "me", "", "host", -1, "a", "c.jpg", "", 2, nullptr},
    {"ftp://me:pw@host:21/a/c.jpg", "ftp", "://", "me", "pw", "host", 21, "a", "c.jpg", "", 2,
     nullptr},
    {"ftp://host/c.jpg", "ftp", "://", "", "", "host", -1, "", "c.jpg", "", 2, nullptr},
    {"ftp://host/", "ftp", "://", "", "", "host", -1, "", "", "", 2, nullptr},
    {"ftp://host", "ftp", "://", "", "", "host", -1, "", "", "", 2, "ftp://host/"},
    {"ftp://host:2121", "ftp", "://", "", "", "host", 2121, "", "", "", 2, "ftp://host:2121/"},
    {"ftp://host/a:b/c", "ftp", "://", "", "", "host", -1, "a:b", "c", "", 2, nullptr},
    {"ftp://C:/dir/f", "ftp", "://", "", "", "C:", -1, "dir", "f", "", 2, nullptr},
    {"FTP://Host/x", "FTP", "://", "", "", "Host", -1, "", "x", "", 2, nullptr},
    {"http://h:x/", "http", "://", "", "", "h", 0, "", "", "", 2, "http://h:0/"},
    {"http://h/p?a=1&b=c=d&", "http", "://", "", "", "h", -1, "", "p", "a=1&b=c=d", 2,
     "http://h/p?a=1&b=c=d"},
    {"http://h/d/p?n=a/b", "http", "://", "", "", "h", -1, "d", "p", "n=a/b", 2, nullptr},
    {"mailto:me@x.org", "mailto", ":", "me", "", "x.org", -1, "", "", "", 2, "mailto:me@x.org/"},
    {"dir/sub/f.txt", "", "", "", "", "", -1, "dir/sub", "f.txt", "", 1, nullptr},
    {"f.txt?k=v", "", "", "", "", "", -1, "", "f.txt", "k=v", 1, nullptr},
    {"file:///Users/a/b.jpg", "file", "://", "", "", "", -1, "/Users/a", "b.jpg", "", 2, nullptr},
    {"file:///b.jpg", "file", "://", "", "", "", -1, "", "b.jpg", "", 2, nullptr},
    {"file://server/share/x.jpg", "file", "://", "", "", "server", -1, "share", "x.jpg", "", 2,
     nullptr},
    {"file://C|/dir/x.jpg", "file", "://", "", "", "C:", -1, "dir", "x.jpg", "", 2,
     "file://C:/dir/x.jpg"},
    {"file:x.jpg", "file", ":", "", "", "", -1, "", "x.jpg", "", 2, "file:/x.jpg"},
    {"file://x.jpg", "file", "://", "", "", "", -1, "", "x.jpg", "", 2, "file:///x.jpg"},
    {"file:///a/b.jpg?w=1", "file", "://", "", "", "", -1, "/a", "b.jpg", "w=1", 2, nullptr},
    {"", "", "", "", "", "", -1, "", "", "", 1, nullptr},
};

}  // namespace

TEST(Url, ParsesAndBuildsTable) {
    for (const Parsed& c : kParsed) {
        const QNUrl url(c.text);
        EXPECT_EQ(url.getProtocol(), c.protocol) << c.text;
        EXPECT_EQ(url.getProtocolSeparator(), c.separator) << c.text;
        EXPECT_EQ(url.getUsername(), c.user) << c.text;
        EXPECT_EQ(url.getPassword(), c.password) << c.text;
        EXPECT_EQ(url.getHost(), c.host) << c.text;
        EXPECT_EQ(url.getPort(), c.port) << c.text;
        EXPECT_EQ(url.getDirectory(), c.directory) << c.text;
        EXPECT_EQ(url.getFile(), c.file) << c.text;
        EXPECT_EQ(url.buildQueryString(), c.query) << c.text;
        EXPECT_EQ(url.getType(), c.type) << c.text;
        EXPECT_EQ(url.toString(), c.back != nullptr ? c.back : c.text) << c.text;
    }
}

TEST(Url, DefaultAndAssignment) {
    QNUrl url;
    EXPECT_EQ(url.toString(), "");
    EXPECT_EQ(url.getType(), QNUrl::INVALID);
    EXPECT_EQ(url.getPort(), -1);
    url = "ftp://u:p@h/a?x=1";
    url = "dir/f";
    EXPECT_EQ(url.getHost(), "");
    EXPECT_EQ(url.getUsername(), "");
    EXPECT_TRUE(url.getQuery().empty());
    EXPECT_EQ(url.toString(), "dir/f");
    EXPECT_EQ(QNUrl(static_cast<const char*>(nullptr)).toString(), "");
}

TEST(Url, SettersAndKind) {
    QNUrl url;
    url.setProtocol("HTTP");
    EXPECT_EQ(url.getProtocol(), "http");
    EXPECT_EQ(url.getProtocolSeparator(), "://");
    EXPECT_EQ(url.getType(), QNUrl::INVALID);  // no host, no path
    url.setHost("Example.ORG");
    EXPECT_EQ(url.getHost(), "example.org");
    EXPECT_EQ(url.getType(), QNUrl::ABSOLUTE);
    url.setPort(-5);
    EXPECT_EQ(url.getPort(), -1);
    url.setPort(8080);
    url.setDirectory("a b");
    url.setFile("c~.jpg");
    EXPECT_EQ(url.toString(), "http://example.org:8080/a b/c~.jpg");
    EXPECT_EQ(url.toEscapedString(), "http://example.org:8080/a%20b/c%7E.jpg");
    url.setHost(nullptr);
    EXPECT_EQ(url.getType(), QNUrl::RELATIVE);
    url.setUsername("u");
    EXPECT_EQ(url.getType(), QNUrl::INVALID);

    const struct {
        const char* scheme;
        const char* separator;
    } schemes[] = {{"ftp", "://"}, {"FILE", ":/"}, {"mailto", ":"}, {"https", ":"}};
    QNUrl s;
    for (const auto& c : schemes) {
        s.setProtocol(c.scheme);  // https leaves the separator as it was
        EXPECT_EQ(s.getProtocolSeparator(), c.separator) << c.scheme;
    }
    s.setProtocol(nullptr);
    EXPECT_EQ(s.getProtocol(), "");
    EXPECT_EQ(s.getProtocolSeparator(), ":");
}

TEST(Url, QueryOperations) {
    QNUrl url("http://h/p?a=1&B=2&a=3");
    EXPECT_STREQ(url.getValue("a"), "1");
    EXPECT_EQ(url.getValue("b"), nullptr);
    EXPECT_EQ(url.getValue(nullptr), nullptr);
    url.addQuery({QNUrl_NVPair("t", "10:30 am")});
    EXPECT_EQ(url.buildEscapedQueryString(), "a=1&B=2&a=3&t=10%3A30+am");
    url.removeQueryItems("a");
    url.removeQueryItems(nullptr);
    EXPECT_EQ(url.buildQueryString(), "B=2&t=10:30 am");
    url.normalizeQueryNames(true);
    EXPECT_STREQ(url.getValue("b"), "2");
    url.normalizeQueryNames(false);
    EXPECT_STREQ(url.getValue("T"), "10:30 am");
    url.clearQuery();
    EXPECT_EQ(url.toString(), "http://h/p");

    EXPECT_TRUE(QNUrl_NVPair::same_name("ab", false)(QNUrl_NVPair("AB", "")));
    EXPECT_FALSE(QNUrl_NVPair::same_name("ab", true)(QNUrl_NVPair("AB", "")));
}

TEST(Url, EqualityAndCopies) {
    QNUrl a("ftp://h/x");
    QNUrl b = a;
    EXPECT_TRUE(a == b);
    b.setPassword("secret");  // a password without user is not part of the text
    EXPECT_TRUE(a == b);
    char* text = a.toCString();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ftp://h/x");
    delete[] text;
    QNUrl spaced;
    spaced.setProtocol("http");
    spaced.setHost("h");
    spaced.setFile("a b");
    text = spaced.toEscapedCString();
    EXPECT_STREQ(text, "http://h/a%20b");
    delete[] text;
}

TEST(Url, PasswordStaysOutOfLogText) {
    const QNUrl url("ftp://me:hunter2@host/a/b.jpg");
    EXPECT_EQ(url.toString(), "ftp://me:hunter2@host/a/b.jpg");
    EXPECT_EQ(url.toLogString(), "ftp://me:***@host/a/b.jpg");
    EXPECT_EQ(QNUrl("ftp://me@host/a").toLogString(), "ftp://me@host/a");
}

TEST(Url, FileSpecToUrlAndBack) {
    const struct {
        const char* path;
        const char* text;
        int32_t type;
        const char* back;  // getFileSpec, null when the path itself
    } cases[] = {
        {"/a/b.jpg", "file:///a/b.jpg", 2, nullptr},
        {"/b.jpg", "file:///b.jpg", 2, nullptr},
        {"b.jpg", "./b.jpg", 1, "./b.jpg"},
        {"d/b.jpg", "d/b.jpg", 1, nullptr},
        {"/", "file:///", 2, nullptr},
        {"/a/b/", "file:///a/b", 2, "/a/b"},
        {"/a/b c.jpg", "file:///a/b%20c.jpg", 2, nullptr},
        {"/a b/c#1%20?.jpg", "file:///a%20b/c%231%2520%3F.jpg", 2, nullptr},
        {"/d?x=1/f=2?y.tif", "file:///d%3Fx=1/f=2%3Fy.tif", 2, nullptr},
        {"/a+b/c\\d/%zz%", "file:///a%2Bb/c%5Cd/%25zz%25", 2, nullptr},
        {"/Users/\xC3\xA9t\xC3\xA9.jpg", "file:///Users/%C3%A9t%C3%A9.jpg", 2, nullptr},
        {"/a|b/c", "file:///a%7Cb/c", 2, nullptr},
        {"//server/x", "file:////server/x", 2, nullptr},
        // A colon of a relative path must not read back as a scheme.
        {"d:x/f", "d%3Ax/f", 1, nullptr},
        {"\n:\n", "./\n%3A\n", 1, "./\n:\n"},
        // Three or more leading slashes are the root, not a host.
        {"///a", "file:///a", 2, "/a"},
        {"/////", "file:///", 2, "/"},
        // An escaped share name, and a run of slashes after it.
        {"//s t/x", "file:////s%20t/x", 2, nullptr},
        {"//aazz///5", "file:////aazz/5", 2, "//aazz/5"},
    };
    for (const auto& c : cases) {
        const QNFileSpec spec(c.path, QNFileSpec::UTF8);
        const QNUrl url(spec);
        EXPECT_EQ(url.getType(), c.type) << c.path;
        EXPECT_EQ(url.toString(), c.text) << c.path;
        // Stored escaped, so the escaped form is the same text: escaped once, not twice.
        EXPECT_EQ(url.toEscapedString(), c.text) << c.path;
        const char* expected = c.back != nullptr ? c.back : c.path;
        QNFileSpec back;
        EXPECT_EQ(url.getFileSpec(back, true), 0u) << c.path;
        EXPECT_STREQ(back.utf8(), expected) << c.path;
        // Through both forms of the URL's text as well.
        for (const std::string& text : {url.toString(), url.toEscapedString()}) {
            QNFileSpec reparsed;
            EXPECT_EQ(QNUrl(text.c_str()).getFileSpec(reparsed, false), 0u) << c.path;
            EXPECT_STREQ(reparsed.utf8(), expected) << c.path;
        }
    }
}

TEST(Url, FileSpecOfParsedUrls) {
    const struct {
        const char* text;
        QNStatus status;
        const char* path;
    } cases[] = {
        {"file:///Users/a/b.jpg", 0, "/Users/a/b.jpg"},
        {"file:///b.jpg", 0, "/b.jpg"},
        {"file://server/share/x.jpg", 0, "//server/share/x.jpg"},
        {"file:///a/b.jpg?w=1", 0, "/a/b.jpg"},
        {"file:///a/100%25.jpg", 0, "/a/100%.jpg"},
        {"dir/f.txt", 0, "dir/f.txt"},
        {"ftp://host/a", QN_STS_UTIL_INVALID_PROTOCOL, nullptr},
        {"FILE:///a", QN_STS_UTIL_INVALID_PROTOCOL, nullptr},
    };
    for (const auto& c : cases) {
        QNFileSpec out("unchanged", QNFileSpec::UTF8);
        EXPECT_EQ(QNUrl(c.text).getFileSpec(out, true), c.status) << c.text;
        EXPECT_STREQ(out.utf8(), c.path != nullptr ? c.path : "unchanged") << c.text;
    }
}

TEST(URLUtils, EncodeAndUnencode) {
    const struct {
        const char* raw;
        const char* encoded;
    } cases[] = {
        {"a b+c~d/\xC3\xA9", "a%20b%2Bc%7Ed/%C3%A9"},
        {"\"#%<>[\\]^`{|}", "%22%23%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
        {"/:@?&=\x7F\x01", "/:@?&=\x7F\x01"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLUtils::encode(c.raw), c.encoded) << c.raw;
        EXPECT_EQ(URLUtils::unencode(c.encoded), c.raw) << c.raw;
    }
    EXPECT_EQ(URLUtils::encode(nullptr), "");
    EXPECT_EQ(URLUtils::unencode(nullptr), "");
    EXPECT_EQ(URLUtils::unencode("a%2fb+c"), "a/b c");
    // A '%' without two hex digits stays, and nothing past the text is read.
    EXPECT_EQ(URLUtils::unencode("%"), "%");
    EXPECT_EQ(URLUtils::unencode("x%4"), "x%4");
    EXPECT_EQ(URLUtils::unencode("%g1%41"), "%g1A");
    EXPECT_EQ(URLUtils::encodePath("a?b c"), "a%3Fb%20c");
    EXPECT_EQ(URLUtils::unencodePath("a%3Fb+c"), "a?b+c");
    std::string text = "a\\b/c";
    URLUtils::normalizeSlashes(text);
    URLUtils::denormalizeSlashes(text);
    EXPECT_EQ(text, "a\\b/c");
}

}  // namespace urltest

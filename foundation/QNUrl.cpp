/*
 * Splits URL text into its parts, lets setters change them, and joins them again as plain, escaped
 * or password-masked text. Text goes through parse, which takes the scheme and hands the rest to
 * parseFile or parseGeneral; parseQuery fills the ordered pair list. A URL made from a file spec
 * skips parsing and stores its path already escaped, with two flags that keep getResource from
 * encoding it twice. The type decides what build writes: scheme, authority and resource when
 * ABSOLUTE, the resource alone when RELATIVE, nothing when INVALID.
 */
#include "QNUrl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "QNFileUtilsStatus.h"
#include "QNStringUtils.h"
#include "URLUtils.h"

namespace Quenlo {

const char* const QNUrl::QN_URL_PROTOCOL_FILE = "file";
const char* const QNUrl::QN_URL_PROTOCOL_FTP = "ftp";
const char* const QNUrl::QN_URL_PROTOCOL_HTTP = "http";
const char* const QNUrl::QN_URL_PROTOCOL_HTTPS = "https";
const char* const QNUrl::QN_URL_PROTOCOL_MAILTO = "mailto";

namespace {

constexpr size_t npos = std::string::npos;

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

// Splits a path at its last '/' the way a file spec's dirname and basename do, but with '/' as
// the only separator, so a '\' in a name stays part of it.
void splitPath(const std::string& path, std::string& directory, std::string& name) {
    // Trailing separators stay with the name, so they are skipped before the search: "/a//b/"
    // splits at index 3 into "/a" and "b/".
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) {
        // Empty, or only separators.
        directory.assign(1, path.empty() ? '.' : '/');
        name = path.empty() ? "" : path;
        return;
    }
    const size_t slash = path.rfind('/', end - 1);
    if (slash == npos) {
        directory.assign(1, '.');
        name = path;
    } else {
        // The whole run of separators before the name goes, or the URL would keep an empty
        // segment that its text cannot carry.
        size_t cut = slash;
        while (cut > 1 && path[cut - 1] == '/') --cut;
        // A cut of 0 is the root itself, so "/b" gets the directory "/" and not an empty one.
        directory = path.substr(0, cut == 0 ? 1 : cut);
        name = path.substr(slash + 1);
    }
}

std::string withoutOneTrailingSlash(std::string text) {
    if (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// A relative URL's text must not hold a colon: parsed again, the text before it would be taken
// for a scheme.
std::string withColonsEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ':') {
            out += "%3A";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

QNUrl::QNUrl(const char* text) { parse(textOf(text)); }

// Parsing into a fresh URL matters: parse relies on default members and appends to the query, so
// parsing in place would keep the old pairs.
QNUrl& QNUrl::operator=(const char* text) {
    *this = QNUrl(text);
    return *this;
}

QNUrl::QNUrl(const QNFileSpec& spec)
    : m_protocol(QN_URL_PROTOCOL_FILE), m_protocolSeparator("://") {
    std::string directory;
    std::string name;
    // Three or more leading slashes mean the root, as one does; kept, they would read back as
    // a host.
    std::string path = textOf(spec.utf8());
    // For a path of slashes alone the search gives npos, which the minimum turns into the length:
    // "///" counts 3 and shrinks to "/".
    const size_t slashes = std::min(path.find_first_not_of('/'), path.size());
    if (slashes >= 3) path.erase(0, slashes - 1);
    splitPath(path, directory, name);
    directory = withoutOneTrailingSlash(directory);
    name = withoutOneTrailingSlash(name);
    // The path "//" comes back from splitPath as the name "//"; one slash went above, and the
    // other goes here to leave the file empty.
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    m_directory = URLUtils::encodePath(directory.c_str());
    m_file = URLUtils::encodePath(name.c_str());
    m_directoryEscaped = true;
    m_fileEscaped = true;
    m_type = spec.absolute() ? ABSOLUTE : RELATIVE;
    if (m_type == RELATIVE) {
        // Done after encoding, so that the '%' of "%3A" is not itself encoded.
        m_directory = withColonsEscaped(m_directory);
        m_file = withColonsEscaped(m_file);
    }
}

void QNUrl::parse(const std::string& text) {
    m_port = -1;
    size_t pos = 0;
    const size_t colon = text.find(':');
    if (colon != npos) {
        m_type = ABSOLUTE;
        m_protocol = text.substr(0, colon);
        m_protocolSeparator.assign(1, ':');
        pos = colon + 1;
        if (pos < text.size() && text[pos] == '/') {
            m_protocolSeparator += '/';
            ++pos;
            if (pos < text.size() && text[pos] == '/') {
                m_protocolSeparator += '/';
                ++pos;
            }
        }
    } else {
        m_protocol.clear();
        m_type = RELATIVE;
    }
    if (QNStringUtils::compare_no_case(m_protocol, QN_URL_PROTOCOL_FILE) == 0) {
        parseFile(text, pos);
    } else {
        parseGeneral(text, pos);
    }
}

void QNUrl::parseGeneral(const std::string& text, size_t pos) {
    if (m_type == ABSOLUTE) {
        // The first slash bounds the authority: an '@' or a port colon counts only before it, so
        // the same characters in the path are left alone.
        const size_t h = text.find('/', pos);
        const size_t limit = h != npos ? h : text.size();
        const size_t at = text.find('@', pos);
        if (at != npos && at < limit) {
            const size_t c = text.find(':', pos);
            // The first colon splits, so a password may hold more of them: "bob:a:b@" gives "bob"
            // and "a:b".
            if (c != npos && c < at) {
                m_user = text.substr(pos, c - pos);
                m_password = text.substr(c + 1, at - c - 1);
            } else {
                m_user = text.substr(pos, at - pos);
                m_password.clear();
            }
            pos = at + 1;
        }
        if (pos < text.size()) {
            const size_t c = text.find(':', pos);
            const size_t q = text.find('?', pos);
            if (c != npos && (h == npos || c < h) && !(q != npos && q < c)) {
                m_host = text.substr(pos, c - pos);
                if (h != npos && h == c + 1) {
                    m_host += ':';
                } else {
                    m_port = atoi(text.substr(c + 1, limit - c - 1).c_str());
                }
            } else {
                m_host = text.substr(pos, limit - pos);
            }
            // The slash after the host is not stored; build adds it again when the directory does
            // not start with one.
            pos = h != npos ? h + 1 : text.size();
        } else {
            m_host.clear();
        }
    }
    if (pos >= text.size()) {
        m_directory.clear();
        return;
    }
    const std::string rest = text.substr(pos);
    // The query starts at the last '?' before the first '=', and the file at the last '/' before
    // that '?', so a value may hold slashes. In "a/b.txt?x=1/2" they lie at 9, 7 and 1, giving
    // "a", "b.txt" and "x=1/2".
    const size_t e = rest.find('=');
    size_t q;
    if (e == npos) {
        q = rest.rfind('?');
    } else {
        // With e at 0 nothing precedes the '=', and e - 1 would wrap round to npos and search the
        // whole text. The slash search below guards q the same way.
        q = e == 0 ? npos : rest.rfind('?', e - 1);
    }
    size_t r;
    if (q == npos) {
        r = rest.rfind('/');
    } else {
        r = q == 0 ? npos : rest.rfind('/', q - 1);
    }
    const size_t fileEnd = q != npos ? q : rest.size();
    if (r != npos) {
        m_directory = rest.substr(0, r);
        m_file = rest.substr(r + 1, fileEnd - r - 1);
    } else {
        m_directory.clear();
        m_file = rest.substr(0, fileEnd);
    }
    if (q != npos) parseQuery(rest.substr(q + 1));
}

void QNUrl::parseFile(const std::string& text, size_t pos) {
    const std::string rest = text.substr(pos);
    m_host.clear();
    // Exactly one leading slash means a local path. Otherwise a host comes first: "host/dir/f"
    // gives the host "host", directory "dir" and file "f".
    const bool local = !rest.empty() && rest[0] == '/' && (rest.size() < 2 || rest[1] != '/');
    const size_t lastSlash = rest.rfind('/');
    std::string path = lastSlash != npos ? rest.substr(0, lastSlash) : "";
    // A drive letter written "C|" stands for "C:".
    const size_t firstSlash = path.find('/');
    const size_t bar = path.find('|');
    if (bar != npos && (firstSlash == npos || bar < firstSlash)) path[bar] = ':';
    if (!local) {
        const size_t k = path.find_first_not_of('/');
        const size_t n = k != npos ? path.find('/', k) : npos;
        if (n != npos) {
            m_host = path.substr(0, n);
            path = path.substr(n + 1);
        } else {
            m_host = path;
            path.clear();
        }
    }
    m_directory = path;
    const size_t fileStart = lastSlash != npos ? lastSlash + 1 : 0;
    const size_t q = rest.find('?', fileStart);
    m_file = rest.substr(fileStart, (q != npos ? q : rest.size()) - fileStart);
    if (q != npos) parseQuery(rest.substr(q + 1));
}

void QNUrl::parseQuery(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t amp = text.find('&', start);
        if (amp == npos) amp = text.size();
        const std::string piece = text.substr(start, amp - start);
        // Empty pieces are dropped, and only the first '=' splits: "a=1&&k=x=y&b" gives "a" with
        // "1", "k" with "x=y" and "b" with an empty value, which is written back as "b=".
        if (!piece.empty()) {
            const size_t eq = piece.find('=');
            if (eq == npos) {
                m_query.emplace_back(piece, "");
            } else {
                m_query.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
            }
        }
        start = amp + 1;
    }
}

QNStatus QNUrl::getFileSpec(QNFileSpec& out, bool utf8) const {
    if (m_type == ABSOLUTE && m_protocol != QN_URL_PROTOCOL_FILE)
        return QN_STS_UTIL_INVALID_PROTOCOL;
    std::string path;
    if (!m_host.empty()) {
        const size_t k = m_host.find_first_not_of('/');
        // Escaped like the directory: a share name made from a file spec is.
        path = "//" + (k != npos ? URLUtils::unencodePath(m_host.substr(k).c_str()) : "") + "/";
    } else if (m_type == ABSOLUTE && (m_directory.empty() || m_directory[0] != '/')) {
        path = "/";
    }
    if (!m_directory.empty()) path += URLUtils::unencodePath(m_directory.c_str()) + "/";
    if (!m_file.empty()) {
        // A raw '?' ends the name. The cut comes before decoding, so an escaped "%3F" survives as
        // part of the file name.
        const size_t q = m_file.rfind('?');
        const std::string name = q != npos ? m_file.substr(0, q) : m_file;
        path += URLUtils::unencodePath(name.c_str());
    }
    out = QNFileSpec(path.c_str(), utf8 ? QNFileSpec::UTF8 : QNFileSpec::NATIVE);
    return QN_STS_SUCCESS;
}

// Being absolute takes both a scheme and a host, so a URL built by setters may pass through
// INVALID: after setProtocol("http") alone it is, and setHost then makes it ABSOLUTE. User or
// password without these is INVALID, as relative text has no place for them.
void QNUrl::updateType() {
    if (!m_protocol.empty() && !m_host.empty()) {
        m_type = ABSOLUTE;
    } else if (m_directory.empty() && m_file.empty()) {
        m_type = INVALID;
    } else if (m_user.empty() && m_password.empty()) {
        m_type = RELATIVE;
    } else {
        m_type = INVALID;
    }
}

void QNUrl::setProtocol(const char* text) {
    // A null text clears the scheme but leaves the separator as it was.
    m_protocol = QNStringUtils::toLower(text);
    if (text != nullptr) {
        if (m_protocol == QN_URL_PROTOCOL_HTTP || m_protocol == QN_URL_PROTOCOL_FTP) {
            m_protocolSeparator = "://";
        } else if (m_protocol == QN_URL_PROTOCOL_FILE) {
            m_protocolSeparator = ":/";
        } else if (m_protocol == QN_URL_PROTOCOL_MAILTO) {
            m_protocolSeparator.assign(1, ':');
        }
    }
    updateType();
}

void QNUrl::setProtocolSeparator(const char* text) { m_protocolSeparator = textOf(text); }

void QNUrl::setUsername(const char* text) {
    m_user = textOf(text);
    updateType();
}

void QNUrl::setPassword(const char* text) {
    m_password = textOf(text);
    updateType();
}

void QNUrl::setHost(const char* text) {
    m_host = QNStringUtils::toLower(text);
    updateType();
}

// Here -1 means no port, and buildAuthority then writes none; 0 is kept and written as ":0".
void QNUrl::setPort(int32_t port) { m_port = port < -1 ? -1 : port; }

void QNUrl::setDirectory(const char* text) {
    m_directory = textOf(text);
    // The new text counts as unescaped, so getResource(true) encodes it even if the old directory
    // came from a file spec.
    m_directoryEscaped = false;
    updateType();
}

void QNUrl::setFile(const char* text) {
    m_file = textOf(text);
    m_fileEscaped = false;
    updateType();
}

std::string QNUrl::buildAuthority(bool hidePassword) const {
    std::string out;
    // A password is written only together with a user name.
    if (!m_user.empty()) {
        out += m_user;
        if (!m_password.empty()) {
            out += ':';
            out += hidePassword ? std::string("***") : m_password;
        }
        out += '@';
    }
    out += m_host;
    if (m_port != -1) {
        out += ':';
        out += std::to_string(m_port);
    }
    return out;
}

std::string QNUrl::getAuthority() const { return buildAuthority(false); }

std::string QNUrl::getResource(bool escape) const {
    std::string out;
    // Directories are held without their closing slash, so it is added here even when no file
    // follows: "a" becomes "a/".
    if (!m_directory.empty()) {
        out += escape && !m_directoryEscaped ? URLUtils::encode(m_directory.c_str()) : m_directory;
        out += '/';
    }
    if (!m_file.empty()) {
        out += escape && !m_fileEscaped ? URLUtils::encode(m_file.c_str()) : m_file;
    }
    if (!m_query.empty()) {
        out += '?';
        out += escape ? buildEscapedQueryString() : buildQueryString();
    }
    return out;
}

std::string QNUrl::build(bool escape, bool hidePassword) const {
    if (m_type == RELATIVE) return getResource(escape);
    // An INVALID URL has empty text, so two of them compare equal.
    if (m_type != ABSOLUTE) return std::string();
    std::string out = m_protocol + m_protocolSeparator + buildAuthority(hidePassword);
    if (m_directory.empty() || m_directory[0] != '/') out += '/';
    return out + getResource(escape);
}

std::string QNUrl::buildURLString(bool escape) const { return build(escape, false); }

std::string QNUrl::toLogString() const { return build(false, true); }

namespace {

char* copyOf(const std::string& text) {
    char* copy = new (std::nothrow) char[text.size() + 1];
    // The extra byte carries the terminating zero along.
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

char* QNUrl::toCString() const { return copyOf(toString()); }

char* QNUrl::toEscapedCString() const { return copyOf(toEscapedString()); }

std::string QNUrl::buildQueryString() const {
    std::string out;
    for (size_t i = 0; i < m_query.size(); ++i) {
        if (i > 0) out += '&';
        out += m_query[i].toString();
    }
    return out;
}

std::string QNUrl::buildEscapedQueryString() const {
    std::string out;
    for (size_t i = 0; i < m_query.size(); ++i) {
        if (i > 0) out += '&';
        // Colons are escaped because parse takes the first one in a text as the end of a scheme:
        // in a relative URL "t=1:2" must go out as "t=1%3A2".
        for (char c : m_query[i].toString()) {
            if (c == ' ') {
                out += '+';
            } else if (c == ':') {
                out += "%3A";
            } else {
                out += c;
            }
        }
    }
    return out;
}

void QNUrl::addQuery(const std::vector<QNUrl_NVPair>& pairs) {
    for (const QNUrl_NVPair& pair : pairs) m_query.emplace_back(pair.name, pair.value);
}

void QNUrl::addQuery(const std::string& name, const std::string& value) {
    m_query.emplace_back(name, value);
}

void QNUrl::removeQueryItems(const char* name) {
    if (name == nullptr) return;
    // Every pair of that name goes, case included in the match, and the others keep their order.
    m_query.erase(
        std::remove_if(m_query.begin(), m_query.end(), QNUrl_NVPair::same_name(name, true)),
        m_query.end());
}

const char* QNUrl::getValue(const char* name) const {
    if (name == nullptr) return nullptr;
    const auto it =
        std::find_if(m_query.begin(), m_query.end(), QNUrl_NVPair::same_name(name, true));
    // A pair without a value gives an empty string, so null means only that the name is absent.
    return it != m_query.end() ? it->value.c_str() : nullptr;
}

// Names that become equal, such as "A" and "a", remain separate pairs; getValue then finds the
// first.
void QNUrl::normalizeQueryNames(bool toLower) {
    for (QNUrl_NVPair& pair : m_query) pair.normalizeName(toLower);
}

}  // namespace Quenlo

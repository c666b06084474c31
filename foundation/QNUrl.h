#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QNFileSpec.h"
#include "QNStatus.h"
#include "QNUrl_NVPair.h"

namespace Quenlo {

// A URL value: scheme and separator, user, password, host, port, directory, file and an ordered
// query. Parsing never fails; every text yields a URL.
//
// A URL made from a file spec holds its directory and file escaped (URLUtils::encodePath), and
// getFileSpec decodes them, so every path survives the trip through the URL and its text, '?',
// '#', '%', '\' and spaces included. Its toString() is therefore already escaped URL text.
class QNUrl {
public:
    enum Type : int32_t { RELATIVE = 1, ABSOLUTE = 2, INVALID = 3 };

    static const char* const QN_URL_PROTOCOL_FILE;
    static const char* const QN_URL_PROTOCOL_FTP;
    static const char* const QN_URL_PROTOCOL_HTTP;
    static const char* const QN_URL_PROTOCOL_HTTPS;
    static const char* const QN_URL_PROTOCOL_MAILTO;

    QNUrl() = default;
    QNUrl(const QNUrl& other) = default;
    QNUrl& operator=(const QNUrl& other) = default;
    ~QNUrl() = default;
    explicit QNUrl(const char* text);
    // Parses the text into a URL that starts from the default.
    QNUrl& operator=(const char* text);
    // A "file" URL of the path: absolute for an absolute path, else relative.
    explicit QNUrl(const QNFileSpec& spec);

    // The path of a "file" URL (or a relative one); QN_STS_UTIL_INVALID_PROTOCOL for an absolute
    // URL of another scheme.
    QNStatus getFileSpec(QNFileSpec& out, bool utf8) const;

    std::string toString() const { return buildURLString(false); }
    std::string toEscapedString() const { return buildURLString(true); }
    // The text for log lines: the password, when there is one, shows as "***".
    std::string toLogString() const;
    // New copies, freed by the caller with delete[]; null when memory runs out.
    char* toCString() const;
    char* toEscapedCString() const;
    bool operator==(const QNUrl& other) const { return toString() == other.toString(); }

    // A null text counts as empty; each setter but the separator's and the port's re-applies
    // the kind rule.
    void setProtocol(const char* text);
    void setProtocolSeparator(const char* text);
    void setUsername(const char* text);
    void setPassword(const char* text);
    void setHost(const char* text);
    void setPort(int32_t port);
    void setDirectory(const char* text);
    void setFile(const char* text);

    const std::string& getProtocol() const { return m_protocol; }
    const std::string& getUsername() const { return m_user; }
    const std::string& getPassword() const { return m_password; }
    const std::string& getHost() const { return m_host; }
    int32_t getPort() const { return m_port; }
    const std::string& getDirectory() const { return m_directory; }
    const std::string& getFile() const { return m_file; }
    const std::string& getProtocolSeparator() const { return m_protocolSeparator; }
    const std::vector<QNUrl_NVPair>& getQuery() const { return m_query; }
    int32_t getType() const { return m_type; }

    std::string getAuthority() const;
    std::string getResource(bool escape) const;
    std::string buildURLString(bool escape) const;
    std::string buildQueryString() const;
    std::string buildEscapedQueryString() const;

    void addQuery(const std::vector<QNUrl_NVPair>& pairs);
    void addQuery(const std::string& name, const std::string& value);
    void removeQueryItems(const char* name);
    // The value of the first pair of that name (case matters); null when there is none. Valid
    // while the query is unchanged.
    const char* getValue(const char* name) const;
    void normalizeQueryNames(bool toLower);
    void clearQuery() { m_query.clear(); }

private:
    void parse(const std::string& text);
    void parseGeneral(const std::string& text, size_t pos);
    void parseFile(const std::string& text, size_t pos);
    void parseQuery(const std::string& text);
    void updateType();
    std::string buildAuthority(bool hidePassword) const;
    std::string build(bool escape, bool hidePassword) const;

    std::string m_protocol;
    std::string m_user;
    std::string m_password;
    std::string m_host;
    int32_t m_port = -1;
    std::string m_directory;
    std::string m_file;
    std::string m_protocolSeparator;
    std::vector<QNUrl_NVPair> m_query;
    int32_t m_type = INVALID;
    // Directory and file made from a file spec are stored escaped already; escaping them again
    // would name another file.
    bool m_directoryEscaped = false;
    bool m_fileEscaped = false;
};

}  // namespace Quenlo

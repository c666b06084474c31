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

    // The path of a "file" URL (or a relative one); 3050 for an absolute URL of another scheme.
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

    const std::string& getProtocol() const { return protocol_; }
    const std::string& getUsername() const { return user_; }
    const std::string& getPassword() const { return password_; }
    const std::string& getHost() const { return host_; }
    int32_t getPort() const { return port_; }
    const std::string& getDirectory() const { return directory_; }
    const std::string& getFile() const { return file_; }
    const std::string& getProtocolSeparator() const { return protocolSeparator_; }
    const std::vector<QNUrl_NVPair>& getQuery() const { return query_; }
    int32_t getType() const { return type_; }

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
    void clearQuery() { query_.clear(); }

private:
    void parse(const std::string& text);
    void parseGeneral(const std::string& text, size_t pos);
    void parseFile(const std::string& text, size_t pos);
    void parseQuery(const std::string& text);
    void updateType();
    std::string buildAuthority(bool hidePassword) const;
    std::string build(bool escape, bool hidePassword) const;

    std::string protocol_;
    std::string user_;
    std::string password_;
    std::string host_;
    int32_t port_ = -1;
    std::string directory_;
    std::string file_;
    std::string protocolSeparator_;
    std::vector<QNUrl_NVPair> query_;
    int32_t type_ = INVALID;
};

}  // namespace Quenlo

#pragma once

// What the server tests share: a minimal HTTP/1.1 client on 127.0.0.1 (one request a
// connection, any method and Host header, the answer read until the server closes; or answers
// read one by one from a kept-alive connection) and the file and shell helpers of their
// fixtures, those of the worker's tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include "WorkerChild.h"

namespace httptest {

using workertest::run;
using workertest::slurp;

inline void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Reply {
    int status = 0;                              // 0: no connection or no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool has(const std::string& name) const { return headers.count(name) != 0; }
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

inline int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether something accepts connections on the port.
inline bool listening(uint16_t port) {
    const int fd = connectTo(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A port that was free a moment ago.
inline uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline std::string percentEncoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == ',')
            out += static_cast<char>(c);
        else
            out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

// The head of an answer and where its body starts; status 0 when `raw` holds no whole head.
inline Reply parseHead(const std::string& raw, size_t& bodyStart) {
    Reply reply;
    const size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        const size_t next = raw.find("\r\n", line);
        const std::string field = raw.substr(line, next - line);
        const size_t colon = field.find(':');
        std::string name = field.substr(0, colon);
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        size_t value = colon + 1;
        while (value < field.size() && field[value] == ' ') ++value;
        reply.headers[name] = field.substr(value);
        line = next + 2;
    }
    bodyStart = end + 4;
    return reply;
}

// The request text; `version` empty sends an HTTP/0.9 request line.
inline std::string requestText(uint16_t port, const std::string& target,
                               const std::string& method = "GET", std::string host = "",
                               bool close = true, const std::string& version = "HTTP/1.1") {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    std::string text = method + " " + target + (version.empty() ? "" : " " + version) + "\r\n";
    if (host != "-") text += "Host: " + host + "\r\n";
    if (method == "POST") text += "Content-Length: 4\r\n";
    if (close) text += "Connection: close\r\n";
    text += "\r\n";
    if (method == "POST") text += "data";
    return text;
}

// Sends the text on a new connection and reads until the server closes it.
inline Reply sendAndReadAll(uint16_t port, const std::string& text) {
    const int fd = connectTo(port);
    if (fd < 0) return Reply();
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string raw;
    char block[65536];
    ssize_t got;
    while ((got = ::recv(fd, block, sizeof block, 0)) > 0) raw.append(block, size_t(got));
    ::close(fd);
    size_t body = 0;
    Reply reply = parseHead(raw, body);
    if (reply.status != 0) reply.body = raw.substr(body);
    return reply;
}

// `host` empty sends "127.0.0.1:<port>"; "-" sends no Host header.
inline Reply request(uint16_t port, const std::string& target, const std::string& method = "GET",
                     std::string host = "") {
    return sendAndReadAll(port, requestText(port, target, method, host));
}

// The next answer on a kept-alive connection, its body as long as its Content-Length; status 0
// once the server has closed the connection, or nothing came for `seconds`. `pending` keeps
// what was read beyond it.
inline Reply nextReply(int fd, std::string& pending, int seconds = 30) {
    for (;;) {
        size_t body = 0;
        Reply reply = parseHead(pending, body);
        if (reply.status != 0) {
            const size_t length = size_t(std::stoull("0" + reply.header("content-length")));
            if (pending.size() >= body + length) {
                reply.body = pending.substr(body, length);
                pending.erase(0, body + length);
                return reply;
            }
        }
        pollfd wait = {fd, POLLIN, 0};
        if (::poll(&wait, 1, seconds * 1000) <= 0) return Reply();
        char block[65536];
        const ssize_t got = ::recv(fd, block, sizeof block, 0);
        if (got <= 0) return Reply();
        pending.append(block, size_t(got));
    }
}

}  // namespace httptest

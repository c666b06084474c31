// Request heads through the real HTTP front end on a loopback port: the HTTP library's parse,
// the target check that runs before it stores the query, and the server's Host and
// Content-Length rules. The first two bytes (little-endian, up to 4096) give a number of 64-byte
// runs of 'a' put after the first '/' of the rest, so that targets near and beyond the
// connection's memory are reached from short inputs; the rest is sent as it is with an empty line
// after it, the sending side then closed, and the answer read until the server closes the
// connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "HttpFrontEnd.h"

using namespace Quenlo;

namespace {

constexpr size_t kRunBytes = 64;
constexpr unsigned kMostRuns = 4096;

// One server for the process, whose requests may read only an empty folder.
uint16_t serverPort() {
    static const uint16_t port = [] {
        const std::string roots = "/dev/shm/qn_fuzz_http_" + std::to_string(::getpid());
        ::mkdir(roots.c_str(), 0700);
        static HttpFrontEnd front;
        front.initialConfiguration().insert("imageroots", roots);
        front.initialConfiguration().insert("threads", 2);
        HttpFrontEnd::ConnectionLimits limits;
        // A head or body that never comes is given up soon, so inputs do not wait on them.
        limits.head = std::chrono::milliseconds(200);
        limits.idleSeconds = 1;
        front.setConnectionLimits(limits);
        if (!front.start()) __builtin_trap();
        return front.port();
    }();
    return port;
}

void sendAndDrain(uint16_t port, const std::string& text) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) return;
    timeval wait{3, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        ::shutdown(socket, SHUT_WR);
        char answer[4096];
        while (::recv(socket, answer, sizeof answer, 0) > 0) {
        }
    }
    ::close(socket);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzzsupport::useInstalledGeoData();
    const uint16_t port = serverPort();
    const unsigned runs = (unsigned(data[0]) | unsigned(data[1]) << 8) % (kMostRuns + 1);
    std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t slash = text.find('/');
    if (runs && slash != std::string::npos)
        text.insert(slash + 1, std::string(runs * kRunBytes, 'a'));
    // Every head ends, so that the server answers it rather than waiting for the rest.
    text += "\r\n\r\n";
    sendAndDrain(port, text);
    return 0;
}

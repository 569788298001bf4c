/*
 * Finds a loopback port that UDP and TCP can both bind, and carries one ready-made DNS message to
 * a server there and its answer back. The UDP path picks its reply by the first two bytes of the
 * message, while the TCP path rides on TcpClient and adds and strips the two-byte length that DNS
 * puts before a message on a stream. Neither looks further into the content. A failed step and
 * silence until the limit both come back as an empty optional.
 */
#include "dns-raw.hpp"

#include "dns-wire.hpp"
#include "net-peers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace testing_support {

std::uint16_t freeDnsPort() {
    // freePort has tested and claimed the number for UDP; the bind below tests the same number for
    // TCP. After 50 misses the result is 0.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::uint16_t port = freePort("127.0.0.1", true);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ::close(fd);
        if (free) {
            return port;
        }
    }
    return 0;
}

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
}

} // namespace

std::optional<std::string> udpExchange(std::uint16_t port, const std::string& message,
                                       std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = loopback(port);
    std::optional<std::string> reply;
    // Connecting a UDP socket makes the kernel pass on only datagrams from this server's address
    // and port.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, message.data(), message.size(), 0) == ssize_t(message.size())) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Recomputed on each pass so that stray datagrams cannot stretch the wait: if one
            // arrives after 2 s of 5, the next poll gets at most 3 s.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0) {
                break;
            }
            std::string buffer(65535, '\0');
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0) {
                break;
            }
            buffer.resize(std::size_t(n));
            if (n >= 2 && buffer.substr(0, 2) == message.substr(0, 2)) {
                reply = std::move(buffer);
                break;
            }
        }
    }
    ::close(fd);
    return reply;
}

std::optional<std::string> tcpExchange(std::uint16_t port, const std::string& message,
                                       std::chrono::milliseconds limit) {
    TcpClient client("127.0.0.1", port);
    if (!client.connected()) {
        return std::nullopt;
    }
    // High byte first, counting the message alone: 300 bytes give 1 and 44. The message must not
    // exceed 65535 bytes.
    std::string framed{char(message.size() >> 8), char(message.size() & 0xff)};
    if (!client.send(framed + message)) {
        return std::nullopt;
    }
    const std::string length = client.receive(2, limit);
    if (length.size() != 2) {
        return std::nullopt;
    }
    // The limit starts anew for the body, so the two reads together may take twice as long.
    const std::string body = client.receive(u16At(length, 0), limit);
    if (body.size() != u16At(length, 0)) {
        return std::nullopt;
    }
    return body;
}

} // namespace testing_support

#pragma once
// The network side that the servers share: an io_context on background threads, the text of
// endpoints and network errors in the wording users see in the server logs, and the parsing of
// listen addresses. Asio is heavy to compile: include this only in server sources, never in a
// page's header.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ambertrove {

// An io_context run by a few detached background threads. The threads keep running while the
// owner holds the work guard; after release() they end as soon as no operation is pending, and
// the last of them frees the context. At application quit every live context is stopped.
class IoThreads : public std::enable_shared_from_this<IoThreads> {
public:
    static std::shared_ptr<IoThreads> start(unsigned threads = 0);
    ~IoThreads();
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    boost::asio::io_context& context() { return m_io; }
    // Lets the threads end once their work is done; call once the listener is closed.
    void release();
    // Stops every live context at once and waits (bounded) for their threads; run at quit.
    static void stopAll();
    // Threads of all contexts that are still running (for tests).
    static int liveThreads();

private:
    explicit IoThreads(unsigned threads);
    boost::asio::io_context m_io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
};

// "127.0.0.1:80", "[::1]:80"; IPv4-mapped IPv6 addresses are shown as IPv4.
std::string addressText(const boost::asio::ip::address& address);
std::string endpointText(const boost::asio::ip::address& address, std::uint16_t port);
template <typename Endpoint> std::string endpointText(const Endpoint& endpoint) {
    return endpointText(endpoint.address(), endpoint.port());
}

// The reason alone, as a network layer words it: "connection refused", "EOF" for the end of a
// stream, "use of closed network connection" for an operation cut short by closing the socket,
// "i/o timeout" for a deadline, "no such host" for a failed name lookup.
std::string netReason(const boost::system::error_code& ec);
// A failed operation with what it worked on: "read tcp 127.0.0.1:1080->127.0.0.1:51234:
// connection reset by peer", "dial tcp 127.0.0.1:9: connect: connection refused". The end of
// a stream is the bare "EOF". step names the system call where a network layer shows it
// ("bind", "connect"), empty where it does not.
std::string netError(std::string_view op, std::string_view net, std::string_view addr,
                     std::string_view step, const boost::system::error_code& ec);

// "host:port" split the usual way: the last ":" separates the port, an IPv6 host is written in
// brackets, an empty host means every address. Host names are looked up. The error reads like
// "listen udp: address 0.0.0.0: missing port in address".
struct ListenAddress {
    boost::asio::ip::address Host;
    std::uint16_t Port = 0;
};
std::expected<ListenAddress, std::string> parseListenAddress(std::string_view net,
                                                             std::string_view text);

} // namespace ambertrove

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

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

// A few io_contexts, each run by one detached background thread: a connection lives on one
// context, so its handlers never race and need no strand, and no completion hops threads. The
// threads keep running while the owner holds the work guards; after release() each ends as soon
// as its context has no pending operation, and the last of them frees the contexts. At
// application quit every live context is stopped.
class IoThreads : public std::enable_shared_from_this<IoThreads> {
public:
    // threads 0: one per core this process may use, at most four.
    static std::shared_ptr<IoThreads> start(unsigned threads = 0);
    ~IoThreads();
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    // The first context: for listeners and other long-lived objects.
    boost::asio::io_context& context() { return *m_contexts.front(); }
    // Context `index` of size(): one per thread.
    boost::asio::io_context& context(std::size_t index) { return *m_contexts.at(index); }
    std::size_t size() const { return m_contexts.size(); }
    // Lets the threads end once their work is done; call once the listener is closed.
    void release();
    // Stops every live context at once and waits (bounded) for their threads; run at quit.
    static void stopAll();
    // Threads of all contexts that are still running (for tests).
    static int liveThreads();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    explicit IoThreads(unsigned threads);
    std::vector<std::unique_ptr<boost::asio::io_context>> m_contexts;
    std::vector<std::optional<Guard>> m_guards;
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

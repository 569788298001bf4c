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
#include <cerrno>
#include <cstdint>
#include <expected>
#include <functional>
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

// Runs task on the thread that runs io and waits until it has run: sockets of a running context
// must be closed on its own thread. Runs task at once when called on that thread or when io is
// stopped. The wait is bounded (a few seconds); false when it timed out and task may still run.
bool runOnContext(boost::asio::io_context& io, std::function<void()> task);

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

// errno of the last failed system call on this thread, as an error code for netError.
boost::system::error_code lastError();
// Whether a failed call on a non-blocking socket only means "nothing to do yet".
inline bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// "host:port" split the usual way: the last ":" separates the port, an IPv6 host is written in
// brackets, an empty host means every address. Host names are looked up. The error reads like
// "listen udp: address 0.0.0.0: missing port in address".
// text with ":port" added when it names a host without a port: an IPv4 or IPv6 address (bare or
// in brackets) or, when names is set, a host name. Anything else is returned as it is.
std::string withDefaultPort(std::string_view text, std::uint16_t port, bool names);

struct ListenAddress {
    boost::asio::ip::address Host;
    std::uint16_t Port = 0;
};
std::expected<ListenAddress, std::string> parseListenAddress(std::string_view net,
                                                             std::string_view text);

// The listening side of a TCP server: one listening socket per thread of an IoThreads, all on
// the same port (SO_REUSEPORT), so the kernel spreads new connections over the threads and each
// connection is served on the thread that accepted it, never handed from thread to thread.
// Accepted sockets are non-blocking and take TCP_NODELAY over from the listening socket.
//
// Accepting goes on until close(): an accept error (no descriptors or memory left, a
// connection reset before it was taken, ...) is reported to onError once per burst, and the
// listener accepts again after a short pause.
//
// Typical use, on the GUI thread:
//     auto listener = TcpListener::open(threads, *at, "0.0.0.0:8080");
//     if (!listener) { log("Failed to listen on ...: " + listener.error()); return; }
//     (*listener)->start(onAccept, onError, onClosed);
//     ... later, in the stop function:
//     listener->close(); threads->release();
class TcpListener : public std::enable_shared_from_this<TcpListener> {
public:
    // Called on the thread that accepted the connection; the socket belongs to that thread's
    // context, so the connection's handlers run there and need no strand. The socket is
    // already non-blocking.
    using OnAccept = std::function<void(boost::asio::ip::tcp::socket socket,
                                        const boost::asio::ip::tcp::endpoint& peer)>;
    // The failed step as a network layer words it, for example "accept tcp 0.0.0.0:8080: too
    // many open files". Called on a server thread, once at the start of a burst of failures.
    using OnError = std::function<void(const std::string& error)>;
    // Called once on a server thread after close(), when the last accept task has ended.
    using OnClosed = std::function<void()>;

    // Binds and listens on `at` with one socket per thread of threads. A first socket binds
    // alone, so a port that any other program holds fails here as it would for one socket.
    // addressText ("0.0.0.0:8080", "[::1]:0") names the address in errors, which read like
    // "listen tcp 0.0.0.0:8080: bind: address already in use". Nothing is accepted before
    // start().
    static std::expected<std::shared_ptr<TcpListener>, std::string>
    open(std::shared_ptr<IoThreads> threads, const ListenAddress& at, std::string addressText);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // The bound port (the one the system chose when port 0 was asked for).
    std::uint16_t port() const { return m_port; }
    // addressText with the bound port: "127.0.0.1:40123" for "127.0.0.1:0".
    const std::string& address() const { return m_address; }

    // Starts accepting on every thread. Call once.
    void start(OnAccept onAccept, OnError onError, OnClosed onClosed);

    // Closes every listening socket before it returns, so the port can be bound again at once;
    // connections already accepted are not touched. Safe to call more than once and from any
    // thread, a server thread included. The closes run on the sockets' own threads (an Asio
    // socket must not be closed under its running context); the wait for them is bounded.
    void close();

private:
    struct Slot;
    TcpListener(std::shared_ptr<IoThreads> threads, std::string addressText);
    std::expected<void, std::string> openSockets(const ListenAddress& at);
    void waitReady(std::size_t index);
    void acceptWaiting(std::size_t index);
    void acceptFailed(std::size_t index, const boost::system::error_code& ec);
    void taskEnded();

    std::shared_ptr<IoThreads> m_threads;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::string m_address;
    std::uint16_t m_port = 0;
    boost::asio::ip::tcp m_protocol = boost::asio::ip::tcp::v4();
    OnAccept m_onAccept;
    OnError m_onError;
    OnClosed m_onClosed;
    std::atomic<bool> m_closing = false;
    std::atomic<bool> m_failing = false;    // within a burst of accept errors
    std::atomic<std::size_t> m_running = 0; // accept tasks that have not ended
};

} // namespace ambertrove

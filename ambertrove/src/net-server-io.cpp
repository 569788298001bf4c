#include "net-server-io.hpp"

#include "log.hpp"

#include <QCoreApplication>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ambertrove {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

struct Registry {
    std::mutex Mutex;
    std::condition_variable ThreadEnded;
    std::vector<std::weak_ptr<IoThreads>> Contexts;
    int LiveThreads = 0;
};

Registry& registry() {
    static auto* r = new Registry; // never destroyed: detached threads may outlive statics
    return *r;
}

// The cores this process may run on: fewer than the machine has when it is confined to some
// (taskset, a container's cpuset), and then more threads than that only take turns.
unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return unsigned(CPU_COUNT(&set));
    }
    return std::thread::hardware_concurrency();
}

void stopAtQuit() {
    static std::once_flag once;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    std::call_once(once, [app] {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &IoThreads::stopAll);
    });
}

} // namespace

IoThreads::IoThreads(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        m_contexts.push_back(std::make_unique<asio::io_context>(1));
        m_guards.emplace_back(asio::make_work_guard(*m_contexts.back()));
    }
}

IoThreads::~IoThreads() = default;

std::shared_ptr<IoThreads> IoThreads::start(unsigned threads) {
    if (threads == 0) {
        threads = std::clamp(usableCores(), 1U, 4U);
    }
    std::shared_ptr<IoThreads> self(new IoThreads(threads));
    stopAtQuit();
    Registry& r = registry();
    {
        std::lock_guard lock(r.Mutex);
        std::erase_if(r.Contexts, [](const auto& weak) { return weak.expired(); });
        r.Contexts.push_back(self);
        r.LiveThreads += int(threads);
    }
    for (unsigned i = 0; i < threads; ++i) {
        std::thread([owner = self, i]() mutable {
            asio::io_context& io = *owner->m_contexts[i];
            for (;;) {
                try {
                    io.run();
                    break;
                } catch (const std::exception& e) {
                    // A handler threw: note it and keep serving the other connections.
                    AT_LOG_ERROR("Server task failed", e.what());
                }
            }
            owner.reset(); // the last thread out frees the contexts and their sockets
            Registry& reg = registry();
            std::lock_guard lock(reg.Mutex);
            --reg.LiveThreads;
            reg.ThreadEnded.notify_all();
        }).detach();
    }
    return self;
}

void IoThreads::release() {
    for (std::size_t i = 0; i < m_contexts.size(); ++i) {
        asio::post(*m_contexts[i], [self = shared_from_this(), i] { self->m_guards[i].reset(); });
    }
}

void IoThreads::stopAll() {
    Registry& r = registry();
    std::unique_lock lock(r.Mutex);
    for (const auto& weak : r.Contexts) {
        if (auto owner = weak.lock()) {
            for (auto& io : owner->m_contexts) {
                io->stop();
            }
        }
    }
    r.ThreadEnded.wait_for(lock, std::chrono::seconds(2), [&r] { return r.LiveThreads == 0; });
}

int IoThreads::liveThreads() {
    Registry& r = registry();
    std::lock_guard lock(r.Mutex);
    return r.LiveThreads;
}

std::string addressText(const asio::ip::address& address) {
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) {
            return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
        }
        return v6.to_string();
    }
    return address.to_string();
}

std::string endpointText(const asio::ip::address& address, std::uint16_t port) {
    std::string host = addressText(address);
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    return host + ":" + std::to_string(port);
}

std::string netReason(const boost::system::error_code& ec) {
    namespace error = asio::error;
    if (ec == error::eof) {
        return "EOF";
    }
    if (ec == error::operation_aborted || ec == error::bad_descriptor) {
        return "use of closed network connection";
    }
    if (ec == error::timed_out) {
        return "i/o timeout";
    }
    if (ec == error::host_not_found || ec == error::host_not_found_try_again ||
        ec == error::no_data) {
        return "no such host";
    }
    if (ec == error::service_not_found) {
        return "unknown port";
    }
    std::string text = ec.message();
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        (text.size() < 2 || !std::isupper(static_cast<unsigned char>(text[1])))) {
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

std::string netError(std::string_view op, std::string_view net, std::string_view addr,
                     std::string_view step, const boost::system::error_code& ec) {
    if (ec == asio::error::eof) {
        return "EOF";
    }
    std::string text(op);
    text += ' ';
    text += net;
    if (!addr.empty()) {
        text += ' ';
        text += addr;
    }
    text += ": ";
    if (!step.empty()) {
        text += step;
        text += ": ";
    }
    return text + netReason(ec);
}

std::string withDefaultPort(std::string_view text, std::uint16_t port, bool names) {
    const std::string suffix = ":" + std::to_string(port);
    if (text.starts_with('[') && text.ends_with(']')) {
        return std::string(text) + suffix;
    }
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(text, ec);
    if (!ec) {
        return address.is_v6() ? "[" + std::string(text) + "]" + suffix
                               : std::string(text) + suffix;
    }
    if (names && !text.empty() && text.find_first_of(":[] \t") == std::string_view::npos) {
        return std::string(text) + suffix;
    }
    return std::string(text);
}

std::expected<ListenAddress, std::string> parseListenAddress(std::string_view net,
                                                             std::string_view text) {
    const std::string prefix = "listen " + std::string(net) + ": ";
    auto fail = [&](std::string_view why) {
        return std::unexpected(prefix + "address " + std::string(text) + ": " + std::string(why));
    };
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return fail("missing ']' in address");
        }
        if (close + 1 == text.size()) {
            return fail("missing port in address");
        }
        if (text[close + 1] != ':') {
            return fail("unexpected ']' in address");
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return fail("missing port in address");
        }
        host = text.substr(0, colon);
        if (host.find(':') != std::string_view::npos) {
            return fail("too many colons in address");
        }
        port = text.substr(colon + 1);
    }
    ListenAddress result;
    unsigned value = 0;
    const auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty()) {
        value = 0; // an empty port lets the system choose, as a network layer does
    } else if (err != std::errc{} || end != port.data() + port.size() || value > 65535) {
        return fail("invalid port");
    }
    result.Port = std::uint16_t(value);
    if (host.empty()) {
        result.Host = asio::ip::address_v6::any(); // dual stack: every address
        return result;
    }
    boost::system::error_code ec;
    result.Host = asio::ip::make_address(host, ec);
    if (!ec) {
        return result;
    }
    // A name: look it up, preferring an IPv4 address as most users mean "localhost".
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    const auto found = resolver.resolve(host, "", ec);
    if (ec || found.empty()) {
        return std::unexpected(prefix + "lookup " + std::string(host) + ": no such host");
    }
    result.Host = found.begin()->endpoint().address();
    for (const auto& entry : found) {
        if (entry.endpoint().address().is_v4()) {
            result.Host = entry.endpoint().address();
            break;
        }
    }
    return result;
}

// One listening socket, its retry timer, both on the context of one server thread.
struct TcpListener::Slot {
    explicit Slot(asio::io_context& io) : Acceptor(io), Retry(io) {}
    tcp::acceptor Acceptor;
    asio::steady_timer Retry;
};

namespace {

constexpr int kAcceptBatch = 64;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
constexpr auto kRunOnContextWait = std::chrono::seconds(5);

// Opens one listening socket; `shared` lets several sockets listen on the same port.
std::expected<void, std::string> openAcceptor(tcp::acceptor& acceptor,
                                              const tcp::endpoint& endpoint, bool shared,
                                              bool listen, const std::string& address) {
    error_code ec;
    auto fail = [&](std::string_view step) {
        return std::unexpected(netError("listen", "tcp", address, step, ec));
    };
    if (acceptor.open(endpoint.protocol(), ec)) {
        return fail("socket");
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (endpoint.address().is_v6()) {
        acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    if (shared) {
        const int one = 1;
        if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) !=
            0) {
            ec = lastError();
            return fail("setsockopt");
        }
    }
    // Accepted sockets take TCP_NODELAY over from the listening socket: one system call less
    // per connection.
    acceptor.set_option(tcp::no_delay(true), ec);
    if (acceptor.bind(endpoint, ec)) {
        return fail("bind");
    }
    // The probe only binds: a listening socket closed just before the shared ones bind left the
    // port "in use" to them about once in a few hundred quick restarts.
    if (!listen) {
        return {};
    }
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
        return fail("listen");
    }
    acceptor.non_blocking(true, ec); // accepts are taken without blocking
    return {};
}

} // namespace

error_code lastError() { return {errno, asio::error::get_system_category()}; }

TcpListener::TcpListener(std::shared_ptr<IoThreads> threads, std::string addressText)
    : m_threads(std::move(threads)), m_address(std::move(addressText)) {}

TcpListener::~TcpListener() = default;

std::expected<std::shared_ptr<TcpListener>, std::string>
TcpListener::open(std::shared_ptr<IoThreads> threads, const ListenAddress& at,
                  std::string addressText) {
    std::shared_ptr<TcpListener> listener(
        new TcpListener(std::move(threads), std::move(addressText)));
    if (auto opened = listener->openSockets(at); !opened) {
        return std::unexpected(opened.error());
    }
    if (at.Port == 0) {
        const auto colon = listener->m_address.rfind(':');
        listener->m_address =
            listener->m_address.substr(0, colon + 1) + std::to_string(listener->m_port);
    }
    return listener;
}

// A first socket of its own binds alone, so a port that any other program holds fails here, as
// it would for a single socket; the shared sockets then take the port it was given. Nothing has
// run on the contexts yet, so the sockets may be opened (and closed on failure) from here.
std::expected<void, std::string> TcpListener::openSockets(const ListenAddress& at) {
    const std::size_t count = m_threads->size();
    tcp::endpoint endpoint(at.Host, at.Port);
    m_protocol = endpoint.protocol();
    // A port the system picks is free by definition, and a probe closed before the shared
    // sockets bind would leave a moment in which a client's outgoing connection can take it.
    if (count > 1 && at.Port != 0) {
        tcp::acceptor probe(m_threads->context(0));
        if (auto opened = openAcceptor(probe, endpoint, false, false, m_address); !opened) {
            return opened;
        }
        error_code ec;
        endpoint.port(probe.local_endpoint(ec).port());
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto slot = std::make_unique<Slot>(m_threads->context(i));
        if (auto opened = openAcceptor(slot->Acceptor, endpoint, count > 1, true, m_address);
            !opened) {
            m_slots.clear();
            return opened;
        }
        if (i == 0) {
            error_code ec;
            endpoint.port(slot->Acceptor.local_endpoint(ec).port());
        }
        m_slots.push_back(std::move(slot));
    }
    m_port = endpoint.port();
    return {};
}

void TcpListener::start(OnAccept onAccept, OnError onError, OnClosed onClosed) {
    m_onAccept = std::move(onAccept);
    m_onError = std::move(onError);
    m_onClosed = std::move(onClosed);
    m_running = m_slots.size();
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        asio::post(m_slots[i]->Acceptor.get_executor(),
                   [self = shared_from_this(), i] { self->waitReady(i); });
    }
}

void TcpListener::waitReady(std::size_t index) {
    m_slots[index]->Acceptor.async_wait(tcp::acceptor::wait_read,
                                        [self = shared_from_this(), index](error_code ec) {
                                            if (ec) {
                                                self->acceptFailed(index, ec);
                                            } else {
                                                self->acceptWaiting(index);
                                            }
                                        });
}

// Takes the connections waiting on one listening socket, a bounded batch at a time so that the
// connections served on the same thread get their turn.
void TcpListener::acceptWaiting(std::size_t index) {
    tcp::acceptor& acceptor = m_slots[index]->Acceptor;
    if (!acceptor.is_open()) {
        taskEnded();
        return;
    }
    for (int batch = 0; batch < kAcceptBatch; ++batch) {
        tcp::endpoint peer;
        socklen_t size = socklen_t(peer.capacity());
        const int fd =
            ::accept4(acceptor.native_handle(), peer.data(), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (wouldBlock(error)) {
                waitReady(index);
                return;
            }
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) {
                continue; // that one connection is gone; the listener is fine
            }
            acceptFailed(index, error_code(error, asio::error::get_system_category()));
            return;
        }
        if (m_failing.load(std::memory_order_relaxed)) {
            m_failing.store(false, std::memory_order_relaxed);
        }
        peer.resize(size);
        tcp::socket socket(acceptor.get_executor());
        error_code ec;
        socket.assign(m_protocol, fd, ec);
        if (ec) {
            ::close(fd);
            continue;
        }
        m_onAccept(std::move(socket), peer);
    }
    asio::post(acceptor.get_executor(),
               [self = shared_from_this(), index] { self->acceptWaiting(index); });
}

// Only closing ends an accept task. Any other failure (no descriptors or memory left) is
// reported once per burst, and accepting resumes
// after a pause: the waiting connection stays queued, so retrying at once would spin.
void TcpListener::acceptFailed(std::size_t index, const error_code& ec) {
    Slot& slot = *m_slots[index];
    if (m_closing.load() || !slot.Acceptor.is_open()) {
        taskEnded();
        return;
    }
    if (!m_failing.exchange(true)) {
        const std::string error = netError("accept", "tcp", m_address, "", ec);
        AT_LOG_ERROR("Accepting connections failed, retrying", error);
        if (m_onError) {
            m_onError(error);
        }
    }
    slot.Retry.expires_after(kAcceptRetryDelay);
    slot.Retry.async_wait([self = shared_from_this(), index](error_code waited) {
        if (waited || self->m_closing.load() || !self->m_slots[index]->Acceptor.is_open()) {
            self->taskEnded();
            return;
        }
        self->acceptWaiting(index);
    });
}

void TcpListener::taskEnded() {
    if (m_running.fetch_sub(1) == 1 && m_onClosed) {
        m_onClosed();
    }
}

void TcpListener::close() {
    if (m_closing.exchange(true)) {
        return;
    }
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        // The task holds the listener, so the slot outlives it even after a timed-out wait.
        runOnContext(m_threads->context(i), [self = shared_from_this(), slot = m_slots[i].get()] {
            error_code ignored;
            slot->Acceptor.close(ignored);
            slot->Retry.cancel();
        });
    }
}

bool runOnContext(asio::io_context& io, std::function<void()> task) {
    if (io.get_executor().running_in_this_thread() || io.stopped()) {
        task();
        return true;
    }
    struct Pending {
        std::mutex Mutex;
        std::condition_variable Done;
        bool Ran = false;
    };
    auto pending = std::make_shared<Pending>();
    asio::post(io, [pending, task = std::move(task)] {
        task();
        std::lock_guard lock(pending->Mutex);
        pending->Ran = true;
        pending->Done.notify_all();
    });
    std::unique_lock lock(pending->Mutex);
    if (!pending->Done.wait_for(lock, kRunOnContextWait, [&] { return pending->Ran; })) {
        AT_LOG_ERROR("Waiting for a server thread", "it did not answer in time");
        return false;
    }
    return true;
}

} // namespace ambertrove

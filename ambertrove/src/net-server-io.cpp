#include "net-server-io.hpp"

#include "log.hpp"

#include <QCoreApplication>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace ambertrove {
namespace asio = boost::asio;

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable threadEnded;
    std::vector<std::weak_ptr<IoThreads>> contexts;
    int liveThreads = 0;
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
        std::lock_guard lock(r.mutex);
        std::erase_if(r.contexts, [](const auto& weak) { return weak.expired(); });
        r.contexts.push_back(self);
        r.liveThreads += int(threads);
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
            std::lock_guard lock(reg.mutex);
            --reg.liveThreads;
            reg.threadEnded.notify_all();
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
    std::unique_lock lock(r.mutex);
    for (const auto& weak : r.contexts) {
        if (auto owner = weak.lock()) {
            for (auto& io : owner->m_contexts) {
                io->stop();
            }
        }
    }
    r.threadEnded.wait_for(lock, std::chrono::seconds(2), [&r] { return r.liveThreads == 0; });
}

int IoThreads::liveThreads() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.liveThreads;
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

} // namespace ambertrove

#include "net-syslog-server.hpp"

#include "net-server-io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

namespace ambertrove {
namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// Taken when the program's statics are set up, before main runs.
const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

constexpr std::size_t kDatagramBuffer = 1024;
// The receive buffer asked for: bursts of tens of thousands of datagrams a second arrive faster
// than lines are made of them. The system may cap it lower (net.core.rmem_max).
constexpr int kReceiveBuffer = 16 << 20;
// Losses are said at most this often, with the count since the last line.
constexpr auto kDropReportEvery = std::chrono::seconds(1);

struct Receiver {
    std::shared_ptr<IoThreads> Threads;
    udp::socket Socket;
    std::string LocalText;
    // The system's count of datagrams dropped on this socket, as last reported.
    std::uint32_t DroppedReported = 0;
    std::chrono::steady_clock::time_point LastDropReport{};
    explicit Receiver(std::shared_ptr<IoThreads> threads)
        : Threads(std::move(threads)), Socket(Threads->context()) {}
};

// Says how many datagrams the system dropped since the last report, when it is time to.
void reportDrops(Receiver& receiver, std::uint32_t dropped,
                 const std::function<void(const std::string&)>& append) {
    const std::uint32_t fresh = dropped - receiver.DroppedReported; // the counter wraps
    const auto now = std::chrono::steady_clock::now();
    if (fresh == 0 || now - receiver.LastDropReport < kDropReportEvery) {
        return;
    }
    receiver.DroppedReported = dropped;
    receiver.LastDropReport = now;
    append(fmt::format("{} {} {} lost: they arrived faster than they could be read and the "
                       "system's receive buffer was full\n",
                       syslogTime(std::chrono::system_clock::now()), fresh,
                       fresh == 1 ? "datagram was" : "datagrams were"));
}

// Reads with recvmsg rather than through Asio, for the drop counter that comes with each
// datagram (SO_RXQ_OVFL).
asio::awaitable<void> receive(std::shared_ptr<Receiver> receiver,
                              std::function<void(const std::string&)> append) {
    const int fd = receiver->Socket.native_handle();
    for (;;) {
        auto [ec] = co_await receiver->Socket.async_wait(udp::socket::wait_read,
                                                         asio::as_tuple(asio::use_awaitable));
        while (!ec) {
            std::array<char, kDatagramBuffer> buffer; // fresh for every datagram
            sockaddr_storage from{};
            alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(std::uint32_t))> control{};
            iovec piece{buffer.data(), buffer.size()};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &piece;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (!wouldBlock(errno)) {
                    ec = lastError();
                }
                break;
            }
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                    std::uint32_t dropped = 0;
                    std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
                    reportDrops(*receiver, dropped, append);
                }
            }
            udp::endpoint sender;
            std::memcpy(sender.data(), &from,
                        std::min<std::size_t>(message.msg_namelen, sizeof(sockaddr_storage)));
            sender.resize(message.msg_namelen);
            const auto now = std::chrono::system_clock::now();
            append(fmt::format("{} {}: {}\n", syslogTime(now), endpointText(sender),
                               std::string_view(buffer.data(), static_cast<std::size_t>(n))));
        }
        if (ec) {
            append(netError("read", "udp", receiver->LocalText, "", ec) + "\n");
            co_return;
        }
    }
}

// As large a receive buffer as the system grants (beyond its limit where the program may), and
// the drop counter on every datagram. Neither is needed to receive: failures are ignored.
void prepareForBursts(int fd) {
    int size = kReceiveBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
}

} // namespace

std::string syslogTime(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto sinceEpoch = at.time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    auto nanos = duration_cast<nanoseconds>(sinceEpoch - seconds).count();
    if (nanos < 0) {
        nanos += 1'000'000'000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t t = seconds.count();
    std::tm local{};
    localtime_r(&t, &local);

    std::string text =
        fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (nanos != 0) {
        std::string fraction = fmt::format("{:09}", nanos);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    const long offset = local.tm_gmtoff / 60;
    text += fmt::format(" {}{:02}{:02} {}", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                        std::abs(offset) % 60, local.tm_zone != nullptr ? local.tm_zone : "");
    const auto sinceStart = duration_cast<nanoseconds>(steady_clock::now() - kProgramStart).count();
    text += fmt::format(" m=+{}.{:09}", sinceStart / 1'000'000'000, sinceStart % 1'000'000'000);
    return text;
}

std::expected<StopFunction, std::string>
startSyslogReceiver(const std::string& address, std::function<void(const std::string&)> append) {
    const auto at = parseListenAddress("udp", address);
    if (!at) {
        return std::unexpected(at.error());
    }
    auto receiver = std::make_shared<Receiver>(IoThreads::start(1));
    const udp::endpoint endpoint(at->Host, at->Port);
    error_code ec;
    auto fail = [&](std::string_view step) {
        receiver->Threads->release();
        return std::unexpected(netError("listen", "udp", address, step, ec));
    };
    if (receiver->Socket.open(endpoint.protocol(), ec)) {
        return fail("socket");
    }
    if (endpoint.address().is_v6()) {
        receiver->Socket.set_option(asio::ip::v6_only(false), ec);
    }
    prepareForBursts(receiver->Socket.native_handle());
    if (receiver->Socket.bind(endpoint, ec)) {
        return fail("bind");
    }
    receiver->LocalText = endpointText(receiver->Socket.local_endpoint(ec));
    asio::co_spawn(receiver->Threads->context(), receive(receiver, std::move(append)),
                   asio::detached);

    return [held = std::make_shared<std::shared_ptr<Receiver>>(std::move(receiver))] {
        std::shared_ptr<Receiver> receiver = std::exchange(*held, nullptr);
        if (receiver == nullptr) {
            return;
        }
        // Closed on the receive thread, so the pending read ends without racing the close, and
        // before this returns, so the port is free for the next start.
        runOnContext(receiver->Threads->context(), [receiver] {
            error_code ignored;
            receiver->Socket.close(ignored);
        });
        receiver->Threads->release();
    };
}

} // namespace ambertrove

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

#include <array>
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

struct Receiver {
    std::shared_ptr<IoThreads> Threads;
    udp::socket Socket;
    std::string LocalText;
    explicit Receiver(std::shared_ptr<IoThreads> threads)
        : Threads(std::move(threads)), Socket(Threads->context()) {}
};

asio::awaitable<void> receive(std::shared_ptr<Receiver> receiver,
                              std::function<void(const std::string&)> append) {
    for (;;) {
        std::array<char, kDatagramBuffer> buffer; // fresh for every datagram
        udp::endpoint sender;
        auto [ec, n] = co_await receiver->Socket.async_receive_from(
            asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            append(netError("read", "udp", receiver->LocalText, "", ec) + "\n");
            co_return;
        }
        const auto now = std::chrono::system_clock::now();
        append(fmt::format("{} {}: {}\n", syslogTime(now), endpointText(sender),
                           std::string_view(buffer.data(), n)));
    }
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

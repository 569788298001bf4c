// The DNS server's UDP side: one socket per thread on the same port, so the kernel spreads the
// clients over the threads; requests are read and replies sent several per system call.
#include "net-dns-server-parts.hpp"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ambertrove::dns_server {

void ReplyBatch::flush() {
    std::vector<Item> items = std::exchange(m_items, {});
    constexpr std::size_t chunk = 32;
    std::array<mmsghdr, chunk> headers;
    std::array<iovec, chunk> parts;
    std::size_t next = 0;
    while (next < items.size()) {
        const std::size_t count = std::min(chunk, items.size() - next);
        for (std::size_t i = 0; i < count; ++i) {
            Item& item = items[next + i];
            parts[i] = {item.Message.data(), item.Message.size()};
            msghdr& header = headers[i].msg_hdr;
            header = {};
            header.msg_name = item.To.Peer.data();
            header.msg_namelen = socklen_t(item.To.Peer.size());
            header.msg_iov = &parts[i];
            header.msg_iovlen = 1;
            if (item.To.ControlSize != 0) {
                header.msg_control = item.To.Control.data();
                header.msg_controllen = item.To.ControlSize;
            }
        }
        const int fd = Socket != nullptr ? Socket->native_handle() : -1;
        const int sent =
            ::sendmmsg(fd, headers.data(), unsigned(count), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            for (int i = 0; i < sent; ++i) {
                items[next + std::size_t(i)].Done({});
            }
            next += std::size_t(sent);
            continue;
        }
        // The first of the rest failed: say so, and go on with the others.
        const error_code ec = sent < 0 ? lastError() : error_code(asio::error::would_block);
        error_code ignored;
        const std::string local =
            Socket != nullptr ? endpointText(Socket->local_endpoint(ignored)) : "";
        items[next].Done(
            netError("write", "udp", local + "->" + endpointText(items[next].To.Peer), "", ec));
        ++next;
    }
}

namespace {

class UdpClient : public DnsReplyChannel {
public:
    UdpClient(std::shared_ptr<Server> server, std::size_t index, const Arrival& arrival)
        : m_server(std::move(server)), m_index(index), m_arrival(arrival) {}

    void send(std::string message, std::function<void(const std::string&)> done) override {
        m_server->Upstreams[m_index]->Replies.send(m_arrival, std::move(message), std::move(done));
    }

private:
    std::shared_ptr<Server> m_server;
    std::size_t m_index;
    Arrival m_arrival;
};

// Keeps the local address of the arrival (as the kernel reports it) for the reply.
void keepLocalAddress(msghdr& header, Arrival& arrival) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            info.ipi_spec_dst = info.ipi_addr;
            info.ipi_ifindex = 0;
            auto* out = reinterpret_cast<cmsghdr*>(arrival.Control.data());
            out->cmsg_level = IPPROTO_IP;
            out->cmsg_type = IP_PKTINFO;
            out->cmsg_len = CMSG_LEN(sizeof info);
            std::memcpy(CMSG_DATA(out), &info, sizeof info);
            arrival.ControlSize = CMSG_SPACE(sizeof info);
            return;
        }
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            auto* out = reinterpret_cast<cmsghdr*>(arrival.Control.data());
            out->cmsg_level = IPPROTO_IPV6;
            out->cmsg_type = IPV6_PKTINFO;
            out->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
            std::memcpy(CMSG_DATA(out), CMSG_DATA(c), sizeof(in6_pktinfo));
            arrival.ControlSize = CMSG_SPACE(sizeof(in6_pktinfo));
            return;
        }
    }
}

void serveDatagram(const std::shared_ptr<Server>& server, std::size_t index, std::string_view bytes,
                   const Arrival& arrival) {
    DnsChecked checked = checkDnsRequest(bytes);
    switch (checked.Action) {
    case DnsCheck::Ignore:
        return;
    case DnsCheck::Reply:
        server->Upstreams[index]->Replies.send(arrival, std::move(checked.Reply),
                                               [](const std::string&) {});
        return;
    case DnsCheck::Handle:
        dnsHandler(std::make_shared<UdpClient>(server, index, arrival), std::move(checked.Request),
                   "udp", *server->Upstreams[index], server->Log, server->Blocked);
        return;
    }
}

void readDatagrams(Activity activity, std::size_t index);

void waitDatagrams(Activity activity, std::size_t index) {
    udp::socket& socket = *activity.server().Udp[index];
    socket.async_wait(udp::socket::wait_read,
                      [activity = std::move(activity), index](error_code ec) mutable {
                          Server& server = activity.server();
                          if (ec) {
                              if (!server.Stopping) {
                                  server.Log("srvUDP.ListenAndServe: " +
                                             netError("read", "udp", server.ListenText, "", ec));
                              }
                              return;
                          }
                          readDatagrams(std::move(activity), index);
                      });
}

// Takes what has arrived, several datagrams per call, and comes back later when more is left
// than a turn takes, so that the thread's other work is not starved.
void readDatagrams(Activity activity, std::size_t index) {
    constexpr std::size_t batch = 16;
    struct Slot {
        // Requests are read into buffers of the size every DNS peer must take.
        std::array<char, dnsMinUdpSize> Buffer;
        alignas(cmsghdr) std::array<char, 128> Control;
        Arrival From;
        iovec Part;
    };
    Server& server = activity.server();
    const int fd = server.Udp[index]->native_handle();
    const HoldReplies hold(server.Upstreams[index]->Replies);
    std::array<Slot, batch> slots;
    std::array<mmsghdr, batch> headers;
    for (int turn = 0; turn < 8; ++turn) {
        if (server.Stopping) {
            return;
        }
        for (std::size_t i = 0; i < batch; ++i) {
            Slot& slot = slots[i];
            slot.Part = {slot.Buffer.data(), slot.Buffer.size()};
            msghdr& header = headers[i].msg_hdr;
            header = {};
            header.msg_name = slot.From.Peer.data();
            header.msg_namelen = socklen_t(slot.From.Peer.capacity());
            header.msg_iov = &slot.Part;
            header.msg_iovlen = 1;
            if (server.UsePktInfo) {
                header.msg_control = slot.Control.data();
                header.msg_controllen = slot.Control.size();
            }
        }
        const int n = ::recvmmsg(fd, headers.data(), unsigned(batch), MSG_DONTWAIT, nullptr);
        if (n < 0) {
            const int error = errno;
            if (wouldBlock(error)) {
                return waitDatagrams(std::move(activity), index);
            }
            if (error == EINTR || error == ECONNREFUSED || error == ENOMEM || error == ENOBUFS) {
                continue;
            }
            server.Log("srvUDP.ListenAndServe: " +
                       netError("read", "udp", server.ListenText, "", lastError()));
            return;
        }
        for (int i = 0; i < n; ++i) {
            Slot& slot = slots[std::size_t(i)];
            msghdr& header = headers[std::size_t(i)].msg_hdr;
            slot.From.Peer.resize(header.msg_namelen);
            if (server.UsePktInfo) {
                keepLocalAddress(header, slot.From);
            }
            const std::size_t size =
                std::min<std::size_t>(headers[std::size_t(i)].msg_len, slot.Buffer.size());
            serveDatagram(activity.shared(), index, std::string_view(slot.Buffer.data(), size),
                          slot.From);
        }
        if (std::size_t(n) < batch) {
            return waitDatagrams(std::move(activity), index); // all taken
        }
    }
    auto executor = server.Udp[index]->get_executor();
    asio::post(executor, [activity = std::move(activity), index]() mutable {
        readDatagrams(std::move(activity), index);
    });
}

void setReusePort(int fd) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
}

} // namespace

// Binds one UDP socket per thread on the listen address; the error's text on failure.
std::expected<void, std::string> openUdp(Server& server, const ListenAddress& at) {
    udp::endpoint endpoint(at.Host, at.Port);
    const std::size_t count = server.Threads->size();
    error_code ec;
    auto fail = [&](std::string_view step) {
        return std::unexpected(netError("listen", "udp", server.ListenText, step, ec));
    };
    // Sockets that share a port through SO_REUSEPORT would share it with any other program that
    // does the same, and take part of its traffic. A plain socket binds first: it fails on a
    // port that anyone else holds, however it holds it, and with port 0 it gets a port that
    // nobody shares (the system may hand sockets that allow sharing one that is shared).
    if (count > 1) {
        udp::socket probe(server.Threads->context(0));
        if (probe.open(endpoint.protocol(), ec)) {
            return fail("socket");
        }
        if (endpoint.address().is_v6()) {
            probe.set_option(asio::ip::v6_only(false), ec);
        }
        if (probe.bind(endpoint, ec)) {
            return fail("bind");
        }
        endpoint.port(probe.local_endpoint(ec).port());
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto socket = std::make_unique<udp::socket>(server.Threads->context(i));
        if (socket->open(endpoint.protocol(), ec)) {
            return fail("socket");
        }
        if (endpoint.address().is_v6()) {
            socket->set_option(asio::ip::v6_only(false), ec);
        }
        if (count > 1) {
            setReusePort(socket->native_handle());
        }
        // Room for a burst of requests while the thread is busy (the system caps the size).
        socket->set_option(asio::socket_base::receive_buffer_size(1 << 20), ec);
        if (server.UsePktInfo) {
            const int one = 1;
            if (endpoint.address().is_v6()) {
                ::setsockopt(socket->native_handle(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &one,
                             sizeof one);
            } else {
                ::setsockopt(socket->native_handle(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
            }
        }
        if (socket->bind(endpoint, ec)) {
            return fail("bind");
        }
        socket->non_blocking(true, ec);
        server.Upstreams[i]->Replies.Socket = socket.get();
        server.Udp.push_back(std::move(socket));
    }
    return {};
}

void serveUdp(const std::shared_ptr<Server>& server) {
    for (std::size_t i = 0; i < server->Udp.size(); ++i) {
        asio::post(server->Threads->context(i), [activity = Activity(server), i]() mutable {
            waitDatagrams(std::move(activity), i);
        });
    }
}

} // namespace ambertrove::dns_server

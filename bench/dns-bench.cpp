// Hosts Ambertrove's DNS server for the DNS benchmark, in a process of its own as the peer is:
//   dns-bench serve LISTEN UPSTREAM [BLOCKLIST]   runs the server until SIGTERM or SIGINT; the
//                                                 log lines are counted, and the count is
//                                                 printed at the end
//   dns-bench upstream LISTEN NAMES               answers as the upstream both forwarders ask
//   dns-bench tcp-load PORT CLIENTS INFLIGHT SECONDS NAMES
//                                                 queries a server on 127.0.0.1 over TCP and
//                                                 prints "queries-per-second answered
//                                                 resent"
#include "net-dns-server-run.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

// A small authoritative upstream for the benchmark: answers "hostN.bench A" for N below a count
// with 10.x.y.z (NXDOMAIN for anything else) over UDP and over TCP, a connection's queries read
// in batches and answered in one write each, with no limit on queries per connection, so that
// neither forwarder waits on it.
namespace {

constexpr std::size_t kHeader = 12;

// Builds the answer to one query into out; false for a message that is not a query.
bool answer(const unsigned char* query, std::size_t size, int names, std::string& out) {
    if (size < kHeader + 5 || (query[2] & 0x80) != 0) {
        return false;
    }
    std::size_t at = kHeader;
    std::string name;
    while (at < size && query[at] != 0) {
        std::size_t length = query[at];
        if (length > 63 || at + 1 + length >= size) {
            return false;
        }
        if (!name.empty()) {
            name += '.';
        }
        for (std::size_t i = 0; i < length; ++i) {
            name += static_cast<char>(std::tolower(query[at + 1 + i]));
        }
        at += 1 + length;
    }
    if (at + 5 > size) {
        return false;
    }
    std::size_t questionEnd = at + 5;
    bool typeA = query[at + 1] == 0 && query[at + 2] == 1;
    int host = -1;
    if (name.starts_with("host") && name.ends_with(".bench")) {
        std::string digits = name.substr(4, name.size() - 10);
        if (!digits.empty() && digits.size() < 9 &&
            digits.find_first_not_of("0123456789") == std::string::npos) {
            host = std::stoi(digits);
        }
    }
    bool known = host >= 0 && host < names;
    unsigned char header[kHeader] = {query[0],
                                     query[1],
                                     static_cast<unsigned char>(0x84 | (query[2] & 0x01)),
                                     static_cast<unsigned char>(known ? 0 : 3),
                                     0,
                                     1,
                                     0,
                                     static_cast<unsigned char>(known && typeA ? 1 : 0),
                                     0,
                                     0,
                                     0,
                                     0};
    out.append(reinterpret_cast<const char*>(header), kHeader);
    out.append(reinterpret_cast<const char*>(query + kHeader), questionEnd - kHeader);
    if (known && typeA) {
        const unsigned char record[] = {0xc0,
                                        0x0c,
                                        0,
                                        1,
                                        0,
                                        1,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        4,
                                        10,
                                        static_cast<unsigned char>(host >> 16),
                                        static_cast<unsigned char>(host >> 8),
                                        static_cast<unsigned char>(host)};
        out.append(reinterpret_cast<const char*>(record), sizeof record);
    }
    return true;
}

void serveUdp(int fd, int names) {
    unsigned char query[4096];
    std::string reply;
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromSize = sizeof from;
        ssize_t got =
            recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got <= 0) {
            continue;
        }
        reply.clear();
        if (answer(query, static_cast<std::size_t>(got), names, reply)) {
            sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromSize);
        }
    }
}

void serveTcpConnection(int fd, int names) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<unsigned char> in(1 << 16);
    std::size_t filled = 0;
    std::string out;
    std::string reply;
    for (;;) {
        ssize_t got = read(fd, in.data() + filled, in.size() - filled);
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
        std::size_t at = 0;
        out.clear();
        while (filled - at >= 2) {
            std::size_t length = (std::size_t{in[at]} << 8) | in[at + 1];
            if (filled - at - 2 < length) {
                break;
            }
            reply.clear();
            if (answer(in.data() + at + 2, length, names, reply)) {
                out += static_cast<char>(reply.size() >> 8);
                out += static_cast<char>(reply.size() & 0xff);
                out += reply;
            }
            at += 2 + length;
        }
        filled -= at;
        std::memmove(in.data(), in.data() + at, filled);
        if (!out.empty() && send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) {
            break;
        }
    }
    close(fd);
}

int upstream(const char* address, int names) {
    std::string text = address;
    auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "dns-bench: upstream address is HOST:PORT\n");
        return 2;
    }
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1))));
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &where.sin_addr) != 1) {
        std::fprintf(stderr, "dns-bench: bad upstream address %s\n", address);
        return 2;
    }
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(udp, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        bind(tcp, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(tcp, 128) != 0) {
        std::perror("dns-bench: upstream");
        return 1;
    }
    for (int i = 0; i < 2; ++i) {
        std::thread(serveUdp, udp, names).detach();
    }
    for (;;) {
        int connection = accept(tcp, nullptr, nullptr);
        if (connection >= 0) {
            std::thread(serveTcpConnection, connection, names).detach();
        }
    }
}

} // namespace

// A load of DNS queries over TCP, as a client that follows RFC 7766 sees it: CLIENTS connections,
// each with up to INFLIGHT queries sent ahead of their answers; when the server closes a
// connection (both forwarders close one after a number of queries), the client connects again at
// once and sends its unanswered queries there. Prints "queries-per-second answered resent" after
// SECONDS.
namespace load {

struct Connection {
    int fd = -1;
    int inFlight = 0;
    std::string in;
};

std::string query(std::uint16_t id, int host) {
    std::string message = {
        static_cast<char>(id >> 8), static_cast<char>(id & 0xff), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    for (const std::string& label : {"host" + std::to_string(host), std::string("bench")}) {
        message += static_cast<char>(label.size());
        message += label;
    }
    message += std::string("\0\0\1\0\1", 5);
    return std::string{static_cast<char>(message.size() >> 8),
                       static_cast<char>(message.size() & 0xff)} +
           message;
}

int run(const char* portText, int clients, int inFlight, double seconds, int names) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(std::stoi(portText)));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int poll = epoll_create1(0);
    std::vector<Connection> connections(static_cast<std::size_t>(clients));
    long answered = 0;
    long resent = 0;
    std::uint16_t nextId = 0;
    int nextHost = 0;
    auto sendQueries = [&](Connection& c, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            out += query(nextId++, nextHost);
            nextHost = (nextHost + 1) % names;
        }
        c.inFlight += count;
        return send(c.fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
    };
    auto open = [&](std::size_t index) {
        Connection& c = connections[index];
        int waiting = c.inFlight;
        c = Connection{};
        c.fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(c.fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            std::perror("dns-bench: connect");
            std::exit(1);
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = index;
        epoll_ctl(poll, EPOLL_CTL_ADD, c.fd, &event);
        resent += waiting;
        sendQueries(c, inFlight);
    };
    for (std::size_t i = 0; i < connections.size(); ++i) {
        open(i);
    }
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    std::vector<epoll_event> events(connections.size());
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
        int ready = epoll_wait(poll, events.data(), static_cast<int>(events.size()), 100);
        for (int e = 0; e < ready; ++e) {
            std::size_t index = events[static_cast<std::size_t>(e)].data.u64;
            Connection& c = connections[index];
            ssize_t got = read(c.fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(c.fd);
                open(index);
                continue;
            }
            c.in.append(buffer, static_cast<std::size_t>(got));
            std::size_t at = 0;
            int replies = 0;
            while (c.in.size() - at >= 2) {
                std::size_t length =
                    (static_cast<std::size_t>(static_cast<unsigned char>(c.in[at])) << 8) |
                    static_cast<unsigned char>(c.in[at + 1]);
                if (c.in.size() - at - 2 < length) {
                    break;
                }
                at += 2 + length;
                ++replies;
            }
            c.in.erase(0, at);
            answered += replies;
            c.inFlight -= replies;
            if (replies > 0 && !sendQueries(c, replies)) {
                close(c.fd);
                open(index);
            }
        }
    }
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f %ld %ld\n", static_cast<double>(answered) / elapsed, answered, resent);
    return 0;
}

} // namespace load

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "tcp-load") {
        return load::run(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), std::stod(argv[5]),
                         std::stoi(argv[6]));
    }
    if (argc == 4 && std::string(argv[1]) == "upstream") {
        return upstream(argv[2], std::stoi(argv[3]));
    }
    if (argc < 4 || std::string(argv[1]) != "serve") {
        std::fprintf(stderr, "usage: dns-bench serve LISTEN UPSTREAM [BLOCKLIST]\n"
                             "       dns-bench upstream LISTEN NAMES\n"
                             "       dns-bench tcp-load PORT CLIENTS INFLIGHT SECONDS NAMES\n");
        return 2;
    }
    // Signals wait for sigwait below, whichever thread they reach.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The page hands each line to the GUI thread; here a line costs what the server spends on
    // making it and one atomic count, so the figure is the server's own.
    auto lines = std::make_shared<std::atomic<long>>(0);
    std::atomic<bool> failed = false;
    auto log = [lines, &failed](const std::string& line) {
        lines->fetch_add(1, std::memory_order_relaxed);
        if (line.starts_with("srv") || line.starts_with("Upstream ")) {
            std::fprintf(stderr, "%s\n", line.c_str());
            failed = line.starts_with("srv") || line.find("own address") != std::string::npos;
        }
    };
    auto stop = ambertrove::runDnsServer(argc > 4 ? argv[4] : "", argv[2], argv[3], log);
    if (!stop || failed) {
        if (stop) {
            stop();
        }
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    stop();
    std::printf("%ld log lines\n", lines->load());
    return 0;
}

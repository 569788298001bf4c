/*
 * Drives a TCP listener through real loopback sockets and checks that closing it frees its port at
 * once and that accepting goes on after the process ran out of file descriptors. GreetingServer
 * joins the threads, the listener and the collected log lines, and the tests probe it from outside
 * with blocking clients. The descriptor case runs in a child process, because it lowers a
 * process-wide limit and uses up what is left. A separate table checks how a default port is added
 * to an address text.
 */
#include "net-server-io.hpp"

#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>
#include <vector>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A listener on a free loopback port that greets every connection with "hi" and closes it.
struct GreetingServer {
    // A constructor cannot return a failure, so Listener stays null when opening fails, and each
    // test has to assert it before use.
    explicit GreetingServer(unsigned threads = 1) : Threads(IoThreads::start(threads)) {
        auto at = parseListenAddress("tcp", "127.0.0.1:0");
        auto opened = TcpListener::open(Threads, *at, "127.0.0.1:0");
        if (!opened) {
            ADD_FAILURE() << opened.error();
            return;
        }
        Listener = *opened;
        Listener->start(
            [](tcp::socket socket, const tcp::endpoint&) {
                // A client that has already gone is no error here. The socket is held by value, so
                // it closes when the handler returns.
                boost::system::error_code ignored;
                asio::write(socket, asio::buffer("hi", 2), ignored);
            },
            Log.callback(), [log = Log.callback()] { log("closed"); });
    }
    ~GreetingServer() {
        if (Listener) {
            Listener->close();
        }
        Threads->release();
    }
    std::shared_ptr<IoThreads> Threads;
    std::shared_ptr<TcpListener> Listener;
    LineCollector Log;
};

bool greeted(std::uint16_t port) {
    TcpClient client("127.0.0.1", port);
    return client.connected() && client.receive(2, 2s) == "hi";
}

// Whether a new listening socket (with SO_REUSEADDR, as servers use) can take port.
bool listensAgain(std::uint16_t port) {
    // The greeting server closes its connections first, which leaves them in TIME_WAIT on this
    // port. SO_REUSEADDR lets the bind pass over those, while a socket still listening makes it
    // fail.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    const bool bound =
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 4) == 0;
    ::close(fd);
    return bound;
}

TEST(TcpListener, ClosePortIsFreeAtOnceAndTheClosingCallbackComes) {
    for (const unsigned threads : {1U, 3U}) {
        GreetingServer server(threads);
        ASSERT_TRUE(server.Listener);
        const std::uint16_t port = server.Listener->port();
        EXPECT_EQ(server.Listener->address(), "127.0.0.1:" + std::to_string(port));
        for (int i = 0; i < 8; ++i) {
            EXPECT_TRUE(greeted(port)) << threads << " threads";
        }
        server.Listener->close();
        server.Listener->close(); // a second close does nothing
        EXPECT_TRUE(listensAgain(port)) << threads << " threads";
        EXPECT_TRUE(server.Log.waitFor("closed"));
        // The whole list is compared, so a second "closed" line, from the repeated close or from
        // another thread, would fail.
        EXPECT_EQ(server.Log.lines(), std::vector<std::string>{"closed"});
    }
}

// Runs as the child of the test below, with a low descriptor limit of its own.
TEST(TcpListenerChild, DISABLED_ServesAgainAfterRunningOutOfDescriptors) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Room for 64 more descriptors lets the server start and keeps the filling loop short.
    limit.rlim_cur = rlim_t(openDescriptors() + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    GreetingServer server;
    ASSERT_TRUE(server.Listener);
    const std::uint16_t port = server.Listener->port();
    ASSERT_TRUE(greeted(port));

    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        fillers.push_back(fd);
    }
    // Shows that the loop ended at the process limit and not for some other reason.
    ASSERT_EQ(errno, EMFILE);
    ::close(fillers.back()); // room for the client, none for the server's side of it
    fillers.pop_back();
    // The kernel completes the handshake from the listen backlog, so the client connects although
    // accept has no descriptor to give.
    TcpClient waiting("127.0.0.1", port);
    ASSERT_TRUE(waiting.connected());
    ASSERT_TRUE(server.Log.waitFor("too many open files"));
    std::this_thread::sleep_for(300ms); // several retries, one line for the burst
    EXPECT_EQ(server.Log.lines(),
              std::vector<std::string>{"accept tcp 127.0.0.1:" + std::to_string(port) +
                                       ": too many open files"});

    // With descriptors free again, the client that has waited all along must be greeted, not just
    // new ones.
    for (int fd : fillers) {
        ::close(fd);
    }
    EXPECT_EQ(waiting.receive(2, 2s), "hi");
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(greeted(port)) << "client " << i;
    }
}

TEST(TcpListener, AcceptingGoesOnAfterRunningOutOfDescriptors) {
    const auto result = runCommand(
        QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests",
         "--gtest_filter=TcpListenerChild.DISABLED_ServesAgainAfterRunningOutOfDescriptors"},
        60s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // A filter that matches no test also exits with 0, so the count of passed tests is checked
    // too.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

} // namespace

namespace {

// A bare IP address gets the port whatever the flag says; a bare host name gets it only when names
// is true. "::1" must not be split at its last colon, so it gains brackets first.
TEST(DefaultPort, AddedOnlyWhereTheTextNamesAHostWithoutOne) {
    const struct {
        std::string text;
        bool names;
        std::string full;
    } cases[] = {
        {"127.0.0.1", false, "127.0.0.1:53"},
        {"::1", false, "[::1]:53"},
        {"[::1]", false, "[::1]:53"},
        {"127.0.0.1:5300", false, "127.0.0.1:5300"},
        {"[::1]:5300", true, "[::1]:5300"},
        {"dns.example", false, "dns.example"},
        {"dns.example", true, "dns.example:53"},
        {"dns.example:5300", true, "dns.example:5300"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ambertrove::withDefaultPort(c.text, 53, c.names), c.full) << c.text;
    }
}

} // namespace

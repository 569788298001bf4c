/*
 * Runs the file server on loopback ports and checks it from outside, with curl, Python, raw
 * sockets and Beast clients. Most tests use a fixture that writes a small tree and starts and
 * stops a server; promises carry the server's callbacks over to the test thread. Where a test
 * depends on what the server has already read, it looks into the kernel's socket table instead of
 * sleeping. The last tests measure memory, run a second copy of this program under a low
 * descriptor limit, and count the threads and descriptors left after a hundred starts and stops.
 */
#include "net-http-server-fds.hpp"
#include "net-http-server-run.hpp"

#include "net-server-io.hpp"
#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The bytes depend on the offset and repeat after 2048: for seed 1 they begin 7 >> 3 = 0, 138 >> 3
// = 17, 269 >> 3 = 33. A long reply taken from a wrong offset therefore differs, unless it is off
// by a multiple of 2048.
std::string pattern(std::size_t size, int seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = char((i * 131 + std::size_t(seed) * 7) >> 3);
    }
    return out;
}

// What arrives until the text ends with `end` (or the stream ends, or 2 s pass without a byte).
std::string receiveUntil(TcpClient& client, const std::string& end) {
    std::string reply;
    while (!reply.ends_with(end)) {
        // One byte at a time, so that the ending is tested after each and a kept-alive connection
        // is not waited on once the reply is complete.
        const std::string more = client.receive(1, 2s);
        if (more.empty()) {
            break;
        }
        reply += more;
    }
    return reply;
}

// Bytes that the server has not read yet on each of its connections, by client port, from the
// kernel's table of this machine's IPv4 TCP sockets.
std::map<std::uint16_t, long> unreadByClient(std::uint16_t serverPort) {
    std::map<std::uint16_t, long> unread;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        // Ports and queues are hexadecimal: 0100007F:1F90 is port 8080, and in the queues, sent
        // before received, 00000000:0000002A means 42 bytes not yet read.
        fields >> slot >> local >> remote >> state >> queues;
        const auto port = [](const std::string& address) {
            return std::uint16_t(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
        };
        // State 01 is an established connection, which leaves out the listener's own row. Testing
        // the local port picks the server's end; the client's end of the same connection has a row
        // with the ports swapped.
        if (port(local) == serverPort && state == "01") {
            unread[port(remote)] = std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return unread;
}

std::uint16_t clientPort(const TcpClient& client) {
    const std::string text = client.localText();
    return std::uint16_t(std::stoi(text.substr(text.rfind(':') + 1)));
}

// Waits until the server has read everything that these clients sent.
bool serverHasRead(std::uint16_t serverPort, const std::vector<std::uint16_t>& clients) {
    return waitUntil(
        [&] {
            const auto unread = unreadByClient(serverPort);
            return std::ranges::all_of(clients, [&](std::uint16_t client) {
                const auto found = unread.find(client);
                // A client missing from the table counts as not read, so the wait also covers a
                // connection that is not up yet, and fails for one that has ended.
                return found != unread.end() && found->second == 0;
            });
        },
        10s);
}

// Where serving ended and how the shutdown went, handed over from the server's threads.
struct Outcome {
    // A promise takes one value and gives out one future, so an Outcome serves for a single run of
    // a server. The futures are initialised from the promises, which must therefore stay declared
    // above them.
    std::promise<std::string> ended;
    std::promise<std::string> shutdown;
    std::future<std::string> endedText = ended.get_future();
    std::future<std::string> shutdownText = shutdown.get_future();
};

// A server on a free loopback port serving a small tree beside a file it must never give.
class HttpServing : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // This path hides the member of the same name, which start fills with the server's URL.
        const fs::path base(temp.path().toStdString());
        root = base / "root";
        writeFile(base / "outside.txt", "SECRET");
        writeFile(root / "hello.txt", "Hello, world!\n");
        writeFile(root / "with space.txt", "spaced");
        writeFile(root / "digits.txt", "0123456789");
        big = pattern(3 << 20, 1);
        writeFile(root / "big.bin", big);
        fs::create_directories(root / "dir");
    }
    void TearDown() override { stop(); }

    void start(HttpServerLimits limits = {}, LogCallback logTo = {}) {
        // A few tries: with tests running side by side, the port the system picks for the first
        // of the listener's sockets is now and then taken by another test's client before the
        // listener's other sockets bind it.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // A new Outcome for each try, as a failed one has used up its promise. The callbacks
            // hold copies of the shared pointer, so a late one still finds its promise.
            outcome = std::make_shared<Outcome>();
            server = std::make_unique<HttpServer>("127.0.0.1:0", root.string(),
                                                  logTo ? logTo : log.callback(), limits);
            server->serve([outcome = outcome](const std::string& reason) {
                outcome->ended.set_value(reason);
            });
            // Port 0 after serve means that listening failed; the reason then comes through the
            // ended callback.
            if (server->port() != 0) {
                break;
            }
            std::cerr << "listen failed: " << outcome->endedText.get() << "\n";
            server.reset();
        }
        // The pointer is empty after five failed tries. A fatal check in here ends start, but not
        // the test that called it.
        ASSERT_NE(server, nullptr);
        base = "http://127.0.0.1:" + std::to_string(server->port());
    }
    std::string stop(std::chrono::milliseconds limit = 2s) {
        // Empty after a test that stopped the server itself, so TearDown may call this again. The
        // empty text is also what a good shutdown gives.
        if (server == nullptr) {
            return {};
        }
        server->shutdown(limit, [outcome = outcome](const std::string& error) {
            outcome->shutdown.set_value(error);
        });
        // wait_for leaves the value in place, so a test can still take endedText after stop;
        // shutdownText is taken here and cannot be read again.
        EXPECT_EQ(outcome->endedText.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(outcome->shutdownText.wait_for(5s), std::future_status::ready);
        server.reset();
        return outcome->shutdownText.get();
    }
    ProcessResult curl(QStringList args) {
        // The result is -sS --max-time 10 and then the caller's arguments. curl's own limit of 10
        // s comes before the 15 s for the process, so a hang ends with curl's message and exit
        // code.
        args.prepend("--max-time");
        args.insert(1, "10");
        args.prepend("-sS");
        return runCommand("curl", args, 15s);
    }
    QString url(const std::string& path) const { return QString::fromStdString(base + path); }

    QTemporaryDir temp;
    fs::path root;
    std::string big;
    // Declared before server and so destroyed after it, as the server may call the log callback
    // for as long as it lives.
    LineCollector log;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    std::unique_ptr<HttpServer> server;
    std::string base;
};

TEST_F(HttpServing, CurlGetsFilesWithTheNoCacheHeaders) {
    start();
    const auto result = curl({"-i", url("/hello.txt")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string& out = result.out;
    EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n")) << out;
    for (const char* header :
         {"Cache-Control: no-cache, no-store, must-revalidate\r\n", "Pragma: no-cache\r\n",
          "Expires: 0\r\n", "Vary: Accept-Encoding\r\n", "Content-Length: 14\r\n",
          "Content-Type: text/plain; charset=utf-8\r\n", "Accept-Ranges: bytes\r\n"}) {
        EXPECT_NE(out.find(header), std::string::npos) << header << "\n" << out;
    }
    EXPECT_NE(out.find("\r\nLast-Modified: "), std::string::npos);
    EXPECT_TRUE(out.ends_with("\r\n\r\nHello, world!\n")) << out;

    // The listing of the root, and the log line of each request.
    const auto listing = curl({"-i", url("/")});
    EXPECT_NE(listing.out.find("Cache-Control: no-cache, no-store, must-revalidate\r\n"),
              std::string::npos);
    EXPECT_NE(listing.out.find("<a href=\"hello.txt\">hello.txt</a>"), std::string::npos);
    // Date, time, client address with port, method and path, and nothing after them, since
    // regex_match has to take the whole line.
    const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 127\.0\.0\.1:\d+ GET /hello\.txt)");
    const auto first = log.waitFor("GET /hello.txt");
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::regex_match(*first, form)) << *first;
    EXPECT_TRUE(log.waitFor(" GET /", 5s));
    const auto lines = log.lines();
    EXPECT_TRUE(
        std::ranges::any_of(lines, [](const std::string& l) { return l.ends_with(" GET /"); }));
}

TEST_F(HttpServing, CurlRangesHeadAndLargeFiles) {
    start();
    // 2-4 includes both ends, -3 asks for the last three bytes, and 50-60 starts past the 10 bytes
    // of the file, which has to give 416 with the real size.
    EXPECT_EQ(curl({"-r", "2-4", url("/digits.txt")}).out, "234");
    EXPECT_EQ(curl({"-r", "-3", url("/digits.txt")}).out, "789");
    const auto refused = curl({"-i", "-r", "50-60", url("/digits.txt")});
    EXPECT_TRUE(refused.out.starts_with("HTTP/1.1 416")) << refused.out;
    EXPECT_NE(refused.out.find("Content-Range: bytes */10\r\n"), std::string::npos);

    const auto head = curl({"-I", url("/big.bin")});
    EXPECT_TRUE(head.out.starts_with("HTTP/1.1 200 OK\r\n")) << head.out;
    EXPECT_NE(head.out.find("Content-Length: " + std::to_string(big.size()) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(head.out.ends_with("\r\n\r\n")); // no body

    // Large files whole and in part (sendfile), several times over one connection.
    const fs::path saved = root.parent_path() / "saved.bin";
    const auto whole = curl({"-o", QString::fromStdString(saved.string()), url("/big.bin"), "-o",
                             QString::fromStdString(saved.string() + "2"), url("/big.bin")});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print megabytes on a mismatch.
    EXPECT_TRUE(readFile(saved) == big);
    EXPECT_TRUE(readFile(saved.string() + "2") == big);
    // Both ends of the range count: 2999999 - 1000000 + 1 = 2,000,000 bytes, within the 3,145,728
    // of the file.
    const auto part = curl({"-r", "1000000-2999999", url("/big.bin")});
    EXPECT_TRUE(part.out == big.substr(1000000, 2000000)) << part.out.size();
}

TEST_F(HttpServing, CurlTraversalAttemptsFind404) {
    start();
    // The paths go up plainly, with escaped dots (%2e), slashes (%2f) and backslashes (%5c), with
    // doubled slashes, and with %c0%ae, an overlong form of the dot. --path-as-is keeps curl from
    // resolving the dots itself before it sends them.
    for (const char* path :
         {"/../outside.txt", "/%2e%2e/outside.txt", "/..%2foutside.txt", "/dir/../../outside.txt",
          "/..%5c..%5coutside.txt", "//..//outside.txt", "/%c0%ae%c0%ae/outside.txt"}) {
        // Asked twice: here for the status alone, then for the body, which must not hold the
        // outside file whatever the status was.
        const auto result =
            curl({"--path-as-is", "-o", "/dev/null", "-w", "%{http_code}", url(path)});
        EXPECT_TRUE(result.out == "404" || result.out == "400") << path << " " << result.out;
        EXPECT_EQ(curl({"--path-as-is", url(path)}).out.find("SECRET"), std::string::npos);
    }
    // A zero byte must give 400, where the paths above may also end in 404.
    EXPECT_EQ(curl({"--path-as-is", "-o", "/dev/null", "-w", "%{http_code}",
                    url("/dir/%00/../../outside.txt")})
                  .out,
              "400");
}

TEST_F(HttpServing, EscapedSpaceIsLoggedDecoded) {
    start();
    EXPECT_EQ(curl({url("/with%20space.txt")}).out, "spaced");
    const auto line = log.waitFor("GET /with space.txt");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->ends_with(" GET /with space.txt")) << *line;
    // A line break in a path cannot start a line of its own.
    curl({url("/x%0AFORGED")});
    const auto forged = log.waitFor("FORGED");
    ASSERT_TRUE(forged);
    // The line break stays as %0A in the log, although the %20 above was decoded.
    EXPECT_TRUE(forged->ends_with(" GET /x%0AFORGED")) << *forged;
}

TEST_F(HttpServing, ClientLeavingInTheMiddleOfALargeFile) {
    start();
    for (int i = 0; i < 3; ++i) {
        // The client goes out of scope at the end of each round, which closes it with most of the
        // 3 MiB still to come.
        TcpClient leaving("127.0.0.1", server->port());
        ASSERT_TRUE(leaving.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(leaving.receive(1000, 2s).size(), 1000U);
        // Closing with unread data resets the connection under the server's sendfile.
    }
    EXPECT_EQ(curl({url("/digits.txt")}).out, "0123456789");
    ASSERT_TRUE(log.waitFor("GET /digits.txt"));
    const auto lines = log.lines();
    // Three broken downloads and one whole one make four lines: a request is logged once, whether
    // or not its reply got through.
    EXPECT_EQ(
        std::ranges::count_if(
            lines, [](const std::string& l) { return l.find("big.bin") != std::string::npos; }),
        3);
    EXPECT_EQ(lines.size(), 4U);
}

TEST_F(HttpServing, PythonKeepAliveReusesOneConnection) {
    start();
    const QString script = R"(
import http.client, sys
conn = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
socks, bodies = set(), []
for path in ["/hello.txt", "/digits.txt", "/with%20space.txt", "/dir/", "/hello.txt"]:
    conn.request("GET", path)
    r = conn.getresponse()
    bodies.append(r.status)
    r.read()
    socks.add(conn.sock.getsockname())
print(len(socks), *bodies)
)";
    // The script prints how many different local addresses its socket had, then the five status
    // codes. It reads each body to the end, which http.client needs before the connection can
    // carry the next request.
    const auto result = runCommand("python3", {"-c", script, QString::number(server->port())}, 20s);
    EXPECT_EQ(result.out, "1 200 200 200 200 200\n") << result.err;
    // The server saw one client port for all five.
    ASSERT_TRUE(log.waitFor("GET /hello.txt"));
    EXPECT_TRUE(waitUntil([&] { return log.lines().size() == 5; }));
    std::set<std::string> clients;
    for (const std::string& line : log.lines()) {
        // Date, time and the blanks after them take 10 + 1 + 8 + 1 = 20 characters, so the
        // client's address runs from there to the next blank.
        clients.insert(line.substr(20, line.find(' ', 20) - 20));
    }
    EXPECT_EQ(clients.size(), 1U);
}

TEST_F(HttpServing, ShutdownClosesIdleConnectionsAndEndsServing) {
    start();
    TcpClient idle("127.0.0.1", server->port());
    ASSERT_TRUE(idle.send("GET /digits.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The whole reply is taken first, so that the shutdown meets a connection between two requests
    // and not one in the middle of a request.
    const std::string reply = receiveUntil(idle, "0123456789");
    EXPECT_TRUE(reply.ends_with("0123456789")) << reply;
    // Kept now, because stop destroys the server.
    const auto port = server->port();
    EXPECT_EQ(stop(), "");
    EXPECT_EQ(outcome->endedText.get(), kServerClosedText);
    EXPECT_TRUE(idle.endsWithin(2s));
    // A failed connect shows that the listening socket is closed too.
    TcpClient after("127.0.0.1", port);
    EXPECT_FALSE(after.connected());
}

TEST_F(HttpServing, ShutdownWaitsForARequestInProgressThenGivesUp) {
    start();
    TcpClient slow("127.0.0.1", server->port());
    ASSERT_TRUE(slow.send("GET /digits.txt HTTP/1.1\r\nHost:"));
    // The shutdown must find the half request already read, or it could take the connection for an
    // idle one and end without an error.
    ASSERT_TRUE(serverHasRead(server->port(), {clientPort(slow)}));
    EXPECT_EQ(stop(300ms), "context deadline exceeded");
    EXPECT_TRUE(slow.endsWithin(2s));
}

TEST_F(HttpServing, StopBeforeListeningEndsAtOnce) {
    server = std::make_unique<HttpServer>("127.0.0.1:0", root.string(), log.callback());
    std::promise<std::string> done;
    // The callback refers to the local promise, so the test waits for it before going on. The
    // shutdown is remembered: serve, called after it, must report the server closed instead of
    // listening.
    server->shutdown(2s, [&](const std::string& error) { done.set_value(error); });
    EXPECT_EQ(done.get_future().get(), "");
    server->serve(
        [outcome = outcome](const std::string& reason) { outcome->ended.set_value(reason); });
    EXPECT_EQ(outcome->endedText.get(), kServerClosedText);
    // Emptied here, since stop would wait on endedText, whose value has just been taken.
    server.reset();
}

TEST_F(HttpServing, PortInUseIsTheListenError) {
    // The peer holds the port for the length of the test. The server tried here is a local one, so
    // the fixture's stays empty and TearDown has nothing to stop.
    TcpPeer other("127.0.0.1", [](int) {});
    HttpServer taken("127.0.0.1:" + std::to_string(other.port()), root.string(), log.callback());
    std::promise<std::string> ended;
    taken.serve([&](const std::string& reason) { ended.set_value(reason); });
    EXPECT_EQ(ended.get_future().get(), "listen tcp 127.0.0.1:" + std::to_string(other.port()) +
                                            ": bind: address already in use");
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

struct LoadCounts {
    // Atomic because two threads run the clients. The first two count replies, the last one counts
    // clients that ended by an exception.
    std::atomic<long> correct = 0;
    std::atomic<long> wrong = 0;
    std::atomic<int> failed = 0;
};

// One keep-alive client: asks for the files in turn until the deadline, checking every byte.
asio::awaitable<void> loadClient(std::uint16_t port, int id,
                                 const std::vector<std::pair<std::string, std::string>>& files,
                                 std::chrono::steady_clock::time_point until, LoadCounts& counts) {
    try {
        tcp::socket socket(co_await asio::this_coro::executor);
        co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                      asio::use_awaitable);
        // Kept across replies, as a read may take in bytes beyond the current message, which then
        // belong to the next.
        beast::flat_buffer buffer;
        // Starting at its id spreads the clients over the files: with four files, client 5 begins
        // at 5 % 4 = 1 and goes on with 2, 3 and 0. The deadline is looked at between requests, so
        // one under way is still finished.
        for (std::size_t i = std::size_t(id); std::chrono::steady_clock::now() < until; ++i) {
            const auto& [path, content] = files[i % files.size()];
            // A named string, because the write refers to its bytes while the coroutine is
            // suspended.
            const std::string request = "GET " + path + " HTTP/1.1\r\nHost: load\r\n\r\n";
            co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
            // A parser holds one message, hence a new one for each reply.
            http::response_parser<http::string_body> parser;
            parser.body_limit(16 << 20);
            co_await http::async_read(socket, buffer, parser, asio::use_awaitable);
            const auto& response = parser.get();
            if (response.result_int() == 200 && response.body() == content &&
                response.keep_alive()) {
                ++counts.correct;
            } else {
                ++counts.wrong;
            }
        }
    } catch (const std::exception&) {
        // The coroutine is spawned detached, which would drop the exception unseen; counting it
        // here lets the test fail. The client ends with it, so it adds at most one.
        ++counts.failed;
    }
}

TEST_F(HttpServing, FiveHundredKeepAliveClientsGetEveryByteRight) {
    std::atomic<long> logged = 0;
    start({}, [&](const std::string&) { ++logged; });
    const std::vector<std::pair<std::string, std::string>> files = {
        {"/hello.txt", "Hello, world!\n"},
        {"/digits.txt", "0123456789"},
        {"/with%20space.txt", "spaced"},
        {"/medium.bin", pattern(200 * 1024, 2)},
    };
    writeFile(root / "medium.bin", files[3].second);
    const char* seconds = std::getenv("AMBERTROVE_HTTP_LOAD_SECONDS");
    // Ten seconds unless the variable gives a number. Text that is no number counts as 0; then no
    // request is sent and the check for more than 500 replies fails.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 10);
    LoadCounts counts;
    asio::io_context io;
    for (int id = 0; id < 500; ++id) {
        // files and counts go in by reference, so they must outlive the coroutines: the results
        // are read after both threads have left io.run.
        asio::co_spawn(io, loadClient(server->port(), id, files, until, counts), asio::detached);
    }
    std::thread helper([&] { io.run(); });
    io.run();
    helper.join();
    EXPECT_EQ(counts.failed, 0);
    EXPECT_EQ(counts.wrong, 0);
    // More replies than connections, so at least one connection was used again.
    EXPECT_GT(counts.correct, 500);
    // One log line for each reply and none besides. The wait allows for lines that come later than
    // their reply.
    EXPECT_TRUE(waitUntil([&] { return logged == counts.correct; }));
    std::cout << counts.correct << " responses\n";
}

TEST_F(HttpServing, HalfHeadersDoNotHoldUpOtherClients) {
    start();
    std::vector<std::unique_ptr<TcpClient>> stalled;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 1000; ++i) {
        stalled.push_back(std::make_unique<TcpClient>("127.0.0.1", server->port()));
        ASSERT_TRUE(stalled.back()->connected()) << i;
        // The header breaks off inside a field name, and nothing more follows.
        ASSERT_TRUE(stalled.back()->send("GET /hello.txt HTTP/1.1\r\nHost: x\r\nX-Wait"));
        ports.push_back(clientPort(*stalled.back()));
    }
    // Once the thousand half headers are read, the next client meets a server that really holds
    // them, not one that still has them queued.
    ASSERT_TRUE(serverHasRead(server->port(), ports));
    TcpClient normal("127.0.0.1", server->port());
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(normal.send("GET /digits.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
        const std::string reply = receiveUntil(normal, "0123456789");
        ASSERT_TRUE(reply.ends_with("0123456789")) << "request " << i << " got " << reply;
    }
    // The stalled ones are still open, and end at the shutdown's limit.
    EXPECT_EQ(stop(200ms), "context deadline exceeded");
    for (auto& client : stalled) {
        EXPECT_TRUE(client->endsWithin(2s));
    }
}

TEST_F(HttpServing, ConnectionsBeyondTheBoundWaitTheirTurn) {
    HttpServerLimits limits;
    limits.MaxConnections = 2;
    start(limits);
    // Held by pointer, so that it can be closed in the middle of the test.
    auto first = std::make_unique<TcpClient>("127.0.0.1", server->port());
    TcpClient second("127.0.0.1", server->port());
    const std::string request = "GET /digits.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(first->send(request));
    // A reply received proves that the connection has its place, and keep-alive holds that place
    // afterwards. With the second client served as well, the bound of 2 is reached.
    ASSERT_TRUE(receiveUntil(*first, "0123456789").ends_with("0123456789"));
    ASSERT_TRUE(second.send(request));
    ASSERT_TRUE(receiveUntil(second, "0123456789").ends_with("0123456789"));
    TcpClient third("127.0.0.1", server->port()); // accepted, but waits its turn
    ASSERT_TRUE(third.send(request));
    EXPECT_EQ(third.receive(1, 300ms), "");
    // Closing the first connection frees a place. The third client's request has waited in its
    // socket and is answered without being sent again.
    first.reset();
    EXPECT_TRUE(receiveUntil(third, "0123456789").ends_with("0123456789"));
}

TEST_F(HttpServing, SlowRequestHeadersAreCut) {
    HttpServerLimits limits;
    limits.RequestTimeout = 300ms;
    start(limits);
    TcpClient slow("127.0.0.1", server->port());
    // The blank line that ends a header is missing, so the server goes on waiting until the 300 ms
    // are over; 3 s leave room for a slow machine.
    ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(slow.endsWithin(3s));
    TcpClient huge("127.0.0.1", server->port());
    ASSERT_TRUE(huge.send("GET / HTTP/1.1\r\nX: " + std::string(1 << 20, 'a') + "\r\n\r\n"));
    // Twelve characters reach just to the end of the status code. The value of X alone has
    // 1,048,576 bytes.
    EXPECT_TRUE(huge.receive(12, 3s).starts_with("HTTP/1.1 431"));
}

// What arrives until the stream ends (or 3 s pass without a byte).
std::string receiveAll(TcpClient& client) {
    std::string reply;
    // The condition fetches the next piece, and an empty one ends the loop.
    for (std::string more; !(more = client.receive(64 * 1024, 3s)).empty();) {
        reply += more;
    }
    return reply;
}

TEST_F(HttpServing, LongHeadersAreAnsweredUpToTheLimitAndServingGoesOn) {
    start();
    std::string file;
    // 30,000 bytes, so that the last range below, 29997-29997, still lies within the file and none
    // of the 10,000 can be dropped as out of reach.
    for (int i = 0; i < 30000; ++i) {
        file += char('a' + i % 26);
    }
    writeFile(root / "letters.txt", file);
    const auto servesOn = [&](const std::string& after) {
        // A new curl process means a new connection, so this shows that the server as a whole goes
        // on.
        EXPECT_EQ(curl({url("/digits.txt")}).out, "0123456789") << "after " << after;
    };

    // One 64 KiB header line, and sixteen of 60 KB.
    const QString longLine = "X: " + QString(65536, 'a');
    const auto one = curl({"-H", longLine, url("/digits.txt")});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, "0123456789");
    servesOn("one long line");
    QStringList many;
    // These 16 * 60,000 = 960,000 bytes must pass and the 20 * 60,000 = 1,200,000 further down
    // must not, so the default limit has to lie between the two.
    for (int i = 0; i < 16; ++i) {
        many << "-H" << QString("X-%1: %2").arg(i).arg(QString(60000, 'b'));
    }
    EXPECT_EQ(curl(many << url("/digits.txt")).out, "0123456789");

    // 10,000 ranges: more than are worth a multipart reply, so the whole file.
    std::string ranges = "bytes=0-0";
    for (int i = 1; i < 10000; ++i) {
        ranges += "," + std::to_string(i * 3) + "-" + std::to_string(i * 3);
    }
    // The request asks for the connection to be closed, so that receiveAll ends with the stream
    // and need not sit out its 3 s.
    TcpClient ranged("127.0.0.1", server->port());
    ASSERT_TRUE(ranged.send("GET /letters.txt HTTP/1.1\r\nHost: x\r\nRange: " + ranges +
                            "\r\nConnection: close\r\n\r\n"));
    const std::string whole = receiveAll(ranged);
    EXPECT_TRUE(whole.starts_with("HTTP/1.1 200 OK\r\n")) << whole.substr(0, 200);
    // The file follows the blank line directly, with no multipart boundaries around it.
    EXPECT_TRUE(whole.ends_with("\r\n\r\n" + file)) << whole.size();
    servesOn("10,000 ranges");

    // Over the limit: 431, and the connection ends.
    TcpClient huge("127.0.0.1", server->port());
    ASSERT_TRUE(huge.send("GET /digits.txt HTTP/1.1\r\nHost: x\r\n"));
    // The sends must succeed although the limit is passed on the way, and the 431 must still be
    // readable after them: the server may not reset the connection while the client is sending.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(huge.send("X-" + std::to_string(i) + ": " + std::string(60000, 'c') + "\r\n"));
    }
    ASSERT_TRUE(huge.send("\r\n"));
    const std::string refused = receiveAll(huge);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << refused;
    EXPECT_NE(refused.find("\r\nConnection: close\r\n"), std::string::npos) << refused;
    EXPECT_TRUE(huge.endsWithin(3s));
    servesOn("a header over the limit");
}

TEST_F(HttpServing, AmbiguousFramingIsRefusedAndTheConnectionCloses) {
    start();
    // What a server that guessed the framing wrong would take for a second request.
    const std::string smuggled = "GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    // xchunked merely ends like the known name, and in the other list chunked is not the last
    // coding; in neither case can the end of the body be told.
    for (const std::string codings : {"xchunked", "chunked, identity"}) {
        TcpClient client("127.0.0.1", server->port());
        ASSERT_TRUE(client.send("POST /digits.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " +
                                codings + "\r\n\r\n" + smuggled));
        const std::string reply = receiveAll(client);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << codings << "\n" << reply;
        // The reply must end with the error's own text, so an answer to the second request would
        // show up here.
        EXPECT_TRUE(reply.ends_with("\r\n\r\n400 Bad Request\n")) << codings << "\n" << reply;
        EXPECT_TRUE(client.endsWithin(3s)) << codings;
    }
    // HTTP/1.0 knows no transfer codings: the request is answered, and the connection ends.
    TcpClient old("127.0.0.1", server->port());
    // The chunked body is empty, just its last chunk. The client asks for keep-alive, yet the
    // reply must say close, and nothing may follow the ten digits.
    ASSERT_TRUE(old.send("GET /digits.txt HTTP/1.0\r\nConnection: keep-alive\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                         smuggled));
    const std::string reply = receiveAll(old);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n0123456789")) << reply;
    EXPECT_TRUE(old.endsWithin(3s));
    EXPECT_EQ(curl({url("/hello.txt")}).out, "Hello, world!\n");
    ASSERT_TRUE(log.waitFor("GET /hello.txt"));
    // The one line is from curl just above; a higher count would mean that one of the three
    // requests hidden behind the others had been served.
    EXPECT_EQ(
        std::ranges::count_if(
            log.lines(), [](const std::string& line) { return line.ends_with(" GET /hello.txt"); }),
        1);
}

// The resident memory of this process, in bytes.
long residentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            // The kernel gives the figure in kB, with blanks before it that stol skips: 2048 kB
            // becomes 2,097,152 bytes.
            return std::stol(line.substr(6)) * 1024;
        }
    }
    return -1;
}

TEST_F(HttpServing, TenThousandHalfHeadersTakeLittleMemory) {
    start(); // raises this process's descriptor limit as far as it goes
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // 10,000 for the connections and 500 for whatever else the process has open.
    if (limit.rlim_cur < 10500) {
        GTEST_SKIP() << "needs 10,500 descriptors, may have " << limit.rlim_cur;
    }
    // Taken after start, so that what the server needs without clients is not counted.
    const long before = residentBytes();
    // The clients live in a process of their own, with descriptors of its own.
    QProcess clients;
    // The script raises its own soft limit, keeps the sockets in a list so that they stay open,
    // and then blocks on its input. That holds the connections until closeWriteChannel below.
    clients.start("python3", {"-c", R"(
import resource, socket, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = []
for i in range(10000):
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    s.sendall(b"GET /hello.txt HTTP/1.1\r\nHost: x\r\nX-Wait: ")
    held.append(s)
print("ready", flush=True)
sys.stdin.read()
)",
                              QString::number(server->port())});
    ASSERT_TRUE(clients.waitForStarted());
    ASSERT_TRUE(waitUntil(
        [&] {
            // This lets QProcess take in output without an event loop. The test of the state ends
            // the wait early if the script fails, and the check after the wait tells the two cases
            // apart.
            clients.waitForReadyRead(100);
            return clients.readAllStandardOutput().contains("ready") ||
                   clients.state() != QProcess::Running;
        },
        120s));
    ASSERT_EQ(clients.state(), QProcess::Running) << clients.readAllStandardError().toStdString();
    // Every connection served and its half header read.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto unread = unreadByClient(server->port());
            // The map has one entry for each client port, so 10,000 entries are 10,000 established
            // connections.
            return unread.size() >= 10000 &&
                   std::ranges::all_of(unread, [](const auto& entry) { return entry.second == 0; });
        },
        60s));
    const long grown = residentBytes() - before;
    std::cout << "10,000 connections with half a header: " << grown / (1 << 20) << " MiB ("
              << grown / 10000 << " bytes each)\n";
    // 300 << 20 is 314,572,800 bytes, or about 31,457 for a connection. Resident memory of this
    // process includes neither the clients nor the kernel's socket buffers.
    EXPECT_LT(grown, 300L << 20);
    clients.closeWriteChannel();
    EXPECT_TRUE(clients.waitForFinished(30000));
}

// A client that asks for a file and never reads; its receive buffer is kept small, so that the
// system holds little of the reply for it.
class StalledReader {
public:
    StalledReader(std::uint16_t port, const std::string& path) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, so that the window offered to the server is small from the start.
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        // True if the connection came up and the whole request went out in one send. MSG_NOSIGNAL
        // makes a broken connection an error here instead of a SIGPIPE that would end the test
        // program.
        m_connected =
            ::connect(m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
            ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    }
    ~StalledReader() { ::close(m_fd); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    StalledReader(const StalledReader&) = delete;
    StalledReader& operator=(const StalledReader&) = delete;

    bool connected() const { return m_connected; }
    // The status line of the reply, once it has come, looked at without reading it.
    std::string status() {
        if (m_status.empty()) {
            char head[12];
            // Peeking leaves the reply in the socket, so no room is made for more of it. Fewer
            // than 12 bytes, the length of HTTP/1.1 200, leave the text empty for now. Once seen,
            // the text is kept, and stays the same after the connection has ended.
            if (::recv(m_fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == sizeof head) {
                m_status.assign(head, sizeof head);
            }
        }
        return m_status;
    }
    // Whether the server has ended the connection.
    bool cutOff() const {
        tcp_info info{};
        socklen_t size = sizeof info;
        // A FIN or a reset from the server takes the socket out of the established state, even
        // while bytes of the reply lie unread. A failed getsockopt counts as not cut off.
        return ::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
               info.tcpi_state != TCP_ESTABLISHED;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::string m_status;
};

// The server side of StalledReadersAreCutOffAndNoOneGetsA500, run in a child process with a low
// descriptor limit: serves AMBERTROVE_CHILD_ROOT until its standard input closes.
TEST(HttpServerChild, DISABLED_ServeUntilInputCloses) {
    // The DISABLED_ prefix keeps this out of ordinary runs; the parent selects it by a filter and
    // turns disabled tests on. The three AMBERTROVE_CHILD variables must be set, since getenv
    // gives null for a missing one and atoi cannot take that.
    HttpServerLimits limits;
    limits.ReplyStallTimeout =
        std::chrono::milliseconds(std::atoi(std::getenv("AMBERTROVE_CHILD_STALL_MS")));
    HttpServer server(
        "127.0.0.1:0", std::getenv("AMBERTROVE_CHILD_ROOT"), [](const std::string&) {}, limits);
    std::promise<std::string> ended;
    server.serve([&](const std::string& reason) { ended.set_value(reason); });
    ASSERT_NE(server.port(), 0);
    rlimit raised{};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    // From here on only this many descriptors beyond those open now.
    rlimit lowered{};
    // Done after the server has started, so that openDescriptors counts what it holds and its own
    // raising of the limit is over. The hard limit goes down too, so an ordinary process cannot
    // raise the soft one again.
    lowered.rlim_cur = lowered.rlim_max =
        rlim_t(openDescriptors() + std::atoi(std::getenv("AMBERTROVE_CHILD_HEADROOM")));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The parent reads the port and the limit from this line, so its form must match the
    // expression there. The limit printed is the one found after the server's start, before it was
    // lowered.
    std::cerr << "serving port=" << server.port() << " soft=" << raised.rlim_cur << std::endl;
    std::string rest;
    // Returns when the parent closes the pipe, or at the end of a line.
    std::getline(std::cin, rest);
    server.shutdown(500ms);
    ended.get_future().wait();
}

TEST(HttpStalledReaders, AreCutOffAndNoOneGetsA500) {
    QTemporaryDir temp;
    const fs::path root(temp.path().toStdString());
    writeFile(root / "big.bin", pattern(8 << 20, 3));
    writeFile(root / "small.txt", "small");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("AMBERTROVE_CHILD_ROOT", QString::fromStdString(root.string()));
    // A reply that makes no progress is to be cut after 1.5 s, and the child may open 100
    // descriptors beyond those it has once it is serving.
    env.insert("AMBERTROVE_CHILD_STALL_MS", "1500");
    env.insert("AMBERTROVE_CHILD_HEADROOM", "100");
    child.setProcessEnvironment(env);
    // Started with a soft limit far below the hard one, which the server raises.
    child.start("prlimit", {"--nofile=64:4096", QCoreApplication::applicationFilePath(),
                            "--gtest_filter=HttpServerChild.DISABLED_ServeUntilInputCloses",
                            "--gtest_also_run_disabled_tests"});
    QByteArray err;
    ASSERT_TRUE(waitForStandardError(child, err, "soft=")) << err.toStdString();
    const std::string started = err.toStdString();
    std::smatch found;
    std::regex_search(started, found, std::regex(R"(serving port=(\d+) soft=(\d+))"));
    // The whole match and its two groups make three; without a match the size is 0.
    ASSERT_EQ(found.size(), 3U) << started;
    const auto port = std::uint16_t(std::stoi(found[1]));
    EXPECT_EQ(found[2], "4096");

    const auto curlSmall = [&] {
        // -w puts the status after the body, so a good answer reads "small 200". 20 s leave time
        // for a turn to come once stalled readers are cut off.
        return runCommand("curl",
                          {"-sS", "--max-time", "20", "-w", " %{http_code}",
                           QString("http://127.0.0.1:%1/small.txt").arg(port)},
                          25s)
            .out;
    };
    std::vector<std::unique_ptr<StalledReader>> stalled;
    const auto addStalled = [&](int count) {
        for (int i = 0; i < count; ++i) {
            stalled.push_back(std::make_unique<StalledReader>(port, "/big.bin"));
            ASSERT_TRUE(stalled.back()->connected());
        }
    };
    const auto allAnswered = [&](std::size_t count) {
        return waitUntil(
            [&] {
                return std::all_of(stalled.begin(), stalled.begin() + long(count),
                                   [](auto& reader) { return !reader->status().empty(); });
            },
            30s);
    };
    // Fewer than the descriptors left, though each would hold a second one for its file.
    addStalled(80);
    ASSERT_TRUE(allAnswered(80));
    EXPECT_EQ(curlSmall(), "small 200");
    // More than the descriptors left: the rest wait their turn, and are answered as the first
    // ones are cut off.
    addStalled(60);
    // The first readers may be cut off by now. Their status was kept during the earlier wait, so
    // they still count as answered.
    ASSERT_TRUE(allAnswered(stalled.size()));
    for (auto& reader : stalled) {
        EXPECT_EQ(reader->status(), "HTTP/1.1 200");
    }
    EXPECT_TRUE(waitUntil(
        [&] { return std::ranges::all_of(stalled, [](auto& reader) { return reader->cutOff(); }); },
        30s));
    EXPECT_EQ(curlSmall(), "small 200");
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(10000));
    // Exit code 0 means that the child's own checks held as well.
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

TEST(HttpLifecycle, StartStopCyclesLeaveNothingBehind) {
    QTemporaryDir temp;
    writeFile(fs::path(temp.path().toStdString()) / "a.txt", "a");
    const int threadsBefore = processThreads();
    // The server's reserve of descriptors is the process's for good, filled at the first start:
    // it is not counted.
    const auto ownDescriptors = [] { return openDescriptors() - reservedDescriptors(); };
    const int fdsBefore = ownDescriptors();
    // Port 0 every time: a fixed free port can be taken by another test's client between cycles.
    int retries = 0;
    for (int i = 0; i < 100; ++i) {
        LineCollector log;
        HttpServer server("127.0.0.1:0", temp.path().toStdString(), log.callback());
        std::promise<std::string> ended;
        std::promise<std::string> stopped;
        server.serve([&](const std::string& reason) { ended.set_value(reason); });
        // Retries are counted over the whole test, five at most. After that a failed listen goes
        // on to the client below, whose connect check then fails the test.
        if (server.port() == 0 && ++retries <= 5) {
            // The listener's port taken between its sockets' binds (see HttpServing::start).
            std::cerr << "listen failed: " << ended.get_future().get() << "\n";
            // Takes back the step of the loop, so that a hundred good cycles are still run.
            --i;
            continue;
        }
        {
            TcpClient client("127.0.0.1", server.port());
            ASSERT_TRUE(client.connected()) << "cycle " << i;
            ASSERT_TRUE(client.send("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
            ASSERT_TRUE(receiveUntil(client, "\r\n\r\na").ends_with("\r\n\r\na")) << "cycle " << i;
            // The client is still connected here, so the shutdown has an idle connection to close
            // in each cycle.
            server.shutdown(2s, [&](const std::string& error) { stopped.set_value(error); });
            ASSERT_EQ(stopped.get_future().get(), "") << "cycle " << i;
        }
        // Both callbacks refer to promises of this cycle, so both are waited for before the
        // promises go out of scope.
        ASSERT_EQ(ended.get_future().get(), kServerClosedText);
    }
    // Fewer than before is fine too, and the wait gives threads that are still ending up to 5 s to
    // go.
    EXPECT_TRUE(waitUntil([&] { return processThreads() <= threadsBefore; }, 5s))
        << processThreads() << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(waitUntil([&] { return ownDescriptors() <= fdsBefore; }, 5s))
        << ownDescriptors() << " descriptors, " << fdsBefore << " before";
}

} // namespace

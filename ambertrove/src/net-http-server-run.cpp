#include "net-http-server-run.hpp"

#include "log.hpp"
#include "net-http-server-files.hpp"
#include "net-server-io.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ambertrove {
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

class Session;

// Replies whose file parts add up to no more than this are read and sent with the header in
// one write; larger ones go out through sendfile.
constexpr std::uint64_t kInlineFileBytes = 64 * 1024;

// The text of one second, made once per second and thread: formatting times is a large part
// of answering a small request.
class SecondCache {
public:
    template <typename Make> const std::string& get(std::time_t second, Make make) {
        if (second != m_second) {
            m_second = second;
            m_text = make(second);
        }
        return m_text;
    }

private:
    std::time_t m_second = -1;
    std::string m_text;
};

std::string localTimeText(std::time_t second) {
    std::tm local{};
    localtime_r(&second, &local);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// The head of a reply as it goes on the wire.
void appendHead(std::string& out, const http::response<http::empty_body>& head) {
    out += "HTTP/1.1 ";
    out += std::to_string(head.result_int());
    out += ' ';
    out += head.reason().empty() ? std::string_view(http::obsolete_reason(head.result()))
                                 : std::string_view(head.reason());
    out += "\r\n";
    for (const auto& field : head) {
        out += field.name_string();
        out += ": ";
        out += field.value();
        out += "\r\n";
    }
    out += "\r\n";
}

const boost::system::error_category& httpErrors() {
    return http::make_error_code(http::error::bad_target).category();
}

} // namespace

// Shared by the server record, the listener and every connection.
struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
    std::string Address;
    std::string Root;
    LogCallback Log;
    HttpServerLimits Limits;

    std::shared_ptr<IoThreads> Threads;           // set by serve()
    std::shared_ptr<TcpListener> Listener;        // set by serve() once listening
    std::unique_ptr<asio::steady_timer> Deadline; // the shutdown's limit, on context(0)
    std::function<void(const std::string&)> OnEnded;
    std::function<void(const std::string&)> OnShutdown;

    std::mutex Mutex;       // guards the start against a concurrent shutdown
    bool Listening = false; // under Mutex
    std::atomic<bool> Stopping = false;
    std::atomic<bool> ShutdownReported = false;
    std::atomic<std::uint16_t> Port = 0;
    std::atomic<std::size_t> Live = 0; // connections being served
    // Accepted connections beyond Limits.MaxConnections, served as others end.
    std::mutex WaitingMutex;
    std::deque<std::pair<tcp::socket, std::size_t>> Waiting;
    // Connections of each server thread, touched only on that thread.
    std::vector<std::unordered_set<Session*>> Sessions;

    void accepted(tcp::socket socket);
    void startSession(tcp::socket socket, std::size_t context);
    void sessionEnded();
    void closeSessions(bool idleOnly);
    void reportShutdown(const std::string& error);
};

namespace {

// One client connection. Everything runs on the one-thread context of its socket.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::size_t context, std::shared_ptr<HttpServer::Core> core)
        : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_context(context),
          m_core(std::move(core)) {
        error_code ec;
        m_peer = endpointText(m_socket.remote_endpoint(ec));
    }

    ~Session() {
        m_core->Sessions[m_context].erase(this);
        m_core->sessionEnded();
    }

    void start() {
        m_core->Sessions[m_context].insert(this);
        error_code ec;
        m_socket.set_option(tcp::no_delay(true), ec);
        m_socket.native_non_blocking(true, ec);
        readRequest();
    }

    // Waiting for a request of which nothing has arrived yet.
    // The parser may have taken in part of a request that the buffer no longer holds.
    bool idle() const {
        return m_reading && m_buffer.size() == 0 && !(m_parser && m_parser->got_some());
    }

    void close() {
        error_code ignored;
        m_timer.cancel();
        m_socket.close(ignored);
    }

private:
    void readRequest() {
        if (m_core->Stopping && m_buffer.size() == 0) {
            close();
            return;
        }
        m_parser.emplace();
        m_parser->header_limit(std::uint32_t(m_core->Limits.MaxHeaderBytes));
        m_parser->body_limit(m_core->Limits.MaxBodyBytes);
        m_reading = true;
        m_timer.expires_after(m_core->Limits.RequestTimeout);
        m_timer.async_wait([weak = weak_from_this()](error_code ec) {
            if (auto self = weak.lock(); self && !ec && self->m_reading) {
                self->close(); // too slow to send a request: the read ends with an error
            }
        });
        http::async_read(m_socket, m_buffer, *m_parser,
                         [self = shared_from_this()](error_code ec, std::size_t) {
                             self->m_reading = false;
                             self->m_timer.cancel();
                             self->onRequest(ec);
                         });
    }

    void onRequest(error_code ec) {
        if (ec) {
            if (ec == http::error::header_limit) {
                sendError(http::status::request_header_fields_too_large,
                          "431 Request Header Fields Too Large\n");
            } else if (ec == http::error::body_limit) {
                sendError(http::status::payload_too_large, "413 Request Entity Too Large\n");
            } else if (ec.category() == httpErrors() && ec != http::error::end_of_stream &&
                       ec != http::error::partial_message) {
                sendError(http::status::bad_request, "400 Bad Request\n");
            } else {
                close(); // the client left, or was too slow
            }
            return;
        }
        const auto& request = m_parser->get();
        const auto path = decodeRequestPath(request.target());
        const std::time_t now = std::time(nullptr);
        thread_local SecondCache dateText;
        m_core->Log(
            requestLogLine(now, m_peer, request.method_string(),
                           path ? std::string_view(*path) : std::string_view(request.target())));
        m_keepAlive = request.keep_alive() && !m_core->Stopping;

        m_reply = handleFileRequest(request, m_core->Root);
        auto& head = m_reply.Head;
        head.version(11);
        head.set(http::field::cache_control, "no-cache, no-store, must-revalidate");
        head.set(http::field::pragma, "no-cache");
        head.set(http::field::expires, "0");
        head.set(http::field::vary, "Accept-Encoding");
        head.set(http::field::date, dateText.get(now, [](std::time_t t) { return httpDate(t); }));
        if (!m_keepAlive) {
            head.set(http::field::connection, "close");
        } else if (request.version() == 10) {
            head.set(http::field::connection, "keep-alive");
        }
        m_parser.reset();
        startReply();
    }

    void sendError(http::status status, std::string_view text) {
        m_reply = plainReply(status, text);
        m_reply.Head.set(http::field::connection, "close");
        m_keepAlive = false;
        startReply();
    }

    void startReply() {
        m_out.clear();
        m_outAt = 0;
        appendHead(m_out, m_reply.Head);
        // A small reply goes out in one write: its file parts are read here.
        std::uint64_t fileBytes = 0;
        for (const BodyPiece& piece : m_reply.Body) {
            fileBytes += piece.Length;
        }
        if (fileBytes <= kInlineFileBytes || m_reply.Content != nullptr) {
            for (BodyPiece& piece : m_reply.Body) {
                m_out += piece.Text;
                if (piece.Length > 0 && m_reply.Content != nullptr) {
                    m_out.append(*m_reply.Content, std::size_t(piece.Offset),
                                 std::size_t(piece.Length));
                } else if (piece.Length > 0) {
                    const std::size_t at = m_out.size();
                    m_out.resize(at + piece.Length);
                    const auto got = ::pread(m_reply.File->fd(), m_out.data() + at,
                                             std::size_t(piece.Length), off_t(piece.Offset));
                    if (got != ssize_t(piece.Length)) {
                        close(); // the file shrank or failed: the length sent would be wrong
                        return;
                    }
                }
            }
            m_reply.Body.clear();
        }
        m_piece = 0;
        m_pieceText = true;
        m_pieceSent = 0;
        writeMore();
    }

    // Sends what is left of the reply without blocking; waits for the socket when it is full.
    void writeMore() {
        const int fd = m_socket.native_handle();
        for (;;) {
            if (m_outAt < m_out.size()) {
                const bool more = m_piece < m_reply.Body.size();
                const auto sent = ::send(fd, m_out.data() + m_outAt, m_out.size() - m_outAt,
                                         MSG_NOSIGNAL | (more ? MSG_MORE : 0));
                if (sent < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    wouldBlock(errno) ? waitWritable() : close();
                    return;
                }
                m_outAt += std::size_t(sent);
                continue;
            }
            if (m_piece < m_reply.Body.size()) {
                BodyPiece& piece = m_reply.Body[m_piece];
                if (m_pieceText) {
                    m_pieceText = false;
                    m_out = std::move(piece.Text);
                    m_outAt = 0;
                    continue;
                }
                if (m_pieceSent < piece.Length) {
                    off_t offset = off_t(piece.Offset + m_pieceSent);
                    const std::size_t count =
                        std::size_t(std::min<std::uint64_t>(piece.Length - m_pieceSent, 1 << 30));
                    const auto sent = ::sendfile(fd, m_reply.File->fd(), &offset, count);
                    if (sent < 0) {
                        if (errno == EINTR) {
                            continue;
                        }
                        wouldBlock(errno) ? waitWritable() : close();
                        return;
                    }
                    if (sent == 0) {
                        close(); // the file got shorter while it was sent
                        return;
                    }
                    m_pieceSent += std::uint64_t(sent);
                    continue;
                }
                ++m_piece;
                m_pieceText = true;
                m_pieceSent = 0;
                continue;
            }
            break;
        }
        // The whole reply is out.
        m_reply = {};
        m_out.clear();
        if (m_keepAlive && !m_core->Stopping) {
            readRequest();
        } else {
            error_code ignored;
            m_socket.shutdown(tcp::socket::shutdown_send, ignored);
            close();
        }
    }

    void waitWritable() {
        m_socket.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
            if (ec) {
                self->close();
                return;
            }
            self->writeMore();
        });
    }

    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::size_t m_context;
    std::shared_ptr<HttpServer::Core> m_core;
    std::string m_peer;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    bool m_reading = false;
    bool m_keepAlive = false;
    HttpReply m_reply;
    std::string m_out;
    std::size_t m_outAt = 0;
    std::size_t m_piece = 0;
    bool m_pieceText = true;
    std::uint64_t m_pieceSent = 0;
};

} // namespace

void HttpServer::Core::accepted(tcp::socket socket) {
    // The socket belongs to the context of the thread that accepted it.
    std::size_t context = 0;
    while (context + 1 < Threads->size() &&
           &socket.get_executor().context() != &Threads->context(context)) {
        ++context;
    }
    {
        std::lock_guard lock(WaitingMutex);
        if (Live >= Limits.MaxConnections) {
            Waiting.emplace_back(std::move(socket), context);
            return;
        }
        ++Live;
    }
    startSession(std::move(socket), context);
}

void HttpServer::Core::startSession(tcp::socket socket, std::size_t context) {
    std::make_shared<Session>(std::move(socket), context, shared_from_this())->start();
}

void HttpServer::Core::sessionEnded() {
    std::optional<std::pair<tcp::socket, std::size_t>> next;
    std::size_t left = 0;
    {
        std::lock_guard lock(WaitingMutex);
        if (!Waiting.empty() && !Stopping) {
            next.emplace(std::move(Waiting.front())); // takes over this one's place
            Waiting.pop_front();
        } else {
            left = --Live;
        }
    }
    if (next) {
        auto& [socket, context] = *next;
        const auto executor = socket.get_executor();
        asio::post(executor,
                   [core = shared_from_this(), socket = std::move(socket), context]() mutable {
                       core->startSession(std::move(socket), context);
                   });
        return;
    }
    if (left == 0 && Stopping) {
        reportShutdown("");
    }
}

void HttpServer::Core::closeSessions(bool idleOnly) {
    for (std::size_t i = 0; i < Threads->size(); ++i) {
        // Weak: a thread without connections may have ended and never runs this.
        asio::post(Threads->context(i), [weak = weak_from_this(), i, idleOnly] {
            const auto core = weak.lock();
            if (core == nullptr) {
                return;
            }
            const std::vector<Session*> sessions(core->Sessions[i].begin(),
                                                 core->Sessions[i].end());
            for (Session* session : sessions) {
                if (!idleOnly || session->idle()) {
                    session->close();
                }
            }
        });
    }
}

void HttpServer::Core::reportShutdown(const std::string& error) {
    if (ShutdownReported.exchange(true)) {
        return;
    }
    if (Deadline != nullptr) {
        // Weak: context 0 may have ended already when the deadline has passed.
        asio::post(Threads->context(0), [weak = weak_from_this()] {
            if (const auto core = weak.lock()) {
                core->Deadline->cancel();
            }
        });
    }
    if (OnShutdown) {
        OnShutdown(error);
    }
}

HttpServer::HttpServer(std::string address, std::string root, LogCallback log,
                       HttpServerLimits limits)
    : m_core(std::make_shared<Core>()) {
    m_core->Address = std::move(address);
    m_core->Root = std::move(root);
    m_core->Log = std::move(log);
    m_core->Limits = limits;
}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return m_core->Port; }

void HttpServer::serve(std::function<void(const std::string&)> onEnded) {
    // sendfile has no flag to keep a closed connection from raising SIGPIPE, which would end
    // the program: the failed call's EPIPE is all the server needs.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    Core& core = *m_core;
    std::unique_lock lock(core.Mutex);
    if (core.Stopping || core.Threads != nullptr) {
        lock.unlock();
        onEnded(kServerClosedText);
        return;
    }
    core.OnEnded = [once = std::make_shared<std::once_flag>(), onEnded = std::move(onEnded)](
                       const std::string& reason) { std::call_once(*once, onEnded, reason); };
    auto fail = [&](const std::string& reason) {
        if (core.Threads != nullptr) {
            core.Threads->release();
        }
        lock.unlock();
        core.OnEnded(reason);
    };
    const auto at = parseListenAddress("tcp", core.Address);
    if (!at) {
        return fail(at.error());
    }
    core.Threads = IoThreads::start(core.Limits.Threads);
    core.Sessions.resize(core.Threads->size());
    core.Deadline = std::make_unique<asio::steady_timer>(core.Threads->context(0));
    auto opened = TcpListener::open(core.Threads, *at, core.Address);
    if (!opened) {
        return fail(opened.error());
    }
    core.Listener = std::move(*opened);
    core.Port = core.Listener->port();
    core.Listening = true;
    core.Listener->start(
        // Weak: the listener keeps its callbacks, and the record keeps the listener.
        [weak = std::weak_ptr<Core>(m_core)](tcp::socket socket, const tcp::endpoint&) {
            if (const auto core = weak.lock()) {
                core->accepted(std::move(socket));
            }
        },
        // Accepting goes on after a failure (descriptors or memory running out): not the
        // serving's end, only the diagnostics' business.
        [](const std::string& error) { AT_LOG_ERROR("HTTP server", error); },
        [weak = std::weak_ptr<Core>(m_core)] {
            if (const auto core = weak.lock()) {
                core->OnEnded(kServerClosedText);
            }
        });
}

void HttpServer::shutdown(std::chrono::milliseconds limit,
                          std::function<void(const std::string&)> onDone) {
    Core& core = *m_core;
    std::lock_guard lock(core.Mutex);
    if (core.Stopping) {
        return;
    }
    // Set before Stopping: the last connection to end reports to it as soon as it sees Stopping.
    core.OnShutdown = std::move(onDone);
    core.Stopping = true;
    if (!core.Listening) {
        core.reportShutdown(""); // not listening: serve() ends at once if it comes
        return;
    }
    // Closed before this returns, so that the port can be taken again at once.
    core.Listener->close();
    {
        std::lock_guard waiting(core.WaitingMutex);
        core.Waiting.clear(); // not yet served, so not counted in Live
    }
    asio::post(core.Threads->context(0), [core = m_core, limit] {
        core->closeSessions(true);
        if (core->Live == 0) {
            core->reportShutdown("");
        }
        if (core->ShutdownReported) {
            return;
        }
        core->Deadline->expires_after(limit);
        core->Deadline->async_wait([core](error_code ec) {
            if (ec || core->ShutdownReported) {
                return;
            }
            // Reported first: the connections closed next report as they end.
            core->reportShutdown("context deadline exceeded");
            core->closeSessions(false);
        });
    });
    // After the post: the threads end once their work is done, and that is now part of it.
    core.Threads->release();
}

std::string requestLogLine(std::int64_t unixSeconds, const std::string& client,
                           std::string_view method, std::string_view path) {
    thread_local SecondCache times;
    std::string line = times.get(std::time_t(unixSeconds), localTimeText);
    line.reserve(line.size() + client.size() + method.size() + path.size() + 3);
    line += ' ';
    line += client;
    line += ' ';
    line += method;
    line += ' ';
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            line += fmt::format("%{:02X}", byte); // a line break in a path must not forge lines
        } else {
            line += c;
        }
    }
    return line;
}

} // namespace ambertrove

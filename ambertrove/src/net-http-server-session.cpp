#include "net-http-server-session.hpp"

#include "log.hpp"
#include "net-http-server-fds.hpp"
#include "net-http-server-files.hpp"
#include "net-server-io.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/error.hpp>

#include <fmt/format.h>

#include <ctime>
#include <optional>
#include <unordered_set>

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambertrove {
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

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

// A connection that closes after its reply still reads (and drops) what its client sends, for
// up to this long or this much: closing with unread input would reset the connection and could
// take the reply with it.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1 << 20;

// Input is read through this and kept per connection only as far as it has arrived: a
// connection that waits with half a header costs what it sent, not a buffer for the largest.
constexpr std::size_t kReadChunk = 64 * 1024;
char* readScratch() {
    thread_local std::unique_ptr<char[]> scratch(new char[kReadChunk]);
    return scratch.get();
}

// Which version of a file a reply sends, to tell whether the file opened again is the same.
struct FileVersion {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    std::int64_t Seconds = 0;
    long Nanos = 0;
    bool operator==(const FileVersion&) const = default;
};

std::optional<FileVersion> versionOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    return FileVersion{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                       info.st_mtim.tv_nsec};
}

} // namespace

namespace detail {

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
        error_code ignored;
        m_socket.close(ignored);
        m_reply = {};
        refillReserve(); // before a waiting connection or the listener takes what came free
        m_core->sessionEnded();
    }

    void start() {
        m_core->Sessions[m_context].insert(this);
        error_code ec;
        m_socket.set_option(tcp::no_delay(true), ec);
        m_socket.native_non_blocking(true, ec);
        readRequest();
    }

    // Waiting for a request of which nothing has arrived yet, or only lingering before closing.
    bool idle() const {
        return m_lingering || (m_reading && m_in.empty() && !(m_parser && m_parser->got_some()));
    }

    // reset: drop what the client has not taken yet at once (a reset), instead of leaving the
    // system to deliver it to a client that does not read.
    void close(bool reset = false) {
        error_code ignored;
        disarmTimer();
        if (reset) {
            m_socket.set_option(asio::socket_base::linger(true, 0), ignored);
        }
        m_socket.close(ignored);
    }

private:
    // Closes the connection when the timer runs out before it is armed again or disarmed.
    void armTimer(std::chrono::milliseconds limit, bool reset = false) {
        const unsigned arm = ++m_timerArm;
        m_timer.expires_after(limit);
        m_timer.async_wait([weak = weak_from_this(), arm, reset](error_code ec) {
            if (auto self = weak.lock(); self && !ec && self->m_timerArm == arm) {
                self->close(reset);
            }
        });
    }
    void disarmTimer() {
        ++m_timerArm;
        m_timer.cancel();
    }

    // ---- reading a request ----

    void readRequest() {
        if (m_core->Stopping && m_in.empty()) {
            close();
            return;
        }
        m_parser.emplace(m_core->Limits.MaxHeaderBytes, m_core->Limits.MaxBodyBytes);
        m_reading = true;
        armTimer(m_core->Limits.RequestTimeout); // too slow to send a request: closed
        parseBuffered();
    }

    void parseBuffered() {
        error_code ec;
        std::size_t used = 0;
        while (used < m_in.size() && !m_parser->is_done()) {
            const std::size_t more =
                m_parser->put(asio::buffer(m_in.data() + used, m_in.size() - used), ec);
            used += more;
            if (ec == http::error::need_more) {
                ec = {};
                break;
            }
            if (ec || more == 0) {
                break;
            }
        }
        m_in.erase(0, used);
        if (m_in.empty() && m_in.capacity() > 4096) {
            std::string().swap(m_in); // a large header is not kept for the connection's life
        }
        if (ec || m_parser->is_done()) {
            m_reading = false;
            disarmTimer();
            onRequest(ec);
            return;
        }
        waitReadable();
    }

    void waitReadable() {
        m_socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
            if (ec) {
                self->close();
                return;
            }
            self->receive();
        });
    }

    void receive() {
        char* scratch = readScratch();
        for (;;) {
            const auto got = ::recv(m_socket.native_handle(), scratch, kReadChunk, 0);
            if (got > 0) {
                m_in.append(scratch, std::size_t(got));
                parseBuffered();
                return;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && wouldBlock(errno)) {
                waitReadable();
                return;
            }
            close(); // the client left, in the middle of a request or between two
            return;
        }
    }

    void onRequest(error_code ec) {
        if (ec) {
            if (ec == http::error::header_limit) {
                sendError(http::status::request_header_fields_too_large,
                          "431 Request Header Fields Too Large\n");
            } else if (ec == http::error::body_limit) {
                sendError(http::status::payload_too_large, "413 Request Entity Too Large\n");
            } else {
                sendError(http::status::bad_request, "400 Bad Request\n");
            }
            return;
        }
        const HttpRequestHead& request = m_parser->head();
        const auto path = decodeRequestPath(request.Target);
        const std::time_t now = std::time(nullptr);
        thread_local SecondCache dateText;
        m_core->Log(
            requestLogLine(now, m_peer, request.MethodText,
                           path ? std::string_view(*path) : std::string_view(request.Target)));
        m_keepAlive = m_parser->keepAlive() && !m_core->Stopping;

        try {
            m_reply = handleFileRequest(request, m_core->Root);
        } catch (const std::exception& e) {
            // Not one request's business to end the server's thread.
            AT_LOG_ERROR("HTTP request failed", e.what());
            m_reply =
                plainReply(http::status::internal_server_error, "500 Internal Server Error\n");
            m_keepAlive = false;
        }
        auto& head = m_reply.Head;
        head.version(11);
        head.set(http::field::cache_control, "no-cache, no-store, must-revalidate");
        head.set(http::field::pragma, "no-cache");
        head.set(http::field::expires, "0");
        head.set(http::field::vary, "Accept-Encoding");
        head.set(http::field::date, dateText.get(now, [](std::time_t t) { return httpDate(t); }));
        if (!m_keepAlive) {
            head.set(http::field::connection, "close");
        } else if (request.Version == 10) {
            head.set(http::field::connection, "keep-alive");
        }
        m_parser.reset();
        startReply();
    }

    void sendError(http::status status, std::string_view text) {
        m_parser.reset();
        m_in.clear(); // what follows a request that could not be read is no request
        m_reply = plainReply(status, text);
        m_reply.Head.set(http::field::connection, "close");
        m_keepAlive = false;
        startReply();
    }

    // ---- writing the reply ----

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
            m_reply.File.reset(); // all of it is in m_out now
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
        if (m_out.capacity() > 64 * 1024) {
            std::string().swap(m_out);
        }
        if (m_keepAlive && !m_core->Stopping) {
            readRequest();
        } else if (m_core->Stopping) {
            close();
        } else {
            linger();
        }
    }

    // Waits until the client has taken some of the reply, for a limited time. The file is
    // let go meanwhile: a client that does not read must not hold a descriptor the server
    // needs for others.
    void waitWritable() {
        letGoOfFile();
        armTimer(m_core->Limits.ReplyStallTimeout, true);
        m_socket.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
            if (ec) {
                self->close();
                return;
            }
            self->disarmTimer();
            if (!self->takeFileBack()) {
                self->close(); // gone or changed: the rest would not match what was sent
                return;
            }
            self->writeMore();
        });
    }

    void letGoOfFile() {
        if (m_reply.File == nullptr || m_reply.FilePath.empty()) {
            return;
        }
        m_fileVersion = versionOf(m_reply.File->fd());
        if (m_fileVersion) {
            m_reply.File.reset();
        }
    }

    bool takeFileBack() {
        if (m_reply.File != nullptr || !m_fileVersion) {
            return true;
        }
        const int fd = openServedFile(m_reply.FilePath);
        if (fd < 0) {
            return false;
        }
        auto file = std::make_shared<const OpenFile>(fd);
        if (versionOf(fd) != m_fileVersion) {
            return false;
        }
        m_reply.File = std::move(file);
        m_fileVersion.reset();
        return true;
    }

    // ---- closing ----

    void linger() {
        error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        m_lingering = true;
        std::string().swap(m_in);
        armTimer(std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime));
        drain();
    }

    void drain() {
        char* scratch = readScratch();
        for (;;) {
            const auto got = ::recv(m_socket.native_handle(), scratch, kReadChunk, 0);
            if (got > 0 && (m_drained += std::size_t(got)) <= kLingerBytes) {
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && wouldBlock(errno)) {
                m_socket.async_wait(tcp::socket::wait_read,
                                    [self = shared_from_this()](error_code ec) {
                                        ec ? self->close() : self->drain();
                                    });
                return;
            }
            close();
            return;
        }
    }

    tcp::socket m_socket;
    asio::steady_timer m_timer;
    unsigned m_timerArm = 0;
    std::size_t m_context;
    std::shared_ptr<HttpServer::Core> m_core;
    std::string m_peer;
    std::string m_in; // received and not yet parsed
    std::optional<HttpRequestReader> m_parser;
    bool m_reading = false;
    bool m_keepAlive = false;
    bool m_lingering = false;
    std::size_t m_drained = 0;
    HttpReply m_reply;
    std::optional<FileVersion> m_fileVersion; // set while the reply's file is let go
    std::string m_out;
    std::size_t m_outAt = 0;
    std::size_t m_piece = 0;
    bool m_pieceText = true;
    std::uint64_t m_pieceSent = 0;
};

} // namespace detail

using detail::Session;

void HttpServer::Core::startSession(tcp::socket socket, std::size_t context) {
    std::make_shared<Session>(std::move(socket), context, shared_from_this())->start();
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

#pragma once
// The static file handler of the HTTP server: a function from a request and a directory to a
// reply, with no sockets in sight. A reply keeps file contents as ranges of an open file, so
// that the connection can hand them to the kernel (sendfile) instead of reading them whole.
// Beast is heavy to compile: include this only in the server's sources.
#include "net-http-date.hpp"
#include "net-http-server-request.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

namespace http = boost::beast::http;

// A file descriptor opened for reading, closed when the last reply that sends from it is gone.
class OpenFile {
public:
    explicit OpenFile(int fd) : m_fd(fd) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// Opens a file to serve for reading (drawing on the descriptor reserve); -1 and errno on failure.
int openServedFile(const std::string& path);

// One part of a reply's body: Text first, then Length bytes of the reply's file from Offset.
struct BodyPiece {
    std::string Text;
    std::uint64_t Offset = 0;
    std::uint64_t Length = 0;
};

struct HttpReply {
    // Status and header fields; Content-Length is always set (to the body a GET would get).
    http::response<http::empty_body> Head;
    // Empty for HEAD and for replies without a body.
    std::vector<BodyPiece> Body;
    std::shared_ptr<const OpenFile> File;
    // Where File was opened, so that a connection can let go of it while its client is slow to
    // read and open it again to go on.
    std::string FilePath;
    // The whole file when it is small and kept in memory: then the pieces' bytes come from here
    // (and File may be empty).
    std::shared_ptr<const std::string> Content;
};

// The path of a request target: the part before "?", percent-decoded. Fails (the request is
// bad) on a malformed escape or a NUL byte.
std::expected<std::string, std::string> decodeRequestPath(std::string_view target);

// path made absolute and cleaned the usual way: repeated slashes and "." dropped, ".." taking
// away the segment before it and never climbing above "/"; no final "/" but for "/" itself.
std::string cleanRequestPath(std::string_view path);

// Percent-escapes every byte of name except letters, digits and "-._~", for use in a link.
std::string escapeUrlSegment(std::string_view name);
// Escapes &, <, >, " and ' for HTML text and attributes.
std::string escapeHtml(std::string_view text);

// The content type of a file: from its name through the desktop's MIME database, with the
// exact web types browsers need for a few extensions; failing that, sniffed from its first
// bytes. Text types carry "; charset=utf-8"; unknown binary data is application/octet-stream.
std::string contentTypeFor(const std::string& name, std::string_view firstBytes);

// Any of the three HTTP date forms as seconds since the epoch (httpDate writes the first);
// -1 if invalid.
std::int64_t parseHttpDate(std::string_view text);

// Answers a GET or HEAD from the files below root: files (with ranges and conditions on the
// modification time), index.html, directory listings (with a link to the parent directory
// below the root), redirects between a directory's and a
// file's spelling, 404, 403; other methods get 405. Symbolic links are followed. The reply's
// version and keep-alive are left to the caller.
HttpReply handleFileRequest(const HttpRequestHead& request, const std::string& root);
HttpReply handleFileRequest(const http::request_header<>& request, const std::string& root);

// A short plain-text reply ("404 page not found\n" and the like) with the given status.
HttpReply plainReply(http::status status, std::string_view text);

} // namespace ambertrove

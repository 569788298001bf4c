#pragma once
// One HTTP GET on libcurl for the lookup pages: the response as it came (status line, headers
// in their order, trailers), the body with a gzip encoding undone, the phases' times and, for
// HTTPS, the TLS connection's state read from the open connection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ambertrove {

// A body past this size is not read further.
inline constexpr std::size_t kMaxHttpBody = std::size_t(64) << 20;

struct HttpFetchSettings {
    // Covers connecting, the handshake, waiting for the headers and reading the body.
    std::chrono::milliseconds Limit{5000};
    // Keep the connection for the next request of the same session.
    bool KeepAlive = false;
    // Use HTTP_PROXY, HTTPS_PROXY and NO_PROXY (either case); otherwise always go direct.
    bool ProxyFromEnvironment = false;
    // Redirects followed; 0 makes a 3xx response the result.
    long MaxRedirects = 0;
    std::size_t MaxBody = kMaxHttpBody;
    // Send "Connection: close" (and, without ALPN, speak only HTTP/1.1).
    bool SayClose = false;
    // Offer ALPN; off, the server cannot pick another protocol.
    bool Alpn = true;
    // Read the TLS state of HTTPS connections.
    bool CaptureTls = false;
    // The request's method ("GET" when empty), header lines of the caller's ("Name: value",
    // sent after ours and replacing one of the same name) and body (sent with its length).
    std::string Method;
    std::vector<std::string> Headers;
    std::optional<std::string> Body;
    // Spare room kept behind a large body (kLargeHttpBody or more), so that a text put in front
    // of it (a report's lines) fits without a second buffer.
    std::size_t BodyRoom = 0;
};

// From this size on a body's buffer is taken whole at once: the declared length, or, when the
// length is not known (chunked, gzip), all of MaxBody. The system hands out its pages only as
// they are written, so the untouched rest costs address space only.
inline constexpr std::size_t kLargeHttpBody = std::size_t(1) << 20;

using Bytes = std::vector<std::uint8_t>;

struct HttpTlsState {
    int Version = 0; // 771 for TLS 1.2, 772 for TLS 1.3
    bool HandshakeComplete = false;
    bool DidResume = false;
    int CipherSuite = 0; // the IANA number
    std::string NegotiatedProtocol;
    std::string ServerName;
    std::vector<std::string> PeerCertificates; // one-line texts
    std::vector<std::vector<std::string>> VerifiedChains;
    std::vector<Bytes> SignedCertificateTimestamps;
    Bytes OcspResponse;
    Bytes TlsUnique;
};

// Each phase on its own, in microseconds.
struct HttpTiming {
    std::int64_t Dns = 0;
    std::int64_t Connect = 0;
    std::int64_t Tls = 0;
    std::int64_t FirstByte = 0;
    std::int64_t Total = 0;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    std::string Status; // "200 OK": what follows the protocol on the status line
    int StatusCode = 0;
    std::string Proto;   // "HTTP/1.1"
    HeaderList Headers;  // the final response's, in the order received
    HeaderList Trailers; // after a chunked body
    bool Uncompressed = false;
    std::string Body;
    bool BodyCut = false;  // stopped at MaxBody
    std::string BodyError; // empty when the body was read whole
    std::optional<HttpTlsState> Tls;
    HttpTiming Timing;
    // What was asked: the method, the caller's header lines and the body's length.
    std::string RequestMethod = "GET";
    HeaderList RequestHeaders;
    std::optional<std::size_t> RequestBodyLength;
};

// A libcurl handle with the settings; with KeepAlive, connections stay open between get calls.
class HttpSession {
public:
    explicit HttpSession(HttpFetchSettings settings);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // A failure before the response's headers arrived: "Get \"URL\": cause".
    std::expected<HttpResponse, std::string> get(const std::string& url);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// "Content-Type", "X-Request-Id": each dash-separated word capitalised, the rest lower case.
std::string canonicalHeaderKey(std::string_view name);

} // namespace ambertrove

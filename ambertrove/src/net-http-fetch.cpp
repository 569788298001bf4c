#include "net-http-fetch.hpp"

#include "ascii.hpp"
#include "gui-thread.hpp"
#include "net-http-tls.hpp"
#include "tls-error.hpp"

#include <boost/url/parse.hpp>
#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ambertrove {
namespace {

// More header bytes than any sound server sends: past it the response is refused (libcurl
// itself stops a little later, at 300 KB).
constexpr std::size_t kMaxHeaderBytes = std::size_t(256) << 10;
constexpr const char* kUserAgent = "Ambertrove-HTTP/1.0";
// Each read takes what has arrived up to this much: libcurl's default of 16 KiB makes a large
// body cost a wake-up per 16 KiB, which on a busy machine is a wait for a core each time.
constexpr long kReadBuffer = 512L << 10;

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What surrounds a header line's parts: blanks and the line's end.
std::string_view trimmed(std::string_view text) { return asciiTrim(text, " \t\r\n"); }

std::string lowerFirst(std::string text) {
    // "Connection refused" is worded in lower case; an acronym ("SSL ...") is left alone.
    if (text.size() > 1 && asciiLower(text[0]) != text[0] && asciiLower(text[1]) == text[1]) {
        text[0] = asciiLower(text[0]);
    }
    return text;
}

// The URL in double quotes, with quotes, backslashes and control bytes escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* envValue(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return value;
        }
    }
    return nullptr;
}

bool isLoopbackHost(std::string_view host) {
    if (host.starts_with('[') && host.ends_with(']')) {
        host = host.substr(1, host.size() - 2);
    }
    return asciiEqualFold(host, "localhost") || host.starts_with("127.") || host == "::1";
}

// A large buffer is better mapped in 2 MiB pages where the system offers them: a fault for each
// 4 KiB page costs more than copying into it, above all in a virtual machine. Only a hint.
void adviseLargePages(char* data, std::size_t size) {
    constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (address + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (address + size) & ~(kLargePage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

// One transfer's state, filled by libcurl's callbacks.
struct Transfer {
    const HttpFetchSettings* Settings = nullptr;
    CURL* Handle = nullptr;
    bool Https = false;
    HttpResponse Response;
    std::size_t HeaderBytes = 0;
    bool HeaderOverflow = false;
    bool HeadersDone = false;  // the current response's header block has ended
    bool Final = false;        // ... and it is not an interim (1xx) response
    bool BodyReserved = false; // the body's buffer was sized once for all of it
    bool Gzip = false;
    bool GzipEnded = false;
    bool GzipStarted = false;
    z_stream Zip{};
    std::string DecodeError;

    ~Transfer() {
        if (GzipStarted) {
            inflateEnd(&Zip);
        }
    }

    void newResponse(std::string_view line) {
        const auto space = line.find(' ');
        Response.Proto = std::string(line.substr(0, space));
        Response.Status = space == std::string_view::npos
                              ? std::string()
                              : std::string(trimmed(line.substr(space + 1)));
        Response.StatusCode = std::atoi(Response.Status.c_str());
        Response.Headers.clear();
        Response.Trailers.clear();
        Response.Body = std::string(); // an earlier response's buffer may be large
        BodyReserved = false;
        Response.BodyCut = false;
        HeadersDone = false;
        Final = false;
        if (GzipStarted) {
            inflateEnd(&Zip);
            GzipStarted = false;
        }
        Gzip = GzipEnded = false;
        if (Https && Settings->CaptureTls && !Response.Tls) {
            curl_tlssessioninfo* info = nullptr;
            if (curl_easy_getinfo(Handle, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK &&
                info != nullptr && info->backend == CURLSSLBACKEND_OPENSSL &&
                info->internals != nullptr) {
                Response.Tls = tlsStateOf(static_cast<SSL*>(info->internals));
            }
        }
    }

    void headersEnded() {
        HeadersDone = true;
        Final = Response.StatusCode < 100 || Response.StatusCode >= 200;
        for (const auto& [name, value] : Response.Headers) {
            if (asciiEqualFold(name, "Content-Encoding")) {
                Gzip = asciiEqualFold(value, "gzip"); // the first one decides
                break;
            }
        }
        Response.Uncompressed = Gzip;
        if (Final && !Gzip) {
            if (const auto length = declaredLength()) {
                reserveBody(std::min<std::uint64_t>(*length, Settings->MaxBody));
            }
        }
    }

    // The Content-Length of a body sent as it is; nothing when a transfer coding frames it.
    std::optional<std::uint64_t> declaredLength() const {
        for (const auto& [name, value] : Response.Headers) {
            if (asciiEqualFold(name, "Transfer-Encoding")) {
                return std::nullopt;
            }
        }
        for (const auto& [name, value] : Response.Headers) {
            if (asciiEqualFold(name, "Content-Length")) {
                std::uint64_t length = 0;
                const auto [end, err] =
                    std::from_chars(value.data(), value.data() + value.size(), length);
                if (err != std::errc{} || end != value.data() + value.size()) {
                    return std::nullopt;
                }
                return length;
            }
        }
        return std::nullopt;
    }

    // One buffer for the whole body (and the room behind it), so that it is never copied to
    // grow.
    void reserveBody(std::size_t size) {
        BodyReserved = true;
        if (size < kLargeHttpBody) {
            Response.Body.reserve(size);
            return;
        }
        Response.Body.reserve(size + Settings->BodyRoom);
        adviseLargePages(Response.Body.data(), Response.Body.capacity());
    }

    std::size_t header(std::string_view line) {
        HeaderBytes += line.size();
        if (HeaderBytes > kMaxHeaderBytes) {
            HeaderOverflow = true;
            return 0;
        }
        const std::string_view content = trimmed(line);
        // Trailer names cannot hold "/": a status line always starts a new response (after an
        // interim one, or a redirect that is followed).
        if (line.starts_with("HTTP/")) {
            newResponse(content);
            return line.size();
        }
        if (content.empty()) {
            if (!HeadersDone) {
                headersEnded();
            }
            return line.size();
        }
        HeaderList& list = HeadersDone ? Response.Trailers : Response.Headers;
        if ((line.front() == ' ' || line.front() == '\t') && !list.empty()) {
            list.back().second += " " + std::string(content); // a folded line continues
            return line.size();
        }
        const auto colon = content.find(':');
        if (colon == std::string_view::npos) {
            return line.size(); // not a header: ignored
        }
        list.emplace_back(std::string(trimmed(content.substr(0, colon))),
                          std::string(trimmed(content.substr(colon + 1))));
        return line.size();
    }

    // Appends what fits under the cap; false once the body is cut.
    bool keep(const char* data, std::size_t n) {
        std::string& body = Response.Body;
        const std::size_t room = Settings->MaxBody - body.size();
        const std::size_t take = std::min(n, room);
        if (!BodyReserved && body.size() + take >= kLargeHttpBody) {
            reserveBody(Settings->MaxBody); // a length not known in advance
        }
        body.append(data, take);
        if (n > room) {
            Response.BodyCut = true;
            return false;
        }
        return true;
    }

    std::size_t body(const char* data, std::size_t n) {
        if (!Gzip) {
            return keep(data, n) ? n : 0;
        }
        if (!GzipStarted) {
            if (inflateInit2(&Zip, 16 + MAX_WBITS) != Z_OK) {
                DecodeError = "gzip: cannot start decoding";
                return 0;
            }
            GzipStarted = true;
        }
        Zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        Zip.avail_in = static_cast<uInt>(n);
        char out[65536];
        while (Zip.avail_in > 0) {
            if (GzipEnded) {
                // Another member follows: decoded as part of the same body.
                inflateReset(&Zip);
                GzipEnded = false;
            }
            Zip.next_out = reinterpret_cast<Bytef*>(out);
            Zip.avail_out = sizeof out;
            const int status = inflate(&Zip, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                DecodeError = std::string("gzip: ") +
                              (Zip.msg != nullptr ? Zip.msg : "invalid compressed data");
                return 0;
            }
            if (!keep(out, sizeof out - Zip.avail_out)) {
                return 0;
            }
            if (status == Z_STREAM_END) {
                GzipEnded = true;
            } else if (status == Z_BUF_ERROR) {
                break;
            }
        }
        return n;
    }
};

std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* user) {
    return static_cast<Transfer*>(user)->header(std::string_view(buffer, size * count));
}

std::size_t onBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    return static_cast<Transfer*>(user)->body(buffer, size * count);
}

// A transfer still running when the program quits ends at once.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return backgroundQuitting() ? 1 : 0;
}

// Ask for a stapled OCSP response and for SCTs, so the TLS state can show them; any SCTs are
// accepted (they are shown, not judged).
int acceptScts(const CT_POLICY_EVAL_CTX*, const STACK_OF(SCT) *, void*) { return 1; }
CURLcode onSslContext(CURL*, void* context, void*) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_tlsext_status_type(ctx, TLSEXT_STATUSTYPE_ocsp);
    SSL_CTX_set_ct_validation_callback(ctx, acceptScts, nullptr);
    return CURLE_OK;
}

std::string hostOf(const std::string& url) {
    const auto parsed = boost::urls::parse_uri_reference(url);
    return parsed ? std::string(parsed->encoded_host()) : std::string();
}

// "host:port" of a URL, the port the scheme's default when not given.
std::string hostPortOf(const std::string& url) {
    const auto parsed = boost::urls::parse_uri_reference(url);
    if (!parsed) {
        return {};
    }
    std::string port(parsed->port());
    if (port.empty()) {
        port = asciiEqualFold(parsed->scheme(), "https") ? "443" : "80";
    }
    return std::string(parsed->encoded_host()) + ":" + port;
}

std::string seconds(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        return std::to_string(limit.count() / 1000) + "s";
    }
    return std::to_string(limit.count()) + "ms";
}

// The reason a transfer failed, worded as a network layer would.
std::string causeOf(CURLcode code, const Transfer& t, const char* errorBuffer,
                    const std::string& url) {
    std::string detail = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
        detail.pop_back();
    }
    // libcurl refuses a single header line past 100 KB as if memory ran out; we refuse more
    // than kMaxHeaderBytes of them in all.
    if (t.HeaderOverflow || (code == CURLE_OUT_OF_MEMORY && !t.Final)) {
        return "server response headers too large";
    }
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "dial tcp: lookup " + hostOf(url) + ": no such host";
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(t.Handle, CURLINFO_OS_ERRNO, &osError);
        if (osError == 0) {
            return lowerFirst(detail);
        }
        return "dial tcp " + hostPortOf(url) +
               ": connect: " + lowerFirst(std::strerror(int(osError)));
    }
    case CURLE_OPERATION_TIMEDOUT:
        return fmt::format("timeout after {} {}", seconds(t.Settings->Limit),
                           t.Final ? "reading body" : "awaiting response headers");
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verify = X509_V_OK;
        curl_easy_getinfo(t.Handle, CURLINFO_SSL_VERIFYRESULT, &verify);
        // The host name check is libcurl's own, after the chain was verified.
        if (detail.find("target host name") == std::string::npos && verify != X509_V_OK) {
            return std::string("tls: failed to verify certificate: x509: ") +
                   X509_verify_cert_error_string(verify);
        }
        return "tls: failed to verify certificate: x509: certificate is not valid for " +
               hostOf(url);
    }
    case CURLE_SSL_CONNECT_ERROR:
        return "tls: handshake failed: " + tlsHandshakeReason(lowerFirst(detail));
    case CURLE_GOT_NOTHING:
        return "the server closed the connection before replying (EOF)";
    case CURLE_PARTIAL_FILE:
        return "the server closed the connection before the whole body arrived (unexpected EOF)";
    case CURLE_ABORTED_BY_CALLBACK:
        return "request cancelled: the program is quitting";
    case CURLE_TOO_MANY_REDIRECTS:
        return fmt::format("stopped after {} redirects", t.Settings->MaxRedirects);
    default:
        return lowerFirst(detail);
    }
}

std::int64_t timeOf(CURL* handle, CURLINFO what) {
    curl_off_t value = 0;
    curl_easy_getinfo(handle, what, &value);
    return value;
}

} // namespace

struct HttpSession::Impl {
    HttpFetchSettings Settings;
    CURL* Handle = nullptr;
};

HttpSession::HttpSession(HttpFetchSettings settings) : m_impl(std::make_unique<Impl>()) {
    globalInit();
    m_impl->Settings = settings;
    m_impl->Handle = curl_easy_init();
}

HttpSession::~HttpSession() {
    if (m_impl->Handle != nullptr) {
        curl_easy_cleanup(m_impl->Handle);
    }
}

std::expected<HttpResponse, std::string> HttpSession::get(const std::string& url) {
    const HttpFetchSettings& s = m_impl->Settings;
    CURL* h = m_impl->Handle;
    if (h == nullptr) {
        return std::unexpected("Get " + quoted(url) + ": cannot start an HTTP client");
    }
    curl_easy_reset(h); // keeps the connection cache
    Transfer t;
    t.Settings = &s;
    t.Handle = h;
    const auto parsed = boost::urls::parse_uri_reference(url);
    t.Https = parsed && asciiEqualFold(parsed->scheme(), "https");

    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept:"); // no headers beyond our own
    headers = curl_slist_append(headers, "Accept-Encoding: gzip");
    if (s.SayClose) {
        headers = curl_slist_append(headers, "Connection: close");
    }
    for (const std::string& line : s.Headers) {
        headers = curl_slist_append(headers, line.c_str());
        const auto colon = line.find(':');
        t.Response.RequestHeaders.emplace_back(
            canonicalHeaderKey(asciiTrim(std::string_view(line).substr(0, colon))),
            colon == std::string::npos ? std::string()
                                       : std::string(asciiTrim(line.substr(colon + 1))));
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (s.Body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, s.Body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.Body->size()));
        t.Response.RequestMethod = "POST";
        t.Response.RequestBodyLength = s.Body->size();
    }
    if (!s.Method.empty()) {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, s.Method.c_str());
        if (s.Method == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        }
        t.Response.RequestMethod = s.Method;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L); // gzip is undone here, capped
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadBuffer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(s.Limit.count()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, s.MaxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, s.MaxRedirects);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, s.KeepAlive ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, s.KeepAlive ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_SSL_ENABLE_ALPN, s.Alpn ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* file = envValue({"SSL_CERT_FILE"})) {
        curl_easy_setopt(h, CURLOPT_CAINFO, file);
    }
    if (const char* dir = envValue({"SSL_CERT_DIR"})) {
        curl_easy_setopt(h, CURLOPT_CAPATH, dir);
    }
    if (s.CaptureTls) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    }

    // Proxies: never, or as the environment says (loopback always direct).
    const char* proxy = nullptr;
    if (s.ProxyFromEnvironment && !(parsed && isLoopbackHost(parsed->encoded_host()))) {
        proxy = t.Https ? envValue({"HTTPS_PROXY", "https_proxy"})
                        : envValue({"HTTP_PROXY", "http_proxy"});
        if (const char* noProxy = envValue({"NO_PROXY", "no_proxy"})) {
            curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy);
        }
    }
    curl_easy_setopt(h, CURLOPT_PROXY, proxy != nullptr ? proxy : "");

    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    const CURLcode code = curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);

    const bool redirectFailed = code != CURLE_OK && s.MaxRedirects > 0 &&
                                t.Response.StatusCode / 100 == 3 && t.Response.Body.empty();
    if (!t.Final || (code != CURLE_OK && t.HeaderOverflow) || redirectFailed) {
        return std::unexpected("Get " + quoted(url) + ": " + causeOf(code, t, errorBuffer, url));
    }
    HttpResponse& r = t.Response;
    if (!t.DecodeError.empty()) {
        r.BodyError = t.DecodeError;
    } else if (code != CURLE_OK && !r.BodyCut) {
        r.BodyError = causeOf(code, t, errorBuffer, url);
    } else if (code == CURLE_OK && t.Gzip && t.GzipStarted && !t.GzipEnded) {
        r.BodyError = "the compressed body ended early (unexpected EOF)";
    }
    const std::int64_t dns = timeOf(h, CURLINFO_NAMELOOKUP_TIME_T);
    const std::int64_t connect = timeOf(h, CURLINFO_CONNECT_TIME_T);
    const std::int64_t tls = timeOf(h, CURLINFO_APPCONNECT_TIME_T);
    const std::int64_t first = timeOf(h, CURLINFO_STARTTRANSFER_TIME_T);
    const std::int64_t ready = std::max(connect, tls);
    r.Timing.Dns = dns;
    r.Timing.Connect = std::max<std::int64_t>(0, connect - dns);
    r.Timing.Tls = tls > 0 ? std::max<std::int64_t>(0, tls - connect) : 0;
    r.Timing.FirstByte = std::max<std::int64_t>(0, first - ready);
    r.Timing.Total = timeOf(h, CURLINFO_TOTAL_TIME_T);
    return std::move(r);
}

std::string canonicalHeaderKey(std::string_view name) {
    const bool token = !name.empty() && std::ranges::all_of(name, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
    std::string out(name);
    if (!token) {
        return out; // not a valid name: left as sent
    }
    bool upper = true;
    for (char& c : out) {
        c = upper ? asciiUpper(c) : asciiLower(c);
        upper = c == '-';
    }
    return out;
}

} // namespace ambertrove

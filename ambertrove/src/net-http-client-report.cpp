/*
 * Fetches a URL once and turns the result into plain text for display. httpClientReport opens a
 * session, performs the GET and passes the response to httpReport, or returns the session's error
 * text instead. httpReport collects its lines in a separate string and finally inserts them before
 * the body, so the body's size and the headers must be read before that last step. The spare room
 * requested in httpClientSettings exists for that insertion, which ties the two functions
 * together. The small helpers read comma-separated headers and print lists and maps in one
 * bracketed style.
 */
#include "net-http-client-report.hpp"

#include "ascii.hpp"
#include "net-http-cookie.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

namespace ambertrove {
namespace {

// The items of a comma-separated header value, trimmed; empty items are left out.
std::vector<std::string_view> itemsOf(std::string_view value) {
    // The items are views into value, so the caller's text has to outlive them. "a, ,b" gives "a"
    // and "b".
    std::vector<std::string_view> items;
    while (!value.empty()) {
        const auto comma = value.find(',');
        const std::string_view part = value.substr(0, comma);
        if (const std::string_view item = asciiTrim(part, " \t"); !item.empty()) {
            items.push_back(item);
        }
        // Without a further comma the rest becomes empty, which ends the loop.
        value = comma == std::string_view::npos ? "" : value.substr(comma + 1);
    }
    return items;
}

// Whether a comma-separated header value holds token (any case).
bool hasToken(std::string_view value, std::string_view token) {
    return std::ranges::any_of(
        itemsOf(value), [token](std::string_view item) { return asciiEqualFold(item, token); });
}

// The values of a header under every spelling of its name, in order.
std::vector<std::string> valuesOf(const HeaderList& headers, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (asciiEqualFold(key, name)) {
            values.push_back(value);
        }
    }
    return values;
}

// Items are joined by single blanks without quoting, so {"a", "b"} becomes "[a b]" and an empty
// list "[]". An item that itself holds a blank cannot be told from two items.
std::string listText(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : " ") + items[i];
    }
    return text + "]";
}

// Bytes are written in decimal: 0x01 0xff becomes "[1 255]".
std::string bytesText(const Bytes& bytes) {
    std::vector<std::string> items;
    items.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        items.push_back(std::to_string(b));
    }
    return listText(items);
}

// std::map keeps its keys sorted, so the output does not depend on the order of arrival. A key
// without values still appears, as in "map[A:[1 2] B:[]]".
std::string mapText(const std::map<std::string, std::vector<std::string>>& map) {
    std::string text = "map[";
    bool first = true;
    for (const auto& [key, values] : map) {
        text += (first ? "" : " ") + key + ":" + listText(values);
        first = false;
    }
    return text + "]";
}

// The coding may stand in a list such as "gzip, chunked" or in a repeated header, so each value is
// split and searched.
bool isChunked(const HttpResponse& r) {
    const auto encodings = valuesOf(r.Headers, "Transfer-Encoding");
    return std::ranges::any_of(encodings,
                               [](const std::string& v) { return hasToken(v, "chunked"); });
}

// The length as the headers declare it, not the size of the body received; -1 means unknown. The
// order of the checks matters: a status without a body gives 0 whatever its headers say, and a
// decoded or chunked body gives -1 even beside a Content-Length.
long long contentLength(const HttpResponse& r) {
    const int code = r.StatusCode;
    if (code / 100 == 1 || code == 204 || code == 304) {
        return 0;
    }
    if (r.Uncompressed || isChunked(r)) {
        return -1;
    }
    const auto values = valuesOf(r.Headers, "Content-Length");
    if (values.empty()) {
        return -1;
    }
    long long length = -1;
    const std::string& v = values.front();
    const auto [end, err] = std::from_chars(v.data(), v.data() + v.size(), length);
    // The whole value must be a number: "120" gives 120, while "120 bytes", "-5" and a number too
    // large for the type all give -1.
    return err == std::errc{} && end == v.data() + v.size() && length >= 0 ? length : -1;
}

// HTTP/1.0 closes unless "keep-alive" is given, other versions stay open unless "close" is given.
// With both tokens present, "close" wins.
bool closes(const HttpResponse& r) {
    const auto connection = valuesOf(r.Headers, "Connection");
    const bool close =
        std::ranges::any_of(connection, [](auto& v) { return hasToken(v, "close"); });
    if (r.Proto == "HTTP/1.0") {
        return close ||
               !std::ranges::any_of(connection, [](auto& v) { return hasToken(v, "keep-alive"); });
    }
    return close;
}

// Room behind a large body for the report's lines that go in front of it: the response's
// headers are at most 256 KiB, the rest of those lines a few kilobytes.
constexpr std::size_t kReportRoom = std::size_t(1) << 20;

// Microseconds in, one decimal out: 1234 becomes "1.2 ms".
std::string milliseconds(std::int64_t micros) {
    return fmt::format("{:.1f} ms", double(micros) / 1000.0);
}

} // namespace

// With MaxRedirects at 0 the session does not follow a redirect, so a 3xx response is itself what
// gets reported. KeepAlive off makes the session open a fresh connection, so the timing covers a
// whole connection setup. CaptureTls is what fills the report's TLS section, and BodyRoom leaves
// the space httpReport needs in front of a large body.
HttpFetchSettings httpClientSettings() {
    HttpFetchSettings s;
    s.Limit = std::chrono::milliseconds(5000);
    s.KeepAlive = false;
    s.ProxyFromEnvironment = false;
    s.MaxRedirects = 0;
    s.SayClose = true;
    s.Alpn = false;
    s.CaptureTls = true;
    s.BodyRoom = kReportRoom;
    return s;
}

std::string fixHttpEntry(std::string text) {
    if (text.size() < 8 || !(text.starts_with("http://") || text.starts_with("https://"))) {
        text.insert(0, "http://");
    }
    return text;
}

namespace {

// The request's own header lines as a map of names to their values, in name order:
// "map[Accept:[text/plain] X-A:[1 2]]".
std::string requestHeaderMap(const HeaderList& headers) {
    // HttpSession::get records just the header lines from the settings here, so headers it adds
    // itself, such as Accept-Encoding, do not show up.
    std::map<std::string, std::vector<std::string>> byName;
    for (const auto& [name, value] : headers) {
        byName[name].push_back(value);
    }
    std::string out = "map[";
    for (const auto& [name, values] : byName) {
        // "map[" is 4 characters long, so a longer text means an entry was already written and a
        // separator is due.
        if (out.size() > 4) {
            out += ' ';
        }
        out += name + ":[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            out += (i > 0 ? " " : "") + values[i];
        }
        out += ']';
    }
    return out + "]";
}

} // namespace

std::string httpReport(const std::string& url, HttpResponse r) {
    std::string out;
    out += "Status: " + r.Status + "\n";
    out += "Proto: " + r.Proto + "\n";
    out += fmt::format("ContentLength: {}\n", contentLength(r));
    out += std::string("TransferEncoding: ") + (isChunked(r) ? "[chunked]" : "[]") + "\n";
    out += fmt::format("Close: {}\n", closes(r));
    out += fmt::format("Uncompressed: {}\n", r.Uncompressed);

    // Names announced in the Trailer header are entered first with no values, then the trailers
    // that did arrive add theirs. An announced trailer that never came therefore shows as
    // "X-Sum:[]". Canonical names make both spellings land on one key.
    std::map<std::string, std::vector<std::string>> trailers;
    for (const std::string& declared : valuesOf(r.Headers, "Trailer")) {
        for (const std::string_view name : itemsOf(declared)) {
            trailers[canonicalHeaderKey(name)];
        }
    }
    for (const auto& [name, value] : r.Trailers) {
        trailers[canonicalHeaderKey(name)].push_back(value);
    }
    out += "Trailer: " + mapText(trailers) + "\n";

    // A Set-Cookie header that parseSetCookie rejects is left out without a note; the raw header
    // can still be seen under Headers if it is the first of its name.
    std::vector<std::string> cookies;
    for (const std::string& header : valuesOf(r.Headers, "Set-Cookie")) {
        if (const auto cookie = parseSetCookie(header)) {
            cookies.push_back(setCookieText(*cookie));
        }
    }
    out += "Cookies: " + listText(cookies) + "\n";

    const auto parsed = boost::urls::parse_uri_reference(url);
    // A URL that does not parse leaves the host empty, and the report goes on.
    const std::string host = parsed ? std::string(parsed->encoded_host_and_port()) : "";
    out += "Request:\n";
    out += "  Method: " + r.RequestMethod + "\n";
    out += "  URL: " + url + "\n";
    out += "  Proto: HTTP/1.1\n";
    out += "  Header: " + requestHeaderMap(r.RequestHeaders) + "\n";
    // No format call is made on this line, so the braces are printed as they stand; they mark that
    // a body was sent, and its size follows on the next line.
    out += r.RequestBodyLength ? "  Body: {}\n" : "  Body: <nil>\n";
    out += fmt::format("  ContentLength: {}\n", r.RequestBodyLength.value_or(0));
    out += "  TransferEncoding: []\n";
    out += "  Close: false\n";
    out += "  Host: " + host + "\n";
    out += "  Form: map[]\n";
    out += "  PostForm: map[]\n";
    out += "  MultipartForm: <nil>\n";
    out += "  Trailer: map[]\n";
    out += "  RemoteAddr: \n";
    out += "  RequestURI: \n";
    out += "  TLS: <nil>\n";

    // Present just when the session captured TLS state, which it attempts for https URLs with
    // CaptureTls set.
    if (r.Tls) {
        const HttpTlsState& t = *r.Tls;
        std::vector<std::string> chains;
        for (const auto& chain : t.VerifiedChains) {
            chains.push_back(listText(chain));
        }
        std::vector<std::string> scts;
        for (const Bytes& sct : t.SignedCertificateTimestamps) {
            scts.push_back(bytesText(sct));
        }
        out += "TLS:\n";
        out += fmt::format("  Version: {}\n", t.Version);
        out += fmt::format("  HandshakeComplete: {}\n", t.HandshakeComplete);
        out += fmt::format("  DidResume: {}\n", t.DidResume);
        out += fmt::format("  CipherSuite: {}\n", t.CipherSuite);
        out += "  NegotiatedProtocol: " + t.NegotiatedProtocol + "\n";
        out += "  ServerName: " + t.ServerName + "\n";
        out += "  PeerCertificates: " + listText(t.PeerCertificates) + "\n";
        out += "  VerifiedChains: " + listText(chains) + "\n";
        out += "  SignedCertificateTimestamps: " + listText(scts) + "\n";
        out += "  OCSPResponse: " + bytesText(t.OcspResponse) + "\n";
        out += "  TLSUnique: " + bytesText(t.TlsUnique) + "\n";
    }

    // Each phase is a duration of its own rather than a time since the start, and TLS is 0 without
    // a handshake. Total also covers reading the body, so it can exceed the sum of the others.
    out += "Timing:\n";
    out += "  DNS: " + milliseconds(r.Timing.Dns) + "\n";
    out += "  Connect: " + milliseconds(r.Timing.Connect) + "\n";
    out += "  TLS: " + milliseconds(r.Timing.Tls) + "\n";
    out += "  FirstByte: " + milliseconds(r.Timing.FirstByte) + "\n";
    out += "  Total: " + milliseconds(r.Timing.Total) + "\n";

    out += "Headers:\n";
    // Keys already printed. A plain list keeps the headers in their order of arrival, and
    // comparing canonical names makes "content-type" and "Content-Type" count as one.
    std::vector<std::string> shown;
    for (const auto& [name, value] : r.Headers) {
        const std::string key = canonicalHeaderKey(name);
        if (r.Uncompressed && (key == "Content-Encoding" || key == "Content-Length")) {
            continue; // they describe the compressed body, which is not shown
        }
        if (std::ranges::find(shown, key) != shown.end()) {
            continue; // the first value only
        }
        shown.push_back(key);
        out += "  " + key + ": " + value + "\n";
    }

    // A failed body ends the report here: the part that did arrive is not shown, but everything
    // gathered above still is.
    if (!r.BodyError.empty()) {
        return out + "Error reading body\n" + r.BodyError;
    }
    // The size has to be taken before the insertion below, which makes the report's own lines part
    // of the same string.
    out += fmt::format("Body.length: {}\n", r.Body.size());
    if (r.BodyCut) {
        // The shift divides by 1048576 and rounds down, so 67108864 bytes read as 64 MiB.
        out += fmt::format("Body cut at {} MiB: the rest was not read\n", r.Body.size() >> 20);
    }
    out += "Body:\n";
    // Within the body's spare room this moves the body up rather than copying it elsewhere.
    r.Body.insert(0, out);
    // A member of a parameter is not moved implicitly on return; without std::move the whole body
    // would be copied.
    return std::move(r.Body);
}

std::string httpClientReport(const std::string& url, const HttpFetchSettings& settings) {
    HttpSession session(settings);
    auto response = session.get(url);
    // Moving the response keeps the body's buffer together with its spare capacity, which a copy
    // need not preserve.
    return response ? httpReport(url, std::move(*response)) : response.error();
}

} // namespace ambertrove

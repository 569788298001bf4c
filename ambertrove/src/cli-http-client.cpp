/*
 * Sends one HTTP request described by command-line options and prints the response as a text
 * report or a JSON document. The run callback first settles the URL and copies method, headers and
 * body into an HttpFetchSettings, then builds an HttpSession from it and calls get() once. Bad
 * options and an unreadable body file end the run before any request is made. responseJson() and
 * headerArray() serve only the JSON form; httpReport() makes the text form.
 */
#include "cli-http-client.hpp"

#include "cli-args.hpp"
#include "net-http-client-report.hpp"
#include "net-http-fetch.hpp"

#include <boost/json.hpp>

namespace ambertrove {
namespace {

namespace json = boost::json;

// Gives each field its own name/value object instead of one object keyed by name. Order is kept
// and a repeated field survives: two Set-Cookie lines become two elements, where a keyed object
// could hold just one of them.
json::array headerArray(const HeaderList& headers) {
    json::array out;
    for (const auto& [name, value] : headers) {
        out.push_back(json::object{{"name", name}, {"value", value}});
    }
    return out;
}

// The response's fields as one JSON document; the keys are listed in the README.
json::object responseJson(const std::string& url, const HttpResponse& r) {
    // The body itself is not part of the document; only its size, whether it was cut and its error
    // text are. These keys are present for every response, so a reader of the JSON can rely on
    // them.
    json::object doc{{"url", url},
                     {"method", r.RequestMethod},
                     {"status", r.Status},
                     {"statusCode", r.StatusCode},
                     {"proto", r.Proto},
                     {"headers", headerArray(r.Headers)},
                     {"trailers", headerArray(r.Trailers)},
                     {"timing", json::object{{"dnsMicros", r.Timing.Dns},
                                             {"connectMicros", r.Timing.Connect},
                                             {"tlsMicros", r.Timing.Tls},
                                             {"firstByteMicros", r.Timing.FirstByte},
                                             {"totalMicros", r.Timing.Total}}},
                     {"bodyLength", r.Body.size()},
                     {"bodyCut", r.BodyCut},
                     {"bodyError", r.BodyError}};
    // Tls is empty for a response without TLS details. The "tls" key is then left out altogether,
    // not set to null, so scripts must test for its presence.
    if (r.Tls) {
        json::array certificates;
        for (const std::string& c : r.Tls->PeerCertificates) {
            certificates.emplace_back(c);
        }
        // The certificates array is moved in, so it must be complete by this point.
        doc["tls"] = json::object{{"version", r.Tls->Version},
                                  {"cipherSuite", r.Tls->CipherSuite},
                                  {"negotiatedProtocol", r.Tls->NegotiatedProtocol},
                                  {"serverName", r.Tls->ServerName},
                                  {"peerCertificates", std::move(certificates)}};
    }
    return doc;
}

} // namespace

ToolCommand httpClientCommand() {
    ToolCommand command;
    command.id = "http-client";
    command.usage = R"usage(Usage: ambertrove http-client [-X METHOD] [-H HEADER]... [-d BODY] URL
Sends a request as the HTTP client page's "Send" does (a GET unless told otherwise) and
prints its report: status, lengths, cookies, the request, TLS, timing, headers and body.

Options:
  -X, --request METHOD  the method (default GET, or POST with a body)
  -H, --header HEADER   a header line "Name: value" to send; repeat for several
  -d, --data BODY       a body to send (-d @FILE sends the file's bytes)
      --json            status, headers, timing and TLS as one JSON document (keys in the
                        README) instead of the report
      --help            show this help

A URL without http:// or https:// gets http:// in front, as on the page. Exits with status
1 and the client's error on standard error when no response came.

Example:
  ambertrove http-client 127.0.0.1:8080/index.html
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"request", 'X', true},
                                             {"header", 'H', true},
                                             {"data", 'd', true},
                                             {"json", 0, false}});
        if (!parsed) {
            return usageError("http-client", parsed.error());
        }
        const auto& pos = parsed->positional;
        if (pos.size() != 1) {
            return usageError("http-client", pos.empty() ? "missing URL" : "too many arguments");
        }
        const std::string url = fixHttpEntry(pos[0]);
        // Starts from the shared client settings and overrides just the method, headers and body;
        // everything else keeps the value httpClientSettings() gives it.
        HttpFetchSettings settings = httpClientSettings();
        // Left empty when -X is absent, which leaves the default method named in the usage text
        // (GET, or POST with a body) to the fetch code.
        settings.Method = parsed->value("request").value_or("");
        for (const std::string& header : parsed->values("header")) {
            // Only the presence of a colon is checked. "X-Test: 1" and "X-Test:" both pass, while
            // "X-Test" is a usage error. Accepted lines are added unchanged, in the order given.
            if (header.find(':') == std::string::npos) {
                return usageError("http-client", "a header is \"Name: value\": " + header);
            }
            settings.Headers.push_back(header);
        }
        if (auto data = parsed->value("data")) {
            // A leading @ makes the rest a path: "@body.bin" reads body.bin and sends its bytes as
            // they are. Literal data that starts with @ therefore has to come from a file.
            if (data->starts_with('@')) {
                auto file = readInput(data->substr(1));
                if (!file) {
                    return workFailed("http-client", file.error());
                }
                *data = file->take();
            }
            // Set only when -d was given, so a request without data keeps the body setting it
            // started with.
            settings.Body = std::move(*data);
        }
        // The session is built from the finished settings, so every option has to be applied above
        // this line.
        HttpSession session(settings);
        auto response = session.get(url);
        // Only the lack of a response counts as failure. The status code is not looked at, so a
        // 404 that arrives is printed and the exit status is still 0.
        if (!response) {
            return workFailed("http-client", response.error());
        }
        if (parsed->has("json")) {
            writeOut(json::serialize(responseJson(url, *response)) + "\n");
            return kExitOk;
        }
        // The response is moved into the report, so it must not be used after this call.
        writeLine(httpReport(url, std::move(*response)));
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove

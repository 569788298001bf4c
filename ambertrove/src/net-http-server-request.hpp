#pragma once
// A request's head as the file handler sees it, and the reader that takes one request off the
// bytes of a connection. Beast's parser does the syntax; the fields are kept here, so that a
// value may be as long as the whole header is allowed to be, and here is decided which framing
// of a body is accepted. Beast is heavy to compile: include this only in the server's sources.
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/message.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

namespace http = boost::beast::http;

struct HttpField {
    http::field Name = http::field::unknown;
    std::string NameText;
    std::string Value;
};

struct HttpRequestHead {
    http::verb Method = http::verb::unknown;
    std::string MethodText;
    std::string Target;
    unsigned Version = 11;
    std::vector<HttpField> Fields;

    // The value of the first field of that name; null when there is none.
    const std::string* find(http::field name) const;
    static HttpRequestHead from(const http::request_header<>& request);
};

// Reads one request. The body is read and dropped (the server serves files only). Framing that
// could be read two ways is refused with bad_transfer_encoding: on HTTP/1.1 a Transfer-Encoding
// whose last coding is not a single "chunked". An HTTP/1.0 request with Transfer-Encoding is
// read, but the connection must close after the reply.
class HttpRequestReader final : public http::basic_parser<true> {
public:
    HttpRequestReader(std::size_t maxHeaderBytes, std::uint64_t maxBodyBytes);

    const HttpRequestHead& head() const { return m_head; }
    // Once the request is read: whether the connection may carry another request.
    bool keepAlive() const { return keep_alive() && !m_mustClose; }

private:
    void on_request_impl(http::verb method, boost::beast::string_view methodText,
                         boost::beast::string_view target, int version,
                         boost::system::error_code& ec) override;
    void on_response_impl(int, boost::beast::string_view, int,
                          boost::system::error_code&) override {}
    void on_field_impl(http::field name, boost::beast::string_view nameText,
                       boost::beast::string_view value, boost::system::error_code& ec) override;
    void on_header_impl(boost::system::error_code& ec) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>&,
                           boost::system::error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view body, boost::system::error_code&) override {
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                              boost::system::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   boost::system::error_code&) override {
        return body.size();
    }
    void on_finish_impl(boost::system::error_code&) override {}

    HttpRequestHead m_head;
    std::string m_codings; // every Transfer-Encoding value, joined by commas
    bool m_hasCodings = false;
    bool m_mustClose = false;
};

// Whether a Transfer-Encoding list ("gzip, chunked") frames a request body unambiguously: its
// last coding is "chunked" and no other is.
bool chunkedLast(std::string_view codings);

} // namespace ambertrove

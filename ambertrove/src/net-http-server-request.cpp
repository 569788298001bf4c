/*
 * Gathers what Beast's parser reports about a request into a plain head of method, target, version
 * and fields, and decides whether its transfer codings can be accepted. The parser callbacks fill
 * the head piece by piece, and Transfer-Encoding values are also joined on the side. The
 * end-of-header callback judges them, since only then are all of them known. A head can also be
 * copied from an already parsed Beast request.
 */
#include "net-http-server-request.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace ambertrove {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

// Returns the first match, as a pointer into Fields. Names Beast doesn't recognise all share the
// value unknown, so asking for that finds nothing rather than an unrelated field.
const std::string* HttpRequestHead::find(http::field name) const {
    for (const HttpField& field : Fields) {
        if (field.Name == name && name != http::field::unknown) {
            return &field.Value;
        }
    }
    return nullptr;
}

HttpRequestHead HttpRequestHead::from(const http::request_header<>& request) {
    HttpRequestHead head;
    head.Method = request.method();
    head.MethodText = std::string(request.method_string());
    head.Target = std::string(request.target());
    head.Version = request.version();
    for (const auto& field : request) {
        head.Fields.push_back(
            {field.name(), std::string(field.name_string()), std::string(field.value())});
    }
    return head;
}

// True only if chunked occurs exactly once and comes last: "gzip, chunked" passes, while "chunked,
// gzip" and "chunked, chunked" fail. Empty list elements are skipped, but a list with no codings
// fails.
bool chunkedLast(std::string_view codings) {
    std::size_t chunked = 0;
    bool last = false;
    while (!codings.empty()) {
        const auto comma = codings.find(',');
        const std::string_view coding = trimmed(codings.substr(0, comma));
        codings = comma == std::string_view::npos ? std::string_view{} : codings.substr(comma + 1);
        if (coding.empty()) {
            continue;
        }
        last = boost::beast::iequals(coding, "chunked");
        chunked += last ? 1 : 0;
    }
    return last && chunked == 1;
}

HttpRequestReader::HttpRequestReader(std::size_t maxHeaderBytes, std::uint64_t maxBodyBytes) {
    header_limit(std::uint32_t(maxHeaderBytes));
    body_limit(maxBodyBytes);
    // Lets one put call carry on from the header into the body.
    eager(true);
}

void HttpRequestReader::on_request_impl(http::verb method, boost::beast::string_view methodText,
                                        boost::beast::string_view target, int version,
                                        boost::system::error_code&) {
    m_head.Method = method;
    m_head.MethodText = std::string(methodText);
    m_head.Target = std::string(target);
    m_head.Version = unsigned(version);
}

void HttpRequestReader::on_field_impl(http::field name, boost::beast::string_view nameText,
                                      boost::beast::string_view value, boost::system::error_code&) {
    if (name == http::field::transfer_encoding) {
        // Repeated fields count as one list in order of arrival. The flag, unlike a test for empty
        // text, also records a field with an empty value, which HTTP/1.1 requests are then refused
        // for.
        if (m_hasCodings) {
            m_codings += ',';
        }
        m_codings += value;
        m_hasCodings = true;
    }
    m_head.Fields.push_back({name, std::string(nameText), std::string(trimmed(value))});
}

void HttpRequestReader::on_header_impl(boost::system::error_code& ec) {
    if (!m_hasCodings) {
        return;
    }
    if (m_head.Version < 11) {
        // HTTP/1.0 knows no transfer codings: whatever a peer made of this one, the next
        // request cannot be told apart from the rest of this one.
        m_mustClose = true;
    } else if (!chunkedLast(m_codings)) {
        ec = http::error::bad_transfer_encoding;
    }
}

} // namespace ambertrove

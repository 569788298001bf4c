#include "tls-error.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace ambertrove {
namespace {

bool containsNoCase(std::string_view text, std::string_view needle) {
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::ranges::any_of(needles,
                               [text](std::string_view n) { return containsNoCase(text, n); });
}

} // namespace

std::string tlsHandshakeReason(std::string_view libraryText) {
    const std::string kept(libraryText);
    // A plain-text reply read as a TLS record: OpenSSL sees a version or a length that no TLS
    // record has, or recognises the start of an HTTP message.
    if (containsAny(libraryText, {"wrong version number", "packet length too long", "http request",
                                  "unknown protocol", "record layer failure"})) {
        return "the server did not answer with TLS: it may speak plain HTTP (" + kept + ")";
    }
    // The peer went away mid-handshake: a bare EOF, a reset, or OpenSSL's syscall error with
    // nothing on its queue.
    if (libraryText == "EOF" ||
        containsAny(libraryText, {"SSL_ERROR_SYSCALL", "stream truncated", "unexpected eof",
                                  "connection reset", "broken pipe", "end of file"})) {
        return "the server closed the connection during the TLS handshake (" + kept + ")";
    }
    return kept;
}

} // namespace ambertrove

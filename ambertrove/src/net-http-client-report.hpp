#pragma once
// The HTTP client's request and its report: one GET with the client's fixed settings, and the
// response written line by line (status, lengths, cookies, the request, TLS, timing, headers,
// body).
#include "net-http-fetch.hpp"

#include <string>

namespace ambertrove {

// 5 seconds in all, no keep-alive, no proxy, HTTP/1.1 only, no redirects, TLS state read.
HttpFetchSettings httpClientSettings();

// A text shorter than 8 characters, or one that begins with neither "http://" nor "https://",
// gets "http://" in front.
std::string fixHttpEntry(std::string text);

// The report of a response to a GET of url. The report is made in the body's own buffer, so a
// large body is not copied (see HttpFetchSettings::BodyRoom).
std::string httpReport(const std::string& url, HttpResponse response);

// Sends the GET and returns the report, or the client's error text.
std::string httpClientReport(const std::string& url,
                             const HttpFetchSettings& settings = httpClientSettings());

} // namespace ambertrove

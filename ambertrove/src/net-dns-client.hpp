#pragma once
#include "app.hpp"
#include "net-dns-client-exchange.hpp"

#include <QString>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ambertrove {

// The page of the DNS lookup.
QWidget* dnscScreen(App& app, QMainWindow* window);

// The domain entry tidied: a leading "http://" or "https://" (when more follows) and one
// trailing "/" removed.
QString tidyDomain(QString text);

// The name to ask for: the domain with "." appended unless it already ends in a "." that is
// not escaped by a backslash. Non-ASCII names are given in their ASCII (IDNA) form.
std::string dnsQueryName(const QString& domain);

// The text the lookup page shows for a lookup of name at server: for one record type the
// reply's message text (or the error), for "(ALL)" one block per table entry that failed or
// had answers, in table order; then the query time and the server. progress(done, total) is
// called as exchanges end, from the calling thread. failed, when given, is set to whether the
// lookup got no reply at all (every exchange, or the query itself, failed).
std::string
dnsLookupText(std::string_view server, DnsTransport transport, const std::string& name,
              std::string_view type,
              const std::function<void(std::size_t done, std::size_t total)>& progress = {},
              bool* failed = nullptr);

} // namespace ambertrove

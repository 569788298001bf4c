#pragma once
// The IP information lookup: three public services asked in turn about one address, each
// answer shown raw so their views can be compared.
#include "net-http-fetch.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ambertrove {

class Prefs;

// Where each service is: a host name (the service's own scheme is used) or a base URL with a
// scheme ("http://127.0.0.1:8080"), as the preference store may say.
using IpInfoServices = std::array<std::string, 3>;
inline constexpr std::array<std::string_view, 3> kIpInfoHostPrefs = {"ipInfoHost1", "ipInfoHost2",
                                                                     "ipInfoHost3"};
inline constexpr std::array<std::string_view, 3> kIpInfoDefaultHosts = {"ipinfo.io", "ip-api.com",
                                                                        "ipapi.co"};

IpInfoServices ipInfoServicesFrom(const Prefs* prefs);

// The three URLs for an address, inserted as typed.
std::array<std::string, 3> ipInfoUrls(const std::string& address, const IpInfoServices& services);

// The usual client: proxies from the environment, keep-alive, up to 10 redirects, certificate
// checks, and 10 seconds for each request.
HttpFetchSettings ipInfoSettings();

// Each service's section: its URL, then its JSON answer, its status line or the error.
// progress, when given, gets the report so far before each request: the sections that have
// ended, the URL of the one being asked and a line saying that its answer is awaited.
std::string ipInfoReport(const std::string& address, const IpInfoServices& services,
                         const HttpFetchSettings& settings = ipInfoSettings(),
                         const std::function<void(const std::string&)>& progress = {});

// "invalid IP address" unless text is an IPv4 address in dotted decimal or an IPv6 address.
std::optional<std::string> ipAddressError(std::string_view text);

} // namespace ambertrove

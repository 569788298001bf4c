/*
 * Asks three web services about one IP address and joins their answers into one text.
 * ipInfoServicesFrom picks the hosts, ipInfoUrls turns them and the address into URLs, and
 * ipInfoReport fetches these one after another over a single session. The order of the services is
 * shared by the hosts, the schemes and the paths, so an index must mean the same service in all of
 * them. ipAddressError is a separate check that the report does not call.
 */
#include "net-ip-info-query.hpp"

#include "prefs.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>

namespace ambertrove {
namespace {

// The schemes of the three services, used with a bare host name.
constexpr std::array<std::string_view, 3> kSchemes = {"https", "http", "https"};
// A JSON answer is a few kilobytes; far more is not an answer.
constexpr std::size_t kMaxAnswer = std::size_t(1) << 20;

std::string baseOf(std::size_t index, std::string base) {
    while (base.ends_with('/')) {
        base.pop_back();
    }
    if (base.find("://") == std::string::npos) {
        base = std::string(kSchemes[index]) + "://" + base;
    }
    return base;
}

} // namespace

IpInfoServices ipInfoServicesFrom(const Prefs* prefs) {
    IpInfoServices services;
    for (std::size_t i = 0; i < services.size(); ++i) {
        services[i] = std::string(kIpInfoDefaultHosts[i]);
    }
    for (std::size_t i = 0; i < services.size() && prefs != nullptr; ++i) {
        // A missing or blank preference keeps the default host set above.
        if (std::string value = prefs->string(kIpInfoHostPrefs[i]);
            value.find_first_not_of(" \t") != std::string::npos) {
            services[i] = std::move(value);
        }
    }
    return services;
}

std::array<std::string, 3> ipInfoUrls(const std::string& address, const IpInfoServices& services) {
    return {
        baseOf(0, services[0]) + "/" + address + "/json",
        baseOf(1, services[1]) + "/json/" + address,
        baseOf(2, services[2]) + "/" + address + "/json/",
    };
}

HttpFetchSettings ipInfoSettings() {
    HttpFetchSettings s;
    s.Limit = std::chrono::seconds(10);
    s.KeepAlive = true;
    s.ProxyFromEnvironment = true;
    s.MaxRedirects = 10;
    s.MaxBody = kMaxAnswer;
    s.SayClose = false;
    s.Alpn = true;
    s.CaptureTls = false;
    return s;
}

std::string ipInfoReport(const std::string& address, const IpInfoServices& services,
                         const HttpFetchSettings& settings,
                         const std::function<void(const std::string&)>& progress) {
    HttpSession session(settings); // one session: its connections are kept between requests
    std::string out;
    const auto urls = ipInfoUrls(address, services);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const std::string& url = urls[i];
        out += url + "\n";
        if (progress) {
            progress(out + fmt::format("(waiting for the answer of service {} of {})\n", i + 1,
                                       urls.size()));
        }
        const auto response = session.get(url);
        // A failure only fills this service's section; the loop goes on to the next. The order of
        // the tests decides what is shown: a status other than 200 hides the body, and a cut body
        // is reported by its limit, not by its read error.
        if (!response) {
            out += response.error() + "\n";
        } else if (response->StatusCode != 200) {
            out += response->Status + "\n";
        } else if (response->BodyCut) {
            out += "answer larger than " + std::to_string(settings.MaxBody) + " bytes\n";
        } else if (!response->BodyError.empty()) {
            out += response->BodyError + "\n";
        } else {
            out += response->Body + "\n\n";
        }
    }
    return out;
}

std::optional<std::string> ipAddressError(std::string_view text) {
    const std::string address(text);
    unsigned char bytes[16];
    // inet_pton needs a terminated string, hence the copy, and it takes no surrounding spaces. The
    // 16 bytes hold either kind of address.
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1 ||
        inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        return std::nullopt;
    }
    return "invalid IP address";
}

} // namespace ambertrove

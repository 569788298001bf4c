/*
 * Decides how a single DNS request is answered and prepares the block list used for that. The list
 * is read by readFileLines and turned into a set by blockSetOf; dnsHandler then looks up each
 * request's name in it and either replies at once or starts an upstream exchange whose callback
 * replies later. Both the set and the lookup go through lowerAscii, so letter case does not
 * matter.
 */
#include "net-dns-server-handler.hpp"

#include "net-dns-message.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ambertrove {
namespace {

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return lower;
}

std::string_view trimSpace(std::string_view line) {
    constexpr std::string_view space = " \t\n\v\f\r";
    // A line of white space only must return here, as there would be no last character to measure
    // to. In "  a b \r" the first and last kept positions are 2 and 4, giving 3 characters.
    const auto first = line.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return line.substr(first, line.find_last_not_of(space) - first + 1);
}

std::string errnoText() {
    std::string text = std::strerror(errno);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = char(text[0] - 'A' + 'a');
    }
    return text;
}

} // namespace

std::expected<std::vector<std::string>, std::string> readFileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("open " + path + ": " + errnoText());
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Trimming also removes the carriage return of files with CRLF line ends, and it lets an
        // indented "#" count as a comment.
        const std::string_view kept = trimSpace(line);
        if (kept.empty() || kept.front() == '#') {
            continue;
        }
        lines.emplace_back(kept);
    }
    // The loop ends the same way at the end of the file and on a read error; only bad() tells them
    // apart.
    if (in.bad()) {
        return std::unexpected("read " + path + ": " + errnoText());
    }
    return lines;
}

BlockSet blockSetOf(const std::vector<std::string>& lines) {
    BlockSet blocked;
    for (const std::string& line : lines) {
        blocked.insert(lowerAscii(line) + ".");
    }
    return blocked;
}

void dnsHandler(std::shared_ptr<DnsReplyChannel> client, DnsRequest request,
                std::string_view protocol, DnsUpstream& upstream, const LogCallback& log,
                const BlockSet& blocked) {
    std::string line;
    const std::string_view type = dnsTypeMnemonic(request.Type);
    line.reserve(protocol.size() + type.size() + request.Name.size() + 2);
    line.append(protocol).append(" ").append(type).append(" ").append(request.Name);
    log(line);

    // Whole names are compared, so an entry "example.com" blocks "example.com." but not names
    // below it.
    if (!blocked.empty() && blocked.contains(lowerAscii(request.Name))) {
        log("Blocked " + request.Name);
        client->send(blockedReply(request), [&log](const std::string& error) {
            if (!error.empty()) {
                log("Failed to write blocked response: " + error);
            }
        });
        return;
    }

    const std::size_t udpBuffer = std::max<std::size_t>(dnsMinUdpSize, request.UdpSize);
    // Copied before the call because the callback takes over request, and the order in which
    // arguments are evaluated is not fixed.
    std::string query = request.Wire;
    // The reply may arrive after this function has returned, so the callback owns the client and
    // the request; the request is still needed to build the failure reply.
    upstream.exchange(protocol, std::move(query), udpBuffer,
                      [client = std::move(client), request = std::move(request),
                       &log](UpstreamReply reply) mutable {
                          auto written = [&log](const std::string& error) {
                              if (!error.empty()) {
                                  log("Failed to write response: " + error);
                              }
                          };
                          if (reply) {
                              client->send(std::move(*reply), written);
                              return;
                          }
                          // The client gets an answer it can act on instead of a time-out.
                          log("Upstream failed for " + request.Name + ": " + reply.error());
                          client->send(servFailReply(request), written);
                      });
}

} // namespace ambertrove

/*
 * Describes, splits or merges IP networks given as arguments or as lines of standard input. The
 * run callback checks the options, has inputsOf() gather the ARGs, and then takes one path:
 * summarise, split() or details(). Every path works out all its results before it writes the first
 * one, so one bad ARG leaves standard output empty. jsonList() and lines() are the two output
 * forms that splitting and summarising share.
 */
#include "cli-ip-subnet.hpp"

#include "cli-args.hpp"
#include "net-ip-subnet.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <sstream>

namespace ambertrove {
namespace {

constexpr std::string_view kTool = "ip-subnet";

// The ARGs, or the lines of standard input when there are none.
std::expected<std::vector<std::string>, std::string>
inputsOf(const std::vector<std::string>& positional) {
    // "-" means standard input only when it stands alone. Among several ARGs it is passed on like
    // the others and has to parse as a network.
    if (!positional.empty() && !(positional.size() == 1 && positional.front() == "-")) {
        return positional;
    }
    auto input = readInput("");
    if (!input) {
        return std::unexpected(input.error());
    }
    std::vector<std::string> lines;
    std::istringstream stream(input->take());
    for (std::string line; std::getline(stream, line);) {
        // Skips blank lines, including the lone "\r" that a CRLF file leaves. Other lines are kept
        // untrimmed, so a trailing "\r" reaches the parser. The result can be empty, which the
        // caller must handle.
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Gives one JSON array of CIDR strings without a line end; callers add it.
std::string jsonList(const std::vector<IpNetwork>& blocks) {
    boost::json::array list;
    for (const auto& block : blocks) {
        list.emplace_back(formatNetwork(block));
    }
    return boost::json::serialize(list);
}

// Ends every block with a line end, the last one too, so callers add nothing. An empty list gives
// an empty string.
std::string lines(const std::vector<IpNetwork>& blocks) {
    std::string out;
    for (const auto& block : blocks) {
        out += formatNetwork(block) + "\n";
    }
    return out;
}

// Works in two passes: the first parses every input and stops at the first error, the second
// prints. With three ARGs of which the last is bad, the first two are not shown.
int details(const std::vector<std::string>& inputs, bool json) {
    std::vector<SubnetInfo> infos;
    for (const auto& input : inputs) {
        auto info = subnetInfo(input);
        if (!info) {
            return workFailed(kTool, fmt::format("{}: {}", input, info.error()));
        }
        infos.push_back(std::move(*info));
    }
    if (json) {
        // One input gives a bare object and several give an array, whether they came from ARGs or
        // from standard input. A script that passes a varying number must accept both shapes.
        writeLine(infos.size() == 1 ? subnetJson(infos.front()) : subnetJsonArray(infos));
    } else {
        for (std::size_t k = 0; k < infos.size(); ++k) {
            // Puts an empty line between reports, but none before the first or after the last.
            writeOut(k == 0 ? "" : "\n");
            writeOut(subnetReport(infos[k]));
        }
    }
    flushOut();
    return kExitOk;
}

// Splits each input by how, which is a number of subnets or a "/LEN", and keeps every result until
// all have succeeded. how is not checked before splitNetwork() sees it, so a bad value fails with
// status 1 and names the input, not as a usage error.
int split(const std::vector<std::string>& inputs, const std::string& how, bool json) {
    std::vector<std::pair<IpNetwork, SplitResult>> splits;
    for (const auto& input : inputs) {
        auto parsed = parseIpInput(input);
        if (!parsed) {
            return workFailed(kTool, fmt::format("{}: {}", input, parsed.error()));
        }
        if (parsed->IsRange) {
            return workFailed(kTool, fmt::format("{}: a range is not one network; "
                                                 "--summarise gives its CIDR blocks",
                                                 input));
        }
        auto result = splitNetwork(parsed->Network, how);
        if (!result) {
            return workFailed(kTool, fmt::format("{}: {}", input, result.error()));
        }
        // The network is kept beside its result because the note about a shortened list names it.
        splits.emplace_back(parsed->Network, std::move(*result));
    }
    for (const auto& [network, result] : splits) {
        // With --json every input gets an array on a line of its own; the arrays are not joined
        // into one document.
        writeOut(json ? jsonList(result.Subnets) + "\n" : lines(result.Subnets));
        // Count is the full number as text, since IPv6 can exceed 64 bits: a /32 cut into /128
        // holds 2^96. A difference from the listed size means the list was cut. For example,
        // 2001:db8::/32 split by /64 has 4294967296 subnets, of which 65536 are listed. The note
        // goes to standard error to keep the list parseable.
        if (result.Count != std::to_string(result.Subnets.size())) {
            std::fputs(fmt::format("ambertrove {}: {} holds {} subnets of /{}; the first {} "
                                   "are listed\n",
                                   kTool, formatNetwork(network), result.Count, result.NewPrefix,
                                   result.Subnets.size())
                           .c_str(),
                       stderr);
        }
    }
    flushOut();
    return kExitOk;
}

} // namespace

ToolCommand ipSubnetCommand() {
    ToolCommand command;
    command.id = std::string(kTool);
    command.usage = R"(Usage: ambertrove ip-subnet [--json] [--split N|/LEN] [--summarise] ARG...
Shows what an IPv4 or IPv6 network, address or range stands for, as the IP Subnet Calculator page
does: network, prefix length, netmask, wildcard, broadcast (IPv4), the usable range, total and
usable addresses, the kind of address, the reverse DNS zone and the bits.

Options:
  -j, --json            one JSON object per ARG (an array when there are several) with the keys
                        network, prefix, netmask, wildcard, broadcast (IPv4), first, last, total,
                        usable and kind; with --split or --summarise, an array of blocks
  -s, --split N|/LEN    list the subnets of each ARG, one a line: N of them (rounded up to a
                        power of two) or those of length LEN (at most the first 65536)
      --summarise       print the fewest CIDR blocks covering all ARGs, one a line
      --help            show this help

The kind is one of private, shared, loopback, link-local, multicast, documentation,
unique-local, ipv4-mapped, unspecified, reserved, benchmarking, broadcast and global.
An ARG is ADDR/LEN, ADDR/MASK or "ADDR MASK" (a netmask or a wildcard mask), a bare address (a
/32 or /128) or a range "FIRST - LAST". Without ARGs (or with "-") they are read from standard
input, one a line. An ARG that cannot be read prints why on standard error and exits with
status 1, with nothing printed.

Example:
  ambertrove ip-subnet 192.168.1.10/24
  ambertrove ip-subnet --json 10.0.0.0/8 2001:db8::/32
  ambertrove ip-subnet --split /26 192.168.1.0/24
  ambertrove ip-subnet --summarise 10.0.0.0/25 10.0.0.128/25 "10.0.1.0 - 10.0.1.255"
)";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed =
            parseArgs(args, {{"json", 'j', false}, {"split", 's', true}, {"summarise", 0, false}});
        if (!parsed) {
            return usageError(kTool, parsed.error());
        }
        // Options are checked before inputsOf(), so a wrong combination fails at once and does not
        // wait for standard input.
        if (parsed->has("split") && parsed->has("summarise")) {
            return usageError(kTool, "--split and --summarise do not go together");
        }
        auto inputs = inputsOf(parsed->positional);
        if (!inputs) {
            return workFailed(kTool, inputs.error());
        }
        // Reached when standard input held nothing but blank lines. Stopping here means the paths
        // below always have at least one input.
        if (inputs->empty()) {
            return usageError(kTool, "no network, address or range given");
        }
        const bool json = parsed->has("json");
        if (parsed->has("summarise")) {
            auto blocks = summarise(*inputs);
            if (!blocks) {
                return workFailed(kTool, blocks.error());
            }
            writeOut(json ? jsonList(*blocks) + "\n" : lines(*blocks));
            flushOut();
            return kExitOk;
        }
        if (const auto how = parsed->value("split")) {
            return split(*inputs, *how, json);
        }
        // The default when neither --split nor --summarise is given.
        return details(*inputs, json);
    };
    return command;
}

} // namespace ambertrove

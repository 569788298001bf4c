/*
 * Parses IPv4 and IPv6 addresses, networks and ranges, computes their details and writes them as
 * text or JSON. Addresses of both families are held as one unsigned 128-bit number with a family
 * flag, so masks, comparisons and steps share the same arithmetic. parseIpInput is the common
 * entrance: subnetInfo and summarise start from its result, and subnetReport and the JSON
 * functions only format what subnetInfo filled in. Prefixes must lie between 0 and the family's
 * bit count. Shifts by 128 and additions past the highest address need special cases throughout.
 */
#include "net-ip-subnet.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace ambertrove {
namespace {

// Also the value of the highest IPv6 address. Adding 1 to it wraps to 0, so code that steps past
// an end has to test for it first.
constexpr IpValue kAllOnes = ~IpValue{0};

// Returns a view into the caller's text, not a copy. The casts are needed because isspace is
// undefined for negative char values.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// Ones in the host part: an IPv4 /26 has 6 host bits and gives 63, a /32 gives 0. A shift by the
// full 128 bits is undefined, so an IPv6 /0 is answered separately.
IpValue hostMask(bool v6, int prefix) {
    const int bits = addressBits(v6);
    const int host = bits - prefix;
    if (host >= 128) {
        return kAllOnes;
    }
    return (IpValue{1} << host) - 1;
}

// The network that a mask after the "/" or the space gives: a decimal length, or for IPv4 a
// dotted netmask or wildcard mask.
std::expected<int, std::string> parseMask(bool v6, std::string_view text) {
    const int bits = addressBits(v6);
    if (!text.empty() &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // The length test comes first and keeps stoi from overflowing on a long run of digits.
        if (text.size() > 3 || std::stoi(std::string(text)) > bits) {
            return std::unexpected(
                fmt::format("the prefix length {} is not between 0 and {}", text, bits));
        }
        return std::stoi(std::string(text));
    }
    if (v6) {
        return std::unexpected(
            fmt::format("\"{}\" is not a prefix length (a number from 0 to 128)", text));
    }
    auto mask = parseAddress(text);
    if (!mask || mask->V6) {
        return std::unexpected(
            fmt::format("\"{}\" is neither a prefix length nor a dotted mask", text));
    }
    const auto m = static_cast<std::uint32_t>(mask->Value);
    for (int prefix = 0; prefix <= 32; ++prefix) {
        if (m == static_cast<std::uint32_t>(prefixMask(false, prefix))) {
            return prefix;
        }
    }
    for (int prefix = 0; prefix <= 32; ++prefix) {
        if (m == static_cast<std::uint32_t>(hostMask(false, prefix))) {
            return prefix;
        }
    }
    return std::unexpected(fmt::format(
        "{} is neither a netmask nor a wildcard mask (its bits are not contiguous)", text));
}

// Digits come out lowest first and are then reversed: 256 is collected as "652". Zero needs its
// own answer because the loop would leave the text empty.
std::string u128Text(IpValue value) {
    if (value == 0) {
        return "0";
    }
    std::string digits;
    while (value != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string bitsText(const IpAddress& address, int prefix) {
    const int bits = addressBits(address.V6);
    const int group = address.V6 ? 16 : 8;
    std::string out;
    for (int k = 0; k < bits; ++k) {
        if (k != 0 && k % group == 0) {
            out += address.V6 ? ':' : '.';
        }
        if (k == prefix && prefix != 0) {
            out += '|';
        }
        out += ((address.Value >> (bits - 1 - k)) & 1) != 0 ? '1' : '0';
    }
    if (prefix == bits) {
        out += '|';
    }
    return out;
}

// One row of the tables below: a block as text, parsed when it is compared, and the kind given to
// addresses inside it.
struct KindRange {
    const char* Network;
    AddressKind Kind;
};

// First match wins: the more specific blocks come before the ones that hold them.
constexpr KindRange kIpv4Kinds[] = {
    {"0.0.0.0/32", {"unspecified", "unspecified"}},
    {"0.0.0.0/8", {"reserved", "reserved, this network (RFC 1122)"}},
    {"127.0.0.0/8", {"loopback", "loopback (RFC 1122)"}},
    {"10.0.0.0/8", {"private", "private (RFC 1918)"}},
    {"172.16.0.0/12", {"private", "private (RFC 1918)"}},
    {"192.168.0.0/16", {"private", "private (RFC 1918)"}},
    {"100.64.0.0/10", {"shared", "shared address space (RFC 6598)"}},
    {"169.254.0.0/16", {"link-local", "link-local (RFC 3927)"}},
    {"224.0.0.0/4", {"multicast", "multicast (RFC 5771)"}},
    {"192.0.2.0/24", {"documentation", "documentation (RFC 5737)"}},
    {"198.51.100.0/24", {"documentation", "documentation (RFC 5737)"}},
    {"203.0.113.0/24", {"documentation", "documentation (RFC 5737)"}},
    {"192.0.0.0/24", {"reserved", "reserved, IETF protocol assignments (RFC 6890)"}},
    {"198.18.0.0/15", {"benchmarking", "benchmarking (RFC 2544)"}},
    {"255.255.255.255/32", {"broadcast", "limited broadcast (RFC 919)"}},
    {"240.0.0.0/4", {"reserved", "reserved (RFC 1112)"}},
};

// Unlike the IPv4 rows, these blocks do not overlap, so their order does not affect the result. A
// new row that lies inside another must come before it.
constexpr KindRange kIpv6Kinds[] = {
    {"::/128", {"unspecified", "unspecified"}},
    {"::1/128", {"loopback", "loopback (RFC 4291)"}},
    {"::ffff:0:0/96", {"ipv4-mapped", "IPv4-mapped (RFC 4291)"}},
    {"fe80::/10", {"link-local", "link-local (RFC 4291)"}},
    {"ff00::/8", {"multicast", "multicast (RFC 4291)"}},
    {"fc00::/7", {"unique-local", "unique local (RFC 4193)"}},
    {"2001:db8::/32", {"documentation", "documentation (RFC 3849)"}},
    {"100::/64", {"reserved", "reserved, discard only (RFC 6666)"}},
    {"2001::/23", {"reserved", "reserved, IETF protocol assignments (RFC 2928)"}},
};

// A block of the other family contains nothing. A row that fails to parse also matches nothing and
// gives no error, so a typing slip in a table would go unnoticed.
bool inBlock(const IpAddress& address, const char* block) {
    auto parsed = parseIpInput(block);
    return parsed && networkContains(parsed->Network, address);
}

} // namespace

int addressBits(bool v6) { return v6 ? 128 : 32; }

std::string formatAddress(const IpAddress& address) {
    if (!address.V6) {
        const auto v = static_cast<std::uint32_t>(address.Value);
        return fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
    }
    // An IPv4-mapped address has 80 zero bits, then 16 ones, then the IPv4 address. It is written
    // with the dotted form at the end, such as ::ffff:192.0.2.1.
    if ((address.Value >> 32) == 0xffff) {
        return "::ffff:" + formatAddress({false, address.Value & 0xffffffffu});
    }
    std::array<unsigned, 8> groups{};
    for (int k = 0; k < 8; ++k) {
        groups[k] = static_cast<unsigned>((address.Value >> (112 - 16 * k)) & 0xffff);
    }
    // The longest run of zero groups, two at least; the first one on a tie.
    int bestStart = -1;
    // Starting at 1 means that a run must have two groups to count, and the strict comparison
    // below keeps the first of equal runs.
    int bestLength = 1;
    for (int k = 0; k < 8;) {
        if (groups[k] != 0) {
            ++k;
            continue;
        }
        int end = k;
        while (end < 8 && groups[end] == 0) {
            ++end;
        }
        if (end - k > bestLength) {
            bestStart = k;
            bestLength = end - k;
        }
        k = end;
    }
    std::string out;
    for (int k = 0; k < 8; ++k) {
        if (k == bestStart) {
            out += "::";
            // Skips the run; the loop's own increment adds the last step. For 2001:db8::1 the run
            // starts at group 2 and has 5 groups, so the next one written is group 7.
            k += bestLength - 1;
            continue;
        }
        // After "::" no further colon may follow, and the first group needs none before it.
        if (!out.empty() && out.back() != ':') {
            out += ':';
        }
        out += fmt::format("{:x}", groups[k]);
    }
    return out;
}

std::expected<IpAddress, std::string> parseAddress(std::string_view text) {
    const std::string s(trim(text));
    if (s.empty()) {
        return std::unexpected(std::string("no address given"));
    }
    if (s.find(':') == std::string::npos) {
        in_addr v4{};
        if (inet_pton(AF_INET, s.c_str(), &v4) != 1) {
            return std::unexpected(fmt::format("\"{}\" is not an IPv4 address", s));
        }
        return IpAddress{false, ntohl(v4.s_addr)};
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) {
        return std::unexpected(fmt::format("\"{}\" is not an IPv6 address", s));
    }
    IpValue value = 0;
    for (unsigned char byte : v6.s6_addr) {
        value = (value << 8) | byte;
    }
    return IpAddress{true, value};
}

IpValue prefixMask(bool v6, int prefix) {
    const IpValue all = v6 ? kAllOnes : IpValue{0xffffffffu};
    // Inverting the host mask also sets the 96 bits above an IPv4 address; the AND with 32 ones
    // removes them.
    return all & ~hostMask(v6, prefix);
}

IpAddress networkAddress(const IpNetwork& network) {
    return {network.Address.V6,
            network.Address.Value & prefixMask(network.Address.V6, network.Prefix)};
}

IpAddress lastAddress(const IpNetwork& network) {
    return {network.Address.V6,
            networkAddress(network).Value | hostMask(network.Address.V6, network.Prefix)};
}

std::string formatNetwork(const IpNetwork& network) {
    return fmt::format("{}/{}", formatAddress(networkAddress(network)), network.Prefix);
}

// Takes a range, an address with a mask after "/" or a blank, or a bare address. The dash is
// looked for first, so a range's ends must be plain addresses without a mask. For a range, First
// and Last are the ends as entered; otherwise they are the bounds of the network.
std::expected<IpInput, std::string> parseIpInput(std::string_view text) {
    text = trim(text);
    if (text.empty()) {
        return std::unexpected(std::string("nothing entered"));
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        auto first = parseAddress(text.substr(0, dash));
        if (!first) {
            return std::unexpected("range start: " + first.error());
        }
        auto last = parseAddress(text.substr(dash + 1));
        if (!last) {
            return std::unexpected("range end: " + last.error());
        }
        if (first->V6 != last->V6) {
            return std::unexpected(std::string("a range's ends must both be IPv4 or both IPv6"));
        }
        if (last->Value < first->Value) {
            return std::unexpected(std::string("the range ends before it starts"));
        }
        // The smallest network that holds both ends: their common leading bits.
        const int bits = addressBits(first->V6);
        int prefix = bits;
        while (prefix > 0 && (first->Value & prefixMask(first->V6, prefix)) !=
                                 (last->Value & prefixMask(first->V6, prefix))) {
            --prefix;
        }
        IpInput input{true, {*first, prefix}, *first, *last};
        input.Network.Address = networkAddress(input.Network);
        return input;
    }
    std::string_view addressText = text;
    std::string_view maskText;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        addressText = text.substr(0, slash);
        maskText = trim(text.substr(slash + 1));
        if (maskText.empty()) {
            return std::unexpected(std::string("nothing after \"/\""));
        }
    } else if (const auto space = text.find_first_of(" \t"); space != std::string_view::npos) {
        addressText = text.substr(0, space);
        maskText = trim(text.substr(space + 1));
    }
    auto address = parseAddress(addressText);
    if (!address) {
        return std::unexpected(address.error());
    }
    // A bare address counts as a network of one, /32 or /128.
    int prefix = addressBits(address->V6);
    if (!maskText.empty()) {
        auto mask = parseMask(address->V6, maskText);
        if (!mask) {
            return std::unexpected(mask.error());
        }
        prefix = *mask;
    }
    // The address is kept as entered, host bits included, so that subnetInfo can describe it;
    // functions that need the network's start mask it themselves.
    const IpNetwork network{*address, prefix};
    return IpInput{false, network, networkAddress(network), lastAddress(network)};
}

// Takes the kind of the first row that holds the address; an address in none of the blocks counts
// as global.
AddressKind addressKind(const IpAddress& address) {
    if (address.V6) {
        for (const auto& range : kIpv6Kinds) {
            if (inBlock(address, range.Network)) {
                return range.Kind;
            }
        }
    } else {
        for (const auto& range : kIpv4Kinds) {
            if (inBlock(address, range.Network)) {
                return range.Kind;
            }
        }
    }
    return {"global", "global"};
}

// A reverse zone can only be cut at whole labels, 8 bits for IPv4 and 4 for IPv6. A prefix between
// two cuts therefore needs several zones, or a classless name below a /24. At most limit zones are
// returned, and more, which may be null, receives the number left out.
std::vector<std::string> reverseZones(const IpNetwork& network, std::size_t limit,
                                      std::size_t* more) {
    const bool v6 = network.Address.V6;
    const int step = v6 ? 4 : 8;
    const int bits = addressBits(v6);
    const IpAddress base = networkAddress(network);
    // The labels of the first `labels` octets or nibbles, most specific first.
    const auto zone = [&](IpValue value, int labels) {
        std::string out;
        for (int k = labels - 1; k >= 0; --k) {
            const auto part =
                static_cast<unsigned>((value >> (bits - step * (k + 1))) & ((1u << step) - 1));
            out += v6 ? fmt::format("{:x}.", part) : fmt::format("{}.", part);
        }
        return out + (v6 ? "ip6.arpa" : "in-addr.arpa");
    };
    if (more != nullptr) {
        *more = 0;
    }
    const int prefix = network.Prefix;
    if (prefix % step == 0) {
        return {zone(base.Value, prefix / step)};
    }
    if (!v6 && prefix > 24) {
        // Classless delegation inside the /24's zone.
        return {fmt::format("{}/{}.{}", static_cast<unsigned>(base.Value & 255), prefix,
                            zone(base.Value, 3))};
    }
    const int labels = prefix / step + 1;
    const std::size_t count = std::size_t{1} << (labels * step - prefix);
    std::vector<std::string> zones;
    for (std::size_t k = 0; k < count && k < limit; ++k) {
        // Adds 1 to the last label for each zone; for the /20 that is a step of 256 addresses.
        zones.push_back(zone(base.Value + (IpValue{k} << (bits - labels * step)), labels));
    }
    if (more != nullptr && count > limit) {
        *more = count - limit;
    }
    return zones;
}

std::string powerOfTwoText(int n) {
    // 2^128, the size of the whole IPv6 space, is one more than the type can hold, so its digits
    // are written out.
    if (n >= 128) {
        return "340282366920938463463374607431768211456";
    }
    return u128Text(IpValue{1} << n);
}

// Fills the record that the report and the JSON share. For a range, the network fields describe
// the smallest network that holds it, while the blocks at the end cover exactly the range.
std::expected<SubnetInfo, std::string> subnetInfo(std::string_view text) {
    auto input = parseIpInput(text);
    if (!input) {
        return std::unexpected(input.error());
    }
    SubnetInfo info;
    info.Input = *input;
    const IpNetwork& net = input->Network;
    const bool v6 = net.Address.V6;
    const int bits = addressBits(v6);
    // A range's network address has already been masked, so the start of the range stands for what
    // was entered. The kind and the binary form describe this address, not the network.
    const IpAddress entered = input->IsRange ? input->First : net.Address;
    const IpAddress first = networkAddress(net);
    const IpAddress last = lastAddress(net);
    info.Address = formatAddress(entered);
    info.Network = formatAddress(first);
    info.Prefix = net.Prefix;
    info.Netmask = formatAddress({v6, prefixMask(v6, net.Prefix)});
    info.Wildcard = formatAddress({v6, hostMask(v6, net.Prefix)});
    const int hostBits = bits - net.Prefix;
    info.Total = powerOfTwoText(hostBits);
    if (v6) {
        // No network or broadcast address to set aside: the whole block is usable.
        info.First = formatAddress(first);
        info.Last = formatAddress(last);
        info.Usable = info.Total;
    } else {
        info.Broadcast = formatAddress(last);
        // The network and broadcast addresses are set aside: a /30 has 4 addresses, 2 of them
        // usable. With fewer than 2 host bits the subtraction would leave none.
        if (hostBits >= 2) {
            info.First = formatAddress({false, first.Value + 1});
            info.Last = formatAddress({false, last.Value - 1});
            info.Usable = u128Text((IpValue{1} << hostBits) - 2);
        } else {
            // A /31 is a point-to-point link with two usable addresses (RFC 3021); a /32 is
            // the one host.
            info.First = formatAddress(first);
            info.Last = formatAddress(last);
            info.Usable = info.Total;
        }
    }
    const AddressKind kind = addressKind(entered);
    info.Kind = kind.Name;
    info.KindText = kind.Text;
    info.Binary = bitsText(entered, net.Prefix);
    info.BinaryMask = bitsText({v6, prefixMask(v6, net.Prefix)}, net.Prefix);
    info.ReverseZones = reverseZones(net, 16, &info.MoreReverseZones);
    if (input->IsRange) {
        for (const auto& block : rangeToCidr(input->First, input->Last)) {
            info.RangeBlocks.push_back(formatNetwork(block));
        }
    }
    return info;
}

std::vector<IpNetwork> rangeToCidr(const IpAddress& first, const IpAddress& last) {
    std::vector<IpNetwork> blocks;
    const bool v6 = first.V6;
    const int bits = addressBits(v6);
    IpValue at = first.Value;
    while (true) {
        // The largest block that starts at `at` and ends at or before `last`.
        int host = 0;
        // One more host bit is accepted only while the start stays aligned to the bigger block and
        // that block does not pass the end of the range.
        while (host < bits && (at & hostMask(v6, bits - host - 1)) == 0 &&
               last.Value - at >= hostMask(v6, bits - host - 1)) {
            ++host;
        }
        blocks.push_back({{v6, at}, bits - host});
        const IpValue end = at | hostMask(v6, bits - host);
        // The test must come before the step: after a block that ends at the highest IPv6 address,
        // end + 1 would be 0 and the loop would start over.
        if (end >= last.Value) {
            break;
        }
        at = end + 1;
    }
    return blocks;
}

std::expected<std::vector<IpNetwork>, std::string>
summarise(const std::vector<std::string>& inputs) {
    // IPv4 spans go in the first list and IPv6 in the second, so the two never merge and the IPv4
    // blocks come first in the result.
    std::vector<std::pair<IpAddress, IpAddress>> spans[2];
    for (const auto& text : inputs) {
        if (trim(text).empty()) {
            continue;
        }
        auto input = parseIpInput(text);
        if (!input) {
            // The first line that cannot be parsed ends the work; its text goes into the message
            // so the user can find it.
            return std::unexpected(fmt::format("{}: {}", trim(text), input.error()));
        }
        spans[input->First.V6 ? 1 : 0].emplace_back(input->First, input->Last);
    }
    std::vector<IpNetwork> blocks;
    for (auto& list : spans) {
        // With the spans in order of their starts, a new span can only join the last merged one.
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return a.first.Value < b.first.Value; });
        // Merge spans that overlap or touch, then cut each merged span into blocks.
        std::vector<std::pair<IpAddress, IpAddress>> merged;
        for (const auto& span : list) {
            if (!merged.empty() && (merged.back().second.Value == kAllOnes ||
                                    span.first.Value <= merged.back().second.Value + 1)) {
                // The larger end is kept because a span may lie wholly inside the one before it.
                merged.back().second.Value =
                    std::max(merged.back().second.Value, span.second.Value);
            } else {
                merged.push_back(span);
            }
        }
        for (const auto& [first, last] : merged) {
            auto cut = rangeToCidr(first, last);
            blocks.insert(blocks.end(), cut.begin(), cut.end());
        }
    }
    return blocks;
}

// A leading "/" gives the new prefix length; a plain number is rounded up to a power of two. The
// result holds the full count as text but lists no more than limit subnets.
std::expected<SplitResult, std::string> splitNetwork(const IpNetwork& network, std::string_view how,
                                                     std::size_t limit) {
    how = trim(how);
    const int bits = addressBits(network.Address.V6);
    SplitResult result;
    const bool byLength = !how.empty() && how.front() == '/';
    const std::string_view number = byLength ? trim(how.substr(1)) : how;
    if (number.empty() || number.size() > 40 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::unexpected(
            fmt::format("\"{}\" is neither a number of subnets nor a length like /26", how));
    }
    IpValue value = 0;
    for (char c : number) {
        const IpValue next = value * 10 + static_cast<unsigned>(c - '0');
        // Unsigned overflow wraps without an error; dividing back then no longer gives the earlier
        // value.
        if (next / 10 != value) {
            return std::unexpected(fmt::format("{} is too large", number));
        }
        value = next;
    }
    if (byLength) {
        // The upper bound is compared at full width first, so the cast to int only sees small
        // numbers. The network's own length is allowed and gives one subnet.
        if (value > static_cast<IpValue>(bits) || static_cast<int>(value) < network.Prefix) {
            return std::unexpected(fmt::format("the subnet length /{} is not between /{} and /{}",
                                               number, network.Prefix, bits));
        }
        result.NewPrefix = static_cast<int>(value);
    } else {
        if (value == 0) {
            return std::unexpected(std::string("the number of subnets must be at least 1"));
        }
        int extra = 0;
        // Counts the prefix bits to add: 5 subnets need 3 bits, which makes 8, so a /24 is split
        // into /27 networks.
        while (extra < 129 && (extra >= 128 || (IpValue{1} << extra) < value)) {
            ++extra;
        }
        if (network.Prefix + extra > bits) {
            return std::unexpected(
                fmt::format("a /{} has no room for {} subnets", network.Prefix, number));
        }
        result.NewPrefix = network.Prefix + extra;
    }
    const int extra = result.NewPrefix - network.Prefix;
    result.Count = powerOfTwoText(extra);
    const IpAddress base = networkAddress(network);
    const int step = bits - result.NewPrefix;
    // From 64 extra bits on there are far more subnets than can be listed, so the limit itself
    // serves as the count.
    const IpValue count = extra >= 64 ? IpValue{limit} : IpValue{1} << extra;
    for (IpValue k = 0; k < count && k < limit; ++k) {
        // Subnet k starts k blocks after the base: a /24 split into /26 networks has offsets 0,
        // 64, 128 and 192. A step of 128 occurs only for an IPv6 /0 left whole, where the shift
        // would be undefined and the offset is 0.
        const IpValue offset = step >= 128 ? 0 : k << step;
        result.Subnets.push_back({{base.V6, base.Value + offset}, result.NewPrefix});
    }
    return result;
}

// The address lies inside when masking it with the network's prefix gives the network's own
// address. The network may still carry host bits, as both sides are masked.
bool networkContains(const IpNetwork& network, const IpAddress& address) {
    return network.Address.V6 == address.V6 &&
           networkAddress(network) == networkAddress({address, network.Prefix});
}

std::string subnetReport(const SubnetInfo& info) {
    std::string out;
    const auto line = [&](std::string_view name, std::string_view value) {
        out += fmt::format("{:<18}{}\n", name, value);
    };
    if (info.Input.IsRange) {
        line("Range:", fmt::format("{} - {}", formatAddress(info.Input.First),
                                   formatAddress(info.Input.Last)));
        const IpValue span = info.Input.Last.Value - info.Input.First.Value;
        // The whole IPv6 space has one address more than the type can count, so span + 1 would
        // wrap to 0 there.
        line("Addresses:", span == kAllOnes ? powerOfTwoText(128) : u128Text(span + 1));
        out += "CIDR blocks:\n";
        for (const auto& block : info.RangeBlocks) {
            out += "  " + block + "\n";
        }
        out += "\nSmallest network holding the range:\n";
    }
    line("Address:", info.Address);
    line("Network:", fmt::format("{}/{}", info.Network, info.Prefix));
    line("Prefix length:", std::to_string(info.Prefix));
    line("Netmask:", info.Netmask);
    line("Wildcard:", info.Wildcard);
    // subnetInfo sets a broadcast address for IPv4 only, so the line is left out for IPv6.
    if (!info.Broadcast.empty()) {
        line("Broadcast:", info.Broadcast);
    }
    line("First usable:", info.First);
    line("Last usable:", info.Last);
    line("Total addresses:", info.Total);
    line("Usable addresses:", info.Usable);
    line("Kind:", info.KindText);
    for (std::size_t k = 0; k < info.ReverseZones.size(); ++k) {
        // Only the first zone's line carries a name; the others are indented below it by the empty
        // name's padding.
        line(k == 0 ? (info.ReverseZones.size() > 1 ? "Reverse zones:" : "Reverse zone:") : "",
             info.ReverseZones[k]);
    }
    if (info.MoreReverseZones != 0) {
        line("", fmt::format("... and {} more", info.MoreReverseZones));
    }
    line("Binary address:", info.Binary);
    line("Binary netmask:", info.BinaryMask);
    return out;
}

std::string splitReport(const IpNetwork& network, const SplitResult& split) {
    std::string out = fmt::format("{} subnets of /{} in {}", split.Count, split.NewPrefix,
                                  formatNetwork(network));
    // The count is text because it may exceed 64 bits, so it is compared as text. A difference
    // means that the list was cut at the limit.
    if (split.Count != std::to_string(split.Subnets.size())) {
        out += fmt::format(" (the first {} listed)", split.Subnets.size());
    }
    out += ":\n";
    for (const auto& subnet : split.Subnets) {
        out += formatNetwork(subnet) + "\n";
    }
    return out;
}

namespace {

// The totals stay strings, since IPv6 counts do not fit a JSON number exactly in many readers.
// "broadcast" is left out for IPv6, and "blocks" appears for ranges only, so a reader must expect
// both to be absent.
boost::json::object jsonObject(const SubnetInfo& info) {
    boost::json::object o;
    o["network"] = info.Network;
    o["prefix"] = info.Prefix;
    o["netmask"] = info.Netmask;
    o["wildcard"] = info.Wildcard;
    if (!info.Broadcast.empty()) {
        o["broadcast"] = info.Broadcast;
    }
    o["first"] = info.First;
    o["last"] = info.Last;
    o["total"] = info.Total;
    o["usable"] = info.Usable;
    o["kind"] = info.Kind;
    if (info.Input.IsRange) {
        boost::json::array blocks;
        for (const auto& block : info.RangeBlocks) {
            blocks.emplace_back(block);
        }
        o["blocks"] = std::move(blocks);
    }
    return o;
}

} // namespace

std::string subnetJson(const SubnetInfo& info) { return boost::json::serialize(jsonObject(info)); }

// The elements have the same form as subnetJson's object, and an empty list gives "[]".
std::string subnetJsonArray(const std::vector<SubnetInfo>& infos) {
    boost::json::array all;
    for (const auto& info : infos) {
        all.emplace_back(jsonObject(info));
    }
    return boost::json::serialize(all);
}

} // namespace ambertrove

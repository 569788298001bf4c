#pragma once
// IPv4 and IPv6 subnet arithmetic: what a network, an address with a mask or a range stands
// for, splitting, summarising and ranges as CIDR blocks. Plain values in, plain values out.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

using IpValue = unsigned __int128;

// One address; an IPv4 address keeps its 32 bits in the low end of Value.
struct IpAddress {
    bool V6 = false;
    IpValue Value = 0;
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// A block of addresses: Address is the address as entered (host bits may be set).
struct IpNetwork {
    IpAddress Address;
    int Prefix = 0;
};

int addressBits(bool v6);

// Dotted quad, or IPv6 as RFC 5952 writes it (lower case, the longest run of two or more zero
// groups as "::", the first such run on a tie, an IPv4-mapped address as ::ffff:a.b.c.d).
std::string formatAddress(const IpAddress& address);
std::expected<IpAddress, std::string> parseAddress(std::string_view text);

IpValue prefixMask(bool v6, int prefix);
IpAddress networkAddress(const IpNetwork& network);
IpAddress lastAddress(const IpNetwork& network);
// "network/prefix" with the network address.
std::string formatNetwork(const IpNetwork& network);

// What a user typed: a network ("addr/len", "addr/mask", "addr mask" with a netmask or a
// wildcard mask, a bare address as /32 or /128) or a range "a - b".
struct IpInput {
    bool IsRange = false;
    IpNetwork Network; // for a range, the smallest network that holds it
    IpAddress First;   // a range's ends (for a network, its first and last address)
    IpAddress Last;
};
std::expected<IpInput, std::string> parseIpInput(std::string_view text);

// Everything the calculator shows for one input. Counts are exact decimal texts.
struct SubnetInfo {
    IpInput Input;
    std::string Address; // as entered, canonical
    std::string Network; // without the length
    int Prefix = 0;
    std::string Netmask;
    std::string Wildcard;
    std::string Broadcast; // IPv4 only
    std::string First;     // the usable range
    std::string Last;
    std::string Total;
    std::string Usable;
    std::string Kind;       // short name: "private", "loopback", "global", ...
    std::string KindText;   // the name with its source, as the page shows it
    std::string Binary;     // the address's bits with a "|" after the network bits
    std::string BinaryMask; // the netmask's bits the same way
    std::vector<std::string> ReverseZones;
    std::size_t MoreReverseZones = 0;     // zones left out of ReverseZones
    std::vector<std::string> RangeBlocks; // a range as CIDR blocks
};
std::expected<SubnetInfo, std::string> subnetInfo(std::string_view text);

// The kind of an address: short name and the name with its source.
struct AddressKind {
    const char* Name;
    const char* Text;
};
AddressKind addressKind(const IpAddress& address);

// The reverse DNS zones that hold the network's names: one where the prefix ends on a label
// boundary (an octet, an IPv6 nibble), the zones of the next boundary otherwise (at most `limit`
// listed, the count of the rest in *more), and the RFC 2317 name for an IPv4 /25 to /31.
std::vector<std::string> reverseZones(const IpNetwork& network, std::size_t limit,
                                      std::size_t* more);

// 2^n as a decimal text, for n from 0 to 128.
std::string powerOfTwoText(int n);

// The fewest CIDR blocks that cover first..last, in order.
std::vector<IpNetwork> rangeToCidr(const IpAddress& first, const IpAddress& last);

// The fewest CIDR blocks covering all the inputs (addresses, networks, ranges): IPv4 first,
// then IPv6, each in address order.
std::expected<std::vector<IpNetwork>, std::string>
summarise(const std::vector<std::string>& inputs);

// The subnets of a network: the first `limit` of them and how many there are in all.
struct SplitResult {
    int NewPrefix = 0;
    std::string Count;
    std::vector<IpNetwork> Subnets; // the first ones, at most the limit
};
constexpr std::size_t kSplitListLimit = 65536;
// how: "N" for N subnets (rounded up to a power of two) or "/LEN" for subnets of that length.
std::expected<SplitResult, std::string> splitNetwork(const IpNetwork& network, std::string_view how,
                                                     std::size_t limit = kSplitListLimit);

// Whether the address lies in the network (a network of another IP version holds nothing).
bool networkContains(const IpNetwork& network, const IpAddress& address);

// The page's texts: the details of one input, a split and a summary.
std::string subnetReport(const SubnetInfo& info);
std::string splitReport(const IpNetwork& network, const SplitResult& split);
// The JSON object of one input, as the command prints it.
std::string subnetJson(const SubnetInfo& info);
std::string subnetJsonArray(const std::vector<SubnetInfo>& infos);

} // namespace ambertrove

#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

// One entry of the record-type table: the 16-bit type code and its mnemonic.
struct DnsType {
    std::uint16_t Code;
    std::string_view Name;
};

// The record-type table in code order (88 entries, from "None" 0 to "Reserved" 65535).
std::span<const DnsType> dnsTypeTable();

// The mnemonic of a type code, or "TYPE" and the decimal code when the table lacks it.
std::string dnsTypeName(std::uint16_t code);

// The mnemonic of a type code, or empty text when the table lacks it.
std::string_view dnsTypeMnemonic(std::uint16_t code);

// The type code of a mnemonic (exact, case-sensitive match), or nothing when unknown.
std::optional<std::uint16_t> dnsTypeCode(std::string_view name);

// The class name of a class code: "IN", "CS", "CH", "HS", "NONE", else "CLASS" and the decimal
// code (255 included, whose name would read as the type "ANY").
std::string dnsClassName(std::uint16_t code);

// The fixed header of a DNS message (RFC 1035 section 4.1.1).
struct DnsHeader {
    std::uint16_t Id = 0;
    std::uint16_t Flags = 0; // the second 16-bit word: QR, opcode, AA, TC, RD, RA, Z, AD, CD, rcode
    std::uint16_t QdCount = 0;
    std::uint16_t AnCount = 0;
    std::uint16_t NsCount = 0;
    std::uint16_t ArCount = 0;
};

// The header of a message in wire form, or nothing when it is shorter than 12 bytes.
std::optional<DnsHeader> dnsHeader(std::span<const std::uint8_t> wire);

// The wire form of a query: the given ID, opcode QUERY, RD set, one question (name in
// presentation form, type, class IN), no other records. An error when the name is not valid.
std::expected<std::vector<std::uint8_t>, std::string>
dnsQuery(std::uint16_t id, std::string_view name, std::uint16_t type);

// The text form of a message in wire form: header and flags lines, the EDNS0 pseudo-section
// and the sections with one zone-file line per record. An error when it cannot be decoded.
std::expected<std::string, std::string> dnsMessageText(std::span<const std::uint8_t> wire);

// A name in wire form (uncompressed) as fully qualified presentation text with escapes.
std::string dnsNameText(std::span<const std::uint8_t> name);

} // namespace ambertrove

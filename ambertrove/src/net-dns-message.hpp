#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

} // namespace ambertrove

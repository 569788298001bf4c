#pragma once
// Hand-built DNS messages for the server tests: a query as a stub resolver sends it, with
// switches for the odd ones the server must turn away.
#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support {

struct QueryShape {
    std::uint16_t Id = 0x1234;
    std::uint16_t Type = 1;  // A
    std::uint8_t Opcode = 0; // QUERY
    bool Rd = true;
    bool Cd = false;
    int Questions = 1;          // the same question this many times
    std::uint16_t EdnsSize = 0; // with an OPT record advertising this size when not 0
};

// The name on the wire: "a.test." or "a.test" -> 1 a 4 test 0.
std::string wireName(std::string_view name);
std::string dnsQuery(std::string_view name, const QueryShape& shape = {});

std::uint16_t u16At(std::string_view bytes, std::size_t at);
int rcodeOf(std::string_view reply);
bool qrOf(std::string_view reply);

} // namespace testing_support

/*
 * Builds DNS queries byte by byte and reads single header fields out of replies. dnsQuery writes
 * the header, the questions through wireName and an optional OPT record, with put16 keeping
 * numbers in network byte order. Nothing is validated, so a malformed shape yields a malformed
 * message.
 */
#include "dns-wire.hpp"

namespace testing_support {
namespace {

void put16(std::string& out, std::uint16_t value) {
    out.push_back(char(value >> 8));
    out.push_back(char(value & 0xff));
}

} // namespace

std::string wireName(std::string_view name) {
    std::string out;
    // The final dot of "a.test." leaves an empty rest, which ends the loop just as a missing dot
    // does. An empty name or "." yields the zero byte alone.
    while (!name.empty() && name != ".") {
        const auto dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        out.push_back(char(label.size()));
        out.append(label);
        name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    }
    out.push_back('\0');
    return out;
}

std::string dnsQuery(std::string_view name, const QueryShape& shape) {
    std::string out;
    put16(out, shape.Id);
    out.push_back(char((shape.Opcode << 3) | (shape.Rd ? 1 : 0)));
    out.push_back(char(shape.Cd ? 0x10 : 0));
    put16(out, std::uint16_t(shape.Questions));
    put16(out, 0);
    put16(out, 0);
    put16(out, shape.EdnsSize != 0 ? 1 : 0);
    for (int i = 0; i < shape.Questions; ++i) {
        out += wireName(name);
        put16(out, shape.Type);
        put16(out, 1);
    }
    if (shape.EdnsSize != 0) {
        // An OPT record has the root as its name and carries the advertised size in the class
        // field.
        out.push_back('\0');
        put16(out, 41);
        put16(out, shape.EdnsSize);
        out.append(4, '\0');
        put16(out, 0);
    }
    return out;
}

// Both at and at + 1 must lie inside bytes. The casts keep a signed char such as 0x81 from
// spreading its sign bit.
std::uint16_t u16At(std::string_view bytes, std::size_t at) {
    return std::uint16_t((std::uint8_t(bytes[at]) << 8) | std::uint8_t(bytes[at + 1]));
}

int rcodeOf(std::string_view reply) { return reply.size() < 4 ? -1 : std::uint8_t(reply[3]) & 15; }

bool qrOf(std::string_view reply) { return reply.size() > 2 && (std::uint8_t(reply[2]) & 0x80); }

} // namespace testing_support

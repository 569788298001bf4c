#include "net-dns-server-wire.hpp"

namespace ambertrove {
namespace {

constexpr std::size_t bad = std::string_view::npos;
// A name takes at most 255 octets on the wire, so no honest name follows more pointers than
// this; a loop of pointers ends here too.
constexpr int maxPointers = 126;
constexpr std::size_t maxNameOctets = 255;
constexpr std::uint16_t typeOpt = 41;

constexpr std::uint8_t flagQr = 0x80;
constexpr std::uint8_t maskOpcode = 0x78;
constexpr std::uint8_t flagRd = 0x01;
constexpr std::uint8_t flagZ = 0x40;
constexpr std::uint8_t flagCd = 0x10;
constexpr std::uint8_t maskRcode = 0x0f;
constexpr int opcodeQuery = 0;
constexpr int opcodeNotify = 4;

std::uint16_t u16(std::string_view bytes, std::size_t at) {
    return std::uint16_t((std::uint8_t(bytes[at]) << 8) | std::uint8_t(bytes[at + 1]));
}

void putU16(std::string& out, std::uint16_t value) {
    out.push_back(char(value >> 8));
    out.push_back(char(value & 0xff));
}

// Label bytes in presentation form: the characters that delimit names or zone-file fields get
// a backslash, bytes outside printable ASCII are written as three decimal digits.
void appendLabelText(std::string& text, std::string_view label) {
    for (const char c : label) {
        const auto b = std::uint8_t(c);
        switch (b) {
        case '.':
        case ' ':
        case '\'':
        case '@':
        case ';':
        case '(':
        case ')':
        case '"':
        case '\\':
            text.push_back('\\');
            text.push_back(c);
            break;
        default:
            if (b < 0x20 || b > 0x7e) {
                text.push_back('\\');
                text.push_back(char('0' + b / 100));
                text.push_back(char('0' + b / 10 % 10));
                text.push_back(char('0' + b % 10));
            } else {
                text.push_back(c);
            }
        }
    }
}

// Reads the name at `at`, following compression pointers. Returns the offset just after the
// name where it began, or `bad`. With text or wire given, the name is appended to them in
// presentation form and uncompressed on the wire.
std::size_t readName(std::string_view msg, std::size_t at, std::string* text, std::string* wire) {
    std::size_t end = bad;
    std::size_t pos = at;
    std::size_t octets = 0;
    int pointers = 0;
    bool anyLabel = false;
    for (;;) {
        if (pos >= msg.size()) {
            return bad;
        }
        const auto length = std::uint8_t(msg[pos]);
        if ((length & 0xc0) == 0xc0) {
            if (pos + 1 >= msg.size() || ++pointers > maxPointers) {
                return bad;
            }
            if (end == bad) {
                end = pos + 2;
            }
            pos = std::size_t(u16(msg, pos) & 0x3fff);
            continue;
        }
        if ((length & 0xc0) != 0) {
            return bad; // label types that were never put to use
        }
        octets += std::size_t(length) + 1;
        if (octets > maxNameOctets) {
            return bad;
        }
        if (length == 0) {
            if (text != nullptr && !anyLabel) {
                text->push_back('.');
            }
            if (wire != nullptr) {
                wire->push_back('\0');
            }
            return end == bad ? pos + 1 : end;
        }
        if (pos + 1 + length > msg.size()) {
            return bad;
        }
        const std::string_view label = msg.substr(pos + 1, length);
        if (text != nullptr) {
            appendLabelText(*text, label);
            text->push_back('.');
        }
        if (wire != nullptr) {
            wire->push_back(char(length));
            wire->append(label);
        }
        anyLabel = true;
        pos += 1 + std::size_t(length);
    }
}

// Walks one resource record; returns the offset after it or `bad`. An OPT record hands over its
// advertised UDP size and must hold well-formed options.
std::size_t walkRecord(std::string_view msg, std::size_t at, std::uint16_t& udpSize) {
    std::size_t pos = readName(msg, at, nullptr, nullptr);
    if (pos == bad || pos + 10 > msg.size()) {
        return bad;
    }
    const std::uint16_t type = u16(msg, pos);
    const std::uint16_t klass = u16(msg, pos + 2);
    const std::size_t length = u16(msg, pos + 8);
    pos += 10;
    if (pos + length > msg.size()) {
        return bad;
    }
    if (type == typeOpt) {
        udpSize = klass;
        std::size_t option = pos;
        while (option < pos + length) {
            if (option + 4 > pos + length) {
                return bad;
            }
            option += 4 + std::size_t(u16(msg, option + 2));
        }
        if (option != pos + length) {
            return bad;
        }
    }
    return pos + length;
}

// The header of a rejected request as its answer: QR set, the given response code, no records.
std::string rejectReply(std::string_view wire, std::uint8_t rcode) {
    std::string reply(wire.substr(0, dnsHeaderSize));
    reply[2] = char(std::uint8_t(reply[2]) | flagQr);
    reply[3] = char((std::uint8_t(reply[3]) & ~(flagZ | maskRcode)) | rcode);
    for (std::size_t i = 4; i < dnsHeaderSize; ++i) {
        reply[i] = '\0';
    }
    return reply;
}

} // namespace

DnsChecked checkDnsRequest(std::string_view wire) {
    DnsChecked checked;
    if (wire.size() < dnsHeaderSize) {
        return checked; // too short to answer: a reply would only amplify noise
    }
    const auto flags = std::uint8_t(wire[2]);
    if ((flags & flagQr) != 0) {
        return checked;
    }
    const int opcode = (flags & maskOpcode) >> 3;
    if (opcode != opcodeQuery && opcode != opcodeNotify) {
        checked.Action = DnsCheck::Reply;
        checked.Reply = rejectReply(wire, dnsRcodeNotImp);
        return checked;
    }
    const std::uint16_t questions = u16(wire, 4);
    const std::uint16_t answers = u16(wire, 6);
    const std::uint16_t authority = u16(wire, 8);
    const std::uint16_t additional = u16(wire, 10);
    auto formErr = [&] {
        checked.Action = DnsCheck::Reply;
        checked.Request = {};
        checked.Reply = rejectReply(wire, dnsRcodeFormErr);
        return checked;
    };
    if (questions != 1 || answers > 1 || authority > 1 || additional > 2) {
        return formErr();
    }
    DnsRequest& request = checked.Request;
    request.Name.reserve(64);
    std::size_t pos = readName(wire, dnsHeaderSize, &request.Name, &request.QuestionWire);
    if (pos == bad || pos + 4 > wire.size()) {
        return formErr();
    }
    request.Type = u16(wire, pos);
    request.Class = u16(wire, pos + 2);
    request.QuestionWire.append(wire.substr(pos, 4));
    pos += 4;
    for (int i = 0; i < answers + authority + additional; ++i) {
        pos = walkRecord(wire, pos, request.UdpSize);
        if (pos == bad) {
            return formErr();
        }
    }
    request.Id = u16(wire, 0);
    request.Wire.assign(wire.substr(0, pos));
    checked.Action = DnsCheck::Handle;
    return checked;
}

std::string blockedReply(const DnsRequest& request) {
    std::string reply = request.Wire;
    reply[2] = char(std::uint8_t(reply[2]) | flagQr);
    reply[3] = char((std::uint8_t(reply[3]) & ~maskRcode) | dnsRcodeNxDomain);
    return reply;
}

std::string servFailReply(const DnsRequest& request) {
    std::string reply;
    reply.reserve(dnsHeaderSize + request.QuestionWire.size());
    putU16(reply, request.Id);
    const auto flags = std::uint8_t(request.Wire[2]);
    const auto more = std::uint8_t(request.Wire[3]);
    reply.push_back(char(flagQr | (flags & (maskOpcode | flagRd))));
    reply.push_back(char((more & flagCd) | dnsRcodeServFail));
    putU16(reply, 1);
    putU16(reply, 0);
    putU16(reply, 0);
    putU16(reply, 0);
    reply += request.QuestionWire;
    return reply;
}

std::uint16_t dnsMessageId(std::string_view wire) { return wire.size() < 2 ? 0 : u16(wire, 0); }

} // namespace ambertrove

#pragma once
// The DNS server's view of a request on the wire: the checks every request passes before the
// handler sees it, its one question, and the replies made straight from the request's bytes.
// Only the header and the question are taken apart; the rest is walked to prove it is whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ambertrove {

inline constexpr std::uint8_t dnsRcodeFormErr = 1;
inline constexpr std::uint8_t dnsRcodeServFail = 2;
inline constexpr std::uint8_t dnsRcodeNxDomain = 3;
inline constexpr std::uint8_t dnsRcodeNotImp = 4;
inline constexpr std::size_t dnsHeaderSize = 12;
// The smallest UDP buffer every DNS peer must take.
inline constexpr std::size_t dnsMinUdpSize = 512;

// A request that passed the checks, with its one question.
struct DnsRequest {
    std::string Wire; // the message itself, without bytes that trailed it
    std::uint16_t Id = 0;
    std::string Name; // the question name in presentation form, as received: "Example.com."
    std::uint16_t Type = 0;
    std::uint16_t Class = 0;
    std::string QuestionWire;  // the question (name uncompressed, type, class) for replies
    std::uint16_t UdpSize = 0; // the EDNS0 OPT record's advertised size, 0 without one
};

enum class DnsCheck {
    Handle, // a query for the handler
    Ignore, // no answer at all (a response, or bytes too short for a header)
    Reply,  // answered at once with the reply the check made (FORMERR or NOTIMP)
};

struct DnsChecked {
    DnsCheck Action = DnsCheck::Ignore;
    DnsRequest Request; // when Action is Handle
    std::string Reply;  // when Action is Reply
};

// The checks of a received message: QR set is ignored; an opcode other than QUERY or NOTIFY is
// answered NOTIMP; a message that does not decode, or whose header counts other than one
// question, more than one answer, more than one authority or more than two additional records,
// is answered FORMERR. Those answers carry the request's header with QR set and no records.
DnsChecked checkDnsRequest(std::string_view wire);

// The request turned into its own NXDOMAIN reply: QR set, the response code 3, everything else
// (ID, opcode, flags, the question and any records it carried) as the client sent it.
std::string blockedReply(const DnsRequest& request);

// SERVFAIL for a request that could not be forwarded: the request's ID, opcode and question,
// QR set, RD and CD as sent, no records.
std::string servFailReply(const DnsRequest& request);

// The ID of a message (0 for one shorter than two bytes).
std::uint16_t dnsMessageId(std::string_view wire);

} // namespace ambertrove

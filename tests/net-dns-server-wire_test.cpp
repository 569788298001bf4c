/*
 * Checks how raw DNS requests are sorted into handled, answered with an error or ignored, and what
 * the two ready-made replies hold byte by byte. Small helpers put messages together by hand so
 * that counts, pointers and labels can be wrong on purpose. A message goes to checkDnsRequest, and
 * the reply tests take the Request of a Handle result, pass it to blockedReply or servFailReply
 * and compare the answer with what was asked. The last test sends seeded random input down the
 * same path.
 */
#include "net-dns-server-wire.hpp"

#include "support/dns-wire.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace ambertrove;
using namespace testing_support;

namespace {

// Overwrites bytes 4 to 11 in place, high byte first, so the message must already have its 12-byte
// header. The records stay as they are and may then disagree with the counts: 1, 0, 0, 3 puts 1 in
// byte 5 and 3 in byte 11.
std::string withCounts(std::string message, int questions, int answers, int authority,
                       int additional) {
    const int counts[] = {questions, answers, authority, additional};
    for (int i = 0; i < 4; ++i) {
        message[4 + 2 * i] = char(counts[i] >> 8);
        message[5 + 2 * i] = char(counts[i] & 0xff);
    }
    return message;
}

// The braces list exactly 12 characters, the size withCounts relies on. flags is byte 2, with QR
// in 0x80, the opcode in 0x78 and RD in 0x01; more is byte 3, with the response code in its low
// four bits.
std::string header(std::uint16_t id, std::uint8_t flags, std::uint8_t more, int questions) {
    return withCounts(std::string{char(id >> 8), char(id & 0xff), char(flags), char(more), 0, 0, 0,
                                  0, 0, 0, 0, 0},
                      questions, 0, 0, 0);
}

// The length is given because the literal starts with a zero byte, where a plain C string would
// end.
const std::string typeAClassIn("\0\1\0\1", 4);

} // namespace

TEST(DnsRequestCheck, EveryMessageGetsTheAnswerItsHeaderAndBodyCallFor) {
    const std::string plain = dnsQuery("a.test");
    // Each label takes a length byte and a letter, so 127 labels and the root byte make 127 * 2 +
    // 1 = 255 octets, the longest name DNS allows. The extra label y brings it to 257.
    std::string label127;
    for (int i = 0; i < 127; ++i) {
        label127 += "x.";
    }
    // The pointer 0xc00c leads to offset 12, where the pointer itself stands, so following it
    // blindly would never end.
    const std::string loop = header(7, 1, 0, 1) + "\xc0\x0c" + typeAClassIn;
    // The record's data length of 5 matches the bytes present, but the option inside claims 9
    // bytes and has one left after its 4-byte code and length.
    const std::string badOption =
        withCounts(plain, 1, 0, 0, 1) + std::string("\0\0\x29\x10\0\0\0\0\0\0\x05\0\1\0\x09"
                                                    "x",
                                                    16);
    struct Case {
        const char* what;
        std::string message;
        DnsCheck action;
        int rcode; // of the reply the check makes
    };
    // Response code 4 is NOTIMP and 1 is FORMERR. A response is ignored, since answering one could
    // set two servers replying to each other. The reserved label byte 0x41 has the top bits 01;
    // its literal is split so that the next letter a is not read as a third hex digit.
    const Case cases[] = {
        {"a plain query", plain, DnsCheck::Handle, -1},
        {"NOTIFY", dnsQuery("a.test", {.Opcode = 4}), DnsCheck::Handle, -1},
        {"EDNS0 query", dnsQuery("a.test", {.EdnsSize = 4096}), DnsCheck::Handle, -1},
        {"127 labels fill 255 octets", dnsQuery(label127), DnsCheck::Handle, -1},
        {"bytes after the message", plain + "junk", DnsCheck::Handle, -1},
        {"shorter than a header", plain.substr(0, 11), DnsCheck::Ignore, -1},
        {"a response", header(1, 0x80, 0, 1) + wireName("a.test") + typeAClassIn, DnsCheck::Ignore,
         -1},
        {"opcode STATUS", dnsQuery("a.test", {.Opcode = 2}), DnsCheck::Reply, 4},
        {"opcode UPDATE", dnsQuery("a.test", {.Opcode = 5}), DnsCheck::Reply, 4},
        {"two questions", dnsQuery("a.test", {.Questions = 2}), DnsCheck::Reply, 1},
        {"no question", header(1, 1, 0, 0), DnsCheck::Reply, 1},
        {"two answers counted", withCounts(plain, 1, 2, 0, 0), DnsCheck::Reply, 1},
        {"two authority counted", withCounts(plain, 1, 0, 2, 0), DnsCheck::Reply, 1},
        {"three additional counted", withCounts(plain, 1, 0, 0, 3), DnsCheck::Reply, 1},
        {"a counted record missing", withCounts(plain, 1, 0, 0, 1), DnsCheck::Reply, 1},
        {"question cut short", plain.substr(0, plain.size() - 2), DnsCheck::Reply, 1},
        {"header alone", header(1, 1, 0, 1), DnsCheck::Reply, 1},
        {"128 labels", dnsQuery(label127 + "y"), DnsCheck::Reply, 1},
        {"pointer loop", loop, DnsCheck::Reply, 1},
        {"reserved label type",
         header(1, 1, 0, 1) +
             "\x41"
             "a" +
             typeAClassIn,
         DnsCheck::Reply, 1},
        {"OPT option overruns", badOption, DnsCheck::Reply, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DnsChecked checked = checkDnsRequest(c.message);
        EXPECT_EQ(checked.Action, c.action);
        if (c.action == DnsCheck::Reply) {
            // The request's header with QR set and the response code; no records.
            ASSERT_EQ(checked.Reply.size(), dnsHeaderSize);
            EXPECT_EQ(checked.Reply.substr(0, 2), c.message.substr(0, 2));
            EXPECT_TRUE(qrOf(checked.Reply));
            EXPECT_EQ(rcodeOf(checked.Reply), c.rcode);
            // 0x79 is the opcode bits 0x78 plus RD 0x01, the parts of this byte the reply must
            // copy.
            EXPECT_EQ(std::uint8_t(checked.Reply[2]) & 0x79, std::uint8_t(c.message[2]) & 0x79);
            EXPECT_EQ(checked.Reply.substr(4), std::string(8, '\0'));
        }
    }
    // Wire ends where the counted records end, so the trailing bytes are dropped.
    EXPECT_EQ(checkDnsRequest(plain + "junk").Request.Wire, plain);
    EXPECT_EQ(checkDnsRequest(dnsQuery("a.test", {.EdnsSize = 4096})).Request.UdpSize, 4096);
    EXPECT_EQ(checkDnsRequest(plain).Request.UdpSize, 0);
}

TEST(DnsRequestCheck, QuestionNameInPresentationFormAsReceived) {
    struct Case {
        std::string wire;
        std::string text;
    };
    // A dot inside a label is escaped, or a.b would read as two labels. Bytes outside printable
    // ASCII become three decimal digits: 0x07 gives \007 and 0xff gives \255.
    const Case cases[] = {
        {wireName("Example.COM"), "Example.COM."},
        {std::string(1, '\0'), "."},
        {std::string("\3a.b\0", 5), "a\\.b."},
        {std::string("\6sp ace\0", 8), "sp\\ ace."},
        {std::string("\5\x07@;\"\xff\0", 7), "\\007\\@\\;\\\"\\255."},
    };
    for (const Case& c : cases) {
        const std::string message = header(9, 1, 0, 1) + c.wire + std::string("\0\x1c\0\1", 4);
        const DnsChecked checked = checkDnsRequest(message);
        ASSERT_EQ(checked.Action, DnsCheck::Handle) << c.text;
        EXPECT_EQ(checked.Request.Name, c.text);
        EXPECT_EQ(checked.Request.Type, 28);
        EXPECT_EQ(checked.Request.Class, 1);
    }
    // A compressed name reads through its pointer and keeps its letter case.
    const std::string compressed = withCounts(header(9, 1, 0, 1), 1, 0, 0, 1) +
                                   wireName("Mail.Test") + typeAClassIn +
                                   std::string("\xc0\x0c\0\1\0\1\0\0\0\0\0\0", 12);
    // The pointer is the owner name of the additional record and leads back to the question at
    // offset 12; parsing that record must leave the question's name intact.
    EXPECT_EQ(checkDnsRequest(compressed).Request.Name, "Mail.Test.");
}

TEST(DnsReplies, BlockedReplyIsTheRequestWithQrAndNxdomain) {
    const std::string request = dnsQuery("ads.test", {.Id = 0xbeef, .Cd = true, .EdnsSize = 1232});
    const DnsChecked checked = checkDnsRequest(request);
    ASSERT_EQ(checked.Action, DnsCheck::Handle);
    const std::string reply = blockedReply(checked.Request);
    ASSERT_EQ(reply.size(), request.size());
    EXPECT_EQ(reply[2], char(request[2] | 0x80)); // QR added, opcode and RD kept
    EXPECT_EQ(reply[3], char(0x10 | 3));          // CD kept, NXDOMAIN
    EXPECT_EQ(reply.substr(0, 2), request.substr(0, 2));
    EXPECT_EQ(reply.substr(4), request.substr(4)); // question and OPT record as they came
}

TEST(DnsReplies, ServFailCarriesIdOpcodeQuestionAndTheClientsRd) {
    for (const bool rd : {true, false}) {
        const std::string request = dnsQuery("Slow.Test", {.Id = 77, .Rd = rd, .EdnsSize = 4096});
        const DnsChecked checked = checkDnsRequest(request);
        ASSERT_EQ(checked.Action, DnsCheck::Handle);
        const std::string reply = servFailReply(checked.Request);
        EXPECT_EQ(u16At(reply, 0), 77);
        EXPECT_EQ(std::uint8_t(reply[2]), 0x80 | (rd ? 1 : 0));
        EXPECT_EQ(rcodeOf(reply), 2);
        // One question and no other records: the request's OPT record is not carried over, unlike
        // in the blocked reply.
        EXPECT_EQ(reply.substr(4, 8), std::string("\0\1\0\0\0\0\0\0", 8));
        EXPECT_EQ(reply.substr(12), wireName("Slow.Test") + typeAClassIn);
    }
}

TEST(DnsRequestCheck, RandomBytesNeverCrash) {
    // The fixed seed gives the same messages on each run, so a failing round can be repeated.
    std::mt19937 random(12345);
    const std::string base = dnsQuery("www.example.test", {.EdnsSize = 1232});
    for (int round = 0; round < 20000; ++round) {
        std::string message;
        if (round % 2 == 0) {
            message.resize(random() % 80);
            for (char& c : message) {
                c = char(random());
            }
        } else {
            message = base; // a real query with a few bytes flipped, keeping its header sane
            for (int flips = 0; flips < 3; ++flips) {
                // Offsets start at 12, past the header, so the damage falls on the question and
                // the OPT record.
                message[12 + random() % (message.size() - 12)] = char(random());
            }
        }
        const DnsChecked checked = checkDnsRequest(message);
        if (checked.Action == DnsCheck::Handle) {
            EXPECT_LE(checked.Request.Wire.size(), message.size());
            EXPECT_FALSE(blockedReply(checked.Request).empty());
            EXPECT_FALSE(servFailReply(checked.Request).empty());
        }
    }
}

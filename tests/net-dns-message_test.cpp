/*
 * Checks the DNS message text printer, its type and class name tables and the query builder
 * against exact expected output. Most message tests assemble a packet with Wire, whose chained
 * calls append bytes in the order written, then compare text(), which runs dnsMessageText over
 * those bytes, with a full dig-like listing. Wire checks nothing, so counts, lengths and pointer
 * offsets have to be worked out by hand in each test. That same freedom lets the error cases feed
 * in lengths and pointers that do not fit.
 */
#include "net-dns-message.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

using namespace ambertrove;

namespace {

TEST(DnsTypeTable, HoldsEveryEntryInBothDirections) {
    const auto table = dnsTypeTable();
    // The exact count makes a lost or added table row fail here, even when the remaining rows
    // still agree with each other.
    ASSERT_EQ(table.size(), 88u);
    std::set<std::string_view> names;
    for (const auto& entry : table) {
        EXPECT_EQ(dnsTypeName(entry.Code), entry.Name);
        EXPECT_EQ(dnsTypeCode(entry.Name), entry.Code) << entry.Name;
        names.insert(entry.Name);
    }
    // As many distinct names as rows means that no two codes share a name, which the name-to-code
    // direction needs to give back a single code.
    EXPECT_EQ(names.size(), 88u);
    const std::pair<std::uint16_t, const char*> spots[] = {
        {0, "None"},      {1, "A"},       {12, "PTR"},        {23, "NSAP-PTR"},
        {41, "OPT"},      {65, "HTTPS"},  {128, "NXNAME"},    {255, "ANY"},
        {261, "RESINFO"}, {32769, "DLV"}, {65535, "Reserved"}};
    for (const auto& [code, name] : spots) {
        EXPECT_EQ(dnsTypeName(code), name);
    }
}

TEST(DnsTypeTable, UnknownCodesAndNames) {
    // These codes lie in gaps of the table. dnsTypeName then builds a generic name, so 11 becomes
    // "TYPE11", while dnsTypeMnemonic returns empty text, which lets a caller tell a known type
    // from an unknown one.
    for (std::uint16_t code : {11, 22, 38, 54, 66, 127, 259, 32770, 65534}) {
        EXPECT_EQ(dnsTypeName(code), "TYPE" + std::to_string(code));
    }
    EXPECT_EQ(dnsTypeMnemonic(11), "");
    // Lookup by name is exact: lower case does not match, and the generic form that dnsTypeName
    // produces is not read back.
    EXPECT_FALSE(dnsTypeCode("a"));
    EXPECT_FALSE(dnsTypeCode("TYPE1"));
    EXPECT_FALSE(dnsTypeCode("(ALL)"));
}

TEST(DnsClassName, NamesAndNumbers) {
    // Class 255 takes the generic form although type 255 is named "ANY"; the two tables are
    // separate.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {1, "IN"},     {2, "CS"},     {3, "CH"},
        {4, "HS"},     {254, "NONE"}, {255, "CLASS255"},
        {0, "CLASS0"}, {5, "CLASS5"}, {65535, "CLASS65535"}};
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(dnsClassName(code), name);
    }
}

// Builds messages in wire form byte by byte, so each case shows exactly what it feeds in.
struct Wire {
    std::vector<std::uint8_t> bytes;
    Wire& u8(unsigned v) {
        // Only the low eight bits are kept, and u16 and u32 rely on that. u16(0x8180) appends 0x81
        // and then lets the cast cut 0x8180 down to 0x80.
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Wire& u16(unsigned v) { return u8(v >> 8).u8(v); }
    Wire& u32(std::uint32_t v) { return u16(v >> 16).u16(v); }
    Wire& raw(std::initializer_list<unsigned> list) {
        for (auto v : list) {
            u8(v);
        }
        return *this;
    }
    Wire& header(unsigned id, unsigned flags, unsigned qd, unsigned an, unsigned ns, unsigned ar) {
        return u16(id).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
    }
    // A name from labels given as text (bytes taken as they are), ending with the root.
    Wire& name(std::initializer_list<std::string> labels) {
        for (const auto& label : labels) {
            u8(label.size());
            for (unsigned char c : label) {
                u8(c);
            }
        }
        return u8(0);
    }
    // Labels without the root, to be followed by a pointer.
    Wire& labels(std::initializer_list<std::string> list) {
        name(list);
        // Removes the zero byte that name() has just put last, so that the name goes on into the
        // pointer. labels({"mx"}).pointer(12) gives 02 6d 78 c0 0c, five bytes.
        bytes.pop_back();
        return *this;
    }
    // The two top bits mark a compression pointer and the other 14 hold an offset counted from the
    // start of the message, so the offset has to stay below 0x4000.
    Wire& pointer(unsigned offset) { return u16(0xC000 | offset); }
    Wire& question(unsigned type, unsigned cls) { return u16(type).u16(cls); }
    // The fixed part of a record after its owner name; rdlength given by the caller.
    Wire& rr(unsigned type, unsigned cls, std::uint32_t ttl, unsigned rdlength) {
        // The length is written as given and never compared with the data appended afterwards, so
        // a changed payload needs its rdlength changed too.
        return u16(type).u16(cls).u32(ttl).u16(rdlength);
    }
    // A decoding error becomes part of the text, so a failed comparison shows the decoder's reason
    // instead of reading a missing value.
    std::string text() const {
        const auto result = dnsMessageText(bytes);
        return result ? *result : "error: " + result.error();
    }
};

TEST(DnsMessageText, OrdinaryReplyWithEveryPiece) {
    Wire w;
    // The last count is 3 because it includes the OPT record. That one is printed in its own
    // pseudosection before the question, which leaves two records in the ADDITIONAL section.
    w.header(4660, 0x8180 | 0x0040 | 0x0020, 1, 2, 1, 3); // qr rd ra z ad, NOERROR
    w.name({"example", "com"}).question(1, 1);            // name at offset 12
    w.pointer(12).rr(1, 1, 300, 4).raw({93, 184, 216, 34});
    // The data length is 2 bytes of preference, 3 for the label "mx" and 2 for the pointer, 7 in
    // all. The NS record below has no preference and needs 5.
    w.pointer(12).rr(15, 1, 60, 7).u16(10).labels({"mx"}).pointer(12);
    w.pointer(12).rr(2, 1, 86400, 5).labels({"ns"}).pointer(12);
    w.name({"ns", "example", "com"})
        .rr(28, 1, 5, 16)
        .raw({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    // In an OPT record the class field carries the UDP size and the TTL field the flags, here only
    // the DO bit, 0x8000. Each option adds 4 bytes of code and length to its payload, which gives
    // 8 + 7 + 11 + 6 = 32.
    w.u8(0).rr(41, 1232, 0x00008000, 4 + 4 + 4 + 3 + 4 + 7 + 4 + 2);
    w.u16(3).u16(4).raw({'n', 's', '1', 0});              // NSID
    w.u16(10).u16(3).raw({0xab, 0xcd, 0xef});             // COOKIE
    w.u16(8).u16(7).u16(1).u8(24).u8(0).raw({192, 0, 2}); // SUBNET
    w.u16(65001).u16(2).raw({0xbe, 0xef});                // unknown option
    w.name({"glue", "example", "com"}).rr(1, 1, 7, 4).raw({10, 0, 0, 1});
    EXPECT_EQ(w.text(), ";; opcode: QUERY, status: NOERROR, id: 4660\n"
                        ";; flags: qr rd ra z ad; QUERY: 1, ANSWER: 2, AUTHORITY: 1, "
                        "ADDITIONAL: 3\n"
                        "\n;; OPT PSEUDOSECTION:\n"
                        "; EDNS: version 0; flags: do; udp: 1232\n"
                        "; NSID: 6e733100 (\"ns1.\")\n"
                        "; COOKIE: abcdef\n"
                        "; SUBNET: 192.0.2.0/24/0\n"
                        "; OPTION65001: beef\n"
                        "\n;; QUESTION SECTION:\n"
                        ";example.com.\tIN\t A\n"
                        "\n;; ANSWER SECTION:\n"
                        "example.com.\t300\tIN\tA\t93.184.216.34\n"
                        "example.com.\t60\tIN\tMX\t10 mx.example.com.\n"
                        "\n;; AUTHORITY SECTION:\n"
                        "example.com.\t86400\tIN\tNS\tns.example.com.\n"
                        "\n;; ADDITIONAL SECTION:\n"
                        "ns.example.com.\t5\tIN\tAAAA\t2001:db8::1\n"
                        "glue.example.com.\t7\tIN\tA\t10.0.0.1\n");
}

TEST(DnsMessageText, UpdateMessageUsesItsSectionNames) {
    Wire w;
    w.header(7, 0x2800, 1, 2, 2, 0); // opcode UPDATE
    w.name({"example", "org"}).question(6, 1);
    // This record and the next have no data and print an empty last field. Without that rule the
    // type A one would fall back to the generic form, as an A record of the wrong size does in the
    // next test.
    w.name({"a", "example", "org"}).rr(255, 255, 0, 0); // name in use
    w.name({"b", "example", "org"}).rr(1, 254, 0, 0);   // RRset does not exist
    w.name({"c", "example", "org"}).rr(1, 1, 3600, 4).raw({192, 0, 2, 7});
    // Class NONE does not stop the data from being decoded by type: the length byte 3 and "old"
    // print as a quoted TXT string.
    w.name({"d", "example", "org"}).rr(16, 254, 0, 4).raw({3, 'o', 'l', 'd'});
    EXPECT_EQ(w.text(), ";; opcode: UPDATE, status: NOERROR, id: 7\n"
                        ";; flags:; ZONE: 1, PREREQ: 2, UPDATE: 2, ADDITIONAL: 0\n"
                        "\n;; ZONE SECTION:\n"
                        ";example.org.\tIN\t SOA\n"
                        "\n;; PREREQUISITE SECTION:\n"
                        "a.example.org.\t0\tCLASS255\tANY\t\n"
                        "b.example.org.\t0\tNONE\tA\t\n"
                        "\n;; UPDATE SECTION:\n"
                        "c.example.org.\t3600\tIN\tA\t192.0.2.7\n"
                        "d.example.org.\t0\tNONE\tTXT\t\"old\"\n");
}

TEST(DnsMessageText, EscapesGenericFormsClassesAndStatusNames) {
    Wire w;
    // opcode NOTIFY, rcode 7 in the header and extended rcode 1 in the OPT make BADCOOKIE (23)
    w.header(65535, 0x8000 | 4 << 11 | 0x0400 | 0x0200 | 0x0010 | 7, 1, 5, 0, 1);
    // A dot inside a label is escaped so that it cannot be read as a separator. A space becomes
    // \032 in a name, whereas inside a quoted character string it stays as it is.
    w.name({"a.b", "c;d", "sp ce", "q\"(@$)\\", std::string("\xff\x01", 2), "x"}).question(99, 3);
    w.name({"x"}).rr(128, 7, 1, 3).raw({1, 2, 3});   // NXNAME: in the table, no text form
    w.name({"x"}).rr(11, 1, 1, 2).raw({0xab, 0xcd}); // WKS: not in the table
    w.name({"x"}).rr(999, 1, 1, 0);                  // unknown, empty
    w.name({"x"}).rr(1, 1, 1, 3).raw({1, 2, 3});     // an A record of the wrong size
    w.name({"x"}).rr(5, 1, 1, 7).name({"a@b", "x"}); // a name in the data, escaped alike
    // The extended part stands above the header's four rcode bits, so the status is 1 * 16 + 7 =
    // 23. The OPT has to be found before the first output line can be written.
    w.u8(0).rr(41, 512, 0x01020000, 0);              // version 2, extended rcode 1
    EXPECT_EQ(w.text(), ";; opcode: NOTIFY, status: BADCOOKIE, id: 65535\n"
                        ";; flags: qr aa tc cd; QUERY: 1, ANSWER: 5, AUTHORITY: 0, ADDITIONAL: 1\n"
                        "\n;; OPT PSEUDOSECTION:\n; EDNS: version 2; flags:; udp: 512\n"
                        "\n;; QUESTION SECTION:\n"
                        ";a\\.b.c\\;d.sp\\032ce.q\\\"\\(\\@\\$\\)\\\\.\\255\\001.x.\tCH\t SPF\n"
                        "\n;; ANSWER SECTION:\n"
                        "x.\t1\tCLASS7\tNXNAME\t\\# 3 010203\n"
                        "x.\t1\tIN\tTYPE11\t\\# 2 abcd\n"
                        "x.\t1\tIN\tTYPE999\t\\# 0\n"
                        "x.\t1\tIN\tA\t\\# 3 010203\n"
                        "x.\t1\tIN\tCNAME\ta\\@b.x.\n");
}

TEST(DnsMessageText, CharacterStringsEscapeControlAndNonAsciiBytes) {
    // Each field's bytes on the wire and its presentation text: a tab or line break printed
    // raw would split the record's line or shift its columns.
    const std::pair<std::string, std::string> strings[] = {
        {"a\tb", "\"a\\009b\""},
        {"line\r\nbreak", "\"line\\013\\010break\""},
        {std::string("\0\x1f\x7f\xc3\xa9", 5), "\"\\000\\031\\127\\195\\169\""},
        {"say \"hi\" \\ ok", "\"say \\\"hi\\\" \\\\ ok\""},
        {"", "\"\""},
    };
    for (const auto& [bytes, shown] : strings) {
        SCOPED_TRACE(shown);
        Wire w;
        w.header(1, 0x8400, 0, 2, 0, 0);
        // TXT with the string twice (every string of the record), HINFO with it as the CPU.
        w.name({"t"}).rr(16, 1, 0, 2 * (1 + bytes.size()));
        for (int i = 0; i < 2; ++i) {
            w.u8(bytes.size());
            for (unsigned char c : bytes) {
                w.u8(c);
            }
        }
        // The 4 added at the end covers the second string, "one", with its own length byte.
        w.name({"t"}).rr(13, 1, 0, 1 + bytes.size() + 4).u8(bytes.size());
        for (unsigned char c : bytes) {
            w.u8(c);
        }
        w.raw({3, 'o', 'n', 'e'});
        EXPECT_EQ(w.text(), ";; opcode: QUERY, status: NOERROR, id: 1\n"
                            ";; flags: qr aa; QUERY: 0, ANSWER: 2, AUTHORITY: 0, ADDITIONAL: 0\n"
                            "\n;; ANSWER SECTION:\n"
                            "t.\t0\tIN\tTXT\t" +
                                shown + " " + shown + "\nt.\t0\tIN\tHINFO\t" + shown +
                                " \"one\"\n");
    }
    // CAA's value is a string without a length byte of its own.
    Wire w;
    w.header(1, 0x8400, 0, 1, 0, 0);
    // Two bytes hold the flags and the tag length, 5 hold "issue", and the value is whatever is
    // left of the 10 bytes, here 3.
    w.name({"t"}).rr(257, 1, 0, 2 + 5 + 3).raw({0, 5, 'i', 's', 's', 'u', 'e', 'a', '\t', 'b'});
    EXPECT_NE(w.text().find("t.\t0\tIN\tCAA\t0 issue \"a\\009b\"\n"), std::string::npos)
        << w.text();
}

TEST(DnsMessageText, OpcodeAndStatusNamesOutsideTheTablesAreEmpty) {
    Wire w;
    w.header(1, 3 << 11 | 12, 0, 0, 0, 0);
    EXPECT_EQ(w.text(), ";; opcode: , status: , id: 1\n"
                        ";; flags:; QUERY: 0, ANSWER: 0, AUTHORITY: 0, ADDITIONAL: 0\n");
}

TEST(DnsMessageText, UndecodableMessagesAreErrors) {
    // Each message with a full header claims one question or answer that the bytes after it cannot
    // supply. In the last one rdlength says 9 while a single byte follows.
    const std::vector<std::vector<std::uint8_t>> cases = {
        {0, 1, 0},                                                  // short header
        {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'a', 'b'},          // name runs off the end
        {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 12, 0, 1, 0, 1}, // pointer to itself
        {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 9, 1}, // rdlength
    };
    for (const auto& wire : cases) {
        EXPECT_FALSE(dnsMessageText(wire).has_value()) << wire.size();
    }
    // a forward pointer cannot loop either
    Wire loop;
    // The header ends at offset 12, so the pointer at 12 leads to 14 and the one at 14 leads back
    // to 12.
    loop.header(1, 0, 1, 0, 0, 0).pointer(14).pointer(12).question(1, 1);
    EXPECT_FALSE(dnsMessageText(loop.bytes).has_value());
}

TEST(DnsQuery, BuildsOneQuestionWithRecursionDesired) {
    // The escaped dot belongs to the first label, so the name has the two labels "a.b" and
    // "example", and printing the query brings the same escape back.
    const auto query = dnsQuery(0xBEEF, "a\\.b.example.", 28);
    ASSERT_TRUE(query);
    EXPECT_EQ(*dnsMessageText(*query), ";; opcode: QUERY, status: NOERROR, id: 48879\n"
                                       ";; flags: rd; QUERY: 1, ANSWER: 0, AUTHORITY: 0, "
                                       "ADDITIONAL: 0\n"
                                       "\n;; QUESTION SECTION:\n"
                                       ";a\\.b.example.\tIN\t AAAA\n");
    // A label can hold at most 63 bytes, so 300 cannot be encoded and the builder returns no
    // query.
    EXPECT_FALSE(dnsQuery(1, std::string(300, 'a') + ".", 1));
}

} // namespace

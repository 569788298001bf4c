/*
 * Translates between DNS wire format and readable text, and builds simple queries. A message is
 * decoded in two passes: dnsMessageText first splits all of the wire bytes into questions and
 * records, so a malformed message gives an error and no partial text, and only then prints them
 * section by section. Records keep offsets into the message instead of copies of their data, so
 * the wire bytes must stay alive and unchanged until printing ends. ldns decodes the data of the
 * record types it knows; the rest falls back to a hex form. Nothing here keeps state between
 * calls.
 */
#include "net-dns-message.hpp"

#include <ldns/ldns.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <memory>

namespace ambertrove {

namespace {

// Entries must stay in ascending code order, because dnsTypeMnemonic searches them by bisection.
// Codes without an entry, such as 11, are printed by number or in generic form elsewhere.
constexpr auto typeTable = std::to_array<DnsType>({
    {0, "None"},     {1, "A"},           {2, "NS"},           {3, "MD"},         {4, "MF"},
    {5, "CNAME"},    {6, "SOA"},         {7, "MB"},           {8, "MG"},         {9, "MR"},
    {10, "NULL"},    {12, "PTR"},        {13, "HINFO"},       {14, "MINFO"},     {15, "MX"},
    {16, "TXT"},     {17, "RP"},         {18, "AFSDB"},       {19, "X25"},       {20, "ISDN"},
    {21, "RT"},      {23, "NSAP-PTR"},   {24, "SIG"},         {25, "KEY"},       {26, "PX"},
    {27, "GPOS"},    {28, "AAAA"},       {29, "LOC"},         {30, "NXT"},       {31, "EID"},
    {32, "NIMLOC"},  {33, "SRV"},        {34, "ATMA"},        {35, "NAPTR"},     {36, "KX"},
    {37, "CERT"},    {39, "DNAME"},      {41, "OPT"},         {42, "APL"},       {43, "DS"},
    {44, "SSHFP"},   {45, "IPSECKEY"},   {46, "RRSIG"},       {47, "NSEC"},      {48, "DNSKEY"},
    {49, "DHCID"},   {50, "NSEC3"},      {51, "NSEC3PARAM"},  {52, "TLSA"},      {53, "SMIMEA"},
    {55, "HIP"},     {56, "NINFO"},      {57, "RKEY"},        {58, "TALINK"},    {59, "CDS"},
    {60, "CDNSKEY"}, {61, "OPENPGPKEY"}, {62, "CSYNC"},       {63, "ZONEMD"},    {64, "SVCB"},
    {65, "HTTPS"},   {99, "SPF"},        {100, "UINFO"},      {101, "UID"},      {102, "GID"},
    {103, "UNSPEC"}, {104, "NID"},       {105, "L32"},        {106, "L64"},      {107, "LP"},
    {108, "EUI48"},  {109, "EUI64"},     {128, "NXNAME"},     {249, "TKEY"},     {250, "TSIG"},
    {251, "IXFR"},   {252, "AXFR"},      {253, "MAILB"},      {254, "MAILA"},    {255, "ANY"},
    {256, "URI"},    {257, "CAA"},       {258, "AVC"},        {260, "AMTRELAY"}, {261, "RESINFO"},
    {32768, "TA"},   {32769, "DLV"},     {65535, "Reserved"},
});
static_assert(typeTable.size() == 88);
// A new entry put in the wrong place stops the build here, where it would otherwise make some
// lookups miss.
static_assert(std::ranges::is_sorted(typeTable, {}, &DnsType::Code));

} // namespace

// The span and the names in it refer to constant data, so callers may keep them for the whole run.
std::span<const DnsType> dnsTypeTable() { return typeTable; }

std::string_view dnsTypeMnemonic(std::uint16_t code) {
    // Finds the first entry whose code is not below the one asked for, which need not be equal: 11
    // lands on the entry for 12, so the code is compared again before the name is used.
    const auto it = std::ranges::lower_bound(typeTable, code, {}, &DnsType::Code);
    return it != typeTable.end() && it->Code == code ? it->Name : std::string_view{};
}

std::string dnsTypeName(std::uint16_t code) {
    const auto name = dnsTypeMnemonic(code);
    // Code 28 gives "AAAA", while 11, which has no entry, gives "TYPE11".
    return name.empty() ? "TYPE" + std::to_string(code) : std::string(name);
}

std::optional<std::uint16_t> dnsTypeCode(std::string_view name) {
    // The table is ordered by code and not by name, so this has to scan it. Numeric forms such as
    // "TYPE11" are not parsed and give nothing.
    for (const auto& entry : typeTable) {
        if (entry.Name == name) {
            return entry.Code;
        }
    }
    return std::nullopt;
}

std::string dnsClassName(std::uint16_t code) {
    switch (code) {
    case 1:
        return "IN";
    case 2:
        return "CS";
    case 3:
        return "CH";
    case 4:
        return "HS";
    case 254:
        return "NONE";
    default:
        return "CLASS" + std::to_string(code);
    }
}

namespace {

// Big-endian read without a bounds check: the caller must have made sure that pos + 1 lies inside
// wire. The bytes 0x01 0x02 give 258.
std::uint16_t read16(std::span<const std::uint8_t> wire, std::size_t pos) {
    return static_cast<std::uint16_t>(wire[pos] << 8 | wire[pos + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> wire, std::size_t pos) {
    // The upper half is widened to 32 unsigned bits before the shift; as a plain 16-bit value it
    // would be promoted to a signed int, which a shift by 16 could overflow.
    return std::uint32_t{read16(wire, pos)} << 16 | read16(wire, pos + 2);
}

// Reads a possibly compressed name at pos into its uncompressed wire form and moves pos past
// it. Compression pointers must point backwards, so a loop cannot form.
std::expected<std::vector<std::uint8_t>, std::string> readName(std::span<const std::uint8_t> wire,
                                                               std::size_t& pos) {
    std::vector<std::uint8_t> name;
    // Reading happens at this cursor, which may jump around the message, while pos is moved only
    // to the end of the bytes the name takes up where it was found.
    std::size_t at = pos;
    std::size_t limit = pos; // a pointer must point before the name part that holds it
    bool jumped = false;
    for (;;) {
        if (at >= wire.size()) {
            return std::unexpected("dns: overflow unpacking domain name");
        }
        const std::uint8_t len = wire[at];
        if ((len & 0xC0) == 0xC0) {
            if (at + 1 >= wire.size()) {
                return std::unexpected("dns: overflow unpacking domain name");
            }
            // The low 14 bits of the two bytes are an offset from the start of the message: 0xC0
            // 0x0C points to byte 12, right behind the header.
            const std::size_t target = (len & 0x3F) << 8 | wire[at + 1];
            // Each target must lie strictly below the start of the part being read, and that
            // target then becomes the new limit. The limit therefore shrinks with every jump,
            // which is what makes the loop end.
            if (target >= limit) {
                return std::unexpected("dns: bad compression pointer in domain name");
            }
            // Only the first pointer decides where the caller goes on, namely right after its two
            // bytes. Later jumps happen in earlier parts of the message and must not touch pos.
            if (!jumped) {
                pos = at + 2;
            }
            jumped = true;
            limit = target;
            at = target;
            continue;
        }
        // With both top bits set already handled, this rejects the patterns 01 and 10. What
        // remains is a plain label of at most 63 bytes.
        if (len & 0xC0) {
            return std::unexpected("dns: bad label type in domain name");
        }
        if (at + 1 + len > wire.size()) {
            return std::unexpected("dns: overflow unpacking domain name");
        }
        // The length byte is copied together with its label, and so is the closing zero byte, so
        // the result is a complete wire name that dnsNameText can walk.
        name.insert(name.end(), wire.begin() + at, wire.begin() + at + 1 + len);
        // The limit counts length bytes and the closing zero as well as the label text.
        if (name.size() > 255) {
            return std::unexpected("dns: domain name exceeds 255 octets");
        }
        at += 1 + len;
        if (len == 0) {
            break;
        }
    }
    if (!jumped) {
        pos = at;
    }
    return name;
}

struct Question {
    std::vector<std::uint8_t> Name;
    std::uint16_t Type = 0;
    std::uint16_t Class = 0;
};

// One record as located by the first pass. Only the owner name is unpacked; the data stays in the
// message, because names inside it may be compressed with pointers to earlier bytes.
struct Record {
    std::vector<std::uint8_t> Name;
    std::uint16_t Type = 0;
    std::uint16_t Class = 0;
    std::uint32_t Ttl = 0;
    std::size_t Start = 0;     // where the record begins in the message
    std::size_t DataStart = 0; // where its data begins
    std::uint16_t DataLength = 0;
};

std::string hexText(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (const auto b : bytes) {
        out += fmt::format("{:02x}", b);
    }
    return out;
}

// The RFC 3597 generic form of record data.
std::string genericData(std::span<const std::uint8_t> data) {
    // The decimal length comes first, then the bytes in hex: 0x0A 0xFF gives "\# 2 0aff", and
    // empty data gives just "\# 0".
    std::string out = fmt::format("\\# {}", data.size());
    if (!data.empty()) {
        out += " " + hexText(data);
    }
    return out;
}

// A character-string in presentation form: quoted, with '"' and '\\' escaped by a backslash and
// every byte outside printable ASCII (tabs and other control bytes included) as \DDD, so that a
// record's text stays on its line and its fields stay apart.
std::string characterString(std::span<const std::uint8_t> bytes) {
    std::string out = "\"";
    for (const auto c : bytes) {
        // Space stays as it is here, since the quotes hold the text together, whereas dnsNameText
        // has to escape it. The number is decimal and padded to three digits, so a tab becomes
        // \009.
        if (c < 0x20 || c >= 0x7f) {
            out += fmt::format("\\{:03}", c);
        } else if (c == '"' || c == '\\') {
            out += {'\\', static_cast<char>(c)};
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

struct LdnsRrDeleter {
    void operator()(ldns_rr* rr) const { ldns_rr_free(rr); }
};

// The presentation text of a record's data. Types the DNS library knows are written in their
// own form; the rest, and data the library cannot decode, in the generic form.
std::string recordData(std::span<const std::uint8_t> wire, const Record& record) {
    const auto data = wire.subspan(record.DataStart, record.DataLength);
    // Type 41 is OPT, whose data is a list of options and not ordinary record fields; optSection
    // prints the first one, and further ones reach this point and are shown in hex.
    if (dnsTypeMnemonic(record.Type).empty() || record.Type == 41 ||
        !ldns_rr_descript(record.Type)) {
        return genericData(data);
    }
    if (record.DataLength == 0) {
        return {}; // as in a delete of an UPDATE message
    }
    ldns_rr* raw = nullptr;
    std::size_t pos = record.Start;
    // The library gets the whole message and the record's start, not just the data, so that it can
    // follow compression pointers. The answer section is named for every record because ldns reads
    // a question entry without TTL and data.
    const auto status = ldns_wire2rr(&raw, wire.data(), wire.size(), &pos, LDNS_SECTION_ANSWER);
    // Ownership is taken before the status is looked at, so that each return below frees the
    // record.
    std::unique_ptr<ldns_rr, LdnsRrDeleter> rr(raw);
    // A successful parse must also end exactly where the record's length field says. If it stops
    // early or runs past that point, the fields do not describe the data, and the raw bytes are
    // shown.
    if (status != LDNS_STATUS_OK || pos != record.DataStart + record.DataLength) {
        return genericData(data);
    }
    std::string out;
    for (std::size_t i = 0; i < ldns_rr_rd_count(rr.get()); ++i) {
        const ldns_rdf* field = ldns_rr_rdf(rr.get(), i);
        // One field of unknown kind discards the pieces collected so far, so a record is printed
        // either wholly in its own form or wholly in the generic one.
        if (ldns_rdf_get_type(field) == LDNS_RDF_TYPE_UNKNOWN) {
            return genericData(data);
        }
        std::string piece;
        const std::span<const std::uint8_t> bytes(ldns_rdf_data(field), ldns_rdf_size(field));
        if (ldns_rdf_get_type(field) == LDNS_RDF_TYPE_DNAME) {
            // names in the data are escaped like owner names
            piece = dnsNameText(bytes);
        } else if (ldns_rdf_get_type(field) == LDNS_RDF_TYPE_STR && !bytes.empty() &&
                   bytes[0] == bytes.size() - 1) {
            piece = characterString(bytes.subspan(1)); // after its length byte
        } else if (ldns_rdf_get_type(field) == LDNS_RDF_TYPE_LONG_STR) {
            // This kind of field has no length byte in front, so all of its bytes are text.
            piece = characterString(bytes);
        } else {
            // ldns allocates this string with malloc, so it is copied and then released with free.
            char* text = ldns_rdf2str(field);
            if (!text) {
                return genericData(data);
            }
            piece = text;
            free(text);
        }
        // Some fields are printed by ldns with a space at the end, which would double the
        // separator. Quoted strings end in a quote and names in a dot, so neither loses anything.
        while (!piece.empty() && piece.back() == ' ') {
            piece.pop_back();
        }
        if (!out.empty()) {
            out += ' ';
        }
        out += piece;
    }
    return out;
}

// The index is the opcode. Slot 3 is empty because that value has no name; it must stay so that
// NOTIFY remains at 4 and UPDATE at 5.
constexpr std::array<std::string_view, 6> opcodeNames = {"QUERY", "IQUERY", "STATUS",
                                                         "",      "NOTIFY", "UPDATE"};

std::string_view opcodeName(unsigned opcode) {
    return opcode < opcodeNames.size() ? opcodeNames[opcode] : std::string_view{};
}

// Codes 0 to 11 come from the first array and 16 to 23 from the second; 12 to 15 and anything
// above 23 give empty text. Values above 15 can only arise when an OPT record supplies the upper
// bits.
std::string_view rcodeName(unsigned rcode) {
    static constexpr std::array<std::string_view, 12> low = {
        "NOERROR",  "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP",  "REFUSED",
        "YXDOMAIN", "YXRRSET", "NXRRSET",  "NOTAUTH",  "NOTZONE", "DSOTYPENI"};
    static constexpr std::array<std::string_view, 8> high = {
        "BADSIG", "BADKEY", "BADTIME", "BADMODE", "BADNAME", "BADALG", "BADTRUNC", "BADCOOKIE"};
    if (rcode < low.size()) {
        return low[rcode];
    }
    if (rcode >= 16 && rcode < 16 + high.size()) {
        return high[rcode - 16];
    }
    return {};
}

// Reads a two-byte family, a source and a scope prefix length, then as many address bytes as were
// sent. Data too short for that, an unknown family or too many address bytes are shown in hex.
std::string subnetText(std::span<const std::uint8_t> data) {
    if (data.size() < 4) {
        return hexText(data);
    }
    const unsigned family = read16(data, 0);
    const unsigned source = data[2];
    const unsigned scope = data[3];
    const auto address = data.subspan(4);
    std::string text;
    if (family == 1 && address.size() <= 4) {
        // Senders may leave out address bytes beyond the prefix, so the buffer starts as zeros:
        // three IPv4 bytes are printed with a fourth octet of 0.
        std::array<std::uint8_t, 4> bytes{};
        std::ranges::copy(address, bytes.begin());
        text = fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
    } else if (family == 2 && address.size() <= 16) {
        std::array<std::uint8_t, 16> bytes{};
        std::ranges::copy(address, bytes.begin());
        // Writes all eight groups without leading zeros and without shortening runs of zero groups
        // to "::".
        for (std::size_t i = 0; i < 16; i += 2) {
            text += fmt::format("{}{:x}", i ? ":" : "", read16(bytes, i));
        }
    } else {
        return hexText(data);
    }
    return fmt::format("{}/{}/{}", text, source, scope);
}

// Replaces each byte outside printable ASCII by a dot, so text sent by a server cannot break the
// output line.
std::string printableText(std::span<const std::uint8_t> data) {
    std::string out;
    for (const auto b : data) {
        out += b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '.';
    }
    return out;
}

// One line of the EDNS0 pseudo-section for one option.
std::string optionLine(std::uint16_t code, std::span<const std::uint8_t> data) {
    // Options with a fixed size are read as numbers only when their length fits exactly, since
    // read16 and read32 do not check bounds; with another length their bytes appear in hex.
    switch (code) {
    case 3:
        return fmt::format("; NSID: {} (\"{}\")", hexText(data), printableText(data));
    case 8:
        return "; SUBNET: " + subnetText(data);
    case 9:
        return data.size() == 4 ? fmt::format("; EXPIRE: {}", read32(data, 0))
                                : "; EXPIRE: " + hexText(data);
    case 10:
        return "; COOKIE: " + hexText(data);
    case 11:
        return data.size() == 2 ? fmt::format("; KEEPALIVE: {}", read16(data, 0))
                                : "; KEEPALIVE: " + hexText(data);
    case 12:
        return fmt::format("; PADDING: {} bytes", data.size());
    case 15:
        // The first two bytes are a code and the rest is optional text, so exactly two bytes give
        // a code with empty quotes.
        if (data.size() >= 2) {
            return fmt::format("; EDE: {} (\"{}\")", read16(data, 0),
                               printableText(data.subspan(2)));
        }
        return "; EDE: " + hexText(data);
    default:
        return fmt::format("; OPTION{}: {}", code, hexText(data));
    }
}

std::string optSection(std::span<const std::uint8_t> wire, const Record& opt) {
    // An OPT record reuses the ordinary fields: the TTL holds the upper rcode bits in its top
    // byte, then the version, then flags whose highest bit is "do", and the class holds the UDP
    // payload size. A TTL of 0x00008000 thus means version 0 with "do" set.
    const unsigned version = opt.Ttl >> 16 & 0xFF;
    const bool dnssecOk = opt.Ttl & 0x8000;
    std::string out = fmt::format("\n;; OPT PSEUDOSECTION:\n; EDNS: version {}; flags:{}; udp: {}",
                                  version, dnssecOk ? " do" : "", opt.Class);
    auto data = wire.subspan(opt.DataStart, opt.DataLength);
    while (data.size() >= 4) {
        const std::uint16_t code = read16(data, 0);
        // The stated length is cut to what is left, so an option claiming 100 bytes with 6 present
        // is printed with those 6 and ends the loop. Without the cut, subspan would leave the
        // data.
        const std::size_t length = std::min<std::size_t>(read16(data, 2), data.size() - 4);
        out += "\n" + optionLine(code, data.subspan(4, length));
        data = data.subspan(4 + length);
    }
    return out + "\n";
}

std::string recordLine(std::span<const std::uint8_t> wire, const Record& record) {
    return fmt::format("{}\t{}\t{}\t{}\t{}\n", dnsNameText(record.Name), record.Ttl,
                       dnsClassName(record.Class), dnsTypeName(record.Type),
                       recordData(wire, record));
}

struct LdnsRdfDeleter {
    void operator()(ldns_rdf* rdf) const { ldns_rdf_deep_free(rdf); }
};

} // namespace

std::optional<DnsHeader> dnsHeader(std::span<const std::uint8_t> wire) {
    // The six reads below end at byte 11, so this one test covers them all.
    if (wire.size() < 12) {
        return std::nullopt;
    }
    return DnsHeader{read16(wire, 0), read16(wire, 2), read16(wire, 4),
                     read16(wire, 6), read16(wire, 8), read16(wire, 10)};
}

std::string dnsNameText(std::span<const std::uint8_t> name) {
    std::string out;
    std::size_t pos = 0;
    while (pos < name.size() && name[pos] != 0) {
        const std::size_t len = name[pos];
        // The second bound keeps the loop inside the name when a label's length byte promises more
        // than is there.
        for (std::size_t i = pos + 1; i <= pos + len && i < name.size(); ++i) {
            const auto c = name[i];
            if (c <= 0x20 || c >= 0x7f) {
                out += fmt::format("\\{:03}", c);
            } else if (std::string_view(".;()\\\"@$").contains(static_cast<char>(c))) {
                out += {'\\', static_cast<char>(c)};
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '.';
        pos += 1 + len;
    }
    return out.empty() ? "." : out;
}

std::expected<std::vector<std::uint8_t>, std::string>
dnsQuery(std::uint16_t id, std::string_view name, std::uint16_t type) {
    ldns_rdf* raw = nullptr;
    // ldns wants a null-terminated string, which a string_view does not promise, hence the copy.
    const std::string text(name);
    if (const auto status = ldns_str2rdf_dname(&raw, text.c_str()); status != LDNS_STATUS_OK) {
        return std::unexpected(
            fmt::format("dns: bad domain name \"{}\": {}", text, ldns_get_errorstr_by_id(status)));
    }
    std::unique_ptr<ldns_rdf, LdnsRdfDeleter> dname(raw);
    // The header's twelve bytes: the ID with its high byte first, flags 0x0100 with only RD set, a
    // question count of 1 and three zero counts.
    std::vector<std::uint8_t> wire = {static_cast<std::uint8_t>(id >> 8),
                                      static_cast<std::uint8_t>(id),
                                      0x01,
                                      0x00,
                                      0,
                                      1,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0};
    const auto* data = ldns_rdf_data(dname.get());
    // The library's name data already ends in the zero byte of the root, so type and class can
    // follow directly. A query for "example.com." has 12 + 13 + 4 = 29 bytes.
    wire.insert(wire.end(), data, data + ldns_rdf_size(dname.get()));
    wire.insert(wire.end(),
                {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1});
    return wire;
}

std::expected<std::string, std::string> dnsMessageText(std::span<const std::uint8_t> wire) {
    const auto header = dnsHeader(wire);
    if (!header) {
        return std::unexpected("dns: message shorter than its header");
    }
    std::size_t pos = 12;
    std::vector<Question> questions;
    for (unsigned i = 0; i < header->QdCount; ++i) {
        auto name = readName(wire, pos);
        if (!name) {
            return std::unexpected(name.error());
        }
        if (pos + 4 > wire.size()) {
            return std::unexpected("dns: overflow unpacking question");
        }
        questions.push_back({std::move(*name), read16(wire, pos), read16(wire, pos + 2)});
        pos += 4;
    }
    std::array<std::vector<Record>, 3> sections;
    // Kept in wire order, which the loop relies on: all three sections share one running position,
    // and each starts where the previous one ended.
    const std::array<unsigned, 3> counts = {header->AnCount, header->NsCount, header->ArCount};
    for (std::size_t s = 0; s < sections.size(); ++s) {
        for (unsigned i = 0; i < counts[s]; ++i) {
            Record record;
            record.Start = pos;
            auto name = readName(wire, pos);
            if (!name) {
                return std::unexpected(name.error());
            }
            if (pos + 10 > wire.size()) {
                return std::unexpected("dns: overflow unpacking resource record header");
            }
            record.Name = std::move(*name);
            record.Type = read16(wire, pos);
            record.Class = read16(wire, pos + 2);
            record.Ttl = read32(wire, pos + 4);
            record.DataLength = read16(wire, pos + 8);
            record.DataStart = pos + 10;
            // Moves on by the length field whatever the data holds, so a record that ldns cannot
            // decode does not disturb the ones after it. The end is checked before the record is
            // stored, which lets recordData take its subspan without another test.
            pos = record.DataStart + record.DataLength;
            if (pos > wire.size()) {
                return std::unexpected("dns: overflow unpacking resource record data");
            }
            sections[s].push_back(std::move(record));
        }
    }

    // Takes the first OPT record among the additional ones. The pointer stays valid because the
    // vectors no longer grow after the loop above.
    const auto optAt = std::ranges::find(sections[2], std::uint16_t{41}, &Record::Type);
    const Record* opt = optAt != sections[2].end() ? &*optAt : nullptr;
    const bool hasOpt = opt != nullptr;
    const unsigned opcode = header->Flags >> 11 & 0xF;
    unsigned rcode = header->Flags & 0xF;
    if (hasOpt) {
        // The header has room for the low four bits only; the top byte of the OPT TTL supplies the
        // rest. An upper part of 1 with low bits 7 gives 1 << 4 | 7 = 23, "BADCOOKIE".
        rcode |= (opt->Ttl >> 24) << 4;
    }
    // Opcode 5 is UPDATE, which keeps the message layout but gives the first three sections other
    // meanings, so only their titles change below.
    const bool update = opcode == 5;

    std::string out = fmt::format(";; opcode: {}, status: {}, id: {}\n", opcodeName(opcode),
                                  rcodeName(rcode), header->Id);
    out += ";; flags:";
    static constexpr std::array<std::pair<std::uint16_t, std::string_view>, 8> flagNames = {{
        {0x8000, " qr"},
        {0x0400, " aa"},
        {0x0200, " tc"},
        {0x0100, " rd"},
        {0x0080, " ra"},
        {0x0040, " z"},
        {0x0020, " ad"},
        {0x0010, " cd"},
    }};
    // Flags are listed from the highest bit down: 0x8180 prints " qr rd ra".
    for (const auto& [bit, name] : flagNames) {
        if (header->Flags & bit) {
            out += name;
        }
    }
    // These counts come from the header and match what was parsed, since a missing record has
    // already ended in an error. ADDITIONAL includes the OPT record, although that one is printed
    // in its own section.
    out += fmt::format("; {}: {}, {}: {}, {}: {}, ADDITIONAL: {}\n", update ? "ZONE" : "QUERY",
                       header->QdCount, update ? "PREREQ" : "ANSWER", header->AnCount,
                       update ? "UPDATE" : "AUTHORITY", header->NsCount, header->ArCount);
    if (hasOpt) {
        out += optSection(wire, *opt);
    }
    if (!questions.empty()) {
        out += update ? "\n;; ZONE SECTION:\n" : "\n;; QUESTION SECTION:\n";
        for (const auto& q : questions) {
            out += fmt::format(";{}\t{}\t {}\n", dnsNameText(q.Name), dnsClassName(q.Class),
                               dnsTypeName(q.Type));
        }
    }
    if (!sections[0].empty()) {
        out += update ? "\n;; PREREQUISITE SECTION:\n" : "\n;; ANSWER SECTION:\n";
        for (const auto& r : sections[0]) {
            out += recordLine(wire, r);
        }
    }
    if (!sections[1].empty()) {
        out += update ? "\n;; UPDATE SECTION:\n" : "\n;; AUTHORITY SECTION:\n";
        for (const auto& r : sections[1]) {
            out += recordLine(wire, r);
        }
    }
    // Compares addresses, not types, so just the record already shown as the pseudo-section is
    // left out. If it was the only additional record, the heading is dropped too.
    if (std::ranges::any_of(sections[2], [&](const Record& r) { return &r != opt; })) {
        out += "\n;; ADDITIONAL SECTION:\n";
        for (const auto& r : sections[2]) {
            if (&r != opt) {
                out += recordLine(wire, r);
            }
        }
    }
    return out;
}

} // namespace ambertrove

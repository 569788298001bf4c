#include "net-dns-message.hpp"

#include <algorithm>
#include <array>

namespace ambertrove {

namespace {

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
static_assert(std::ranges::is_sorted(typeTable, {}, &DnsType::Code));

} // namespace

std::span<const DnsType> dnsTypeTable() { return typeTable; }

std::string_view dnsTypeMnemonic(std::uint16_t code) {
    const auto it = std::ranges::lower_bound(typeTable, code, {}, &DnsType::Code);
    return it != typeTable.end() && it->Code == code ? it->Name : std::string_view{};
}

std::string dnsTypeName(std::uint16_t code) {
    const auto name = dnsTypeMnemonic(code);
    return name.empty() ? "TYPE" + std::to_string(code) : std::string(name);
}

std::optional<std::uint16_t> dnsTypeCode(std::string_view name) {
    for (const auto& entry : typeTable)
        if (entry.Name == name)
            return entry.Code;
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

} // namespace ambertrove

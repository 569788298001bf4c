#include "net-dns-message.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace ambertrove;

namespace {

TEST(DnsTypeTable, HoldsEveryEntryInBothDirections) {
    const auto table = dnsTypeTable();
    ASSERT_EQ(table.size(), 88u);
    std::set<std::string_view> names;
    for (const auto& entry : table) {
        EXPECT_EQ(dnsTypeName(entry.Code), entry.Name);
        EXPECT_EQ(dnsTypeCode(entry.Name), entry.Code) << entry.Name;
        names.insert(entry.Name);
    }
    EXPECT_EQ(names.size(), 88u);
    const std::pair<std::uint16_t, const char*> spots[] = {
        {0, "None"},      {1, "A"},       {12, "PTR"},        {23, "NSAP-PTR"},
        {41, "OPT"},      {65, "HTTPS"},  {128, "NXNAME"},    {255, "ANY"},
        {261, "RESINFO"}, {32769, "DLV"}, {65535, "Reserved"}};
    for (const auto& [code, name] : spots)
        EXPECT_EQ(dnsTypeName(code), name);
}

TEST(DnsTypeTable, UnknownCodesAndNames) {
    for (std::uint16_t code : {11, 22, 38, 54, 66, 127, 259, 32770, 65534})
        EXPECT_EQ(dnsTypeName(code), "TYPE" + std::to_string(code));
    EXPECT_EQ(dnsTypeMnemonic(11), "");
    EXPECT_FALSE(dnsTypeCode("a"));
    EXPECT_FALSE(dnsTypeCode("TYPE1"));
    EXPECT_FALSE(dnsTypeCode("(ALL)"));
}

TEST(DnsClassName, NamesAndNumbers) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {1, "IN"},     {2, "CS"},     {3, "CH"},
        {4, "HS"},     {254, "NONE"}, {255, "CLASS255"},
        {0, "CLASS0"}, {5, "CLASS5"}, {65535, "CLASS65535"}};
    for (const auto& [code, name] : cases)
        EXPECT_EQ(dnsClassName(code), name);
}

} // namespace

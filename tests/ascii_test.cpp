#include "ascii.hpp"

#include <gtest/gtest.h>

using namespace ambertrove;

namespace {

TEST(Ascii, LowerFoldsOnlyAsciiLetters) {
    // Bytes of UTF-8 letters and the neighbours of A-Z and a-z stay as they are.
    EXPECT_EQ(asciiLower("Content-TYPE: X-Ab_Z09@[`{\xc3\x84\xc3\xa9\xff"),
              "content-type: x-ab_z09@[`{\xc3\x84\xc3\xa9\xff");
    EXPECT_EQ(asciiLower(""), "");
    EXPECT_EQ(asciiUpper('q'), 'Q');
    EXPECT_EQ(asciiUpper('{'), '{');
    EXPECT_EQ(asciiUpper("sha256 (a`{z) \xc3\xa9"), "SHA256 (A`{Z) \xc3\xa9");
}

TEST(Ascii, EqualFold) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Encoding", "content-encoding", true},
        {"GZIP", "gzip", true},
        {"", "", true},
        {"gzip", "gzip ", false},
        {"gzip", "", false},
        {"[", "{", false}, // differ only in the bit that separates the cases of letters
        {"@", "`", false},
        {"\xc3\x84", "\xc3\xa4", false}, // Ä and ä: not ASCII
        {"AS15169", "as15169", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asciiEqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(asciiEqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(Ascii, Trim) {
    struct Case {
        std::string_view text, set, trimmed;
    };
    const Case cases[] = {
        {" \t\r\n\v\fa b\f\v\n\r\t ", kAsciiSpace, "a b"},
        {"   ", kAsciiSpace, ""},
        {"", kAsciiSpace, ""},
        {"x", kAsciiSpace, "x"},
        {"\xc2\xa0x\xc2\xa0", kAsciiSpace, "\xc2\xa0x\xc2\xa0"}, // a no-break space is not ASCII
        {"\tvalue \r\n", " \t", "value \r\n"},
        {"..example.com.", ".", "example.com"},
        {" . .", " .", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asciiTrim(c.text, c.set), c.trimmed) << c.text;
    }
    EXPECT_EQ(asciiTrim(" default "), "default");
}

} // namespace

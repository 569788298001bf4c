/*
 * Checks how text is turned into digests, algorithms and names, with strings alone and no files.
 * The digests come from hashBytes at run time, so the tests hold no hex constants. The first test
 * covers the choice of algorithm by digest length, the second runs one list of many forms through
 * parseChecksumList and compares both the good lines and the numbers of the malformed ones, and
 * the last covers a single pasted digest and the escaping of printed names.
 */
#include "crypto-checksum-list.hpp"

#include "hashes.hpp"

#include "ascii.hpp"

#include <gtest/gtest.h>

#include <cctype>

using namespace ambertrove;

namespace {

// The result is dereferenced unchecked, so algo has to be a name that hashBytes accepts.
std::string hex(const char* algo, const std::string& bytes) { return *hashBytes(algo, bytes); }

} // namespace

TEST(ChecksumList, DigestLengthsAndTheTickedBoxDecideSharedOnes) {
    using enum HashId;
    struct Case {
        std::size_t length;
        std::vector<HashId> ticked;
        std::optional<HashId> algo;
    };
    // A length that one algorithm owns ignores the boxes: 40 digits give Sha1 though only Sha3_256
    // is ticked. A shared length goes to SHA-3 only when that box is ticked and its SHA-2
    // counterpart is not.
    const Case cases[] = {
        {32, {}, Md5},
        {40, {Sha3_256}, Sha1},
        {56, {}, Sha224},
        {56, {Sha3_224}, Sha3_224},
        {64, {Md5, Sha1, Sha256}, Sha256},
        {64, {Sha3_256}, Sha3_256},
        // Both ticked: SHA-2, as with none.
        {64, {Sha256, Sha3_256}, Sha256},
        {96, {Sha3_384}, Sha3_384},
        {128, {}, Sha512},
        {128, {Sha3_512, Md5}, Sha3_512},
        {0, {}, std::nullopt},
        {63, {}, std::nullopt},
        {130, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hashForDigestLength(c.length, c.ticked), c.algo) << c.length;
    }
}

TEST(ChecksumList, ListFormsOfTheDigestTools) {
    const std::string md5 = hex("MD5", "x");
    const std::string sha256 = hex("SHA256", "x");
    const std::string sha1 = hex("SHA1", "x");
    const std::string sha3 = hex("SHA3-512", "x");
    // The order is part of the test: eleven lines stand before the first malformed one, and the
    // numbers 12 to 17 expected below count them all, comment and blank line included.
    const std::string text = "# made by hand\n"                             // comment
                             "\n"                                           // blank
                             + md5 + "  plain.txt\n"                        // text mode
                             + sha256 + " *binary.bin\n"                    // binary mode
                             + asciiUpper(sha1) + "  UPPER\r\n"             // CRLF, upper case
                             + "SHA256 (tagged (1).txt) = " + sha256 + "\n" // BSD
                             + "SHA2-256(openssl.txt)= " + sha256 + "\n"    // openssl dgst
                             + "SHA3-512 (three) = " + sha3 + "\n"          //
                             + "\\" + md5 + "  new\\nline\\\\x\n"           // escaped name
                             + "  " + md5 + "   leading space name\n"       // name keeps a space
                             + md5 + " reversed.txt\n"                      // md5 -r form
                             + "MD5 (short) = " + sha1 + "\n"               // wrong length
                             + "BLAKE2b (b) = " + md5 + "\n"                // unknown tag
                             + md5.substr(1) + "  odd\n"                    // no known length
                             + sha256 + "\n"                                // no name
                             + "zz" + md5.substr(2) + "  nothex\n"          // not hex
                             + "\\" + md5 + "  bad\\q\n";                   // bad escape
    const ChecksumList list = parseChecksumList(text, {});
    struct Expected {
        std::string name, hex;
        HashId algo;
    };
    const Expected lines[] = {
        {"plain.txt", md5, HashId::Md5},         {"binary.bin", sha256, HashId::Sha256},
        {"UPPER", sha1, HashId::Sha1},           {"tagged (1).txt", sha256, HashId::Sha256},
        {"openssl.txt", sha256, HashId::Sha256}, {"three", sha3, HashId::Sha3_512},
        {"new\nline\\x", md5, HashId::Md5},      {" leading space name", md5, HashId::Md5},
        {"reversed.txt", md5, HashId::Md5},
    };
    // Fatal, since the loop below runs to the parsed count and would index past the end of lines
    // if there were more.
    ASSERT_EQ(list.Lines.size(), std::size(lines));
    for (std::size_t i = 0; i < list.Lines.size(); ++i) {
        EXPECT_EQ(list.Lines[i].Name, lines[i].name) << i;
        EXPECT_EQ(list.Lines[i].Hex, lines[i].hex) << i;
        EXPECT_EQ(list.Lines[i].Algo, lines[i].algo) << i;
    }
    std::vector<std::size_t> malformed;
    for (const MalformedLine& line : list.Malformed) {
        malformed.push_back(line.Number);
    }
    EXPECT_EQ(malformed, (std::vector<std::size_t>{12, 13, 14, 15, 16, 17}));
}

TEST(ChecksumList, ExpectedDigestIsBareHexOrOneLine) {
    const std::string sha1 = hex("SHA1", "x");
    // Blanks and the line end around the digest are dropped, and upper-case hex comes back as
    // hashBytes writes it.
    EXPECT_EQ(parseExpectedDigest(" " + asciiUpper(sha1) + "\r\n", {})->Hex, sha1);
    EXPECT_EQ(parseExpectedDigest("SHA1 (a) = " + sha1, {})->Algo, HashId::Sha1);
    EXPECT_EQ(parseExpectedDigest(sha1 + "  a\n" + sha1 + "  b", {}), std::nullopt);
    EXPECT_EQ(parseExpectedDigest("", {}), std::nullopt);
    EXPECT_EQ(checksumNameText("plain name"), "plain name");
    // A line break in the name turns escaping on: a leading backslash marks it, and the backslash
    // inside is then doubled too. A backslash alone, as in the next check, does not.
    EXPECT_EQ(checksumNameText("a\nb\\c\rd"), "\\a\\nb\\\\c\\rd");
    EXPECT_EQ(checksumNameText("back\\slash.txt"), "back\\slash.txt");
}

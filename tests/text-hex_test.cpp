/*
 * Checks the hex conversions and dumps against fixed tables and against the real hexdump and xxd
 * programs, which must be installed where the tests run. Generated inputs are written to a
 * temporary file and dumped by a peer; the code's own dump must match, and the peers' dumps must
 * turn back into the same bytes. The tables cover spellings of hex, offsets past 4 GiB and the
 * wording and place of errors.
 */
#include "text-hex.hpp"

#include "support/test-support.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace ambertrove;
using testing_support::writeFile;

namespace {

// Runs a peer program in the C locale on a file and returns its standard output.
std::string peerOutput(const QString& program, const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    process.setProcessEnvironment(env);
    process.start(program, args);
    // EXPECT and not ASSERT, as a fatal assertion needs a function that returns void. After a
    // failure the caller still compares whatever output there is.
    EXPECT_TRUE(process.waitForStarted(5000)) << program.toStdString();
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Kept as raw bytes and not turned into a QString, since xxd -r prints arbitrary binary data,
    // zeros included.
    return process.readAllStandardOutput().toStdString();
}

struct Fixture {
    std::string name;
    std::string bytes;
};

// Inputs around the row size, repeated rows (which hexdump squeezes), every byte value.
std::vector<Fixture> fixtures() {
    std::mt19937 random(16);
    const auto noise = [&](std::size_t n) {
        std::string s(n, '\0');
        for (char& c : s) {
            c = static_cast<char>(random());
        }
        return s;
    };
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    // 24 and 40 zeros end in a short row of eight, 32 and 48 in a full row, so a run of equal rows
    // is tested against both kinds of end.
    std::vector<Fixture> list{
        {"empty", ""},
        {"one", "a"},
        {"fifteen", noise(15)},
        {"sixteen", noise(16)},
        {"seventeen", noise(17)},
        {"zeros24", std::string(24, '\0')},
        {"zeros40", std::string(40, '\0')},
        {"zeros32", std::string(32, '\0')},
        {"zeros48", std::string(48, '\0')},
        {"every byte", all + all},
        {"text", "hello world\nline two\ttab\r\n"},
        {"noise", noise(1000)},
    };
    // Repeated rows in the middle, then different ones, then a repeat of an earlier row.
    const std::string row = noise(16);
    // Three equal rows, a new one, the first row twice more and a short tail: squeezing has to
    // stop and then start again.
    list.push_back({"runs", row + row + row + noise(16) + row + row + noise(5)});
    list.push_back({"run at end", noise(16) + row + row + row});
    return list;
}

class HexPeers : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString fileWith(const std::string& bytes) {
        // Each call overwrites the same file, so a returned path stands for the latest bytes only.
        const QString path = m_dir.filePath("data.bin");
        writeFile(path.toStdString(), bytes);
        return path;
    }
    QTemporaryDir m_dir;
};

} // namespace

TEST(HexText, BytesToHexGroupsAsChosen) {
    const std::string data("\x01\xab\xcd\xef\x10\x20\x30\x40\x50", 9);
    const std::vector<std::tuple<HexGrouping, bool, std::string>> cases{
        {HexGrouping::None, false, "01abcdef1020304050"},
        {HexGrouping::Bytes, false, "01 ab cd ef 10 20 30 40 50"},
        {HexGrouping::Two, true, "01AB CDEF 1020 3040 50"},
        {HexGrouping::Four, false, "01abcdef 10203040 50"},
        {HexGrouping::Eight, false, "01abcdef10203040 50"},
    };
    for (const auto& [grouping, upper, hex] : cases) {
        EXPECT_EQ(bytesToHex(data, grouping, upper), hex);
    }
    EXPECT_EQ(bytesToHex("", HexGrouping::Bytes, false), "");
}

TEST(HexText, HexToBytesTakesEveryCommonSpellingAndNamesThePlaceOfAFault) {
    const std::string bytes("\xde\xad\xbe\xef", 4);
    for (const char* text : {"deadbeef", "DE AD BE EF", "0xde 0xad 0xbe 0xef",
                             "\\xde\\xad\\xbe\\xef", "de:ad:be:ef", "de-ad-be-ef", "dead\nbeef\n",
                             "0xDEADBEEF", "  de ad\r\n be ef  ", "0xde, 0xad, 0xbe, 0xef"}) {
        const auto decoded = hexToBytes(text);
        ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes) << text;
    }
    EXPECT_EQ(hexToBytes("").value(), "");
    // An odd count belongs to one run of digits and is placed at its start: de ad b reports 1
    // digit at column 7, not 5 in all. A character of several bytes, such as é, is named whole,
    // and a control byte by its value.
    const std::vector<std::pair<std::string, std::string>> errors{
        {"abc", "odd number of hex digits (3) in \"abc\" at line 1, column 1"},
        {"de ad b", "odd number of hex digits (1) in \"b\" at line 1, column 7"},
        {"de\nag", "unexpected character \"g\" at line 2, column 2"},
        {"dé", "unexpected character \"é\" at line 1, column 2"},
        {"0x", "\"0x\" without hex digits at line 1, column 1"},
        {"12\x01", "unexpected byte 0x01 at line 1, column 3"},
    };
    for (const auto& [text, message] : errors) {
        const auto decoded = hexToBytes(text);
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error(), message);
    }
}

TEST(HexText, RowsPastFourGibibytesWidenTheOffset) {
    std::string out;
    const unsigned char bytes[] = {'A', 0x00, 0x7f, 0x80};
    // The offset grows to nine digits instead of wrapping at 32 bits. Spaces stand in for the
    // missing bytes so that the text column keeps its place, and 00, 7f and 80 show as dots.
    appendDumpRow(out, 0x100000000ull, bytes, 4);
    EXPECT_EQ(out, "100000000  41 00 7f 80                                       |A...|\n");
}

TEST(HexText, OffsetsAreHex) {
    EXPECT_EQ(parseHexOffset("0x1F0").value(), 0x1f0u);
    EXPECT_EQ(parseHexOffset(" 10 ").value(), 16u);
    EXPECT_FALSE(parseHexOffset("").has_value());
    EXPECT_FALSE(parseHexOffset("12g").has_value());
    // A one and sixteen zeros is 2^64, one more than 64 bits can hold; it is refused, not wrapped.
    EXPECT_FALSE(parseHexOffset("10000000000000000").has_value());
}

TEST(HexText, CArrayListsEveryByte) {
    EXPECT_EQ(bytesAsCArray("\x01\xff"),
              "unsigned char data[] = {\n    0x01, 0xff\n};\nunsigned int data_len = 2;\n");
}

// Byte for byte what `hexdump -C` prints, whole and when fed in uneven pieces.
TEST_F(HexPeers, CanonicalDumpEqualsHexdump) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const std::string expected = peerOutput("hexdump", {"-C", fileWith(f.bytes)});
        EXPECT_EQ(hexdumpCanonical(f.bytes), expected);
        CanonicalDump dump;
        std::string pieces;
        // Seven doesn't divide 16, so rows straddle the pieces: the third full piece completes the
        // first row with two bytes and carries five over. For the empty input feed is never
        // called, and finish alone must match the peer.
        for (std::size_t at = 0; at < f.bytes.size(); at += 7) {
            dump.feed(std::string_view(f.bytes).substr(at, 7), pieces);
        }
        dump.finish(pieces);
        EXPECT_EQ(pieces, expected);
    }
}

// A dump of either peer turns back into the bytes, as `xxd -r` would make them; plain hex of
// every grouping gives the same bytes as `xxd -r -p`.
TEST_F(HexPeers, DumpsAndPlainHexTurnBackIntoTheBytes) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const QString file = fileWith(f.bytes);
        for (const auto& dump : {peerOutput("xxd", {file}), peerOutput("hexdump", {"-C", file}),
                                 peerOutput("xxd", {"-c", "8", "-g", "4", file})}) {
            // An empty file gives an empty dump, which doesn't count as one; hexOrDumpToBytes must
            // still accept it and return no bytes.
            EXPECT_EQ(looksLikeDump(dump), !f.bytes.empty()) << dump;
            const auto back = hexOrDumpToBytes(dump);
            ASSERT_TRUE(back.has_value()) << back.error();
            EXPECT_EQ(*back, f.bytes);
        }
        const QString plain = m_dir.filePath("plain.hex");
        writeFile(plain.toStdString(), bytesToHex(f.bytes, HexGrouping::None, false));
        EXPECT_EQ(peerOutput("xxd", {"-r", "-p", plain}), f.bytes);
        for (const HexGrouping g : {HexGrouping::None, HexGrouping::Bytes, HexGrouping::Two,
                                    HexGrouping::Four, HexGrouping::Eight}) {
            for (const bool upper : {false, true}) {
                const std::string hex = bytesToHex(f.bytes, g, upper);
                // Grouped by four, plain hex can start with eight digits and a space, much like a
                // hexdump offset. Taken for a dump, it would lose that first group as an offset.
                EXPECT_FALSE(looksLikeDump(hex));
                EXPECT_EQ(hexOrDumpToBytes(hex).value(), f.bytes);
            }
        }
    }
}

TEST(HexText, DumpErrorsNameTheLine) {
    const auto odd = dumpToBytes("00000000: 6865 6c6c 6  hel\n");
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error(), "odd number of hex digits at line 1, column 21");
    const auto stray = dumpToBytes("00000000  68 65  |he|\nzz\n");
    ASSERT_FALSE(stray.has_value());
    EXPECT_EQ(stray.error(), "expected an offset at line 2, column 1");
    // An offset far past the bytes before it would take all the memory there is.
    const auto far = dumpToBytes("00000000: 6869  hi\nffffffffffff: 00  .\n");
    ASSERT_FALSE(far.has_value());
    EXPECT_EQ(
        far.error(),
        "offset 0xffffffffffff is more than 256 MiB past the bytes before it at line 2, column 1");
    // After an asterisk the row above repeats up to the next offset, so a repeat could fill the
    // same huge gap; it is refused as well.
    const auto squeezedFar = dumpToBytes("00000000  00 00  |..|\n*\nffffffffffff\n");
    EXPECT_FALSE(squeezedFar.has_value());
    // A small gap is filled: offset 4 puts four zero bytes before the A. The length 5 is explicit
    // because the literal starts with zeros.
    EXPECT_EQ(dumpToBytes("00000004: 41  A\n").value(), std::string("\0\0\0\0A", 5));
}

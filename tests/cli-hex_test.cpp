/*
 * Checks the hex subcommand against hexdump, xxd and the library's own functions. Each call starts
 * a separate process, feeds it standard input and collects exit status and both output streams.
 * Dumps must equal those of hexdump byte for byte, and reversed dumps must give back the original
 * data. The last test pins the default output, the error texts and the two failure statuses.
 */
#include "cli-hex.hpp"

#include "text-hex.hpp"

#include "support/test-support.hpp"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace ambertrove;
using testing_support::writeFile;

namespace {

struct Outcome {
    // Stays -1 when the program could not be started, which no expected status equals.
    int status = -1;
    std::string out;
    std::string err;
};

// A program in the C locale without a display, given input on standard input.
Outcome run(const QString& program, const QStringList& args, const std::string& input = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("LC_ALL", "C");
    process.setProcessEnvironment(env);
    process.start(program, args);
    Outcome r;
    if (!process.waitForStarted(10000)) {
        return r;
    }
    process.write(input.data(), static_cast<qint64>(input.size()));
    // Ends the input; without it a program that reads standard input to its end would wait until
    // the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    r.status = process.exitCode();
    r.out = process.readAllStandardOutput().toStdString();
    r.err = process.readAllStandardError().toStdString();
    return r;
}

Outcome hex(const QStringList& args, const std::string& input = {}) {
    return run(QString::fromStdString(testing_support::ambertrovePath()), QStringList{"hex"} + args,
               input);
}

// The fixed seed gives the same bytes in each run. The x's start 8 bytes into a row, as 5000 is
// 312 * 16 + 8, and the total of 106035 bytes leaves 3 for the last row.
std::string sample() {
    std::mt19937 random(5);
    std::string data(5000, '\0');
    for (char& c : data) {
        c = static_cast<char>(random());
    }
    // Long runs of equal rows, which hexdump squeezes, and a short last row.
    return data + std::string(100000, 'x') + data.substr(0, 1000) + std::string(35, '\0');
}

} // namespace

TEST(HexCommand, DumpEqualsHexdumpFromAFileAndFromStandardInput) {
    QTemporaryDir dir;
    // Besides the sample, no data at all and a single byte, which fills only part of one row.
    for (const std::string& data : {sample(), std::string(), std::string("a")}) {
        const QString file = dir.filePath("data.bin");
        writeFile(file.toStdString(), data);
        const Outcome peer = run("hexdump", {"-C", file});
        ASSERT_EQ(peer.status, 0);
        const Outcome fromFile = hex({"--dump", file});
        EXPECT_EQ(fromFile.status, 0) << fromFile.err;
        EXPECT_EQ(fromFile.out, peer.out);
        const Outcome fromStdin = hex({"-d"}, data);
        EXPECT_EQ(fromStdin.out, peer.out);
    }
}

TEST(HexCommand, ReverseReadsHexAndDumpsAsXxdDoes) {
    QTemporaryDir dir;
    const std::string data = sample();
    const QString file = dir.filePath("data.bin");
    writeFile(file.toStdString(), data);
    EXPECT_EQ(hex({"--reverse"}, run("xxd", {file}).out).out, data);
    // The squeezed rows must be filled in again from the offsets, or most of the x's would be
    // lost.
    EXPECT_EQ(hex({"-r"}, run("hexdump", {"-C", file}).out).out, data);
    // With both options given the result is the original data, so reversing takes effect, not
    // dumping.
    EXPECT_EQ(hex({"--dump", "--reverse"}, hexdumpCanonical(data)).out, data);
    // Plain hex, as the page writes it, back again; and what xxd -r -p makes of ours.
    const Outcome plain = hex({"--group", "none", "--upper", file});
    ASSERT_EQ(plain.status, 0);
    // The file output is the library's text plus one line end.
    EXPECT_EQ(plain.out, bytesToHex(data, HexGrouping::None, true) + "\n");
    EXPECT_EQ(run("xxd", {"-r", "-p"}, plain.out).out, data);
    EXPECT_EQ(hex({"-r"}, hex({"-g", "4"}, data).out).out, data);
}

TEST(HexCommand, PageOutputMessagesAndStatuses) {
    const Outcome hello = hex({}, "hello");
    EXPECT_EQ(hello.status, 0);
    EXPECT_EQ(hello.out, "68 65 6c 6c 6f\n");

    // The first line is valid, yet nothing is printed. In the second, b is a hex digit and z is
    // the second character, hence column 2.
    const Outcome bad = hex({"-r"}, "de ad\nbz\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("unexpected character \"z\" at line 2, column 2"), std::string::npos)
        << bad.err;

    const Outcome group = hex({"--group", "3"}, "x");
    // Status 2 marks a wrong option or argument count, status 1 input that cannot be read or
    // parsed.
    EXPECT_EQ(group.status, 2);
    EXPECT_NE(group.err.find("--group takes none, 1, 2, 4 or 8"), std::string::npos) << group.err;
    EXPECT_EQ(hex({"--dump", "/no/such/file"}).status, 1);
    EXPECT_EQ(hex({"a", "b"}).status, 2);
}

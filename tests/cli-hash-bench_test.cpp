/*
 * Runs the program with -hash-bench and checks the text it prints: ten lines of algorithm,
 * duration and digest length, two empty lines, then the same ten lines by rising duration. The
 * durations carry different units, so a helper turns them back into nanoseconds before neighbours
 * are compared. Sets of lines, not fixed texts, tie the two listings together, since the times
 * differ from run to run.
 */
#include "support/test-support.hpp"

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <set>

using testing_support::runAmbertrove;
using testing_support::splitLines;

namespace {

// The duration text back in nanoseconds, for checking the order of the second listing.
double nanoseconds(const std::string& text) {
    // Groups 1 to 3 hold hours, minutes and seconds; groups 4 and 5 hold one number with a unit
    // below a second. "1m2.5s" gives 60 + 2.5 seconds, so 6.25e10, and "3.5ms" gives 3.5e6.
    static const QRegularExpression re(
        "^(?:(\\d+)h)?(?:(\\d+)m)?(?:([\\d.]+)s)?$|^([\\d.]+)(ns|µs|ms)$");
    const auto m = re.match(QString::fromStdString(text));
    EXPECT_TRUE(m.hasMatch()) << text;
    if (!m.captured(5).isEmpty()) {
        const double scale = m.captured(5) == "ns" ? 1 : m.captured(5) == "ms" ? 1e6 : 1e3;
        return m.captured(4).toDouble() * scale;
    }
    return (m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 +
            m.captured(3).toDouble()) *
           1e9;
}

} // namespace

TEST(HashBench, PrintsTwoListingsTheSecondSortedByTime) {
    // One 16 MiB pass per algorithm instead of 64 keeps the test short; the form is the same.
    qputenv("AMBERTROVE_HASH_BENCH_REPEAT", "1");
    const auto run = runAmbertrove({"-hash-bench"});
    qunsetenv("AMBERTROVE_HASH_BENCH_REPEAT");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const auto lines = splitLines(run.out);
    // Ten lines, two separators and ten lines again; the fixed indexes below rely on this count.
    ASSERT_EQ(lines.size(), 22u) << run.out;
    EXPECT_EQ(lines[10], "");
    EXPECT_EQ(lines[11], "");
    ASSERT_EQ(run.out.back(), '\n');

    const std::map<std::string, std::string> lengths{
        {"MD5", "16"},      {"SHA1", "20"},     {"SHA224", "28"},   {"SHA256", "32"},
        {"SHA384", "48"},   {"SHA512", "64"},   {"SHA3-224", "28"}, {"SHA3-256", "32"},
        {"SHA3-384", "48"}, {"SHA3-512", "64"},
    };
    for (int block : {0, 12}) {
        std::set<std::string> seen;
        // Below any duration, so the first line of the second block passes the order check.
        double previous = -1;
        for (int i = block; i < block + 10; ++i) {
            const QStringList fields = QString::fromStdString(lines[i]).split('\t');
            ASSERT_EQ(fields.size(), 3) << lines[i];
            const std::string name = fields[0].toStdString();
            ASSERT_TRUE(lengths.contains(name)) << lines[i];
            EXPECT_EQ(fields[2].toStdString(), lengths.at(name));
            EXPECT_TRUE(seen.insert(name).second) << "listed twice: " << name;
            const double ns = nanoseconds(fields[1].toStdString());
            if (block == 12) {
                // Equal times are allowed, so only a drop from one line to the next fails.
                EXPECT_GE(ns, previous) << lines[i];
                previous = ns;
            }
        }
        EXPECT_EQ(seen.size(), 10u);
    }
    // The second listing repeats the first lines, only reordered.
    std::multiset<std::string> first(lines.begin(), lines.begin() + 10);
    std::multiset<std::string> second(lines.begin() + 12, lines.end());
    EXPECT_EQ(first, second);
}

/*
 * Checks percentile statistics over a list of numbers, the parsing of the two text inputs, and the
 * page that joins them. The expected values fit a sorted list read at index count x percentile /
 * 100, rounded down, with no averaging between neighbours. Unusable text becomes a skipped line or
 * a percentile of 0, so the page shows figures instead of an error.
 */
#include "num-percentile.hpp"

#include "support/num-page-support.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace ambertrove;

TEST(Percentiles, NearestRankWithoutInterpolation) {
    const PercentileStatistics s = getPercentiles({4, 2, 1, 3}, 50);
    EXPECT_EQ(s.Count, 4);
    EXPECT_DOUBLE_EQ(s.Mean, 2.5);
    // With four values, P25 reads index 1 and P50 index 2, giving 2 and 3; P90 is 3.6, cut to
    // index 3.
    const double expected[] = {1, 1, 2, 3, 4, 4, 4, 3};
    const double got[] = {s.P5, s.P10, s.P25, s.P50, s.P75, s.P90, s.P95, s.Percentile};
    for (std::size_t i = 0; i < std::size(got); ++i) {
        // Exact comparison works because a percentile is an element of the input, not a computed
        // value.
        EXPECT_EQ(got[i], expected[i]) << i;
    }

    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t chosen;
        // 100 would index one past the end and gives the largest value, while anything outside 0
        // to 100 falls back to the smallest. The huge value would overflow if multiplied by the
        // count.
        double result;
    } chosen[] = {{100, 4}, {0, 1}, {150, 1}, {-5, 1}, {big, 1}, {99, 4}, {1, 1}, {75, 4}};
    for (const auto& c : chosen) {
        EXPECT_EQ(getPercentiles({1, 2, 3, 4}, c.chosen).Percentile, c.result) << c.chosen;
    }

    const PercentileStatistics ten = getPercentiles({10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 50);
    EXPECT_EQ(ten.P90, 10);
    EXPECT_EQ(ten.P5, 1);

    const PercentileStatistics none = getPercentiles({}, 50);
    EXPECT_EQ(none.Count, 0);
    EXPECT_EQ(none.Mean, 0);
    EXPECT_EQ(none.Percentile, 0);

    const PercentileStatistics withNan = getPercentiles({3, NAN, 1}, 0);
    EXPECT_TRUE(std::isnan(withNan.Percentile)); // not-a-number sorts first
    EXPECT_EQ(withNan.P95, 3);
}

TEST(Percentiles, ReadsOneNumberPerLineAndTheChosenInteger) {
    // Spaces and a carriage return around a number are ignored; blank lines, abc and 1,5 are
    // dropped without ending the read.
    EXPECT_EQ(parseNumbers(" 1\n\n2.5 \nabc\n1,5\n-3e2\n+4\r\ninf\n"),
              (std::vector<double>{1, 2.5, -300, 4, INFINITY}));
    EXPECT_TRUE(parseNumbers("").empty());

    // Stricter than the list: a leading space or a fraction gives 0. Integers too large for 64
    // bits stop at the nearest limit.
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {{"50", 50},
                 {"+7", 7},
                 {"-5", -5},
                 {"", 0},
                 {"12.5", 0},
                 {" 5", 0},
                 {"x", 0},
                 {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
                 {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()}};
    for (const auto& c : cases) {
        EXPECT_EQ(chosenPercentile(c.text), c.value) << c.text;
    }
}

TEST(PercentilePage, RecomputesOnEveryChange) {
    App app;
    std::unique_ptr<QWidget> page(percentileScreen(app, nullptr));
    ASSERT_NE(page, nullptr);
    auto* list = testing_support::findByText<QPlainTextEdit>(
        page.get(), "Enter numbers here\nseparated by new lines\n1.0\n2.0\n3.0\n...\n");
    ASSERT_NE(list, nullptr);
    const auto field = [&](const char* name) {
        return testing_support::widgetAfterLabel(page.get(), name);
    };
    QLineEdit* chosen = field("Percentile");
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->text(), "50");
    // Nothing is computed until the first change, so the results start blank rather than at 0.
    EXPECT_TRUE(field("Count")->text().isEmpty());

    for (const char* line : {"1", "2", "abc", " 3 "}) {
        QTest::keyClicks(list, line);
        QTest::keyClick(list, Qt::Key_Return);
    }
    QTest::keyClicks(list, "4");
    const std::pair<const char*, const char*> shown[] = {
        {"Count", "4"},   {"Mean", "2.500"},  {"P5", "1.000"},  {"P10", "1.000"},
        {"P25", "2.000"}, {"P50", "3.000"},   {"P75", "4.000"}, {"P90", "4.000"},
        {"P95", "4.000"}, {"Result", "3.000"}};
    for (const auto& [name, text] : shown) {
        ASSERT_NE(field(name), nullptr) << name;
        EXPECT_EQ(field(name)->text(), text) << name;
    }

    testing_support::retype(chosen, "100");
    EXPECT_EQ(field("Result")->text(), "4.000");
    // 12.5 is no integer, so it counts as 0 and selects the smallest number.
    testing_support::retype(chosen, "12.5");
    EXPECT_EQ(field("Result")->text(), "1.000");

    // The chosen text is still 12.5, so Result is the smallest value, -Inf. Adding both infinities
    // makes the mean NaN.
    list->setPlainText("1\ninf\n-inf");
    EXPECT_EQ(field("Mean")->text(), "NaN");
    EXPECT_EQ(field("P95")->text(), "+Inf");
    EXPECT_EQ(field("Result")->text(), "-Inf");

    // Clearing is a change too, so an empty list now shows zeros, unlike the blank fields at the
    // start.
    list->clear();
    EXPECT_EQ(field("Count")->text(), "0");
    EXPECT_EQ(field("Mean")->text(), "0.000");
}

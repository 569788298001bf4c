/*
 * Tests the calculator worksheet from number formatting up to the page. doCalc takes a whole
 * sheet, evaluates it line by line against a table of names, and returns one text of results,
 * errors and group breaks; most tests compare that text exactly. Long sheets are compared with a
 * slow reference that hands over the full table on each line, or with the same arithmetic done in
 * C++. The page tests type into the input or pick a template, wait for the background work to
 * settle, and read the output.
 */
#include "num-calc.hpp"

#include "large-text.hpp"
#include "num-calc-expr.hpp"

#include "support/test-support.hpp"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTest>
#include <QTextCursor>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace ambertrove;
using testing_support::findByText;
using testing_support::livePassesSettle;
using testing_support::waitUntil;

namespace {

// One value in both forms: plain is what an expression line shows, grouped what an assignment
// shows.
struct NumberCase {
    double value;
    const char* plain;
    const char* grouped;
};

TEST(CalcNumberForms, PlainAndGroupedUseShortestDigitsAndSwitchToExponents) {
    const double inf = std::numeric_limits<double>::infinity();
    // Digits are the fewest that read back as the same double, which is why 0.1 + 0.2 shows
    // seventeen of them. Exponents start at a million and again below 0.0001, so 999999 and 0.0001
    // are still written out while 1000000 and 1e-05 are not. An exponent has at least two digits
    // in both forms, hence 10⁰⁶.
    const std::vector<NumberCase> cases = {
        {1000000, "1e+06", "1×10⁰⁶"},
        {999999, "999999", "999,999"},
        {123456, "123456", "123,456"},
        {1234.5, "1234.5", "1,234.5"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {0.0001, "0.0001", "0.0001"},
        {0.00012345, "0.00012345", "0.00012345"},
        {1e-05, "1e-05", "1×10⁻⁰⁵"},
        {1e100, "1e+100", "1×10¹⁰⁰"},
        {5e-324, "5e-324", "5×10⁻³²⁴"},
        {299792458, "2.99792458e+08", "2.99792458×10⁰⁸"},
        {1234567, "1.234567e+06", "1.234567×10⁰⁶"},
        {-2500, "-2500", "-2,500"},
        {-1234567.5, "-1.2345675e+06", "-1.2345675×10⁰⁶"},
        {1.0 / 240, "0.004166666666666667", "0.004166666666666667"},
        {0, "0", "0"},
        {7, "7", "7"},
        {100000, "100000", "100,000"},
        {inf, "+Inf", "∞"},
        {-inf, "-Inf", "-∞"},
        {std::nan(""), "NaN", "NaN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plainNumber(c.value), c.plain) << c.plain;
        EXPECT_EQ(groupedNumber(c.value), c.grouped) << c.grouped;
    }
}

// A sheet and the exact text doCalc must return for it.
struct SheetCase {
    const char* input;
    const char* output;
};

TEST(CalcWorksheet, LinesCommentsAssignmentsAndErrors) {
    // An expression is echoed as its whole line, remark included, followed by the plain number. An
    // assignment shows only the name and the grouped number, so "w = 200 # lbs" loses its remark
    // while "w // pounds" keeps it.
    const std::vector<SheetCase> cases = {
        {"", ""},
        {"# only a comment\n\n   \n# another\n", ""},
        {"1000000", "1000000 = 1e+06\n"},
        {"x = 1000000", "x = 1×10⁰⁶\n"},
        {"1234.5\nx = 1234.5", "1234.5 = 1234.5\nx = 1,234.5\n"},
        {"0.1 + 0.2", "0.1 + 0.2 = 0.30000000000000004\n"},
        {"1/0\ny = 1/0\n-1/0\n0/0\nz = 0/0",
         "1/0 = +Inf\ny = ∞\n-1/0 = -Inf\n0/0 = NaN\nz = NaN\n"},
        // Empty expression, name not starting with a letter, no name.
        {"x =\n2x = 4\n= 5\n_a = 1", "x = 0\ninvalid assignment: 2x = 4\ninvalid assignment: = 5\n"
                                     "invalid assignment: _a = 1\n"},
        // Lines are trimmed and lower-cased, names included.
        {"  Price = 5\r\nPRICE * 2  ", "price = 5\nprice * 2 = 10\n"},
        // Unknown names fail; a failed assignment leaves its name undefined.
        {"y + 1\ny = nope\ny", "y + 1 compile error: failed to compile the expression\n"
                               "y = nope compile error: failed to compile the expression\n"
                               "y compile error: failed to compile the expression\n"},
        {"1 +\n2 + 2", "1 + compile error: failed to compile the expression\n2 + 2 = 4\n"},
        // Seeded constants are ordinary names; ExprTk's pi is there too.
        {"e = 5\ne + 1\nc\nphi * 2\npi", "e = 5\ne + 1 = 6\nc = 2.99792458e+08\n"
                                         "phi * 2 = 3.23606797749979\npi = 3.141592653589793\n"},
        {"pi = 3\npi * 2", "pi = 3\npi * 2 = 6\n"},
        // One "=" makes an assignment (so "!=" assigns to the name "a !"), two an expression.
        {"a = 2\na == a\na != 3", "a = 2\na == a = 1\na ! = 3\n"},
        {"a = 2\nb = 7\na <= b\n1 <= 2\na >= 1\na := 4",
         "a = 2\nb = 7\na < = 7\ninvalid assignment: 1 <= 2\na > = 1\na : = 4\n"},
        // A name that is no identifier is stored and shown but cannot be used later.
        {"my var = 3\nmy var + 1", "my var = 3\n"
                                   "my var + 1 compile error: failed to compile the expression\n"},
        // Reassignment uses the previous value.
        {"n = 1\nn = n + 1\nn = n * 10\nn", "n = 1\nn = 2\nn = 20\nn = 20\n"},
        // Blank lines separate groups: never two in a row, none before the first result.
        {"\n\n1\n\n\n\n2\n", "1 = 1\n\n2 = 2\n\n"},
        {"1\n# comment\n\n# comment\n\n2", "1 = 1\n\n2 = 2\n"},
        // Trailing comments in all three styles.
        {"w = 200 # lbs\nw // pounds\nw /* here */ + 1", "w = 200\nw // pounds = 200\n"
                                                         "w /* here */ + 1 = 201\n"},
        // ExprTk's functions and operators.
        {"max(3, 9) + abs(-1)\n2 ^ 10\n7 % 4\nhypot(3, 4)\n1 and 0\nclamp(0, 5, 3)",
         "max(3, 9) + abs(-1) = 10\n2 ^ 10 = 1024\n7 % 4 = 3\nhypot(3, 4) = 5\n1 and 0 = 0\n"
         "clamp(0, 5, 3) = 3\n"},
    };
    // The blank-line rule traced on "\n\n1\n\n\n\n2\n": the first two blanks are dropped because
    // there is no result yet, the three in the middle become one, and the empty text after the
    // last line feed counts as a line and adds the closing blank.
    for (const auto& c : cases) {
        EXPECT_EQ(doCalc(c.input), c.output) << "input: " << c.input;
    }
}

TEST(CalcWorksheet, RunawayWorkIsReportedAndTheNextLinesGoOn) {
    // Loop bodies without "=": a single "=" would make the line an assignment.
    const std::string sheet = "x = 1\n"
                              "while (x > 0) { x + 1 }\n"
                              "y = repeat x until (x < 0)\n"
                              "for (var i := 0; i < 1e12; i += 1) { for (var j := 0; j < 1e12; "
                              "j += 1) { x += j } }\n"
                              "var v[1e9]; v[0]\n"
                              "while (true) { }\n"
                              "x + 1\n"
                              "y";
    const auto lines = testing_support::splitLines(doCalc(sheet));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "x = 1");
    EXPECT_EQ(lines[1], "while (x > 0) { x + 1 } error: loop iteration limit reached");
    // A failed assignment shows the whole line, not just its name as a successful one does.
    EXPECT_EQ(lines[2], "y = repeat x until (x < 0) error: loop iteration limit reached");
    EXPECT_TRUE(lines[3].ends_with("} } error: loop iteration limit reached")) << lines[3];
    EXPECT_EQ(lines[4], "var v[1e9]; v[0] error: vectors too large");
    // ExprTk itself refuses a loop whose condition is constantly true.
    EXPECT_EQ(lines[5], "while (true) { } compile error: failed to compile the expression");
    // x is still 1, although the nested loops add to it: changes made inside an expression do not
    // reach the table.
    EXPECT_EQ(lines[6], "x + 1 = 2");
    // The assignment to y failed, so the name was never entered.
    EXPECT_EQ(lines[7], "y compile error: failed to compile the expression");
}

TEST(CalcWorksheet, BoundedLoopsAndVectorsStillWork) {
    // The last line has two "=" and is therefore an expression. The loop's value is the sum from 1
    // to 1000, 1000 * 1001 / 2 = 500500, and assigning to s inside it does not alter the s of the
    // sheet.
    EXPECT_EQ(doCalc("n = 1000\ns = 0\nfor (var i := 1; i <= n; i += 1) { s += i }\n"
                     "var v[3] := {1, 2, 3}; var t := sum(v); t"),
              "n = 1,000\ns = 0\nfor (var i := 1; i <= n; i += 1) { s += i } = 500500\n"
              "var v[3] := {1, 2, 3}; var t := sum(v); t = 6\n");
}

TEST(CalcWorksheet, HostileInputNeverThrows) {
    // Deep nesting, long operator chains, an embedded null byte, broken UTF-8, unfinished
    // declarations and numbers out of range. The length 7 is given because a constructor without
    // it would stop at the null byte and keep only "a".
    const std::vector<std::string> inputs = {
        std::string(5000, '('),
        std::string(5000, '(') + "1" + std::string(5000, ')'),
        "1" + std::string(20000, '+') + "1",
        [] {
            // Builds one assignment with 3000 additions; it has a single "=", so the chain reaches
            // the evaluator as the expression for x.
            std::string s = "x = 0";
            for (int i = 0; i < 3000; ++i) {
                s += " + 1";
            }
            return s;
        }(),
        std::string("a\0b = 1", 7),
        "x = 'text'\n'abc' + 1\n[1]\n{}\n~{}\nreturn [1]\nvar\nvar x[\nvar v[-1]\n]",
        "ä = 1\nÄ + 1\n√2\n\xff\xfe = 3\n1 \xe2\x80\x83 + 1",
        "swap(1, 2)\nvar x := 1; swap(x, x)\nbreak\ncontinue\nfor (;;) {}\nrepeat until",
        "ln2 = 1/0\nln2 - ln2\n1e400\n-1e400\n1e-400",
    };
    for (const std::string& input : inputs) {
        // Only the absence of an exception is checked, not the results. The input is cut to 80
        // characters to keep a failure message readable.
        EXPECT_NO_THROW(doCalc(input)) << input.substr(0, 80);
    }
}

// The worksheet as it was first evaluated: every line compiled against the whole table of
// names so far. Slow (each line costs as much as the table is long) but plainly right; lines are
// ASCII here, so trimming and lower-casing are simple.
std::string fullTableCalc(const std::string& sheet) {
    // The names a sheet starts with. They are ordinary entries that a line may overwrite; pi and
    // inf are missing because the evaluator supplies them itself.
    std::vector<ExprVariable> table = {
        {"c", 299792458.0},
        {"e", 2.718281828459045},
        {"ln2", 0.6931471805599453},
        {"ln10", 2.302585092994046},
        {"log2e", 1.4426950408889634},
        {"log10e", 0.4342944819032518},
        {"sqrt2", 1.4142135623730951},
        {"sqrt3", 1.7320508075688772},
        {"sqrt5", 2.23606797749979},
        {"phi", 1.618033988749895},
    };
    const auto trim = [](std::string s) {
        // Text made only of blanks works out too: find_first_not_of gives npos, so everything is
        // erased, and in the next line npos + 1 wraps to 0 on the empty string.
        s.erase(0, s.find_first_not_of(" \t\r"));
        s.erase(s.find_last_not_of(" \t\r") + 1);
        return s;
    };
    ExprEvaluator evaluator(ExprLimits{.workBudget = 2'000'000, .maxVectorElements = 1'000'000});
    // Formats one outcome. A value is shown under name, an error under the full line, so
    // expression lines pass the line for both; form chooses the plain or the grouped number.
    const auto show = [](const std::string& line, const std::string& name, const auto& value,
                         auto form) {
        if (value) {
            return name + " = " + form(*value) + "\n";
        }
        // Kinds other than Compile, such as a limit that was reached, are shown as a plain
        // "error".
        const char* what =
            value.error().kind == ExprError::Kind::Compile ? "compile error" : "error";
        return line + " " + what + ": " + value.error().message + "\n";
    };
    std::string result;
    // The condition is <= so that the text after the last line feed counts as a line even when
    // empty. For "1\n", of size 2, start takes the values 0 and 2 and yields "1" and ""; the next
    // start is 3 and ends the loop.
    for (std::size_t start = 0; start <= sheet.size();) {
        // find gives npos on the last line, which min turns into the end of the sheet.
        const std::size_t end = std::min(sheet.find('\n', start), sheet.size());
        std::string line = trim(sheet.substr(start, end - start));
        start = end + 1;
        // std::tolower is undefined for negative values other than EOF, so the characters pass
        // through unsigned char.
        std::ranges::transform(line, line.begin(),
                               [](unsigned char ch) { return std::tolower(ch); });
        if (line.empty()) {
            // Adds a group break only after some output and never a second in a row, as a text
            // that already ends in two line feeds is left alone.
            if (!result.empty() && !result.ends_with("\n\n")) {
                result += '\n';
            }
            continue;
        }
        if (line.starts_with('#')) {
            // A comment line leaves no trace, so blanks on either side of it still merge into one.
            continue;
        }
        // Exactly one "=" makes an assignment. "a == a", with two, is evaluated as a whole, and so
        // is "1 + 2", with none.
        if (std::ranges::count(line, '=') != 1) {
            result += show(line, line, evaluator.evaluate(line, table), plainNumber);
            continue;
        }
        const std::string name = trim(line.substr(0, line.find('=')));
        std::string expression = trim(line.substr(line.find('=') + 1));
        // The line is already in lower case, so a range check from a to z is enough to ask for a
        // leading letter.
        if (name.empty() || name[0] < 'a' || name[0] > 'z') {
            result += "invalid assignment: " + line + "\n";
            continue;
        }
        // An empty right side counts as zero, so "x =" gives "x = 0".
        const auto value = evaluator.evaluate(expression.empty() ? "0" : expression, table);
        if (value) {
            // Replaces the value in place, which keeps a single entry for each name. Nothing is
            // entered when the evaluation failed, so an earlier value stays in force.
            auto known = std::ranges::find(table, name, &ExprVariable::first);
            if (known != table.end()) {
                known->second = *value;
            } else {
                table.emplace_back(name, *value);
            }
        }
        result += show(line, name, value, groupedNumber);
    }
    return result;
}

TEST(CalcWorksheet, LinesSeeTheNamesAboveThemAsWithTheWholeTable) {
    // Expressions that assign inside themselves, swap names, stop halfway through a loop that
    // changes a name, shadow constants, or use names the evaluator refuses: none of it may leak
    // into later lines, and every name keeps its latest value however long ago it was set.
    std::string sheet = "a = 1\nb = 2\n(a := 5 + b) == 7\na\nswap(a, b)\na + 10 * b\n"
                        "x = 0\nfor (var i := 0; i < 1e12; i += 1) { x += 1 }\nx\n"
                        "while (x < 1e12) { x += 1; a += 1; b -= 1 }\nx + a + b\n"
                        "(x += 100) + (x *= 2) + (x /= 4) + (x -= 1) + (x %= 3)\nx\n"
                        "pi = 3\npi * 2\nepsilon = 0.5\ninf = 4\ninf + epsilon\n"
                        "my var = 3\nsin = 2\nfor = 1\nsin(0) + 1\n"
                        "y = nope\ny\nSwap(A, B)\nA\n"
                        "var a := 100; a\na\n";
    // Adds 300 names with regular disturbances between them. They refer back only to names already
    // set: w0 is defined in round 0 and first used in round 1.
    for (int k = 0; k < 300; ++k) {
        const std::string name = "w" + std::to_string(k);
        sheet += fmt::format("{} = {} + a * {}\n", name, k % 7 == 1 ? "w0" : std::to_string(k), k);
        if (k % 5 == 0) {
            // Two "=" make this an expression, so the new value given to the name inside it must
            // be gone on the next line.
            sheet += fmt::format("({} := {} + 1) == 0\n", name, name);
        }
        if (k % 11 == 0) {
            // Swaps an old name with the newest one, again inside an expression, so that both must
            // keep their values afterwards.
            sheet += fmt::format("swap(w{}, w{})\n", k / 2, k);
        }
        if (k % 13 == 0) {
            // This is a true assignment: a really changes, and later lines have to use the new
            // value.
            sheet += fmt::format("a = a + w{}\n\n", k / 3);
        }
        if (k % 17 == 0) {
            // Reads an old name and the newest one along with a, the shadowed pi and the seeded e,
            // so a stale value in any of them shows in the result.
            sheet += fmt::format("w{0} + w{1} + a + pi + e\n", k / 4, k);
        }
    }
    sheet += "a + b + x + w0 + w299 + w150\n";
    const std::string expected = fullTableCalc(sheet);
    const auto want = testing_support::splitLines(expected);
    const auto got = testing_support::splitLines(doCalc(sheet));
    // The loop below indexes both lists, so different lengths have to end the test here.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i], want[i]) << "result line " << i + 1;
    }
    // The reference itself: the leaks above would show here.
    EXPECT_NE(expected.find("\na = 1\nswap(a, b) = "), std::string::npos) << expected;
    EXPECT_NE(expected.find("\nx = 0\nwhile"), std::string::npos) << expected;
}

TEST(CalcWorksheet, TwentyThousandLinesGiveTheResultsOfTheirArithmetic) {
    // Each line refers back to a name far above it, so a wrong or stale value anywhere in a long
    // table shows. The expected figures are the same double arithmetic done here.
    constexpr int kLines = 20'000;
    // One slot more than there are names, so that v[k] stands for the name vk; slot 0 is not used.
    std::vector<double> v(kLines + 1);
    std::string sheet;
    std::string expected;
    for (int k = 1; k <= kLines; ++k) {
        // The first line needs its own form, since k / 2 would be 0 and there is no v0. It gives 1
        // * 2 + 1 = 3.
        if (k == 1) {
            sheet += "v1 = 1*2+sqrt(1)\n";
            v[1] = 1 * 2 + std::sqrt(1.0);
        } else {
            sheet += fmt::format("v{} = v{}*2+sqrt({})\n", k, k / 2, k);
            v[k] = v[k / 2] * 2 + std::sqrt(double(k));
        }
        expected += fmt::format("v{} = {}\n", k, groupedNumber(v[k]));
        if (k % 7 == 0) {
            // Takes a name about a third of the way down as well; for k = 7 the line is "v7 - v3 +
            // v1". The C++ subtraction and addition run in the same order, so rounding agrees.
            sheet += fmt::format("v{} - v{} + v1\n", k, k / 3 + 1);
            expected += fmt::format("v{} - v{} + v1 = {}\n", k, k / 3 + 1,
                                    plainNumber(v[k] - v[k / 3 + 1] + v[1]));
        }
        if (k % 1000 == 0) { // a name from the top takes a new value
            sheet += fmt::format("v1 = v1 + {}\n", k);
            // Changed only after the line above was written, as in the sheet: at k = 7000 that
            // line still uses the old v1. Of the v lines, only v2 and v3 build on v1, and both
            // come before the first change.
            v[1] += k;
            expected += fmt::format("v1 = {}\n", groupedNumber(v[1]));
        }
    }
    expected += '\n'; // the sheet's last line feed
    const auto want = testing_support::splitLines(expected);
    const auto got = testing_support::splitLines(doCalc(sheet));
    ASSERT_EQ(got.size(), want.size());
    std::size_t wrong = 0;
    // Stops after ten wrong lines, because one bad value would spread to the many lines that build
    // on it.
    for (std::size_t i = 0; i < want.size() && wrong < 10; ++i) {
        if (got[i] != want[i]) {
            ++wrong;
            ADD_FAILURE() << "result line " << i + 1 << ": " << got[i] << ", expected " << want[i];
        }
    }
}

// A template's name and the exact output of its unchanged text.
struct TemplateCase {
    const char* name;
    const char* output;
};

// The figures are those of the same arithmetic in double precision (cross-checked with Python).
const std::vector<TemplateCase> kTemplateResults = {
    {"Percent Change Calculator", "old_value = 10,000\n"
                                  "new_value = 2,000\n"
                                  "\n"
                                  "value_percent_change = -80\n"
                                  "\n"
                                  "recover_percent_change = 400\n"
                                  "\n"},
    {"Car Lease Payment Calculator", "msrp = 45,000\n"
                                     "capitalization_cost = 41,000\n"
                                     "residual_percentage = 0.67\n"
                                     "money_factor = 0.00125\n"
                                     "months_in_term = 36\n"
                                     "finance_interest_rate = 5\n"
                                     "finance_down_payment = 10,000\n"
                                     "sales_tax = 8\n"
                                     "title_registration_fees = 1,000\n"
                                     "\n"
                                     "residual_value_in_dollars = 27,470\n"
                                     "what_you_are_financing = 13,530\n"
                                     "depreciation_payment_per_month = 375.8333333333333\n"
                                     "cap_cost_plus_residual_value = 68,470\n"
                                     "finance_charge_payment_per_month = 85.5875\n"
                                     "monthly_lease_payment = 461.42083333333335\n"
                                     "lease_interest_rate = 3\n"
                                     "\n"},
    {"Rent vs Buy Calculator", "home_price = 500,000\n"
                               "property_taxes_yearly = 1.11\n"
                               "maintenance_costs_yearly = 1\n"
                               "down_payment = 20\n"
                               "opportunity_cost_of_equity = 5\n"
                               "mortgage_rate = 7\n"
                               "\n"
                               "down_payment_dollars = 100,000\n"
                               "opportunity_cost = 5,000\n"
                               "loan_amount = 400,000\n"
                               "straight_line_interest = 28,000\n"
                               "\n"
                               "cost_of_equity = 1\n"
                               "cost_of_debt = 5.6000000000000005\n"
                               "\n"
                               "simple_rule = 8.71\n"
                               "\n"
                               "breakeven_point_per_month = 3,629.1666666666665\n"
                               "\n"},
    {"Mortgage Calculator", "home_price = 1×10⁰⁶\n"
                            "down_payment = 200,000\n"
                            "interest_rate = 7\n"
                            "loan_term = 30\n"
                            "points_cost = 1,000\n"
                            "processing_fee = 1,000\n"
                            "prepaid_escrow = 5,000\n"
                            "title_fees = 5,000\n"
                            "property_taxes_monthly = 1,000\n"
                            "insurance_monthly = 300\n"
                            "fha_upfront_mip = 10,000\n"
                            "fha_monthly_mip = 400\n"
                            "\n"
                            "property_taxes_yearly = 12,000\n"
                            "insurance_yearly = 3,600\n"
                            "down_payment_percent = 20\n"
                            "loan_amount = 800,000\n"
                            "cash_to_close = 212,000\n"
                            "loan_payment = 5,322.419961433459\n"
                            "total_loan_payment = 1.9160711861160453×10⁰⁶\n"
                            "total_interest = 1.1160711861160453×10⁰⁶\n"
                            "apr = 4.650296608816856\n"
                            "monthly_payment = 6,622.419961433459\n"
                            "bi_weekly_payment = 3,311.2099807167297\n"
                            "\n"},
    {"Loan Affordable Calculator", "down_payment = 200,000\n"
                                   "mortgage_rate = 7\n"
                                   "loan_term = 30\n"
                                   "monthly_payment = 2,000\n"
                                   "\n"
                                   "monthly_interest_rate = 0.005833333333333334\n"
                                   "number_of_payments = 360\n"
                                   "term_factor = 0.12320585363770913\n"
                                   "loan_amount = 300,615.13589564257\n"
                                   "\n"},
    {"BMI Calculator", "weight_lbs = 200\n"
                       "height_ft = 5\n"
                       "height_in = 10\n"
                       "\n"
                       "weight_kg = 90.7184\n"
                       "height_m = 1.778\n"
                       "\n"
                       "bmi = 28.696694128082132\n"
                       "\n"},
    {"APY Calculator", "amount = 1,000\n"
                       "apy = 5\n"
                       "\n"
                       "monthly_rate = 0.004166666666666667\n"
                       "monthly_interest = 4.166666666666667\n"
                       "\n"},
};

TEST(CalcTemplates, EveryTemplateEvaluatesToItsResultLines) {
    // The names are read by index below, so the lists must have the same length. Their order is
    // checked too.
    ASSERT_EQ(calcTemplateNames().size(), kTemplateResults.size());
    for (std::size_t i = 0; i < kTemplateResults.size(); ++i) {
        const auto& t = kTemplateResults[i];
        EXPECT_EQ(calcTemplateNames()[i], t.name);
        const std::string text = calcTemplate(t.name);
        // The closing line feed leaves an empty last line, which is why the expected outputs end
        // with one blank line.
        EXPECT_TRUE(text.ends_with('\n')) << t.name;
        // Two results can be checked by hand: from 10,000 to 2,000 is a change of -80 percent, and
        // getting back from 2,000 takes 400 percent. For the BMI, 70 inches * 0.0254 is 1.778
        // metres.
        EXPECT_EQ(doCalc(text), t.output) << t.name;
    }
    // An empty or unknown name gives an empty text and not an error; the page's empty option
    // relies on this.
    EXPECT_EQ(calcTemplate(""), "");
    EXPECT_EQ(calcTemplate("No Such Calculator"), "");
}

TEST(CalcTemplates, LinesStandAsWritten) {
    // Spot checks of the exact text: trailing remarks, the blank line at the end of some.
    const std::string bmi = calcTemplate("BMI Calculator");
    EXPECT_NE(bmi.find("\n\nweight_lbs = 200 # lbs\nheight_ft = 5 # feet\n"
                       "height_in = 10 # inches\n\nweight_kg = weight_lbs * 0.453592\n"
                       "height_m = (height_ft * 12 + height_in) * 0.0254\n\n#"),
              std::string::npos);
    EXPECT_TRUE(bmi.ends_with("\n\nbmi = weight_kg / (height_m ^ 2)\n"));
    const std::string rent = calcTemplate("Rent vs Buy Calculator");
    EXPECT_TRUE(rent.starts_with("home_price = 500000\nproperty_taxes_yearly = 1.11\n"));
    EXPECT_NE(rent.find("\ncost_of_equity = opportunity_cost / home_price * 100 # % of Property "
                        "Value\ncost_of_debt = straight_line_interest / home_price * 100 # % of "
                        "Property Value\n\n"),
              std::string::npos);
    // This text ends in a blank line of its own, yet its output has just one at the end, since
    // blank lines do not add up.
    EXPECT_TRUE(rent.ends_with("\nbreakeven_point_per_month = home_price * simple_rule / 100 / "
                               "12\n\n"));
    const std::string lease = calcTemplate("Car Lease Payment Calculator");
    EXPECT_TRUE(lease.ends_with("\nlease_interest_rate = money_factor * 2400\n\n"));
    // These first four lines yield no results: the output opens with a group of nine, and a blank
    // line after a result would have broken it earlier.
    EXPECT_EQ(testing_support::splitLines(lease.substr(0, lease.find("\n\n"))).size(), 4u);
    EXPECT_TRUE(calcTemplate("Mortgage Calculator")
                    .ends_with("\nbi_weekly_payment = monthly_payment / 2\n"));
    EXPECT_TRUE(calcTemplate("Percent Change Calculator").starts_with("# "));
}

// The page: input above the output, live results, templates from the drop-down.
class CalcPage : public ::testing::Test {
protected:
    void SetUp() override {
        App app{nullptr, nullptr};
        m_page.reset(calcScreen(app, nullptr));
        ASSERT_NE(m_page, nullptr);
        m_page->resize(700, 600);
        m_page->show();
        // The window must be shown and laid out before widget positions mean anything, and key
        // events need it as well.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_page.get()));
        m_input = findByText<QPlainTextEdit>(m_page.get(), "Enter expression to evaluate");
        m_select = m_page->findChild<QComboBox*>();
        // The input is found by its placeholder, and the output is taken to be the other text
        // field on the page.
        for (auto* edit : m_page->findChildren<QPlainTextEdit*>()) {
            if (edit != m_input) {
                m_output = edit;
            }
        }
        ASSERT_NE(m_input, nullptr);
        ASSERT_NE(m_output, nullptr);
        ASSERT_NE(m_select, nullptr);
    }
    // Waits for the page's running evaluations before it reads, so tests should call this and not
    // read m_output directly after a change.
    std::string output() const {
        EXPECT_TRUE(livePassesSettle(m_page.get()));
        return m_output->toPlainText().toStdString();
    }

    // Owns the widgets behind the three pointers below.
    std::unique_ptr<QWidget> m_page;
    QPlainTextEdit* m_input = nullptr;
    QPlainTextEdit* m_output = nullptr;
    QComboBox* m_select = nullptr;
};

TEST_F(CalcPage, LayoutTextsAndHelp) {
    EXPECT_EQ(m_select->placeholderText(), "(Select one)");
    // Nothing is selected at first, which lets the placeholder show; the empty option at index 0
    // is a separate choice.
    EXPECT_EQ(m_select->currentIndex(), -1);
    QStringList options;
    for (int i = 0; i < m_select->count(); ++i) {
        options << m_select->itemText(i);
    }
    EXPECT_EQ(options,
              QStringList({"", "Percent Change Calculator", "Car Lease Payment Calculator",
                           "Rent vs Buy Calculator", "Mortgage Calculator",
                           "Loan Affordable Calculator", "BMI Calculator", "APY Calculator"}));
    // The help text is the output's placeholder, so it shows only while there is no output.
    const QString help = m_output->placeholderText();
    EXPECT_TRUE(help.startsWith("Output will appear here\n\nBasic operators: +, -, *, /, %, ^\n"));
    EXPECT_TRUE(help.contains("\nFunctions:\n\tabs, avg, ceil, clamp, equal, erf, erfc, exp, "
                              "expm1, floor, frac, log, log10, log1p, log2, logn,\n\tmax, min,"));
    EXPECT_TRUE(help.endsWith("\nConstants:\n\tpi, c, e, ln2, ln10, log2e, log10e, sqrt2, sqrt3, "
                              "sqrt5, phi, inf\n"));
    EXPECT_EQ(help.split('\n').size(), 13); // 12 lines and the final line feed
    // The input sits above the output, each taking about half of the split.
    auto* split = m_page->findChild<QSplitter*>();
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->orientation(), Qt::Vertical);
    EXPECT_LT(m_input->geometry().bottom(), m_output->geometry().top());
    // The halves may differ by a few pixels, as the splitter's handle and rounding take their
    // share.
    EXPECT_NEAR(m_input->height(), m_output->height(), 10);
    EXPECT_LT(m_select->geometry().bottom(), split->geometry().top());
}

TEST_F(CalcPage, TypingUpdatesTheOutputAtOnce) {
    m_input->setFocus();
    QTest::keyClicks(m_input, "x = 1000000");
    EXPECT_EQ(output(), "x = 1×10⁰⁶\n");
    QTest::keyClick(m_input, Qt::Key_Return);
    QTest::keyClicks(m_input, "x / 4");
    EXPECT_EQ(output(), "x = 1×10⁰⁶\nx / 4 = 250000\n");
    // Removing the 4 leaves the line without its right operand, so an unfinished line shows an
    // error until more is typed.
    QTest::keyClick(m_input, Qt::Key_Backspace);
    EXPECT_EQ(output(), "x = 1×10⁰⁶\nx / compile error: failed to compile the expression\n");
    // Whatever the user had typed into the output is overwritten by the next change.
    m_output->setPlainText("scribbles");
    QTest::keyClicks(m_input, "8");
    EXPECT_EQ(output(), "x = 1×10⁰⁶\nx / 8 = 125000\n");
    m_input->clear();
    EXPECT_EQ(output(), "");
}

TEST_F(CalcPage, ChoosingATemplateReplacesTheInputAndTheOutputFollows) {
    m_input->setPlainText("1 + 1");
    EXPECT_EQ(output(), "1 + 1 = 2\n");

    m_select->setCurrentIndex(m_select->findText("BMI Calculator"));
    EXPECT_EQ(m_input->toPlainText().toStdString(), calcTemplate("BMI Calculator"));
    EXPECT_EQ(output(), "weight_lbs = 200\nheight_ft = 5\nheight_in = 10\n\nweight_kg = 90.7184\n"
                        "height_m = 1.778\n\nbmi = 28.696694128082132\n\n");

    // Choosing the template shown again, after an edit, puts it back.
    m_input->setPlainText("weight_lbs = 150");
    // The edited text is evaluated by itself; nothing remains from the template's other names.
    EXPECT_EQ(output(), "weight_lbs = 150\n");
    // Setting the index it already has would change nothing and send no signal. A user who picks
    // the shown entry again does cause activated, so it is emitted by hand.
    Q_EMIT m_select->activated(m_select->currentIndex());
    EXPECT_EQ(m_input->toPlainText().toStdString(), calcTemplate("BMI Calculator"));
    EXPECT_TRUE(output().ends_with("bmi = 28.696694128082132\n\n"));

    m_select->setCurrentIndex(m_select->findText("APY Calculator"));
    EXPECT_EQ(output(), "amount = 1,000\napy = 5\n\nmonthly_rate = 0.004166666666666667\n"
                        "monthly_interest = 4.166666666666667\n\n");

    // The empty option clears both entries.
    m_select->setCurrentIndex(0);
    EXPECT_EQ(m_input->toPlainText(), "");
    EXPECT_EQ(output(), "");
}

TEST_F(CalcPage, ARunawayLoopLeavesThePageResponsive) {
    m_input->setPlainText("x = 1\nwhile (x > 0) { x + 1 }\nx * 3");
    EXPECT_EQ(output(), "x = 1\nwhile (x > 0) { x + 1 } error: loop iteration limit reached\n"
                        "x * 3 = 3\n");
    // Setting the text leaves the cursor at the start. At the end, the typed 0 turns "x * 3" into
    // "x * 30".
    m_input->moveCursor(QTextCursor::End);
    QTest::keyClicks(m_input, "0");
    EXPECT_TRUE(output().ends_with("x * 30 = 30\n"));
}

// Long worksheets are evaluated on the pool: typing still reaches the input at once, and the
// output after the last keystroke is what the synchronous evaluation gives for the final text.
TEST_F(CalcPage, LongWorksheetsEndWithTheNewestResult) {
    // One ending is a valid assignment that needs the first and the last name, the other fails to
    // compile. Both run on the same page, so results left over from the first sheet must not
    // appear in the second.
    const struct {
        const char* name;
        int lines;
        const char* typed;
    } cases[] = {
        {"long sheet, typed total", 3000, "total = v1 + v3000"},
        {"long sheet, typed error", 2000, "v2 +* 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString sheet;
        for (int i = 1; i <= c.lines; ++i) {
            // arg fills all three places with the same number: for 3 the line is "v3 =
            // 3*2+sqrt(3)". The line feed makes the typed text begin a new line.
            sheet += QStringLiteral("v%1 = %1*2+sqrt(%1)\n").arg(i);
        }
        setEntryText(m_input, sheet);
        // The keys have to land after the last line, so the input must first have taken in the
        // whole sheet.
        ASSERT_TRUE(
            waitUntil([&] { return !entryTextPending(m_input); }, std::chrono::seconds(60)));
        m_input->setFocus();
        m_input->moveCursor(QTextCursor::End);
        QTest::keyClicks(m_input, c.typed);
        const QString final = entryText(m_input);
        EXPECT_TRUE(final.endsWith(c.typed)); // the keys reached the input at once
        // Evaluated here in one go, as the result that the background runs must end with, however
        // many of them the keys have started.
        const QString expected = QString::fromStdString(doCalc(final.toStdString()));
        ASSERT_TRUE(
            waitUntil([&] { return entryText(m_output) == expected; }, std::chrono::seconds(120)));
        // Nothing older arrives afterwards.
        QTest::qWait(300);
        EXPECT_EQ(entryText(m_output), expected);
    }
}

} // namespace

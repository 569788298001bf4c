/*
 * Evaluates a calculator worksheet line by line and builds the page where it is typed and its
 * results are shown. doCalc feeds one ExprEvaluator from top to bottom: assignments add to the
 * evaluator's variables, other lines are plain expressions, and a failing line puts an error into
 * the output without ending the run. Results become text through decompose, which both number
 * formats share. On the page an edit starts a LatestPass that calls doCalc with a stop flag, and
 * picking a template replaces the input, which starts the same path.
 */
#include "num-calc.hpp"

#include "large-text.hpp"
#include "latest-pass.hpp"
#include "num-calc-expr.hpp"
#include "widgets.hpp"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QString>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ambertrove {

namespace {

// The constants every worksheet starts with; assignments may replace them.
const std::vector<ExprVariable>& seededConstants() {
    static const std::vector<ExprVariable> constants = {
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
    return constants;
}

// One line may loop about two million times (some tens of milliseconds) and define vectors of
// up to a million numbers: enough for a worksheet, and typing stays responsive.
constexpr ExprLimits kLineLimits{.workBudget = 2'000'000, .maxVectorElements = 1'000'000};

// ExprTk reserves token buffers of about a megabyte for every expression it compiles and frees
// them again. With glibc's default, adaptive thresholds such blocks keep being handed back to the
// system and fetched anew, and each return flushes the TLBs of all cores: on a busy machine that
// made one pass over a 200-line worksheet take 50-150 ms instead of 1-2 ms. Serving blocks of up
// to 4 MiB from the heap and keeping up to 32 MiB of free heap avoids the round trips.
void keepCompileBuffersInTheHeap() {
#if defined(__GLIBC__)
    static std::once_flag once;
    // The settings hold for the whole process, so one call serves all worksheets, and call_once
    // also covers first calls that arrive together from different threads.
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        mallopt(M_TRIM_THRESHOLD, 32 << 20);
    });
#endif
}

// A finite value as its shortest round-trip digits: value = d.ddd × 10^exponent.
struct Decimal {
    bool negative = false;
    // Significant digits without the point; exponent belongs to the first of them. 1234.5 is
    // "12345" with exponent 3, and 0 is "0" with exponent 0.
    std::string digits;
    int exponent = 0;
};

// Splits the scientific text that to_chars gives: -0.0025 is written as "-2.5e-03" and becomes
// negative, "25" and -3. The value must be finite, as the text for NaN or infinity has no exponent
// to split off; both callers sort those out first.
Decimal decompose(double value) {
    std::array<char, 64> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view text(buf.data(), res.ptr);
    Decimal d;
    if (text.starts_with('-')) {
        d.negative = true;
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') {
            d.digits += c;
        }
    }
    std::string_view exp = text.substr(e + 1);
    const bool negativeExp = exp.starts_with('-');
    exp.remove_prefix(1); // to_chars always writes the exponent's sign
    // from_chars accepts a minus but no plus, so the sign is cut off first and put back
    // afterwards. With "+03" left whole it would fail and the exponent would stay 0.
    std::from_chars(exp.data(), exp.data() + exp.size(), d.exponent);
    if (negativeExp) {
        d.exponent = -d.exponent;
    }
    return d;
}

// Positional form covers magnitudes from 0.0001 to just under 1000000: 999999 has exponent 5 and
// is written out, 1000000 has exponent 6 and is not.
bool usesExponentForm(const Decimal& d) { return d.exponent < -4 || d.exponent >= 6; }

// "1" or "1.2345": the digits with a point after the first.
std::string mantissa(const Decimal& d) {
    return d.digits.size() > 1 ? d.digits.substr(0, 1) + "." + d.digits.substr(1) : d.digits;
}

// Integer and fraction digits of the positional form.
std::pair<std::string, std::string> positional(const Decimal& d) {
    // There are three cases by where the point falls. Before the digits: 0.0025 is "25" with
    // exponent -3, giving "0" and "0025". After them: 1200 is "12" with exponent 3, so two zeros
    // are added. Among them: 1234.5 is "12345" with exponent 3 and splits into "1234" and "5".
    const auto n = static_cast<int>(d.digits.size());
    if (d.exponent < 0) {
        return {"0", std::string(-d.exponent - 1, '0') + d.digits};
    }
    if (n <= d.exponent + 1) {
        return {d.digits + std::string(d.exponent + 1 - n, '0'), ""};
    }
    return {d.digits.substr(0, d.exponent + 1), d.digits.substr(d.exponent + 1)};
}

std::string groupThousands(const std::string& digits) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come number a multiple of three: in "12345"
        // that is at i = 2. The check on i keeps one from leading "123".
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::string superscript(std::string_view text) {
    static const std::array<const char*, 10> digits = {"⁰", "¹", "²", "³", "⁴",
                                                       "⁵", "⁶", "⁷", "⁸", "⁹"};
    std::string out;
    for (char c : text) {
        // The text may hold only digits and '-', because any other character would index outside
        // the table.
        out += c == '-' ? "⁻" : digits[static_cast<std::size_t>(c - '0')];
    }
    return out;
}

// Leading and trailing white space removed, lower case (Unicode-aware, as the names are shown).
std::string tidyLine(std::string_view line) {
    // Lowering the whole line makes names independent of case, so Rate and rate are one variable.
    // Trimming also takes the "\r" of Windows line ends, which the split at "\n" leaves behind.
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))
        .trimmed()
        .toLower()
        .toStdString();
}

std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .trimmed()
        .toStdString();
}

std::string errorLine(const std::string& line, const ExprError& error) {
    const char* what = error.kind == ExprError::Kind::Compile ? "compile error" : "error";
    return fmt::format("{} {}: {}\n", line, what, error.message);
}

const char* const kOutputHelp = "Output will appear here\n"
                                "\n"
                                "Basic operators: +, -, *, /, %, ^\n"
                                "Logic operators: and, mand, mor, nand, nor, not, or, shl, shr, "
                                "xnor, xor, true, false, &, |\n"
                                "Functions:\n"
                                "\tabs, avg, ceil, clamp, equal, erf, erfc, exp, expm1, floor, "
                                "frac, log, log10, log1p, log2, logn,\n"
                                "\tmax, min, mul, ncdf, not_equal, root, round, roundn, sgn, "
                                "sqrt, sum, swap, trunc, pow, inrange\n"
                                "Trigonometry:\n"
                                "\tacos, acosh, asin, asinh, atan, atanh, atan2, cos, cosh, cot, "
                                "csc, sec, sin, sinc, sinh,\n"
                                "\ttan, tanh, hypot, rad2deg, deg2grad, deg2rad, grad2deg\n"
                                "Constants:\n"
                                "\tpi, c, e, ln2, ln10, log2e, log10e, sqrt2, sqrt3, sqrt5, phi, "
                                "inf\n";

struct Template {
    const char* name;
    const char* text;
};

// Each text is an ordinary worksheet and has to follow doCalc's rules, such as assigning a name
// above its first use. The array size is written out, so removing an entry without lowering it
// leaves a null name, from which calcTemplateNames cannot build a string.
const std::array<Template, 7> kTemplates = {{
    {"Percent Change Calculator", R"(# Percent Change Calculator

old_value = 10000
new_value = 2000

value_percent_change = (new_value - old_value) / old_value * 100

recover_percent_change = (old_value - new_value) / new_value * 100
)"},
    {"Car Lease Payment Calculator", R"(# Monthly lease payment = depreciation + finance charge
# where
#   depreciation = (capitalized cost - residual value) / number of months
#   finance charge = (capitalized cost + residual value) * money factor

msrp = 45000
capitalization_cost = 41000
residual_percentage = 0.67
money_factor = 0.00125
months_in_term = 36
finance_interest_rate = 5.0
finance_down_payment = 10000
sales_tax = 8.0
title_registration_fees = 1000

residual_value_in_dollars = capitalization_cost * residual_percentage
what_you_are_financing = capitalization_cost - residual_value_in_dollars
depreciation_payment_per_month = what_you_are_financing / months_in_term
cap_cost_plus_residual_value = capitalization_cost + residual_value_in_dollars
finance_charge_payment_per_month = cap_cost_plus_residual_value * money_factor
monthly_lease_payment = depreciation_payment_per_month + finance_charge_payment_per_month
lease_interest_rate = money_factor * 2400

)"},
    {"Rent vs Buy Calculator", R"(home_price = 500000
property_taxes_yearly = 1.11
maintenance_costs_yearly = 1
down_payment = 20
opportunity_cost_of_equity = 5
mortgage_rate = 7

down_payment_dollars = home_price * down_payment / 100
opportunity_cost = down_payment_dollars * opportunity_cost_of_equity / 100
loan_amount = home_price - down_payment_dollars
straight_line_interest = loan_amount * mortgage_rate / 100

cost_of_equity = opportunity_cost / home_price * 100 # % of Property Value
cost_of_debt = straight_line_interest / home_price * 100 # % of Property Value

simple_rule = property_taxes_yearly + maintenance_costs_yearly + cost_of_equity + cost_of_debt

# If renting costs less than the following number per month, renting is the better choice
breakeven_point_per_month = home_price * simple_rule / 100 / 12

)"},
    {"Mortgage Calculator", R"(home_price = 1000000
down_payment = 200000
interest_rate = 7.0
loan_term = 30
points_cost = 1000
processing_fee = 1000
prepaid_escrow = 5000
title_fees = 5000
property_taxes_monthly = 1000
insurance_monthly = 300
fha_upfront_mip = 10000
fha_monthly_mip = 400

property_taxes_yearly = property_taxes_monthly * 12
insurance_yearly = insurance_monthly * 12
down_payment_percent = down_payment / home_price * 100
loan_amount = home_price - down_payment
cash_to_close = down_payment + points_cost + processing_fee + prepaid_escrow + title_fees
loan_payment = loan_amount * interest_rate / 100 / 12 / (1 - (1 + interest_rate / 100 / 12) ^ (-loan_term * 12))
total_loan_payment = loan_payment * loan_term * 12
total_interest = total_loan_payment - loan_amount
apr = (total_interest / loan_amount) / loan_term * 100
monthly_payment = loan_payment + property_taxes_monthly + insurance_monthly
bi_weekly_payment = monthly_payment / 2
)"},
    {"Loan Affordable Calculator", R"(# Mortgage affordability calculator
down_payment = 200000
mortgage_rate = 7.0
loan_term = 30
monthly_payment = 2000

monthly_interest_rate = mortgage_rate / 100 / 12
number_of_payments = loan_term * 12
term_factor = (1 + monthly_interest_rate) ^ (-number_of_payments)
loan_amount = monthly_payment * (1 - term_factor) / monthly_interest_rate
)"},
    {"BMI Calculator", R"(# BMI = weight / height ^ 2 (weight in kilograms, height in metres)
# Categories:
#   below 16      severe thinness
#   16 to 17      moderate thinness
#   17 to 18.5    mild thinness
#   18.5 to 25    normal
#   25 to 30      overweight
#   30 to 35      obese class 1
#   35 to 40      obese class 2
#   above 40      obese class 3

weight_lbs = 200 # lbs
height_ft = 5 # feet
height_in = 10 # inches

weight_kg = weight_lbs * 0.453592
height_m = (height_ft * 12 + height_in) * 0.0254

# In metric units, set these instead:
# weight_kg = 91
# height_m = 1.78

bmi = weight_kg / (height_m ^ 2)
)"},
    {"APY Calculator", R"(# Annual percentage yield (APY)
amount = 1000
apy = 5.0

monthly_rate = apy / 100 / 12
monthly_interest = amount * monthly_rate
)"},
}};

} // namespace

// The ASCII form, used for lines that are bare expressions: 1234.5 stays "1234.5" and 1500000
// becomes "1.5e+06". NaN and the infinities are handled before decompose, which needs a finite
// value.
std::string plainNumber(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    const Decimal d = decompose(value);
    std::string out = d.negative ? "-" : "";
    if (usesExponentForm(d)) {
        return out + fmt::format("{}e{}{:02d}", mantissa(d), d.exponent < 0 ? '-' : '+',
                                 std::abs(d.exponent));
    }
    const auto [integer, fraction] = positional(d);
    return out + integer + (fraction.empty() ? "" : "." + fraction);
}

// The form for assigned values, built on the same digits and the same switch to an exponent as
// plainNumber: 12345.5 becomes "12,345.5" and 1500000 becomes "1.5×10⁰⁶".
std::string groupedNumber(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "∞" : "-∞";
    }
    const Decimal d = decompose(value);
    std::string out = d.negative ? "-" : "";
    if (usesExponentForm(d)) {
        return out + mantissa(d) + "×10" +
               superscript(
                   fmt::format("{}{:02d}", d.exponent < 0 ? "-" : "", std::abs(d.exponent)));
    }
    const auto [integer, fraction] = positional(d);
    return out + groupThousands(integer) + (fraction.empty() ? "" : "." + fraction);
}

const std::vector<std::string>& calcTemplateNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const Template& t : kTemplates) {
            out.emplace_back(t.name);
        }
        return out;
    }();
    return names;
}

std::string calcTemplate(std::string_view name) {
    for (const Template& t : kTemplates) {
        if (name == t.name) {
            return t.text;
        }
    }
    // An unknown name gives an empty text, and so does the blank entry of the selection box, which
    // is how choosing that entry clears the worksheet.
    return {};
}

std::string doCalc(const std::string& worksheet) { return doCalc(worksheet, nullptr); }

std::string doCalc(const std::string& worksheet, const std::atomic<bool>* stop) {
    if (worksheet.empty()) {
        return {};
    }
    // Comes before the evaluator is created, so that even the first compile allocates under the
    // new thresholds.
    keepCompileBuffersInTheHeap();
    // The evaluator holds the worksheet's variable table: each line sees the names assigned
    // above it, at a cost that does not grow with their number.
    ExprEvaluator evaluator(kLineLimits);
    for (const auto& [name, value] : seededConstants()) {
        evaluator.set(name, value);
    }
    std::string result;
    std::size_t start = 0;
    // The comparison includes the end, so a text that closes with a line break yields one more,
    // empty line: "1\n" has size 2 and is read at start 0 and 2. Adding 1 past the last line then
    // ends the loop.
    while (start <= worksheet.size()) {
        // Checked once per line, so a line already being evaluated runs to its end or its limit. A
        // stopped run returns an empty text, dropping what it had so far. Relaxed order is enough
        // because the flag carries no other data with it.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return {};
        }
        auto end = worksheet.find('\n', start);
        if (end == std::string::npos) {
            end = worksheet.size();
        }
        const std::string line = tidyLine(std::string_view(worksheet).substr(start, end - start));
        start = end + 1;

        if (line.empty()) {
            // Each result line ends with one line break, so a second one makes a blank line. The
            // test turns a run of blank lines into one and drops those before the first result.
            if (!result.empty() && !result.ends_with("\n\n")) {
                result += '\n';
            }
            continue;
        }
        // Only a line that begins with '#' is dropped here; a '#' further on goes to the evaluator
        // with its line, and the parser ignores what follows it.
        if (line.starts_with('#')) {
            continue;
        }
        const auto equals = line.find('=');
        // Exactly one '=' makes an assignment. "a == b" has two and is evaluated as a whole.
        if (equals != std::string::npos && line.find('=', equals + 1) == std::string::npos) {
            const std::string name = trimmed(std::string_view(line).substr(0, equals));
            std::string expression = trimmed(std::string_view(line).substr(equals + 1));
            if (name.empty() || name[0] < 'a' || name[0] > 'z') {
                result += fmt::format("invalid assignment: {}\n", line);
                continue;
            }
            if (expression.empty()) {
                expression = "0";
            }
            // The expression is evaluated before the name is set, so "x = x + 1" reads the earlier
            // x. If it fails, the name keeps the value it had, or stays unknown.
            const auto value = evaluator.evaluate(expression);
            if (!value) {
                result += errorLine(line, value.error());
                continue;
            }
            evaluator.set(name, *value);
            result += fmt::format("{} = {}\n", name, groupedNumber(*value));
            continue;
        }
        const auto value = evaluator.evaluate(line);
        result += value ? fmt::format("{} = {}\n", line, plainNumber(*value))
                        : errorLine(line, value.error());
    }
    return result;
}

QWidget* calcScreen(App&, QMainWindow*) {
    auto* select = new QComboBox;
    select->setPlaceholderText("(Select one)");
    select->addItem(QString());
    for (const std::string& name : calcTemplateNames()) {
        select->addItem(QString::fromStdString(name));
    }
    // No selected entry lets the placeholder show. The handlers are not connected yet, so this
    // doesn't load a template.
    select->setCurrentIndex(-1);

    auto* input = multiLineEntry("Enter expression to evaluate");
    auto* output = multiLineEntry(kOutputHelp);
    passTabOn(output);

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(input);
    split->addWidget(output);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    split->setSizes({1000, 1000});

    QWidget* page = border(select, nullptr, nullptr, nullptr, split);

    // The text last evaluated: QPlainTextEdit also signals when its text is set to the same value.
    auto evaluated = std::make_shared<QString>();
    // A pass costs up to about a microsecond a byte: long worksheets are evaluated on the
    // background pool.
    auto* pass = new LatestPass(page, 1000);
    readsTextOnChange(input);
    QObject::connect(input, &QPlainTextEdit::textChanged, page, [input, output, evaluated, pass] {
        const QString text = entryText(input);
        if (text == *evaluated) {
            return;
        }
        *evaluated = text;
        // May run on another thread after this handler has returned, so it holds its own copy of
        // the text and touches no widget. The stale flag goes to doCalc as its stop flag, which
        // lets an outdated run give up between lines.
        const auto compute = [text](const LatestPass::Stale& stale) {
            try {
                return QString::fromStdString(doCalc(text.toStdString(), &stale));
            } catch (const std::exception& e) {
                return QString("panic: %1").arg(QString::fromUtf8(e.what()));
            } catch (...) {
                return QString("panic: unknown failure");
            }
        };
        pass->run(static_cast<std::size_t>(text.size()), compute,
                  [output](const QString& shown) { setEntryText(output, shown); });
    });

    // Runs for the user's choice (even of the option already shown) and for the program's.
    auto choose = [select, input](int index) {
        const QString text =
            QString::fromStdString(calcTemplate(select->itemText(index).toStdString()));
        // A new choice by the user raises both signals, so the second call finds the text in place
        // and leaves the input alone. Choosing the shown entry again raises activated only, which
        // brings back a template that was edited.
        if (entryText(input) != text) {
            setEntryText(input, text);
        }
    };
    QObject::connect(select, &QComboBox::activated, page, choose);
    QObject::connect(select, &QComboBox::currentIndexChanged, page, choose);
    return page;
}

} // namespace ambertrove

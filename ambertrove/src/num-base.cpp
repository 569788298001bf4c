/*
 * Converts unsigned 64-bit numbers to and from their digits in a base, spells numbers as English
 * words, and builds a page whose fields all show one number. An edit in a number field is read by
 * parseInBase in that field's own base; if that succeeds, toBaseDigits rewrites the number fields
 * and num2words fills the words field. Text that doesn't parse leaves the page as it is. The
 * handlers share the field pointers and a flag that stops a rewrite from setting off another.
 */
#include "num-base.hpp"

#include "widgets.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <array>
#include <charconv>
#include <memory>

namespace ambertrove {
namespace {

constexpr const char* smallWords[] = {
    "zero",     "one",     "two",     "three",     "four",     "five",     "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
};
// Indexed by the tens digit. The first two entries are placeholders, since a remainder up to 19
// takes its word from smallWords.
constexpr const char* tensWords[] = {"",      "",      "twenty",  "thirty", "forty",
                                     "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr const char* scaleWords[] = {"",         "thousand",    "million",    "billion",
                                      "trillion", "quadrillion", "quintillion"};

} // namespace

std::string num2words(std::int64_t n) {
    if (n == 0) {
        return "zero";
    }
    std::string out;
    const auto append = [&out](const std::string& word) {
        if (!out.empty()) {
            out += ' ';
        }
        out += word;
    };
    // Unsigned negation gives 2^63 for the most negative value without overflow.
    std::uint64_t magnitude = static_cast<std::uint64_t>(n);
    if (n < 0) {
        append("minus");
        magnitude = 0 - magnitude;
    }
    // Seven groups of three digits reach 10^21 - 1, more than the 2^63 that magnitude can hold at
    // most here. The lowest group is stored first, so 1234567 gives 567, 234, 1 and then zeros.
    std::array<int, 7> groups{};
    for (int& g : groups) {
        g = static_cast<int>(magnitude % 1000);
        magnitude /= 1000;
    }
    for (int i = static_cast<int>(groups.size()) - 1; i >= 0; --i) {
        int g = groups[static_cast<std::size_t>(i)];
        // A zero group adds neither digits nor a scale word: 1000005 becomes "one million, five".
        if (g == 0) {
            continue;
        }
        if (g >= 100) {
            append(smallWords[g / 100]);
            append("hundred");
            g %= 100;
        }
        if (g > 19) {
            append(tensWords[g / 10]);
            g %= 10;
        }
        if (g > 0) {
            append(smallWords[g]);
        }
        if (i >= 1) {
            append(std::string(scaleWords[i]) + ",");
        }
    }
    return out;
}

std::optional<std::uint64_t> parseInBase(const std::string& text, int base) {
    if (text.empty()) {
        return std::nullopt;
    }
    // from_chars for an unsigned type takes no sign, so only digits of the base remain.
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, base);
    // from_chars stops at the first character that is no digit of the base, so "12x" would pass as
    // 12 without the check on stop. A value above 2^64 - 1 is reported through ec.
    if (ec != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::string toBaseDigits(std::uint64_t value, int base) {
    // Base 2 is the longest case: 2^64 - 1 takes all 64 characters. to_chars writes no terminating
    // zero, so the string is built from the two ends.
    std::array<char, 64> digits{};
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value, base);
    return ec == std::errc() ? std::string(digits.data(), end) : std::string();
}

QWidget* baseScreen(App&, QMainWindow*) {
    auto* table = new QWidget;
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    auto numbers = std::make_shared<std::array<QLineEdit*, std::size(baseFields)>>();
    for (std::size_t row = 0; row < numbers->size(); ++row) {
        (*numbers)[row] = lineEntry();
        grid->addWidget(label(baseFields[row].Label), static_cast<int>(row), 0);
        grid->addWidget((*numbers)[row], static_cast<int>(row), 1);
    }
    QLineEdit* words = lineEntry();
    grid->addWidget(label("Words"), static_cast<int>(numbers->size()), 0);
    grid->addWidget(words, static_cast<int>(numbers->size()), 1);

    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->addWidget(table);
    layout->addStretch(1);

    // Rewriting the fields raises their change handlers again; they would find the same value
    // in canonical form, so the rewrite is done once and the echoes are skipped.
    auto rewriting = std::make_shared<bool>(false);
    for (std::size_t row = 0; row < numbers->size(); ++row) {
        QLineEdit* entry = (*numbers)[row];
        const int base = baseFields[row].Base;
        QObject::connect(entry, &QLineEdit::textChanged, entry,
                         [numbers, words, rewriting, base](const QString& text) {
                             if (*rewriting) {
                                 return;
                             }
                             // An emptied field counts as 0, so clearing one puts "0" in every
                             // number field and "zero" in the words.
                             std::optional<std::uint64_t> value = 0;
                             if (!text.isEmpty()) {
                                 value = parseInBase(text.toStdString(), base);
                             }
                             if (!value) {
                                 return; // not a number in this base: leave everything
                             }
                             *rewriting = true;
                             // The field being edited is rewritten too: "00FF" pasted into base 16
                             // turns into "ff".
                             for (std::size_t i = 0; i < numbers->size(); ++i) {
                                 (*numbers)[i]->setText(QString::fromStdString(
                                     toBaseDigits(*value, baseFields[i].Base)));
                             }
                             words->setText(QString::fromStdString(
                                 num2words(static_cast<std::int64_t>(*value))));
                             *rewriting = false;
                         });
    }
    return root;
}

} // namespace ambertrove

/*
 * Computes count, mean and percentiles of a pasted column of numbers and refreshes them on each
 * edit. The text goes through parseNumbers and getPercentiles to a PercentileStatistics, which
 * statisticsTexts formats and showStatistics writes into the fields. Parsing and computing are
 * handed to a LatestPass as a function working on copies of the texts, while the widgets are read
 * before it and written in the separate result handler. Field 9 is the odd one out among the
 * result fields: it is the user's input for the percentile reported in field 10.
 */
#include "num-percentile.hpp"

#include "large-text.hpp"
#include "latest-pass.hpp"
#include "num-numbers.hpp"
#include "widgets.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace ambertrove {
namespace {

// Needed because readDouble refuses any surrounding space; it also drops the "\r" of Windows line
// ends. A text of nothing but white space gives an empty view.
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Value at the 0-based position cut(fraction * n) of the sorted sample.
double at(const std::vector<double>& sorted, double position) {
    // The fraction is cut off, not rounded: for ten values P25 has position 2.5 and takes index 2,
    // the third smallest. The clamp catches a position equal to the size. The sample must not be
    // empty, or size() - 1 would wrap around.
    const auto i = static_cast<std::size_t>(position);
    return sorted[std::min(i, sorted.size() - 1)];
}

using ResultFields = std::array<QLineEdit*, std::size(resultLabels)>;

// Skipping field 9 also avoids setting off its textChanged signal, which would start another
// calculation from inside the display of this one.
void showStatistics(const ResultFields& fields, const PercentileStatistics& s) {
    const std::array<std::string, 11> texts = statisticsTexts(s);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 9) { // the chosen percentile is the user's entry
            fields[i]->setText(QString::fromStdString(texts[i]));
        }
    }
}

} // namespace

std::array<std::string, 11> statisticsTexts(const PercentileStatistics& s) {
    const std::array<double, 8> values = {s.Mean, s.P5, s.P10, s.P25, s.P50, s.P75, s.P90, s.P95};
    std::array<std::string, 11> texts;
    texts[0] = std::to_string(s.Count);
    // The eight values land in fields 1 to 8 and the chosen percentile's value in field 10, so the
    // order here has to follow resultLabels.
    for (std::size_t i = 0; i < values.size(); ++i) {
        texts[i + 1] = numbers::fixedText(values[i], 3);
    }
    texts[10] = numbers::fixedText(s.Percentile, 3);
    return texts;
}

// The last line needs no newline: when none is found, the piece is the whole rest and the loop
// ends after it. "1\n\nabc\n2" gives 1 and 2.
std::vector<double> parseNumbers(const std::string& text) {
    std::vector<double> numbers;
    std::string_view rest = text;
    while (true) {
        const auto end = rest.find('\n');
        const std::string_view piece = trimmed(rest.substr(0, end));
        if (!piece.empty()) {
            if (const auto value = numbers::readDouble(piece)) {
                numbers.push_back(*value);
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return numbers;
}

// The sample is taken by value because it is sorted in place. An empty one returns the default
// statistics, all zeros, before the division by n.
PercentileStatistics getPercentiles(std::vector<double> sample, std::int64_t percentile) {
    PercentileStatistics s;
    if (sample.empty()) {
        return s;
    }
    const auto n = static_cast<double>(sample.size());
    s.Count = static_cast<std::int64_t>(sample.size());
    double sum = 0;
    for (double v : sample) {
        sum += v;
    }
    s.Mean = sum / n;
    // Not-a-number sorts first, so the order stays strict.
    std::sort(sample.begin(), sample.end(),
              [](double a, double b) { return (std::isnan(a) && !std::isnan(b)) || a < b; });
    // Each percentile is an element of the sample, never an average of two: for 1, 2, 3, 4 the P50
    // position is 2, which gives 3.
    s.P5 = at(sample, 0.05 * n);
    s.P10 = at(sample, 0.10 * n);
    s.P25 = at(sample, 0.25 * n);
    s.P50 = at(sample, 0.50 * n);
    s.P75 = at(sample, 0.75 * n);
    s.P90 = at(sample, 0.90 * n);
    s.P95 = at(sample, 0.95 * n);
    if (percentile < 0 || percentile > 100) {
        percentile = 0;
    }
    if (percentile == 0) {
        s.Percentile = sample.front();
    } else if (percentile == 100) {
        s.Percentile = sample.back();
    } else {
        // Multiplying before dividing keeps whole positions whole: 100 * 29 / 100 is exactly 29,
        // whereas 0.29 * 100 comes out just below 29 and would be cut to 28.
        s.Percentile = at(sample, n * static_cast<double>(percentile) / 100);
    }
    return s;
}

// The whole text must be the integer, so "50.5" and "abc" give 0, as does a doubled sign such as
// "+-5".
std::int64_t chosenPercentile(const std::string& text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-')) {
            return 0;
        }
    }
    std::int64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, ec] = std::from_chars(digits.data(), end, value);
    if (stop != end || digits.empty()) {
        return 0;
    }
    // The limits lie outside 0 to 100, so getPercentiles then treats them as 0.
    if (ec == std::errc::result_out_of_range) {
        return digits.starts_with('-') ? std::numeric_limits<std::int64_t>::min()
                                       : std::numeric_limits<std::int64_t>::max();
    }
    return ec == std::errc() ? value : 0;
}

QWidget* percentileScreen(App&, QMainWindow*) {
    QPlainTextEdit* list =
        multiLineEntry("Enter numbers here\nseparated by new lines\n1.0\n2.0\n3.0\n...\n");
    passTabOn(list);

    auto* table = new QWidget;
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    auto fields = std::make_shared<ResultFields>();
    for (std::size_t row = 0; row < fields->size(); ++row) {
        (*fields)[row] = lineEntry();
        grid->addWidget(label(resultLabels[row]), static_cast<int>(row), 0);
        grid->addWidget((*fields)[row], static_cast<int>(row), 1);
    }
    grid->setRowStretch(static_cast<int>(fields->size()), 1);
    QLineEdit* chosen = (*fields)[9];
    // Set before the handlers are connected, so it starts no calculation.
    chosen->setText("50");

    // Parsing and sorting take some tens of nanoseconds a byte: a pasted column of hundreds of
    // thousands of values is worked out on the background pool.
    auto* pass = new LatestPass(list, 60);
    // Copies both texts out of the widgets first; compute captures only these copies and touches
    // no widget.
    const auto update = [list, chosen, fields, pass] {
        const QString numbers = entryText(list);
        const QString percentile = chosen->text();
        const auto compute = [numbers, percentile] {
            return getPercentiles(parseNumbers(numbers.toStdString()),
                                  chosenPercentile(percentile.toStdString()));
        };
        pass->run(static_cast<std::size_t>(numbers.size()), compute,
                  [fields](const PercentileStatistics& s) { showStatistics(*fields, s); });
    };
    QObject::connect(list, &QPlainTextEdit::textChanged, list, update);
    readsTextOnChange(list);
    QObject::connect(chosen, &QLineEdit::textChanged, chosen, update);

    // The list entry scrolls on its own, so it fills the centre directly.
    return border(nullptr, nullptr, nullptr, table, list);
}

} // namespace ambertrove

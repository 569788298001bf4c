#pragma once
#include "app.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ambertrove {

struct PercentileStatistics {
    std::int64_t Count = 0;
    double Mean = 0;
    double P5 = 0;
    double P10 = 0;
    double P25 = 0;
    double P50 = 0;
    double P75 = 0;
    double P90 = 0;
    double P95 = 0;
    double Percentile = 0; // the one the user chose
};

// The numbers of a list with one per line, in input order; lines that are not numbers are
// skipped.
std::vector<double> parseNumbers(const std::string& text);

// Nearest-rank percentiles without interpolation; a chosen percentile outside 0 to 100 counts
// as 0.
PercentileStatistics getPercentiles(std::vector<double> sample, std::int64_t percentile);

// The "Percentile" entry's text as an integer: 0 when it is not one, the nearer limit when it
// lies beyond the 64-bit range.
std::int64_t chosenPercentile(const std::string& text);

// The labels of the page's result fields, in its order.
inline constexpr const char* resultLabels[] = {"Count", "Mean", "P5",  "P10",        "P25",   "P50",
                                               "P75",   "P90",  "P95", "Percentile", "Result"};
// The texts the page shows in those fields (the "Percentile" one, the user's entry, is left
// empty): the count, then the values with three decimals.
std::array<std::string, 11> statisticsTexts(const PercentileStatistics& s);

// The page of the percentile calculator.
QWidget* percentileScreen(App& app, QMainWindow* window);

} // namespace ambertrove

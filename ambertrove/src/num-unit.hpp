#pragma once
#include "app.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ambertrove {

struct DataUnit {
    const char* Label;
    std::uint64_t BytesPerUnit;
    bool Binary; // a power of two, so dividing by it is exact
};

// The units of the page, in its order.
inline constexpr DataUnit dataUnits[] = {
    {"Bytes: ", 1, true},
    {"Kilobyte (KB) 1,000 (10^3)", 1000, false},
    {"Kibibyte (KiB) 1,024 (2^10)", 1024, true},
    {"Megabyte (MB) 1,000,000 (10^6)", 1000000, false},
    {"Mebibyte (MiB) 1,048,576 (2^20)", 1048576, true},
    {"Gigabyte (GB) 1,000,000,000 (10^9)", 1000000000, false},
    {"Gibibyte (GiB) 1,073,741,824 (2^30)", 1073741824, true},
    {"Terabyte (TB) 1,000,000,000,000 (10^12)", 1000000000000, false},
    {"Tebibyte (TiB) 1,099,511,627,776 (2^40)", 1099511627776, true},
    {"Logical Block Address (LBA) 512 bytes", 512, true},
};

// The byte count that text typed in the unit's field stands for: the number times the bytes
// per unit, with the fraction cut. Text that is not a number, and a product that is negative,
// infinite, not a number or 2^64 or more, give nothing.
std::optional<std::uint64_t> bytesFromText(const std::string& text, const DataUnit& unit);

// The byte count in the unit: a whole number without fraction, otherwise six decimals.
std::string unitText(std::uint64_t bytes, const DataUnit& unit);

// The page of the data-size unit converter.
QWidget* unitScreen(App& app, QMainWindow* window);

} // namespace ambertrove

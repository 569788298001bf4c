#pragma once
#include "app.hpp"

#include <string>

namespace ambertrove {
namespace drip {

// What the page's entries and drop-downs hold, as text.
struct DripInputs {
    std::string DrugAmount;
    std::string Volume;
    std::string Dose;
    std::string Weight;
    std::string DrugUnit;   // "mg", "MCG", "grams" or "units"
    std::string DoseType;   // "mg/hr" ... "MINUTES"; empty for a separator or no selection
    std::string WeightUnit; // "Kilograms" or "Pounds"
    std::string DripSet;    // drops per ML
};

// What the calculation shows; empty texts stay empty on the page.
struct DripResult {
    std::string RatioUnit; // the option to select in the ratio drop-down, when it has one
    std::string Ratio;
    std::string InfusionRate; // ML per hour
    std::string ManualRate;
    std::string Administer;
    std::string Log;
};

DripResult calcDripRate(const DripInputs& in);

// Dose units in one drug unit; 0 when they cannot be converted (units against a mass, or a
// unit it does not know).
double getConversionFactor(const std::string& drugUnit, const std::string& doseUnit);
// 0 for an empty text or one that is not a number.
double parseFloat(const std::string& text);
// Fixed notation with exactly the given decimals, ties to even; no point for 0 decimals.
std::string formatFloat(double value, int decimals);

} // namespace drip

// The page of the IV drip rate calculator.
QWidget* tcpDripRate(App& app, QMainWindow* window);

} // namespace ambertrove

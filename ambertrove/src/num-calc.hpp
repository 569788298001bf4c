#pragma once
// The expression calculator: a worksheet of expressions and assignments, one per line, evaluated
// from the top on every change.
#include "app.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

// The page of the expression calculator.
QWidget* calcScreen(App& app, QMainWindow* window);

// Evaluates the whole worksheet and returns the result text, one line per expression or
// assignment, blank lines kept as group separators. Failures of single lines are result lines.
std::string doCalc(const std::string& worksheet);
// The same; gives up (returning an empty text) once stop is set.
std::string doCalc(const std::string& worksheet, const std::atomic<bool>* stop);

// A value as expression lines show it: shortest round-trip digits, exponent form below 1e-4 and
// from 1e6 on (1e+06, 1.5e-05), "+Inf", "-Inf", "NaN".
std::string plainNumber(double value);
// A value as assignment lines show it: the same digits grouped by thousands (1,234.5), exponent
// form with superscript digits (1×10⁰⁶, 1×10⁻⁰⁵), "∞", "-∞", "NaN".
std::string groupedNumber(double value);

// The names of the ready-made worksheets, in the order the drop-down offers them.
const std::vector<std::string>& calcTemplateNames();
// The worksheet of that name; any other name gives the empty text.
std::string calcTemplate(std::string_view name);

} // namespace ambertrove

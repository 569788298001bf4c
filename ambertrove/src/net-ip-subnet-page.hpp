#pragma once
#include "app.hpp"

#include <string>

namespace ambertrove {

// What the page shows for the main entry: the details of the network, the address or the range,
// or "Error: " and why not.
std::string ipCalculateText(const std::string& input);
// The subnets of the entry's network; how is "N" or "/LEN".
std::string ipSplitText(const std::string& input, const std::string& how);
// Whether an address lies in the entry's network (a range counts as its addresses).
std::string ipContainsText(const std::string& input, const std::string& address);
// The fewest CIDR blocks covering the lines of the text, one a line.
std::string ipSummariseText(const std::string& lines);

// The page of the IP subnet calculator.
QWidget* ipScreen(App& app, QMainWindow* window);

} // namespace ambertrove

#pragma once
#include "app.hpp"

#include <string>

namespace ambertrove {

// The page of the WHOIS lookup.
QWidget* whoisScreen(App& app, QMainWindow* window);

// The entry as the lookup reads it: a leading "http://" or "https://" and one trailing "/" go.
std::string tidyWhoisEntry(std::string text);

} // namespace ambertrove

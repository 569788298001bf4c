#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the WHOIS lookup.
QWidget* whoisScreen(App& app, QMainWindow* window);

} // namespace ambertrove

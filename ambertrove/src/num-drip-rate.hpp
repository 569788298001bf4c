#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the IV drip rate calculator.
QWidget* tcpDripRate(App& app, QMainWindow* window);

} // namespace ambertrove

#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the percentile calculator.
QWidget* percentileScreen(App& app, QMainWindow* window);

} // namespace ambertrove

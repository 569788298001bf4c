#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the expression calculator.
QWidget* calcScreen(App& app, QMainWindow* window);

} // namespace ambertrove

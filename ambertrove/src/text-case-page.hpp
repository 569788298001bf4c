#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the string case converter: every style at once, each with its Copy button.
QWidget* caseScreen(App& app, QMainWindow* window);

} // namespace ambertrove

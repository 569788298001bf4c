#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the backslash escape and unescape tool.
QWidget* backslashScreen(App& app, QMainWindow* window);

} // namespace ambertrove

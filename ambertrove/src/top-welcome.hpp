#pragma once
#include "app.hpp"

namespace ambertrove {

// The first page: a line about the program, a link to its web site and the build line.
QWidget* welcomeScreen(App& app, QMainWindow* window);

} // namespace ambertrove

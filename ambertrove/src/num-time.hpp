#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the Unix time converter.
QWidget* timeScreen(App& app, QMainWindow* window);

} // namespace ambertrove

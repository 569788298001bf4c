#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the data-size unit converter.
QWidget* unitScreen(App& app, QMainWindow* window);

} // namespace ambertrove

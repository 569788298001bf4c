#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the text hash generator.
QWidget* hashScreen(App& app, QMainWindow* window);

} // namespace ambertrove

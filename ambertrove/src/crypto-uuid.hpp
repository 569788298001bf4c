#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the UUID generator.
QWidget* uuidScreen(App& app, QMainWindow* window);

} // namespace ambertrove

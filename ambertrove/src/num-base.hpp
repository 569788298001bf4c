#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the number base converter.
QWidget* baseScreen(App& app, QMainWindow* window);

} // namespace ambertrove

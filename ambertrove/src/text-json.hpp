#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the JSON formatter and validator.
QWidget* jsonScreen(App& app, QMainWindow* window);

} // namespace ambertrove

#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the lorem ipsum generator.
QWidget* loremScreen(App& app, QMainWindow* window);

} // namespace ambertrove

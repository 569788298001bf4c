#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the password generator.
QWidget* passwordScreen(App& app, QMainWindow* window);

} // namespace ambertrove

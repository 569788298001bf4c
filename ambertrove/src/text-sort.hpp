#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the list sorter.
QWidget* sortScreen(App& app, QMainWindow* window);

} // namespace ambertrove

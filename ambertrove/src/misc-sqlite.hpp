#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the SQLite header viewer.
QWidget* sqliteScreen(App& app, QMainWindow* window);

} // namespace ambertrove

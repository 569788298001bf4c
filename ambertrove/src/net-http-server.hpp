#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the HTTP static file server.
QWidget* httpServerScreen(App& app, QMainWindow* window);

} // namespace ambertrove

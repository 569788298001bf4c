#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the HTTP client.
QWidget* httpClientScreen(App& app, QMainWindow* window);

} // namespace ambertrove

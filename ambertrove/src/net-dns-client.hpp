#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the DNS lookup.
QWidget* dnscScreen(App& app, QMainWindow* window);

} // namespace ambertrove

#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the IP information lookup.
QWidget* ipInfoScreen(App& app, QMainWindow* window);

} // namespace ambertrove

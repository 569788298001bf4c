#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the system information report and live usage.
QWidget* sysinfoScreen(App& app, QMainWindow* window);

} // namespace ambertrove

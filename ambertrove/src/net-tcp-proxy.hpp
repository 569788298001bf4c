#pragma once
#include "app.hpp"

namespace ambertrove {

// Placeholder page until the tool is written.
QWidget* tcpProxyScreen(App& app, QMainWindow* window);

} // namespace ambertrove

#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the forwarding DNS server.
QWidget* dnssScreen(App& app, QMainWindow* window);

} // namespace ambertrove

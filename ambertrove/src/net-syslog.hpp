#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the syslog receiver.
QWidget* syslogScreen(App& app, QMainWindow* window);

} // namespace ambertrove

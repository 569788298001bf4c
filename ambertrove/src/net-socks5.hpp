#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the SOCKS5 proxy server.
QWidget* socksScreen(App& app, QMainWindow* window);

} // namespace ambertrove

#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the certificate decoder.
QWidget* certScreen(App& app, QMainWindow* window);

} // namespace ambertrove

#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the URL encoder and decoder.
QWidget* urlScreen(App& app, QMainWindow* window);

} // namespace ambertrove

#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the file and directory checksum.
QWidget* checksumScreen(App& app, QMainWindow* window);

} // namespace ambertrove

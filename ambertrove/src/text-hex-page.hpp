#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the hex tool: a text <=> hex converter and a dump view of bytes or a file.
QWidget* hexScreen(App& app, QMainWindow* window);

} // namespace ambertrove

#pragma once
#include "app.hpp"

namespace ambertrove {

// The page of the Base64 encoder and decoder.
QWidget* base64Screen(App& app, QMainWindow* window);

} // namespace ambertrove

#pragma once
#include "app.hpp"

#include <expected>
#include <string>

namespace ambertrove {

// A random (version 4) UUID in its 8-4-4-4-12 lower-case text form, or why the secure random
// source could not give one.
std::expected<std::string, std::string> newUuid();

// The page of the UUID generator.
QWidget* uuidScreen(App& app, QMainWindow* window);

} // namespace ambertrove

/*
 * Declares httpServerCommand(), which returns the ToolCommand it builds by value.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand httpServerCommand();

} // namespace ambertrove

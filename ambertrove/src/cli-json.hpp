/*
 * Declares jsonCommand(), which returns the ToolCommand it fills in by value.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand jsonCommand();

} // namespace ambertrove

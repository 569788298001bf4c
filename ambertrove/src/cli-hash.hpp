/*
 * Declares hashCommand(), which builds a ToolCommand and returns it by value.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand hashCommand();

} // namespace ambertrove

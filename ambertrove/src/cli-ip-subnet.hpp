/*
 * Declares ipSubnetCommand(), which returns a finished ToolCommand by value.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand ipSubnetCommand();

} // namespace ambertrove

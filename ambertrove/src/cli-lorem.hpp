/*
 * Declares loremCommand, which returns a ToolCommand by value to its caller.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand loremCommand();

} // namespace ambertrove

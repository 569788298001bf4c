/*
 * Declares percentileCommand(), which hands back its ToolCommand by value.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand percentileCommand();

} // namespace ambertrove

/*
 * Declares httpClientCommand(), which returns its ToolCommand by value, ready to run.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand httpClientCommand();

} // namespace ambertrove

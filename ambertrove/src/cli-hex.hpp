/*
 * Declares hexCommand(), which hands its caller a filled-in ToolCommand by value.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand hexCommand();

} // namespace ambertrove

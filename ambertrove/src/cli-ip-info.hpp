/*
 * Declares ipInfoCommand(), which builds its ToolCommand and returns it by value.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand ipInfoCommand();

} // namespace ambertrove

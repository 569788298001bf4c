/*
 * Declares the builder of the calc tool's entry for the command table.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand calcCommand();

} // namespace ambertrove

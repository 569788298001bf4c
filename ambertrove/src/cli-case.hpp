/*
 * Declares the builder of the case tool's entry for the command table.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand caseCommand();

} // namespace ambertrove

/*
 * Declares the builder of the cert tool's entry for the command table.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand certCommand();

} // namespace ambertrove

/*
 * Declares the builder of the checksum tool's entry for the command table.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand checksumCommand();

} // namespace ambertrove

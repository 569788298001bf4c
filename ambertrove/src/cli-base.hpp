/*
 * Declares the maker of the command that converts number bases.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand baseCommand();

} // namespace ambertrove

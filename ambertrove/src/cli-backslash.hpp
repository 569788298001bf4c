/*
 * Declares the maker of the command that escapes and unescapes text.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand backslashCommand();

} // namespace ambertrove

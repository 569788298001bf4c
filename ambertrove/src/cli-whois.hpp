/*
 * Declares the one function through which callers obtain the whois ToolCommand.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand whoisCommand();

} // namespace ambertrove

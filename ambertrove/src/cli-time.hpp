/*
 * Declares timeCommand(), which hands back its ToolCommand by value.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand timeCommand();

} // namespace ambertrove

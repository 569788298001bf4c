/*
 * Declares the maker of the command that encodes and decodes Base64.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand base64Command();

} // namespace ambertrove

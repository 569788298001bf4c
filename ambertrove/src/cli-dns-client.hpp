/*
 * Declares the builder of the dns-client tool's entry for the command table.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand dnsClientCommand();

} // namespace ambertrove

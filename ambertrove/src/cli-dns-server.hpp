/*
 * Declares the builder of the dns-server tool's entry for the command table.
 */
#pragma once
#include "cli-command.hpp"

namespace ambertrove {

ToolCommand dnsServerCommand();

} // namespace ambertrove

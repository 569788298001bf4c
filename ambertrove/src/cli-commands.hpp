#pragma once
// The table of tool commands and the dispatch of `ambertrove TOOL ...`, `ambertrove --list` and
// `ambertrove help`.
#include "cli-command.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ambertrove {

// Every tool's command form, in the order `--list` prints them.
const std::vector<ToolCommand>& toolCommands();
const ToolCommand* findToolCommand(const std::string& id);

// Runs the command line when its first argument names a tool, `--list` or `help`; otherwise
// nothing (the single-dash modes and the window take it). argv as main received it.
std::optional<int> runToolCommandLine(int argc, char** argv);

// The option words of a usage text: from its lines that begin with two spaces or more and a
// dash.
std::vector<std::string> usageOptions(const std::string& usage);

} // namespace ambertrove

#pragma once
#include <string>
#include <vector>

namespace ambertrove {

struct Options {
    bool Version = false;
    bool SysInfo = false;
    bool HashBench = false;
    bool ListFiles = false;
    std::string Scale;
    std::vector<std::string> Positional;
};

// Outcome of parsing: either options to run with, or an exit status and the text for
// standard error (a message and/or the usage summary).
struct ParsedCommandLine {
    Options options;
    bool exit = false;
    int exitStatus = 0;
    std::string errorText;
};

// program: argument zero as invoked; args: the arguments after it.
ParsedCommandLine parseCommandLine(const std::string& program,
                                   const std::vector<std::string>& args);
std::string usageText(const std::string& program);

} // namespace ambertrove

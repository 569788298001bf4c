#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ambertrove {

// One tool's command form: `ambertrove ID [OPTION...] [ARG...]`.
struct ToolCommand {
    std::string id;    // the module ID from the registry ("json", "hex", ...)
    std::string usage; // what `ambertrove ID --help` prints; also feeds the man page and the
                       // shell completions (options are read from its lines that begin with
                       // two spaces and a dash)
    std::function<int(const std::vector<std::string>& args)>
        run; // args after the ID; returns
             // the exit status: 0 done, 1 the work failed, 2 misuse
};

} // namespace ambertrove

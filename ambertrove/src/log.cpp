#include "log.hpp"

#include <spdlog/sinks/stdout_sinks.h>

namespace ambertrove {

void initLogging() {
    // Not the coloured console logger: lines are plain text on standard error.
    auto logger = spdlog::stderr_logger_mt("ambertrove");
    spdlog::set_default_logger(logger);
    spdlog::set_pattern("%Y/%m/%d %H:%M:%S %v");
}

void setWindowedLogFormat() { spdlog::set_pattern("%Y/%m/%d %H:%M:%S.%f %s:%#: %v"); }

} // namespace ambertrove

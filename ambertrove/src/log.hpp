#pragma once
// Diagnostics on standard error. Use the AT_LOG macros so every line carries its source file
// and line number; in windowed mode the pattern shows them.
#include <spdlog/spdlog.h>

#include <string_view>

#define AT_LOG(...) SPDLOG_INFO(__VA_ARGS__)
// An error reported the way the toolkit's error log does: a reason and, when known, its cause.
#define AT_LOG_ERROR(reason, cause) SPDLOG_ERROR("ERROR: {}: {}", reason, cause)

namespace ambertrove {

// Installs the plain stderr logger with the command-line pattern: date and time to the second.
void initLogging();
// The windowed pattern: local date, time with microseconds, source file base name and line.
void setWindowedLogFormat();

} // namespace ambertrove

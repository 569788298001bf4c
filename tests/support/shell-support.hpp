#pragma once
// Running a shell command as an independent source of facts to hold our results against.
#include <string>

namespace testing_support {

// Standard output of `sh -c command`, without a trailing line break.
std::string shellOutput(const std::string& command);

} // namespace testing_support

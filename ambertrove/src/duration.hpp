#pragma once
#include <chrono>
#include <string>

namespace ambertrove {

// Text form of a signed time span: "0s", "850ns", "1.5µs", "12.345678ms", "2.5s", "1m0.25s",
// "26h3m7.25s", with a leading "-" when negative.
std::string durationText(std::chrono::nanoseconds span);

} // namespace ambertrove

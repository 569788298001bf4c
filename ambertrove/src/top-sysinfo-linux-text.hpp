#pragma once
// Reading the text files of /proc, /sys and /etc: what the Linux system information sources
// (top-sysinfo-linux, top-sysinfo-linux-resources) share.
#if defined(__linux__)

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ambertrove::linuxsys::detail {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readText(const std::filesystem::path& path);
std::string trim(std::string_view text);
std::string lower(std::string text);
std::vector<std::string_view> splitOn(std::string_view text, char sep);
// The lines of text, without a final empty one.
std::vector<std::string_view> lines(std::string_view text);
// The fields of a line separated by spaces and tabs.
std::vector<std::string_view> fields(std::string_view line);

template <typename T> std::optional<T> number(std::string_view text) {
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr == text.data()) {
        return std::nullopt;
    }
    return value;
}

std::string errnoText(int error);

} // namespace ambertrove::linuxsys::detail

#endif

#pragma once
// Linux sources of the system information queries, taking the root folder that /proc, /sys
// and /etc are read under, so that they can be pointed at a prepared folder.
#include "top-sysinfo-platform.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambertrove::linuxsys {

// KEY=value lines of os-release, with quoting and backslash escapes removed.
std::map<std::string, std::string> parseOsRelease(std::string_view text);

// Total and available memory from /proc/meminfo; used is total minus available.
std::expected<MemoryStat, std::string> memoryFromMeminfo(std::string_view meminfo);
std::expected<SwapStat, std::string> swapFromMeminfo(std::string_view meminfo);

// The mounts of /proc/self/mountinfo whose file system type /proc/filesystems lists as backed
// by a device, in mount order, with the mount's options followed by the file system's.
std::vector<Partition> physicalPartitions(std::string_view mountinfo, std::string_view filesystems);

// The temperature inputs of the hardware-monitoring folder (/sys/class/hwmon), chips and
// inputs in numeric order. The key is the chip's name and "_" and the input's label in lower
// case with "_" for spaces, or the input's file name when it has no label.
std::vector<TemperatureSensor> sensorsUnder(const std::filesystem::path& hwmonDir);

// The virtualization system and role ("guest" or "host"), both empty when none is detected.
// hypervisorVendor is the processor's hypervisor signature, if any.
std::pair<std::string, std::string> detectVirtualization(const std::filesystem::path& root,
                                                         const std::string& hypervisorVendor);

// The host facts found in files under root: distribution, host ID, boot time, uptime, process
// count and virtualization. The kernel facts (names, versions) come from uname instead.
HostInfo hostFromFiles(const std::filesystem::path& root, const std::string& hypervisorVendor);

} // namespace ambertrove::linuxsys

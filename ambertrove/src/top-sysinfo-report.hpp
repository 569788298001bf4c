#pragma once
// The system information report: host, processor, memory, disks, network interfaces and
// temperature sensors as one multi-line text.
#include "top-sysinfo-cpu.hpp"
#include "top-sysinfo-platform.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace ambertrove {

struct DiskLine {
    Partition Part;
    std::uint64_t Total = 0; // bytes; 0 when its usage could not be read
};

// Everything the report shows, gathered before it is written.
struct SysInfoFacts {
    std::string User;
    HostInfo Host;
    CpuInfo Cpu;
    std::uint64_t MemoryTotal = 0;
    std::uint64_t SwapTotal = 0;
    std::vector<DiskLine> Disks;
    std::vector<NetInterface> Interfaces;
    std::vector<TemperatureSensor> Sensors;
};

using DiskUsageQuery =
    std::function<std::expected<DiskUsage, std::string>(const std::string& path)>;

// The disk lines of the listed partitions, each with its size from the usage query; mounts
// under "/snap/" are left out without asking for their usage.
std::vector<DiskLine> diskLines(std::vector<Partition> partitions, const DiskUsageQuery& usage);

// The processor architecture this program was built for, in the toolchain's naming ("amd64").
std::string buildArch();

// Asks the operating system for every fact the report shows.
SysInfoFacts gatherSysInfo();
// Asks the operating system for every fact and writes the report.
std::string GetSysInfo();
// Writes the report from facts already gathered.
std::string formatSysInfo(const SysInfoFacts& facts);

// The name of the user running the program; on failure logs why and falls back to $USERNAME.
std::string getUsername();

// "%d days, %d hours, %d minutes, %d seconds" of a duration.
std::string durationToString(std::chrono::nanoseconds duration);

// Seconds since 1970 as local time: "2024-03-01 08:15:00 +0100 CET".
std::string formatBootTime(std::int64_t secondsSinceEpoch);

// "Interface: name hw:addr flags|joined\n"
std::string interfaceLine(const NetInterface& nic);
// "Sensor: key = 41.50°C\n", the key without a trailing "_input".
std::string sensorLine(const TemperatureSensor& sensor);

} // namespace ambertrove

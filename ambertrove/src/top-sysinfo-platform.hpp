#pragma once
// The operating-system queries behind the system information report and the usage monitor.
// Each operating system implements them in its own source file (top-sysinfo-linux.cpp).
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace ambertrove {

struct HostInfo {
    std::string Hostname;
    std::string OS; // short name in lower case, "linux"
    std::string Platform;
    std::string PlatformFamily;
    std::string PlatformVersion;
    std::string KernelVersion;
    std::string KernelArch;
    std::string VirtualizationSystem;
    std::string VirtualizationRole;
    std::string HostID;
    std::int64_t BootTime = 0; // seconds since 1970-01-01 UTC
    std::uint64_t Uptime = 0;  // seconds
    std::uint64_t Procs = 0;
};

struct MemoryStat {
    std::uint64_t Total = 0;
    std::uint64_t Available = 0;
    std::uint64_t Used = 0;
    double UsedPercent = 0;
};

struct SwapStat {
    std::uint64_t Total = 0;
};

struct Partition {
    std::string Mountpoint;
    std::string Fstype;
    std::vector<std::string> Opts;
};

struct DiskUsage {
    std::uint64_t Total = 0;
    std::uint64_t Free = 0;
    std::uint64_t Used = 0;
    double UsedPercent = 0;
};

enum InterfaceFlag : unsigned {
    FlagUp = 1u << 0,
    FlagBroadcast = 1u << 1,
    FlagLoopback = 1u << 2,
    FlagPointToPoint = 1u << 3,
    FlagMulticast = 1u << 4,
    FlagRunning = 1u << 5,
};

struct NetInterface {
    std::string Name;
    std::vector<std::uint8_t> HardwareAddr; // empty when the interface has none
    unsigned Flags = 0;                     // InterfaceFlag bits
};

struct TemperatureSensor {
    std::string SensorKey;
    double Temperature = 0; // degrees Celsius
};

// Host facts. Facts that cannot be read stay empty or zero; the rest are still filled.
HostInfo queryHost();
std::expected<MemoryStat, std::string> queryMemory();
std::expected<SwapStat, std::string> querySwap();
// The partitions of physical devices (no pseudo file systems), in the system's order.
std::vector<Partition> listPartitions();
std::expected<DiskUsage, std::string> queryDiskUsage(const std::string& path);
std::vector<NetInterface> listInterfaces();
std::vector<TemperatureSensor> listSensors();
// The name of the user running the program, from the user database.
std::expected<std::string, std::string> currentUserName();
// The logical processors the operating system runs; 0 when it cannot tell.
int onlineProcessorCount();
// The file system whose use the System Info page watches.
std::string systemDrivePath();

} // namespace ambertrove

/*
 * Produces the system report in two stages: one function asks the platform for every fact and
 * stores it in a SysInfoFacts, another turns those stored facts into text. Small formatters supply
 * the single values and lines that need more than a label. A memory, swap or disk usage query that
 * fails is logged and leaves a zero, so the report is still written to its end.
 */
#include "top-sysinfo-report.hpp"

#include "log.hpp"

#include <QDateTime>
#include <QTimeZone>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>

namespace ambertrove {

// The preprocessor picks one return, so this names the target of the build and not the machine it
// runs on: a "386" build on a 64-bit processor still reports "386". A 32-bit RISC-V build falls
// through to "unknown".
std::string buildArch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    return "386";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

std::string getUsername() {
    auto name = currentUserName();
    if (name) {
        return *name;
    }
    AT_LOG("error retrieving current user: {}", name.error());
    // getenv gives a null pointer for an unset variable, and a std::string must not be made from
    // null, so that case becomes an empty name.
    const char* fallback = std::getenv("USERNAME");
    return fallback != nullptr ? fallback : "";
}

std::string durationToString(std::chrono::nanoseconds duration) {
    // The cast cuts toward zero, so a part of a second is dropped. Each smaller unit is then taken
    // from the remainder of the next larger one: 90061 seconds gives 1 days, 1 hours, 1 minutes, 1
    // seconds.
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    const std::int64_t days = seconds / 86400;
    const std::int64_t hours = seconds % 86400 / 3600;
    const std::int64_t minutes = seconds % 3600 / 60;
    return fmt::format("{} days, {} hours, {} minutes, {} seconds", days, hours, minutes,
                       seconds % 60);
}

std::string formatBootTime(std::int64_t secondsSinceEpoch) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch);
    // This is the offset in force at the given moment, not today's, so a time before a daylight
    // saving change keeps the offset that applied then.
    const int offset = local.offsetFromUtc();
    // The sign is printed separately, so the digits come from the absolute value: an offset of
    // -12600 seconds gives '-', 3 and 30, written "-0330". Dividing the negative offset itself
    // would put a second minus sign in the minutes.
    const int magnitude = offset < 0 ? -offset : offset;
    return fmt::format("{} {}{:02}{:02} {}", local.toString("yyyy-MM-dd HH:mm:ss").toStdString(),
                       offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60,
                       local.timeZoneAbbreviation().toStdString());
}

std::string interfaceLine(const NetInterface& nic) {
    std::string address;
    // Each byte becomes two lower-case digits, so 10 is written "0a". An interface without a
    // hardware address leaves the text empty, and the line then has two spaces after the name.
    for (std::uint8_t byte : nic.HardwareAddr) {
        if (!address.empty()) {
            address += ':';
        }
        address += fmt::format("{:02x}", byte);
    }
    // The order of this table is the order of the names in the output. A bit that is not listed
    // here is not shown.
    static const std::pair<unsigned, const char*> kFlagNames[] = {
        {FlagUp, "up"},
        {FlagBroadcast, "broadcast"},
        {FlagLoopback, "loopback"},
        {FlagPointToPoint, "pointtopoint"},
        {FlagMulticast, "multicast"},
        {FlagRunning, "running"},
    };
    std::string flags;
    for (const auto& [bit, name] : kFlagNames) {
        if (nic.Flags & bit) {
            if (!flags.empty()) {
                flags += '|';
            }
            flags += name;
        }
    }
    // The "0" stands for no listed flag, which includes the case where only unlisted bits are set.
    return fmt::format("Interface: {} {} {}\n", nic.Name, address,
                       flags.empty() ? std::string_view("0") : std::string_view(flags));
}

std::string sensorLine(const TemperatureSensor& sensor) {
    std::string key = sensor.SensorKey;
    constexpr std::string_view kInput = "_input";
    // Only a suffix is cut, so "temp1_input" becomes "temp1", while a key with "_input" in the
    // middle stays whole.
    if (key.ends_with(kInput)) {
        key.resize(key.size() - kInput.size());
    }
    return fmt::format("Sensor: {} = {:.2f}\u00b0C\n", key, sensor.Temperature);
}

std::string formatSysInfo(const SysInfoFacts& f) {
    const HostInfo& h = f.Host;
    std::string out;
    // A generic lambda, so strings and numbers share one line format; it appends to out, which
    // makes the order of the calls below the order of the report.
    const auto line = [&](std::string_view label, const auto& value) {
        out += fmt::format("{}: {}\n", label, value);
    };
    line("User", f.User);
    line("Hostname", h.Hostname);
    line("OS", h.OS);
    line("Arch", buildArch());
    line("Platform", h.Platform);
    line("Platform Family", h.PlatformFamily);
    line("Platform Version", h.PlatformVersion);
    line("Kernel Version", h.KernelVersion);
    line("Kernel Arch", h.KernelArch);
    line("Virtualization System", h.VirtualizationSystem);
    line("Virtualization Role", h.VirtualizationRole);
    line("Host ID", h.HostID);
    line("Boot Time", formatBootTime(h.BootTime));
    // The seconds convert implicitly to the nanoseconds that durationToString takes; 64 bits of
    // them hold about 292 years.
    line("Uptime", durationToString(std::chrono::seconds(h.Uptime)));
    line("Processes", h.Procs);
    out += '\n';

    const CpuInfo& c = f.Cpu;
    line("CPU Vendor", c.VendorString);
    line("CPU Brand", c.BrandName);
    line("CPU Physical Cores", c.PhysicalCores);
    line("CPU Logical Cores", c.LogicalCores);
    line("CPU Threads Per Core", c.ThreadsPerCore);
    line("CPU Family", c.Family);
    line("CPU Model", c.Model);
    line("CPU Stepping", c.Stepping);
    line("CPU Cache Line", c.CacheLine);
    // Integer division toward zero: an unknown size (-1) shows as 0.
    out += fmt::format("CPU Frequency: {} MHz\n", c.Hz / 1'000'000);
    // The remainder is dropped here and in the cache sizes: 2995200000 Hz shows as 2995 MHz, and
    // 32768 bytes as 32 KiB.
    out += fmt::format("CPU Boost Freq: {} MHz\n", c.BoostFreq / 1'000'000);
    out += fmt::format("CPU Cache L1I: {} KiB\n", c.Cache.L1I / 1024);
    out += fmt::format("CPU Cache L1D: {} KiB\n", c.Cache.L1D / 1024);
    out += fmt::format("CPU Cache L2: {} KiB\n", c.Cache.L2 / 1024);
    out += fmt::format("CPU Cache L3: {} KiB\n", c.Cache.L3 / 1024);
    out += '\n';

    // Shifting right by 20 divides by 1048576 and rounds down, so a total under one MiB prints 0,
    // just as a failed query does.
    out += fmt::format("Memory: {} MiB\n", f.MemoryTotal >> 20);
    out += fmt::format("Swap: {} MiB\n", f.SwapTotal >> 20);
    out += '\n';

    for (const DiskLine& d : f.Disks) {
        // Shifting by 30 gives whole GiB: 500107862016 bytes prints as 465. A disk under one GiB
        // shows 0, like one whose usage could not be read.
        out += fmt::format("Disk: {} {} [{}] {} GiB\n", d.Part.Mountpoint, d.Part.Fstype,
                           fmt::join(d.Part.Opts, " "), d.Total >> 30);
    }
    out += '\n';

    for (const NetInterface& nic : f.Interfaces) {
        out += interfaceLine(nic);
    }
    out += '\n';

    for (const TemperatureSensor& sensor : f.Sensors) {
        out += sensorLine(sensor);
    }
    return out;
}

std::vector<DiskLine> diskLines(std::vector<Partition> partitions, const DiskUsageQuery& usage) {
    std::vector<DiskLine> disks;
    for (Partition& p : partitions) {
        // Snap packages are read-only images mounted one per package: not disks to the user.
        if (p.Mountpoint.starts_with("/snap/")) {
            continue;
        }
        // The partition is moved into the line here, so from now on its mount point must be read
        // from disk.Part and not from p.
        DiskLine disk{std::move(p), 0};
        if (const auto used = usage(disk.Part.Mountpoint)) {
            disk.Total = used->Total;
        } else {
            // The line is still added after a failure, with its total left at 0, so an unreadable
            // mount stays visible in the report.
            AT_LOG("error retrieving disk usage: {}", used.error());
        }
        disks.push_back(std::move(disk));
    }
    return disks;
}

// The queries run one after another on the calling thread. sysinfoScreen gets here through
// GetSysInfo while it builds the page, so a slow query delays the page.
SysInfoFacts gatherSysInfo() {
    SysInfoFacts f;
    f.Host = queryHost();
    f.User = getUsername();
    f.Cpu = processorInfo();
    // A failed query leaves its figure at zero; the rest of the report still stands.
    if (const auto memory = queryMemory()) {
        f.MemoryTotal = memory->Total;
    } else {
        AT_LOG("error retrieving memory information: {}", memory.error());
    }
    if (const auto swap = querySwap()) {
        f.SwapTotal = swap->Total;
    } else {
        AT_LOG("error retrieving swap information: {}", swap.error());
    }
    f.Disks = diskLines(listPartitions(), queryDiskUsage);
    f.Interfaces = listInterfaces();
    f.Sensors = listSensors();
    return f;
}

std::string GetSysInfo() { return formatSysInfo(gatherSysInfo()); }

} // namespace ambertrove

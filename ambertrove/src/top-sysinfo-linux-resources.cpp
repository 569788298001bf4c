// Linux sources of the resources in the system information report and the usage monitor:
// memory, processors, disks and partitions, network interfaces and temperature sensors.
#if defined(__linux__)

#include "top-sysinfo-linux-text.hpp"
#include "top-sysinfo-linux.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <system_error>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ambertrove {
namespace fs = std::filesystem;

using namespace linuxsys::detail;

namespace {

// Mount points in mountinfo write space, tab, newline and backslash as octal escapes.
std::string unescapeOctal(std::string_view text) {
    // Each escape is a backslash and three octal digits. "\040" gives (0 << 6) | (4 << 3) | 0 =
    // 32, a space; a backslash without three such digits after it is copied as it stands.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(((digits[0] - '0') << 6) |
                                                ((digits[1] - '0') << 3) | (digits[2] - '0')));
                // Skips the three digits; the loop's own step then passes the backslash.
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// A dotted-number-aware order: "hwmon2" before "hwmon10", "temp2_input" before "temp10_input".
bool naturalLess(const std::string& a, const std::string& b) {
    // Walks both names together, comparing runs of digits by value and other characters one by
    // one. Runs of equal value may differ in length because of leading zeros, so each index moves
    // past its own run. As a sort predicate it has to stay a strict order: equal names must give
    // false.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) {
                ++ie;
            }
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) {
                ++je;
            }
            const auto na = number<unsigned long long>(std::string_view(a).substr(i, ie - i));
            const auto nb = number<unsigned long long>(std::string_view(b).substr(j, je - j));
            if (na != nb) {
                return na < nb;
            }
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // At least one name is used up here, so a name that is a prefix of the other sorts first, and
    // two names that end together are equal.
    return a.size() - i < b.size() - j;
}

std::vector<std::string> sortedNames(const fs::path& dir, std::string_view prefix,
                                     std::string_view suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error-code forms keep a missing or unreadable folder from throwing. The list is then
    // empty or holds what was read so far, which sensorsUnder relies on when it probes folders
    // that may not exist.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length check keeps the prefix and the suffix from matching the same characters of a
        // short name.
        if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
            name.ends_with(suffix)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

// Looks up one line by the exact text before its colon, so "Cached" does not match "SwapCached".
// "MemTotal: 16384 kB" gives 16384 * 1024 = 16777216. A missing key and a figure that does not
// parse both give no value.
std::optional<std::uint64_t> meminfoBytes(std::string_view meminfo, std::string_view key) {
    for (std::string_view line : lines(meminfo)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(0, colon) != key) {
            continue;
        }
        const auto parts = fields(line.substr(colon + 1));
        if (parts.empty()) {
            return std::nullopt;
        }
        const auto value = number<std::uint64_t>(parts[0]);
        if (!value) {
            return std::nullopt;
        }
        // A figure without the "kB" unit is returned unscaled.
        const bool kilobytes = parts.size() > 1 && parts[1] == "kB";
        return kilobytes ? *value * 1024 : *value;
    }
    return std::nullopt;
}

} // namespace

namespace linuxsys {

// Only MemTotal is required. When MemAvailable is missing, the fallback counts each absent part as
// zero instead of failing.
std::expected<MemoryStat, std::string> memoryFromMeminfo(std::string_view meminfo) {
    const auto total = meminfoBytes(meminfo, "MemTotal");
    if (!total) {
        return std::unexpected("MemTotal not found in /proc/meminfo");
    }
    MemoryStat stat;
    stat.Total = *total;
    if (const auto available = meminfoBytes(meminfo, "MemAvailable")) {
        stat.Available = *available;
    } else {
        // Kernels before 3.14 do not estimate it; free memory and caches come close.
        stat.Available = meminfoBytes(meminfo, "MemFree").value_or(0) +
                         meminfoBytes(meminfo, "Buffers").value_or(0) +
                         meminfoBytes(meminfo, "Cached").value_or(0);
    }
    // The values are unsigned, so without this limit an estimate above the total would make the
    // subtraction below wrap to a huge number. With 8000 in total and 2000 available, 6000 are
    // used, which is 75 percent.
    stat.Available = std::min(stat.Available, stat.Total);
    stat.Used = stat.Total - stat.Available;
    stat.UsedPercent =
        stat.Total == 0 ? 0.0
                        : 100.0 * static_cast<double>(stat.Used) / static_cast<double>(stat.Total);
    return stat;
}

// A total of zero is a valid result; the error is kept for a line that is absent or does not
// parse.
std::expected<SwapStat, std::string> swapFromMeminfo(std::string_view meminfo) {
    const auto total = meminfoBytes(meminfo, "SwapTotal");
    if (!total) {
        return std::unexpected("SwapTotal not found in /proc/meminfo");
    }
    return SwapStat{*total};
}

std::vector<Partition> physicalPartitions(std::string_view mountinfo,
                                          std::string_view filesystems) {
    std::vector<std::string> deviceTypes;
    for (std::string_view line : lines(filesystems)) {
        const auto parts = fields(line);
        // Types without a device are written as "nodev" and the name, which makes two fields.
        // Types backed by a device have the name alone, so a single field picks them out.
        if (parts.size() == 1) {
            deviceTypes.emplace_back(parts[0]);
        }
    }
    // ZFS datasets are storage although the kernel lists the type without a device.
    deviceTypes.emplace_back("zfs");

    std::vector<Partition> partitions;
    for (std::string_view line : lines(mountinfo)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source super
        const auto parts = fields(line);
        // The number of optional fields varies from mount to mount, so what follows them can be
        // found only from the separating dash, not from a fixed position.
        const auto dash = std::find(parts.begin(), parts.end(), "-");
        // Six fields make the mount point (4) and the options (5) readable, and the last test
        // makes sure that a type follows the dash. Lines that fall short are skipped, not
        // reported.
        if (parts.size() < 6 || dash == parts.end() || dash + 1 == parts.end()) {
            continue;
        }
        const std::string fstype(*(dash + 1));
        if (std::find(deviceTypes.begin(), deviceTypes.end(), fstype) == deviceTypes.end()) {
            continue;
        }
        Partition p;
        p.Mountpoint = unescapeOctal(parts[4]);
        p.Fstype = fstype;
        // The mount's own options, then the file system's (as mount(8) lists them together).
        for (std::string_view opt : splitOn(parts[5], ',')) {
            p.Opts.emplace_back(opt);
        }
        // The file system's options are the third field after the dash and may be absent. Options
        // already present are not repeated: "rw,relatime" followed by "rw,errors=remount-ro" gives
        // rw, relatime, errors=remount-ro.
        if (dash + 3 < parts.end()) {
            for (std::string_view opt : splitOn(*(dash + 3), ',')) {
                if (std::find(p.Opts.begin(), p.Opts.end(), opt) == p.Opts.end()) {
                    p.Opts.emplace_back(opt);
                }
            }
        }
        partitions.push_back(std::move(p));
    }
    return partitions;
}

std::vector<TemperatureSensor> sensorsUnder(const fs::path& hwmonDir) {
    std::vector<TemperatureSensor> sensors;
    for (const std::string& chip : sortedNames(hwmonDir, "hwmon", "")) {
        const fs::path dir = hwmonDir / chip;
        // The chip's folder name stands in when there is no readable name file. Trimming removes
        // the line end, which would otherwise land in the middle of the sensor key.
        const std::string name = trim(readText(dir / "name").value_or(chip));
        // Older drivers keep their inputs in the device folder.
        fs::path inputs = dir;
        std::vector<std::string> files = sortedNames(inputs, "temp", "_input");
        if (files.empty()) {
            inputs = dir / "device";
            files = sortedNames(inputs, "temp", "_input");
        }
        // Files are read from whichever folder supplied the list, so the label lookup below has to
        // use inputs too, not dir.
        for (const std::string& file : files) {
            const auto raw = readText(inputs / file);
            // The kernel gives thousandths of a degree, so "45000" is stored as 45.0. The type is
            // signed because readings may be below zero.
            const auto millidegrees = raw ? number<long long>(trim(*raw)) : std::nullopt;
            if (!millidegrees) {
                continue; // a sensor that is switched off reads as an I/O error
            }
            // "temp1_input" is cut to "temp1", whose label is in "temp1_label". On a chip named
            // coretemp, the label "Package id 0" gives the key "coretemp_package_id_0"; without a
            // label the key is "coretemp_temp1_input".
            const std::string stem =
                file.substr(0, file.size() - std::string_view("_input").size());
            std::string label = lower(trim(readText(inputs / (stem + "_label")).value_or("")));
            std::replace(label.begin(), label.end(), ' ', '_');
            sensors.push_back({name + "_" + (label.empty() ? file : label),
                               static_cast<double>(*millidegrees) / 1000.0});
        }
    }
    return sensors;
}

} // namespace linuxsys

std::expected<MemoryStat, std::string> queryMemory() {
    const auto text = readText("/proc/meminfo");
    if (!text) {
        return std::unexpected("cannot read /proc/meminfo: " + errnoText(errno));
    }
    return linuxsys::memoryFromMeminfo(*text);
}

std::expected<SwapStat, std::string> querySwap() {
    const auto text = readText("/proc/meminfo");
    if (!text) {
        return std::unexpected("cannot read /proc/meminfo: " + errnoText(errno));
    }
    return linuxsys::swapFromMeminfo(*text);
}

std::vector<Partition> listPartitions() {
    const auto mountinfo = readText("/proc/self/mountinfo");
    const auto filesystems = readText("/proc/filesystems");
    // Both texts are needed: without the list of types there is no telling device mounts from
    // pseudo file systems, so the result is empty rather than unfiltered.
    if (!mountinfo || !filesystems) {
        return {};
    }
    return linuxsys::physicalPartitions(*mountinfo, *filesystems);
}

std::expected<DiskUsage, std::string> queryDiskUsage(const std::string& path) {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0) {
        return std::unexpected("statvfs " + path + ": " + errnoText(errno));
    }
    DiskUsage usage;
    // Block counts are in units of f_frsize and are widened to 64 bits before multiplying, so
    // large disks do not overflow where the native types are narrower. With 1000 blocks of 4096
    // bytes and 250 available, Total is 4096000, Free 1024000 and UsedPercent 75.
    usage.Total = std::uint64_t{st.f_blocks} * st.f_frsize;
    // Free is what the user can still write; blocks reserved for root count as used.
    usage.Free = std::min<std::uint64_t>(std::uint64_t{st.f_bavail} * st.f_frsize, usage.Total);
    usage.Used = usage.Total - usage.Free;
    usage.UsedPercent = usage.Total == 0 ? 0.0
                                         : 100.0 * static_cast<double>(usage.Used) /
                                               static_cast<double>(usage.Total);
    return usage;
}

std::vector<NetInterface> listInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return {};
    }
    // getifaddrs returns an entry per address, so one interface can appear several times. Entries
    // are merged by name, in the order in which the names first appear.
    std::vector<NetInterface> interfaces;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr) {
            continue;
        }
        auto it = std::find_if(interfaces.begin(), interfaces.end(),
                               [&](const NetInterface& i) { return i.Name == a->ifa_name; });
        if (it == interfaces.end()) {
            NetInterface added;
            added.Name = a->ifa_name;
            // The system's IFF_ bits are translated to the program's own InterfaceFlag bits, so
            // callers need no system header. They are taken from the first entry of a name.
            const unsigned f = a->ifa_flags;
            added.Flags =
                ((f & IFF_UP) ? FlagUp : 0u) | ((f & IFF_BROADCAST) ? FlagBroadcast : 0u) |
                ((f & IFF_LOOPBACK) ? FlagLoopback : 0u) |
                ((f & IFF_POINTOPOINT) ? FlagPointToPoint : 0u) |
                ((f & IFF_MULTICAST) ? FlagMulticast : 0u) | ((f & IFF_RUNNING) ? FlagRunning : 0u);
            interfaces.push_back(std::move(added));
            it = interfaces.end() - 1;
        }
        // The hardware address comes in the entry of the AF_PACKET family; IP entries of the same
        // interface leave it untouched. An entry may have no address at all, hence the null test
        // first.
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            // The stated length is limited to the size of the array, so that a longer hardware
            // address cannot cause a read past its end.
            const std::size_t len = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
            // An all-zero address (the loopback's) is no address.
            if (std::any_of(ll->sll_addr, ll->sll_addr + len, [](unsigned char b) { return b; })) {
                it->HardwareAddr.assign(ll->sll_addr, ll->sll_addr + len);
            }
        }
    }
    // Names and address bytes have been copied into the result by now, so nothing in it points
    // into the freed list.
    freeifaddrs(list);
    return interfaces;
}

std::vector<TemperatureSensor> listSensors() { return linuxsys::sensorsUnder("/sys/class/hwmon"); }

int onlineProcessorCount() {
    // sysconf gives -1 on failure, which becomes 0, the value that means the count is unknown.
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 0;
}

std::string systemDrivePath() { return "/"; }

} // namespace ambertrove

#endif

/*
 * Checks the system report from its smallest parts up to the finished text. Durations, boot times
 * and the interface, sensor and disk lines are tested on fixed input first; then formatSysInfo is
 * compared character for character with a report built from hand-filled facts. The last two tests
 * take live reports from GetSysInfo and from the executable and hold them against shell tools and
 * against each other, so they need a Linux system with those tools. Figures that move between two
 * readings are bracketed, given a tolerance or left out.
 */
#include "top-sysinfo-report.hpp"

#include "support/shell-support.hpp"
#include "support/test-support.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The value after "Label: " of the first line that starts with it.
std::string valueOf(const std::string& report, const std::string& label) {
    for (const std::string& line : splitLines(report)) {
        // The colon and space are part of the match, so "Platform" does not pick up the "Platform
        // Family: " line. The + 2 below cuts both off again.
        if (line.starts_with(label + ": ")) {
            return line.substr(label.size() + 2);
        }
    }
    // The marker names the label, so a failed comparison shows which line was absent rather than
    // just an empty value.
    return "<missing " + label + ">";
}

std::vector<std::string> linesStartingWith(const std::string& report, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : splitLines(report)) {
        // Whole lines are kept, in report order, because a label such as "Disk" can occur several
        // times, where valueOf would stop at the first.
        if (line.starts_with(prefix)) {
            found.push_back(line);
        }
    }
    return found;
}

} // namespace

TEST(DurationToString, WholeDaysHoursMinutesSecondsAlwaysPlural) {
    // Fractions of a second are cut, not rounded: 1999 ms gives 1 second. 90061 s is 86400 + 3600
    // + 60 + 1, so one of each unit. Days are the largest unit and grow without a limit of 365.
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {0s, "0 days, 0 hours, 0 minutes, 0 seconds"},
        {59s, "0 days, 0 hours, 0 minutes, 59 seconds"},
        {1999ms, "0 days, 0 hours, 0 minutes, 1 seconds"},
        {90061s, "1 days, 1 hours, 1 minutes, 1 seconds"},
        {86399s, "0 days, 23 hours, 59 minutes, 59 seconds"},
        {86400s * 400 + 3600s * 5, "400 days, 5 hours, 0 minutes, 0 seconds"},
    };
    for (const auto& [duration, expected] : cases) {
        EXPECT_EQ(durationToString(duration), expected) << duration.count();
    }
}

TEST(BootTime, LocalTimeWithOffsetAndZoneAsDateWritesIt) {
    // Winter and summer, so a zone with daylight saving shows both offsets.
    for (std::int64_t t : {std::int64_t{1704067200}, std::int64_t{1719835200}, std::int64_t{0}}) {
        // The expected text comes from date, so it follows the time zone the test runs in and no
        // zone has to be fixed here.
        const std::string expected =
            shellOutput("date -d @" + std::to_string(t) + " '+%Y-%m-%d %H:%M:%S %z %Z'");
        EXPECT_EQ(formatBootTime(t), expected) << t;
    }
}

TEST(ReportLines, InterfaceAddressAndFlags) {
    // An interface without a hardware address keeps the separator on both sides of the empty
    // field, hence two spaces after "lo". No flags at all print as 0. The flag names come in a
    // fixed order whatever order they are combined in, as eth0 shows, and address bytes are padded
    // to two digits, so 0x0a becomes "0a".
    const std::pair<NetInterface, const char*> cases[] = {
        {{"dummy0", {}, 0}, "Interface: dummy0  0\n"},
        {{"lo", {}, FlagUp | FlagLoopback | FlagRunning}, "Interface: lo  up|loopback|running\n"},
        {{"eth0",
          {0x02, 0xfc, 0x0a, 0xb0, 0x00, 0x01},
          FlagRunning | FlagMulticast | FlagBroadcast | FlagUp},
         "Interface: eth0 02:fc:0a:b0:00:01 up|broadcast|multicast|running\n"},
        {{"tun0", {}, FlagUp | FlagPointToPoint}, "Interface: tun0  up|pointtopoint\n"},
    };
    for (const auto& [nic, expected] : cases) {
        EXPECT_EQ(interfaceLine(nic), expected);
    }
}

TEST(ReportLines, SensorKeyLosesTrailingInputOnly) {
    // The suffix goes only when it ends the key, so "nvme_input_sensor" stays whole, and a key
    // that is nothing but the suffix leaves an empty name with two spaces before the equals sign.
    // 30.125 has an exact binary form, so the tie at two decimals goes to the even digit and
    // prints 30.12.
    const std::pair<TemperatureSensor, const char*> cases[] = {
        {{"acpitz_temp1_input", 41.5}, "Sensor: acpitz_temp1 = 41.50\u00b0C\n"},
        {{"coretemp_core_0", 38.0}, "Sensor: coretemp_core_0 = 38.00\u00b0C\n"},
        {{"nvme_input_sensor", 30.125}, "Sensor: nvme_input_sensor = 30.12\u00b0C\n"},
        {{"_input", -5.0}, "Sensor:  = -5.00\u00b0C\n"},
    };
    for (const auto& [sensor, expected] : cases) {
        EXPECT_EQ(sensorLine(sensor), expected);
    }
}

TEST(ReportLines, SnapMountsSkippedWithoutUsageQueryAndFailedUsageShowsZero) {
    std::vector<std::string> asked;
    const DiskUsageQuery usage =
        [&](const std::string& path) -> std::expected<DiskUsage, std::string> {
        // Records each query, so the test can tell a mount that was never asked about from one
        // that was asked about and then dropped.
        asked.push_back(path);
        if (path == "/broken") {
            return std::unexpected("statvfs /broken: Permission denied");
        }
        return DiskUsage{5ull << 30, 0, 0, 0};
    };
    // "/snapshots" shares its first letters with "/snap/core/123" but must stay, so the skip rule
    // has to respect the path separator and not just compare with "/snap".
    const auto disks = diskLines({{"/", "ext4", {"rw"}},
                                  {"/snap/core/123", "squashfs", {"ro"}},
                                  {"/broken", "xfs", {"rw"}},
                                  {"/snapshots", "btrfs", {"rw"}}},
                                 usage);
    EXPECT_EQ(asked, (std::vector<std::string>{"/", "/broken", "/snapshots"}));
    // Fatal on purpose: the checks below index into disks. With the snap mount gone, "/broken"
    // moves up to index 1 and "/snapshots" to index 2.
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[1].Part.Mountpoint, "/broken");
    // A failed query keeps the mount in the list with a size of 0; one unreadable file system must
    // not hide the others.
    EXPECT_EQ(disks[1].Total, 0u);
    EXPECT_EQ(disks[2].Total, 5ull << 30);
}

TEST(Report, ExactLinesInOrderWithGroupsSeparated) {
    SysInfoFacts f;
    f.User = "amber";
    f.Host = {"box",
              "linux",
              "Debian GNU/Linux",
              "debian",
              "12",
              "6.1.0-18-amd64",
              "x86_64",
              "kvm",
              "guest",
              "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4",
              1704067200,
              90061,
              123};
    f.Cpu.VendorString = "GenuineIntel";
    f.Cpu.BrandName = "Intel(R) Xeon(R) CPU @ 2.20GHz";
    f.Cpu.PhysicalCores = 4;
    f.Cpu.LogicalCores = 8;
    f.Cpu.ThreadsPerCore = 2;
    f.Cpu.Family = 6;
    f.Cpu.Model = 85;
    f.Cpu.Stepping = 7;
    f.Cpu.CacheLine = 64;
    // One below 2.2 GHz, to show that the division to MHz cuts: 2199 is expected, not 2200.
    f.Cpu.Hz = 2'199'999'999;
    f.Cpu.BoostFreq = 0;
    // Sizes in bytes, in the order L1I, L1D, L2, L3: 32768 / 1024 gives 32 KiB. The -1 for L3 must
    // come out as 0 KiB, not as a negative size.
    f.Cpu.Cache = {32768, 49152, 1048576, -1};
    // One byte short of 16385 MiB, so cutting to whole MiB must give 16384. The first disk does
    // the same for GiB: one byte under 100 GiB prints as 99.
    f.MemoryTotal = (16ull << 30) + (1 << 20) - 1;
    f.SwapTotal = (2ull << 30);
    f.Disks = {{{"/", "ext4", {"rw", "relatime"}}, (100ull << 30) - 1},
               {{"/mnt/usb stick", "vfat", {"ro"}}, 0}};
    // Only eth0 has an address here, and its leading 2 must print as "02".
    f.Interfaces = {{"lo", {}, FlagUp | FlagLoopback | FlagRunning},
                    {"eth0", {2, 0xfc, 0, 0, 0, 1}, FlagUp | FlagBroadcast | FlagMulticast}};
    f.Sensors = {{"acpitz_temp1_input", 27.8}};

    // buildArch and formatBootTime are called for the two values that depend on the machine and
    // its time zone. Everything else is spelled out, so a change to a label, a space or the order
    // of lines fails here.
    const std::string expected = "User: amber\n"
                                 "Hostname: box\n"
                                 "OS: linux\n"
                                 "Arch: " +
                                 buildArch() +
                                 "\n"
                                 "Platform: Debian GNU/Linux\n"
                                 "Platform Family: debian\n"
                                 "Platform Version: 12\n"
                                 "Kernel Version: 6.1.0-18-amd64\n"
                                 "Kernel Arch: x86_64\n"
                                 "Virtualization System: kvm\n"
                                 "Virtualization Role: guest\n"
                                 "Host ID: 3d1219c7-c4c5-404a-aa1f-6d2a48adfda4\n"
                                 "Boot Time: " +
                                 formatBootTime(1704067200) +
                                 "\n"
                                 "Uptime: 1 days, 1 hours, 1 minutes, 1 seconds\n"
                                 "Processes: 123\n"
                                 "\n"
                                 "CPU Vendor: GenuineIntel\n"
                                 "CPU Brand: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
                                 "CPU Physical Cores: 4\n"
                                 "CPU Logical Cores: 8\n"
                                 "CPU Threads Per Core: 2\n"
                                 "CPU Family: 6\n"
                                 "CPU Model: 85\n"
                                 "CPU Stepping: 7\n"
                                 "CPU Cache Line: 64\n"
                                 "CPU Frequency: 2199 MHz\n"
                                 "CPU Boost Freq: 0 MHz\n"
                                 "CPU Cache L1I: 32 KiB\n"
                                 "CPU Cache L1D: 48 KiB\n"
                                 "CPU Cache L2: 1024 KiB\n"
                                 "CPU Cache L3: 0 KiB\n"
                                 "\n"
                                 "Memory: 16384 MiB\n"
                                 "Swap: 2048 MiB\n"
                                 "\n"
                                 "Disk: / ext4 [rw relatime] 99 GiB\n"
                                 "Disk: /mnt/usb stick vfat [ro] 0 GiB\n"
                                 "\n"
                                 "Interface: lo  up|loopback|running\n"
                                 "Interface: eth0 02:fc:00:00:00:01 up|broadcast|multicast\n"
                                 "\n"
                                 "Sensor: acpitz_temp1 = 27.80\u00b0C\n";
    EXPECT_EQ(formatSysInfo(f), expected);

    // Without disks, interfaces and sensors every group keeps its empty line, and the report
    // ends with the one after the interfaces.
    f.Disks.clear();
    f.Interfaces.clear();
    f.Sensors.clear();
    const std::string bare = formatSysInfo(f);
    // The first line break ends the swap line; the other three are the empty lines after the
    // memory, disk and interface groups.
    EXPECT_TRUE(bare.ends_with("Swap: 2048 MiB\n\n\n\n")) << bare;
}

TEST(Report, LiveReportMatchesTheSystemsOwnTools) {
    // Whole seconds only, since the report shows no fractions. It is read before and after
    // GetSysInfo to bracket the moment at which the report took its own reading.
    const auto uptimeNow = [] { return std::stol(shellOutput("cut -d. -f1 /proc/uptime")); };
    const long uptimeBefore = uptimeNow();
    const std::string report = GetSysInfo();
    const long uptimeAfter = uptimeNow();
    const long psCount = std::stol(shellOutput("ps -e --no-headers | wc -l"));
    const std::vector<std::string> lines = splitLines(report);

    // Labels in order; disks, interfaces and sensors repeat.
    const std::regex shape("(User|Hostname|OS|Arch|Platform|Platform Family|Platform Version|"
                           "Kernel Version|Kernel Arch|Virtualization System|"
                           "Virtualization Role|Host ID|Boot Time|Uptime|Processes|CPU [A-Za-z1-3 "
                           "]+|Memory|Swap|Disk|Interface|Sensor): .*|");
    // The empty last alternative of the pattern lets the separator lines through. regex_match
    // covers the whole line, so stray text before a label fails.
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
    // Fatal, because the fixed positions below index up to 34. 37 lines leave room for at least
    // one disk and the empty line after it.
    ASSERT_GE(lines.size(), 37u);
    // Fifteen host lines fill indexes 0 to 14 and fifteen CPU lines fill 16 to 30, with empty
    // lines at 15 and 31. Adding or removing a line in either group shifts every index after it.
    EXPECT_EQ(lines[15], "");
    EXPECT_EQ(lines[16].substr(0, 12), "CPU Vendor: ");
    EXPECT_EQ(lines[30].substr(0, 14), "CPU Cache L3: ");
    EXPECT_EQ(lines[31], "");
    EXPECT_EQ(lines[32].substr(0, 8), "Memory: ");
    EXPECT_EQ(lines[33].substr(0, 6), "Swap: ");
    EXPECT_EQ(lines[34], "");

    EXPECT_EQ(valueOf(report, "User"), shellOutput("id -un"));
    EXPECT_EQ(valueOf(report, "Hostname"), shellOutput("hostname"));
    EXPECT_EQ(valueOf(report, "OS"), "linux");
    EXPECT_EQ(valueOf(report, "Kernel Version"), shellOutput("uname -r"));
    EXPECT_EQ(valueOf(report, "Kernel Arch"), shellOutput("uname -m"));
    EXPECT_EQ(valueOf(report, "Platform"), shellOutput(". /etc/os-release && echo \"$NAME\""));
    EXPECT_EQ(valueOf(report, "Platform Version"),
              shellOutput(". /etc/os-release && echo \"$VERSION_ID\""));
    // The family is the first word of ID_LIKE, or ID when ID_LIKE is empty: "ubuntu debian" gives
    // "ubuntu".
    EXPECT_EQ(valueOf(report, "Platform Family"),
              shellOutput(". /etc/os-release && l=\"${ID_LIKE%% *}\" && echo \"${l:-$ID}\""));
    std::string hostId = valueOf(report, "Host ID");
    // The report writes the ID with dashes, while /etc/machine-id holds the same digits without
    // them.
    std::erase(hostId, '-');
    EXPECT_EQ(hostId, shellOutput("cat /etc/machine-id"));
    EXPECT_EQ(valueOf(report, "Boot Time"),
              shellOutput("date -d @$(awk '/^btime/{print $2}' /proc/stat) "
                          "'+%Y-%m-%d %H:%M:%S %z %Z'"));
    bool uptimeInRange = false;
    for (long t = uptimeBefore; t <= uptimeAfter; ++t) {
        // Any second inside the bracket counts. With 100 before and 101 after, both texts are
        // accepted, so a tick during the report does not fail the test.
        uptimeInRange |= valueOf(report, "Uptime") == durationToString(std::chrono::seconds(t));
    }
    EXPECT_TRUE(uptimeInRange) << valueOf(report, "Uptime");
    const long processes = std::stol(valueOf(report, "Processes"));
    // Processes start and end between the report and ps, and the counting pipeline adds its own,
    // so only a rough match can be asked for.
    EXPECT_NEAR(processes, psCount, 50);

    // /proc/meminfo counts in KiB. int() cuts the quotient just as the report does: 16384999 /
    // 1024 gives 16000.
    EXPECT_EQ(valueOf(report, "Memory"),
              shellOutput("awk '/^MemTotal:/{print int($2/1024)}' /proc/meminfo") + " MiB");
    EXPECT_EQ(valueOf(report, "Swap"),
              shellOutput("awk '/^SwapTotal:/{print int($2/1024)}' /proc/meminfo") + " MiB");

    // The root file system is on a device here; pseudo file systems are not listed.
    const std::string rootLine =
        "Disk: / " + shellOutput("findmnt -n -o FSTYPE /") + " [" +
        shellOutput("findmnt -n -o OPTIONS / | tr , ' '") + "] " +
        std::to_string(std::stoull(shellOutput("df -B1 --output=size / | tail -1")) >> 30) + " GiB";
    // rootLine has the mount options separated by spaces instead of commas, and the size in bytes
    // shifted by 30, which cuts it to whole GiB.
    const auto disks = linesStartingWith(report, "Disk: ");
    EXPECT_NE(std::find(disks.begin(), disks.end(), rootLine), disks.end()) << report;
    for (const std::string& disk : disks) {
        // The spaces around a name tie it to the type field, so a mount point such as /mnt/proc
        // does not match. " cgroup" has no closing space and so catches cgroup2 as well.
        for (const char* pseudo : {" proc ", " sysfs ", " tmpfs ", " cgroup", " devpts "}) {
            EXPECT_EQ(disk.find(pseudo), std::string::npos) << disk;
        }
    }

    // One interface line per link, in the order ip lists them.
    const std::vector<std::string> links =
        splitLines(shellOutput("ip -o link | awk -F': ' '{print $2}' | cut -d@ -f1"));
    const auto interfaces = linesStartingWith(report, "Interface: ");
    // Fatal, since the loop indexes both lists with the same i.
    ASSERT_EQ(interfaces.size(), links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        // The space after the name keeps eth1 from matching a line for eth10. In the list from ip,
        // cut has dropped any "@peer" part.
        EXPECT_TRUE(interfaces[i].starts_with("Interface: " + links[i] + " ")) << interfaces[i];
    }
}

TEST(Report, CommandLinePrintsTheReportAndALineBreak) {
    const ProcessResult result = runAmbertrove({"-sysinfo"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(result.out.starts_with("User: ")) << result.out;
    // The report ends with a line break of its own, and the command line adds one more.
    EXPECT_TRUE(result.out.ends_with("\n\n")) << result.out;
    // The same report as this process writes, but for the figures that move.
    const auto stable = [](const std::string& report) {
        std::string kept;
        for (const std::string& line : splitLines(report)) {
            // Uptime and the process count differ between two processes started moments apart; the
            // remaining lines, empty ones included, must agree.
            if (!line.starts_with("Uptime:") && !line.starts_with("Processes:")) {
                kept += line + "\n";
            }
        }
        return kept;
    };
    EXPECT_EQ(stable(result.out), stable(GetSysInfo() + "\n"));
}

/*
 * Checks the readers that gather Linux system facts: sensors, memory, mounts, virtualization, host
 * identity, network links and the user. Parsers get either literal text or a temporary folder that
 * FakeRoot fills like a root directory, which makes the expected values exact. The live tests
 * query the running machine instead and compare with what the shell tools report, so they allow
 * for figures that move between two reads.
 */
#include "top-sysinfo-linux.hpp"

#include "support/shell-support.hpp"
#include "support/test-support.hpp"
#include "top-sysinfo-report.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace ambertrove;
using namespace ambertrove::linuxsys;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Each test gets a new empty folder, deleted with the fixture. The aliases further down give this
// one class the suite names that the tests run under.
class FakeRoot : public testing::Test {
protected:
    fs::path root() const { return m_dir.path().toStdString(); }
    // rel must not start with a slash, because joining an absolute path would drop the root and
    // write to the real system.
    void put(const std::string& rel, const std::string& content) {
        fs::create_directories((root() / rel).parent_path());
        writeFile(root() / rel, content);
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

using Sensors = FakeRoot;

// Folders and inputs sort by their number and not as text, which would put hwmon10 before hwmon2
// and temp10 before temp2. An input with a label is named by chip and label, one without by chip
// and file name.
TEST_F(Sensors, ChipsAndInputsInNumericOrderWithLabelsOrFileNames) {
    put("hwmon10/name", "nvme\n");
    // Inputs are thousandths of a degree: 30125 is 30.125, a tie at two decimals that prints as
    // 30.12.
    put("hwmon10/temp1_input", "30125\n");
    put("hwmon2/name", "coretemp\n");
    put("hwmon2/temp1_label", "Package id 0\n");
    put("hwmon2/temp1_input", "55000\n");
    put("hwmon2/temp10_label", "Core 8\n");
    put("hwmon2/temp10_input", "49000\n");
    put("hwmon2/temp2_label", "Core 0\n");
    put("hwmon2/temp2_input", "48500\n");
    put("hwmon2/temp3_input", "not a number\n"); // switched off: left out
    put("hwmon2/fan1_input", "1200\n");
    put("hwmon0/name", "acpitz\n");
    put("hwmon0/temp1_input", "-2500\n");
    put("hwmon1/name", "it87\n"); // an older driver: inputs in the device folder
    put("hwmon1/device/temp1_input", "41000\n");
    put("hwmon3/name", "battery\n"); // no temperature inputs at all

    std::string lines;
    for (const TemperatureSensor& s : sensorsUnder(root())) {
        lines += sensorLine(s);
    }
    EXPECT_EQ(lines, "Sensor: acpitz_temp1 = -2.50\u00b0C\n"
                     "Sensor: it87_temp1 = 41.00\u00b0C\n"
                     "Sensor: coretemp_package_id_0 = 55.00\u00b0C\n"
                     "Sensor: coretemp_core_0 = 48.50\u00b0C\n"
                     "Sensor: coretemp_core_8 = 49.00\u00b0C\n"
                     "Sensor: nvme_temp1 = 30.12\u00b0C\n");
    // The key keeps the _input ending that the printed line leaves out.
    EXPECT_EQ(sensorsUnder(root()).front().SensorKey, "acpitz_temp1_input");
    EXPECT_TRUE(sensorsUnder(root() / "absent").empty());
}

TEST(Meminfo, TotalsAvailableAndUsedShare) {
    const std::string meminfo = "MemTotal:        8000000 kB\n"
                                "MemFree:          500000 kB\n"
                                "MemAvailable:    4400000 kB\n"
                                "Buffers:          100000 kB\n"
                                "Cached:          2000000 kB\n"
                                "SwapTotal:       1048576 kB\n";
    const auto memory = memoryFromMeminfo(meminfo);
    ASSERT_TRUE(memory) << memory.error();
    EXPECT_EQ(memory->Total, 8'000'000ull * 1024);
    EXPECT_EQ(memory->Available, 4'400'000ull * 1024);
    // Used is the total less what is available, 8000000 - 4400000 = 3600000 kB of 1024 bytes,
    // which is 45 percent. Going by MemFree instead would count caches that can be given back as
    // used.
    EXPECT_EQ(memory->Used, 3'600'000ull * 1024);
    EXPECT_DOUBLE_EQ(memory->UsedPercent, 45.0);
    EXPECT_EQ(swapFromMeminfo(meminfo)->Total, 1ull << 30);

    // Old kernels have no MemAvailable: free memory and caches stand in.
    const auto old = memoryFromMeminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\n"
                                       "Cached: 250 kB\n");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->Available, 400u * 1024);

    // A text without the total line is an error and not a total of zero.
    EXPECT_FALSE(memoryFromMeminfo("MemFree: 1 kB\n"));
    EXPECT_FALSE(swapFromMeminfo("MemTotal: 1 kB\n"));
}

TEST(Meminfo, LiveFiguresMatchProc) {
    const auto memory = queryMemory();
    ASSERT_TRUE(memory) << memory.error();
    // The total stays put between the two reads, unlike the used share, which gets a range check
    // alone.
    EXPECT_EQ(memory->Total,
              std::stoull(shellOutput("awk '/^MemTotal:/{print $2}' /proc/meminfo")) * 1024);
    EXPECT_GT(memory->UsedPercent, 0);
    EXPECT_LT(memory->UsedPercent, 100);
}

TEST(Partitions, DeviceBackedMountsWithOptions) {
    // Types marked nodev have no block device behind them and are left out, except zfs, which is
    // kept.
    const std::string filesystems = "nodev\tsysfs\nnodev\ttmpfs\nnodev\tproc\n\text4\n\tvfat\n"
                                    "\tsquashfs\nnodev\tzfs\n";
    // A mount line has a varying number of optional fields, such as shared:5, before the lone
    // dash; the type, the source and the filesystem's own options follow it. The dash must be
    // searched for, since fixed positions would misread the vfat line with its two optional
    // fields. In a path, \040 is the octal escape for a space.
    const std::string mountinfo =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
        "28 27 0:25 / /run rw,nosuid shared:5 - tmpfs tmpfs rw,size=4k\n"
        "30 27 8:1 / /mnt/usb\\040stick ro,noexec shared:7 master:2 - vfat /dev/sdb1 ro\n"
        "31 27 7:0 / /snap/core/123 ro,nodev - squashfs /dev/loop0 ro\n"
        "32 27 0:40 / /tank rw - zfs tank rw\n"
        "garbage line\n";
    const auto partitions = physicalPartitions(mountinfo, filesystems);
    ASSERT_EQ(partitions.size(), 4u);
    EXPECT_EQ(partitions[0].Mountpoint, "/");
    EXPECT_EQ(partitions[0].Fstype, "ext4");
    // The mount's options come first, then those of the filesystem that are not yet listed:
    // rw,relatime and rw,discard give rw once.
    EXPECT_EQ(partitions[0].Opts, (std::vector<std::string>{"rw", "relatime", "discard"}));
    EXPECT_EQ(partitions[1].Mountpoint, "/mnt/usb stick");
    EXPECT_EQ(partitions[1].Opts, (std::vector<std::string>{"ro", "noexec"}));
    EXPECT_EQ(partitions[3].Opts, (std::vector<std::string>{"rw"}));
    EXPECT_EQ(partitions[2].Mountpoint, "/snap/core/123"); // left out later, by the report
    EXPECT_EQ(partitions[3].Fstype, "zfs");
}

TEST(Partitions, RootUsageMatchesDf) {
    const auto usage = queryDiskUsage("/");
    ASSERT_TRUE(usage) << usage.error();
    EXPECT_EQ(usage->Total, std::stoull(shellOutput("df -B1 --output=size / | tail -1")));
    // Other programs write meanwhile: the share of used space agrees to a point.
    const double avail = std::stod(shellOutput("df -B1 --output=avail / | tail -1"));
    EXPECT_NEAR(usage->UsedPercent, 100.0 * (1.0 - avail / usage->Total), 1.0);
    EXPECT_FALSE(queryDiskUsage("/no/such/mount"));
}

using Virtualization = FakeRoot;

TEST_F(Virtualization, ContainersThenHypervisorsThenHostModules) {
    // The files pile up during this test and each new clue outranks those before it, so the steps
    // cannot be reordered. Loaded kvm modules mean a host, but a hypervisor's vendor text
    // overrules them and means a guest.
    EXPECT_EQ(detectVirtualization(root(), ""), (std::pair<std::string, std::string>{}));
    put("proc/modules", "kvm_amd 155648 0 - Live 0x0\nkvm 1089536 1 kvm_amd, Live 0x0\n");
    EXPECT_EQ(detectVirtualization(root(), "").first, "kvm");
    EXPECT_EQ(detectVirtualization(root(), "").second, "host");
    EXPECT_EQ(detectVirtualization(root(), "KVMKVMKVM"),
              (std::pair<std::string, std::string>{"kvm", "guest"}));
    EXPECT_EQ(detectVirtualization(root(), "Microsoft Hv").first, "hyperv");
    EXPECT_EQ(detectVirtualization(root(), "bhyve bhyve ").first, "bhyve");
    put("proc/xen/capabilities", "control_d\n");
    EXPECT_EQ(detectVirtualization(root(), "XenVMMXenVMM"),
              (std::pair<std::string, std::string>{"xen", "host"}));
    // NUL bytes separate the entries, so the length is passed: 10 + 14 bytes, and the literal's
    // own terminator makes 25.
    put("proc/1/environ", std::string("PATH=/bin\0container=lxc\0", 25));
    EXPECT_EQ(detectVirtualization(root(), "KVMKVMKVM"),
              (std::pair<std::string, std::string>{"lxc", "guest"}));
    // The file's presence is enough, even empty, and it wins over the lxc entry that is still in
    // place.
    put(".dockerenv", "");
    EXPECT_EQ(detectVirtualization(root(), "KVMKVMKVM").first, "docker");
}

using HostFiles = FakeRoot;

TEST_F(HostFiles, DistributionIdentityTimesAndProcesses) {
    put("etc/os-release", "# comment\nNAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=\"debian\"\n"
                          "VERSION_ID='22.04'\nPRETTY_NAME=\"Ubuntu \\\"LTS\\\"\"\n");
    // The 32 digits come back in lower case with hyphens, in groups of 8, 4, 4, 4 and 12.
    put("etc/machine-id", "3D1219C7C4C5404AAA1F6D2A48ADFDA4\n");
    put("proc/stat", "cpu  1 2 3\nbtime 1704067200\nprocesses 99\n");
    // The fraction is cut, not rounded: 90061.93 becomes 90061.
    put("proc/uptime", "90061.93 170000.10\n");
    // Writing a file x creates the folder around it. Folders named entirely in digits count as
    // processes, here 1 and 42; 7a merely starts with a digit and must not count.
    for (const char* dir : {"proc/1/x", "proc/42/x", "proc/self/x", "proc/sys/x", "proc/7a/x"}) {
        put(dir, "");
    }
    const HostInfo host = hostFromFiles(root(), "");
    EXPECT_EQ(host.Platform, "Ubuntu");
    EXPECT_EQ(host.PlatformFamily, "debian");
    EXPECT_EQ(host.PlatformVersion, "22.04");
    EXPECT_EQ(host.HostID, "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4");
    EXPECT_EQ(host.BootTime, 1704067200);
    EXPECT_EQ(host.Uptime, 90061u);
    EXPECT_EQ(host.Procs, 2u);
    EXPECT_EQ(parseOsRelease("PRETTY_NAME=\"Ubuntu \\\"LTS\\\"\"\n").at("PRETTY_NAME"),
              "Ubuntu \"LTS\"");

    // Nothing readable: every fact stays empty or zero.
    const HostInfo empty = hostFromFiles(root() / "absent", "");
    EXPECT_EQ(empty.Platform, "");
    EXPECT_EQ(empty.HostID, "");
    EXPECT_EQ(empty.BootTime, 0);
    EXPECT_EQ(empty.Procs, 0u);
}

TEST(Interfaces, SameLinksAddressesAndFlagsAsIp) {
    const auto interfaces = listInterfaces();
    const auto links = splitLines(shellOutput("ip -o link"));
    // Entries are compared by position, so both sides must list the links in the same order, and
    // the loop below needs equal lengths to index interfaces.
    ASSERT_EQ(interfaces.size(), links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        const NetInterface& nic = interfaces[i];
        const std::string& link = links[i];
        EXPECT_NE(link.find(": " + nic.Name), std::string::npos) << link;
        // ip writes the loopback's all-zero address; the report shows none.
        const std::string address = interfaceLine(nic).substr(12 + nic.Name.size());
        // The address begins 12 characters plus the name's length into the line, so a change to
        // the wording of interfaceLine moves it. The hardware address ends at the next blank and
        // is empty for links without one.
        const std::string mac = address.substr(0, address.find(' '));
        if (mac.empty()) {
            EXPECT_TRUE(link.find("link/loopback 00:00:00:00:00:00") != std::string::npos ||
                        link.find("link/none") != std::string::npos)
                << link;
        } else {
            EXPECT_NE(link.find(" " + mac + " "), std::string::npos) << link;
        }
        const auto open = link.find('<');
        std::set<std::string> flags;
        for (QString f :
             QString::fromStdString(link.substr(open + 1, link.find('>') - open - 1)).split(',')) {
            // Whole names in a set keep UP from being found inside LOWER_UP.
            flags.insert(f.toStdString());
        }
        const auto has = [&](const char* f) { return flags.contains(f); };
        EXPECT_EQ((nic.Flags & FlagUp) != 0, has("UP")) << link;
        EXPECT_EQ((nic.Flags & FlagBroadcast) != 0, has("BROADCAST")) << link;
        EXPECT_EQ((nic.Flags & FlagLoopback) != 0, has("LOOPBACK")) << link;
        EXPECT_EQ((nic.Flags & FlagMulticast) != 0, has("MULTICAST")) << link;
        EXPECT_EQ((nic.Flags & FlagPointToPoint) != 0, has("POINTOPOINT")) << link;
    }
}

TEST(User, NameFromTheUserDatabase) {
    const auto name = currentUserName();
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, shellOutput("id -un"));
    EXPECT_EQ(getUsername(), *name);
}

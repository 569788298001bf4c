/*
 * Feeds made-up CPUID answers to the processor decoder and checks the names, counts, cache sizes
 * and clock rates it derives. Leaves maps a leaf and subleaf to four registers, and fake wraps
 * such a map as the function the decoder calls; erasing entries shows which source is used next.
 * The last test decodes the real processor and compares the result with the kernel's view.
 */
#include "top-sysinfo-cpu.hpp"

#include "support/shell-support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace ambertrove;
using testing_support::shellOutput;

namespace {

using Leaves = std::map<std::pair<std::uint32_t, std::uint32_t>, CpuidRegs>;

// The lambda holds its own copy of the map, so a temporary may be passed and later edits to the
// caller's map have no effect. A leaf that is not in the map reads as four zeros.
CpuidFunction fake(const Leaves& leaves) {
    return [leaves](std::uint32_t leaf, std::uint32_t sub) {
        const auto it = leaves.find({leaf, sub});
        return it == leaves.end() ? CpuidRegs{} : it->second;
    };
}

// Four registers holding 16 bytes of text, as the brand leaves do.
CpuidRegs textRegs(const char* text16) {
    CpuidRegs r;
    // Needs 16 readable bytes at text16 and relies on the registers lying one after another in the
    // struct.
    std::memcpy(&r, text16, 16);
    return r;
}

void addBrand(Leaves& leaves, const std::string& brand) {
    std::string padded = brand;
    // Three leaves of 16 bytes make 48; zeros fill up a shorter name, and a longer one would be
    // cut.
    padded.resize(48, '\0');
    for (std::uint32_t i = 0; i < 3; ++i) {
        leaves[{0x80000002 + i, 0}] = textRegs(padded.data() + 16 * i);
    }
}

// A desktop processor: Intel family 6 model 158, 6 cores with 2 threads each.
Leaves intelLeaves() {
    Leaves l;
    // Registers are listed as EAX, EBX, ECX, EDX, but the vendor text reads EBX, EDX, ECX, lowest
    // byte first: Genu, ineI, ntel.
    l[{0, 0}] = {0x16, 0x756e6547, 0x6c65746e, 0x49656e69}; // "GenuineIntel"
    // 0x000906EA holds stepping 10, model 14, family 6 and extended model 9, so the model is 9 *
    // 16 + 14 = 158. The 8 in the second-lowest byte of EBX counts units of 8 bytes, a 64-byte
    // cache line.
    l[{1, 0}] = {0x000906EA, 0x00100800, 0, 1u << 28};
    // Deterministic caches: L1D 32K, L1I 32K, L2 256K, L3 12M (ways, sets, 64-byte lines).
    l[{4, 0}] = {0x21, (7u << 22) | 63, 63, 0};
    // Ways, line size and sets are stored less one, and the size is their product: 8 * 64 * 64 is
    // 32 KiB here, and 16 * 64 * 12288 is 12 MiB for L3.
    l[{4, 1}] = {0x22, (7u << 22) | 63, 63, 0};
    l[{4, 2}] = {0x43, (3u << 22) | 63, 1023, 0};
    l[{4, 3}] = {0x63, (15u << 22) | 63, 12287, 0};
    l[{0xB, 0}] = {1, 2, 0x100, 0};
    // The two topology levels give 2 threads per core and 12 per package, hence 12 / 2 = 6 cores.
    l[{0xB, 1}] = {4, 12, 0x201, 0};
    l[{0x16, 0}] = {3200, 4600, 100, 0};
    l[{0x80000000, 0}] = {0x80000008, 0, 0, 0};
    addBrand(l, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    l[{0x80000006, 0}] = {0, 0, (256u << 16) | 64, 0};
    return l;
}

// A virtual AMD processor as a hypervisor presents it: leaf 0x8000001D and the topology leaves
// zeroed, one core per package in leaf 0x80000008.
Leaves amdVirtualLeaves() {
    Leaves l;
    l[{0, 0}] = {0xd, 0x68747541, 0x444d4163, 0x69746e65}; // "AuthenticAMD"
    l[{1, 0}] = {0x00b00f21, 0xbefe0800, 0xfed83203, 0x178bfbff};
    // Here the text runs EBX, ECX, EDX, unlike the vendor leaf, and keeps its trailing space.
    l[{0x40000000, 0}] = {0x40000000, 0x76796862, 0x68622065, 0x20657679};
    l[{0x80000000, 0}] = {0x80000021, 0x68747541, 0x444d4163, 0x69746e65};
    l[{0x80000001, 0}] = {0x00b00f21, 0x40000000, 0x440001f1, 0x25d3fbff};
    addBrand(l, "AMD EPYC                                ");
    l[{0x80000005, 0}] = {0xff60ff40, 0xff60ff40, 0x300c0140, 0x20080140};
    // The top half of ECX is the L2 size, 0x0400 = 1024 KiB. The top 14 bits of EDX count 512 KiB
    // units of L3: 0x0fe09140 >> 18 is 1016.
    l[{0x80000006, 0}] = {0x40802040, 0x60804040, 0x04006140, 0x0fe09140};
    l[{0x80000008, 0}] = {0x00003030, 0x20000005, 0, 0};
    return l;
}

// The pattern allows just blanks between name and colon, so asking for model does not match the
// model name line. With several processors the first entry is taken.
std::string cpuinfoField(const std::string& name) {
    return shellOutput("grep -m1 '^" + name + "[[:space:]]*:' /proc/cpuinfo | sed 's/^[^:]*: *//'");
}

} // namespace

TEST(Processor, DecodesIntelLeaves) {
    const CpuInfo cpu = identifyProcessor(fake(intelLeaves()));
    EXPECT_EQ(cpu.VendorString, "GenuineIntel");
    EXPECT_EQ(cpu.BrandName, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    EXPECT_EQ(cpu.Family, 6);
    EXPECT_EQ(cpu.Model, 158);
    EXPECT_EQ(cpu.Stepping, 10);
    EXPECT_EQ(cpu.CacheLine, 64);
    EXPECT_EQ(cpu.LogicalCores, 12);
    EXPECT_EQ(cpu.ThreadsPerCore, 2);
    EXPECT_EQ(cpu.PhysicalCores, 6);
    EXPECT_EQ(cpu.Hz, 3'200'000'000);
    EXPECT_EQ(cpu.BoostFreq, 4'600'000'000);
    EXPECT_EQ(cpu.Cache.L1I, 32 * 1024);
    EXPECT_EQ(cpu.Cache.L1D, 32 * 1024);
    EXPECT_EQ(cpu.Cache.L2, 256 * 1024);
    EXPECT_EQ(cpu.Cache.L3, 12 * 1024 * 1024);
    EXPECT_EQ(cpu.HypervisorVendor, "");
}

TEST(Processor, DecodesVirtualAmdLeavesWithTheSystemsCoreCount) {
    const CpuInfo cpu = identifyProcessor(fake(amdVirtualLeaves()), 2);
    EXPECT_EQ(cpu.VendorString, "AuthenticAMD");
    EXPECT_EQ(cpu.BrandName, "AMD EPYC");
    EXPECT_EQ(cpu.Family, 26); // 15 + extended family 11
    EXPECT_EQ(cpu.Model, 2);
    EXPECT_EQ(cpu.Stepping, 1);
    EXPECT_EQ(cpu.CacheLine, 64);
    EXPECT_EQ(cpu.LogicalCores, 2); // the operating system's count
    EXPECT_EQ(cpu.ThreadsPerCore, 1);
    EXPECT_EQ(cpu.PhysicalCores, 2);
    EXPECT_EQ(cpu.Hz, 0); // no frequency leaves, no "Hz" in the brand
    EXPECT_EQ(cpu.BoostFreq, 0);
    EXPECT_EQ(cpu.Cache.L1I, 32 * 1024);
    EXPECT_EQ(cpu.Cache.L1D, 48 * 1024);
    EXPECT_EQ(cpu.Cache.L2, 1024 * 1024);
    EXPECT_EQ(cpu.Cache.L3, 1016LL * 512 * 1024);
    EXPECT_EQ(cpu.HypervisorVendor, "bhyve bhyve ");

    // Without the operating system's count the package's own figure stands.
    EXPECT_EQ(identifyProcessor(fake(amdVirtualLeaves())).LogicalCores, 1);
}

TEST(Processor, FrequencyFallsBackFromLeaf16ToTscRatioToBrand) {
    Leaves l = intelLeaves();
    l.erase({0x16, 0});
    // 24 MHz * 176 / 2 gives 2112 MHz. The boost clock came from the erased leaf, hence the 0
    // below.
    l[{0x15, 0}] = {2, 176, 24'000'000, 0};
    CpuInfo cpu = identifyProcessor(fake(l));
    EXPECT_EQ(cpu.Hz, 2'112'000'000);
    EXPECT_EQ(cpu.BoostFreq, 0);

    l.erase({0x15, 0});
    cpu = identifyProcessor(fake(l));
    EXPECT_EQ(cpu.Hz, 3'200'000'000);
}

TEST(Processor, UnknownWhatTheProcessorDoesNotReport) {
    // Only leaves 0 and 1: no brand, no cache leaves, no extended leaves.
    Leaves l;
    l[{0, 0}] = {1, 0x756e6547, 0x6c65746e, 0x49656e69};
    l[{1, 0}] = {0x00000f41, 0, 0, 0};
    const CpuInfo cpu = identifyProcessor(fake(l));
    EXPECT_EQ(cpu.BrandName, "unknown");
    EXPECT_EQ(cpu.Family, 15);
    EXPECT_EQ(cpu.Model, 4);
    EXPECT_EQ(cpu.CacheLine, 0);
    EXPECT_EQ(cpu.LogicalCores, 1);
    EXPECT_EQ(cpu.ThreadsPerCore, 1);
    // A cache of unknown size is -1, while an unknown line size or clock rate is 0.
    EXPECT_EQ(cpu.Cache.L1I, -1);
    EXPECT_EQ(cpu.Cache.L1D, -1);
    EXPECT_EQ(cpu.Cache.L2, -1);
    EXPECT_EQ(cpu.Cache.L3, -1);
    EXPECT_EQ(cpu.Hz, 0);

    const CpuInfo none = identifyProcessor(fake({}));
    EXPECT_EQ(none.VendorString, "");
    EXPECT_EQ(none.LogicalCores, 0);
    EXPECT_EQ(none.PhysicalCores, 0);
    EXPECT_EQ(none.ThreadsPerCore, 1);
}

TEST(Processor, FrequencyFromBrandText) {
    // Where a text names two rates the second counts, 2.5 GHz in the bus and core row. A unit
    // without a number before it gives 0, and so does kHz.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", 3'200'000'000},
        {"Intel(R) Xeon(R) CPU E5-2650 v2 @ 2.30GHz", 2'300'000'000},
        {"Pentium MMX 233MHz", 233'000'000},
        {"Future chip 1.5 THz", 1'500'000'000'000},
        {"bus 100MHz core 2.5GHz", 2'500'000'000},
        {"AMD EPYC", 0},
        {"Hz", 0},
        {"fast GHz", 0},
        {"3.2kHz", 0},
    };
    for (const auto& [brand, hz] : cases) {
        EXPECT_EQ(frequencyFromBrand(brand), hz) << brand;
    }
}

TEST(Processor, ThisMachineAgreesWithTheKernel) {
    if (shellOutput("uname -m") != "x86_64") {
        GTEST_SKIP() << "CPUID is an x86 instruction";
    }
    const CpuInfo& cpu = processorInfo();
    EXPECT_EQ(cpu.VendorString, cpuinfoField("vendor_id"));
    // Hypervisors may show the kernel another name than the brand leaves hold.
    EXPECT_FALSE(cpu.BrandName.empty());
    EXPECT_FALSE(cpu.BrandName.starts_with(' ') || cpu.BrandName.ends_with(' '));
    EXPECT_EQ(std::to_string(cpu.Family), cpuinfoField("cpu family"));
    EXPECT_EQ(std::to_string(cpu.Model), cpuinfoField("model"));
    EXPECT_EQ(std::to_string(cpu.Stepping), cpuinfoField("stepping"));
    EXPECT_EQ(std::to_string(cpu.CacheLine), cpuinfoField("clflush size"));
    EXPECT_EQ(std::to_string(cpu.LogicalCores), shellOutput("getconf _NPROCESSORS_ONLN"));
    // nproc counts just the processors this process may run on, so it can be lower than the online
    // count.
    EXPECT_GE(cpu.LogicalCores, std::stoi(shellOutput("nproc")));
    EXPECT_EQ(cpu.PhysicalCores * cpu.ThreadsPerCore, cpu.LogicalCores);
    if (cpu.VendorString == "AuthenticAMD") {
        // The kernel reports the L2 size of AMD processors as the cache size.
        EXPECT_EQ(std::to_string(cpu.Cache.L2 / 1024) + " KB", cpuinfoField("cache size"));
    }
}

#pragma once
// Processor identification through the CPUID instruction. The decoding takes the instruction as
// a function, so it works the same on every operating system and can be fed recorded values.
#include <cstdint>
#include <functional>
#include <string>

namespace ambertrove {

struct CpuidRegs {
    std::uint32_t Eax = 0;
    std::uint32_t Ebx = 0;
    std::uint32_t Ecx = 0;
    std::uint32_t Edx = 0;
};

// Runs CPUID for a leaf and sub-leaf.
using CpuidFunction = std::function<CpuidRegs(std::uint32_t leaf, std::uint32_t subleaf)>;

// Cache sizes in bytes; -1 when the processor does not tell.
struct CpuCaches {
    std::int64_t L1I = -1;
    std::int64_t L1D = -1;
    std::int64_t L2 = -1;
    std::int64_t L3 = -1;
};

struct CpuInfo {
    std::string VendorString;
    std::string BrandName = "unknown";
    int PhysicalCores = 0;
    int LogicalCores = 0;
    int ThreadsPerCore = 1;
    int Family = 0;
    int Model = 0;
    int Stepping = 0;
    int CacheLine = 0;
    std::int64_t Hz = 0;        // base frequency
    std::int64_t BoostFreq = 0; // maximum frequency
    CpuCaches Cache;
    // The hypervisor's 12-character signature (leaf 0x40000000) when the processor says it runs
    // under one, else empty.
    std::string HypervisorVendor;
};

// Decodes what the processor reports. osLogicalProcessors, when above zero, is the count of
// logical processors that the operating system runs; it stands for the logical cores because
// CPUID describes one package only and hypervisors often report a made-up topology there.
CpuInfo identifyProcessor(const CpuidFunction& cpuid, int osLogicalProcessors = 0);

// The figure before the last "Hz" of a brand text, scaled by the letter before it (M, G or T);
// 0 when there is none. "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz" gives 3200000000.
std::int64_t frequencyFromBrand(const std::string& brand);

// This machine's processor, identified once, at the first call.
const CpuInfo& processorInfo();

// CPUID on this machine; all zeros where the instruction does not exist.
CpuidRegs hostCpuid(std::uint32_t leaf, std::uint32_t subleaf);

} // namespace ambertrove

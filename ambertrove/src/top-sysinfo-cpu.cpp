/*
 * Builds a CpuInfo record from x86 CPUID registers: names, family and model, core counts,
 * frequencies and cache sizes. identifyProcessor receives the CPUID access as a function, so its
 * decoding does not depend on the host; processorInfo gives it hostCpuid and the system's
 * processor count and keeps the result. The highest basic and extended leaf numbers are read
 * first, because later steps check them, or a feature bit, before they query a leaf. Where several
 * leaves can supply a value, the later ones are fallbacks for one that is still unset.
 */
#include "top-sysinfo-cpu.hpp"

#include "top-sysinfo-platform.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#endif

namespace ambertrove {
namespace {

// First leaf of the extended range, whose answer holds the highest extended leaf. hostCpuid also
// uses it as a mask to tell the two ranges apart.
constexpr std::uint32_t kExtended = 0x80000000;

// Extracts count bits starting at bit low. A count of 32 is handled apart, because shifting a
// 32-bit value by 32 is undefined.
std::uint32_t bits(std::uint32_t value, int low, int count) {
    return (value >> low) & ((count >= 32) ? 0xffffffffu : ((1u << count) - 1));
}

// Register bytes as text, in the order given, cut at the first zero byte.
std::string registerText(std::initializer_list<std::uint32_t> regs) {
    std::string text;
    for (std::uint32_t r : regs) {
        for (int i = 0; i < 4; ++i) {
            // The lowest byte is the first character: 0x756e6547 gives "Genu".
            text.push_back(static_cast<char>((r >> (8 * i)) & 0xff));
        }
    }
    // Without a zero byte find returns npos, and substr then keeps the whole text.
    return text.substr(0, text.find('\0'));
}

std::string trimSpaces(std::string text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Selects the AMD layout of the extended leaves for topology and caches.
bool isAmdLike(const std::string& vendor) {
    return vendor == "AuthenticAMD" || vendor == "HygonGenuine";
}

// Walks the deterministic cache parameter leaf (4 on Intel, 0x8000001D on AMD); false when the
// leaf describes no cache at all.
bool readCacheLeaf(const CpuidFunction& cpuid, std::uint32_t leaf, CpuCaches& caches) {
    bool any = false;
    // Each subleaf describes one cache and type 0 ends the list; the bound of 16 ends the walk
    // even if type 0 never comes.
    for (std::uint32_t sub = 0; sub < 16; ++sub) {
        const CpuidRegs r = cpuid(leaf, sub);
        const std::uint32_t type = bits(r.Eax, 0, 5);
        if (type == 0) {
            break;
        }
        any = true;
        const std::uint32_t level = bits(r.Eax, 5, 3);
        // Ways, partitions, line size and sets are each stored minus one. 8 ways, 1 partition,
        // 64-byte lines and 64 sets give 32768 bytes. The widened first factor makes the whole
        // product 64-bit.
        const std::int64_t size = std::int64_t{bits(r.Ebx, 22, 10) + 1} *
                                  (bits(r.Ebx, 12, 10) + 1) * (bits(r.Ebx, 0, 12) + 1) *
                                  (std::int64_t{r.Ecx} + 1);
        constexpr std::uint32_t kData = 1, kInstruction = 2, kUnified = 3;
        if (level == 1) {
            if (type == kData || type == kUnified) {
                caches.L1D = size;
            }
            if (type == kInstruction || type == kUnified) {
                caches.L1I = size;
            }
        } else if (level == 2) {
            caches.L2 = size;
        } else if (level == 3) {
            caches.L3 = size;
        }
    }
    return any;
}

// A size field of zero becomes -1, the mark for an unknown size.
std::int64_t knownOrUnknown(std::int64_t bytes) { return bytes > 0 ? bytes : -1; }

} // namespace

// Reads the figure before the last "Hz" of a brand name: one that ends in "@ 2.30GHz" gives
// 2300000000. Without a usable figure or an M, G or T prefix the result is 0.
std::int64_t frequencyFromBrand(const std::string& brand) {
    const auto hz = brand.rfind("Hz");
    if (hz == std::string::npos || hz == 0) {
        return 0;
    }
    double scale = 0;
    switch (brand[hz - 1]) {
    case 'M':
        scale = 1e6;
        break;
    case 'G':
        scale = 1e9;
        break;
    case 'T':
        scale = 1e12;
        break;
    default:
        return 0;
    }
    std::size_t end = hz - 1;
    while (end > 0 && brand[end - 1] == ' ') {
        --end;
    }
    std::size_t begin = end;
    while (begin > 0 && (std::isdigit(static_cast<unsigned char>(brand[begin - 1])) ||
                         brand[begin - 1] == '.')) {
        --begin;
    }
    double figure = 0;
    const auto [ptr, ec] = std::from_chars(brand.data() + begin, brand.data() + end, figure);
    // The whole run must parse as one number; "1.2.3" stops at the second point and is rejected.
    if (begin == end || ec != std::errc() || ptr != brand.data() + end) {
        return 0;
    }
    // Rounded: 2.3 * 1e9 is a hair below 2300000000 in binary floating point.
    return std::llround(figure * scale);
}

// osLogicalProcessors overrides the count derived from CPUID when it is positive.
CpuInfo identifyProcessor(const CpuidFunction& cpuid, int osLogicalProcessors) {
    CpuInfo info;
    const CpuidRegs leaf0 = cpuid(0, 0);
    const std::uint32_t maxBasic = leaf0.Eax;
    info.VendorString = registerText({leaf0.Ebx, leaf0.Edx, leaf0.Ecx});
    const std::uint32_t maxExtended = cpuid(kExtended, 0).Eax;
    const auto hasExtended = [&](std::uint32_t leaf) {
        return maxExtended >= kExtended && maxExtended >= leaf;
    };

    // The brand text fills three leaves of 16 bytes each, so the last of them must exist before
    // the first is read.
    if (hasExtended(0x80000004)) {
        std::string brand;
        for (std::uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
            const CpuidRegs r = cpuid(leaf, 0);
            for (std::uint32_t reg : {r.Eax, r.Ebx, r.Ecx, r.Edx}) {
                for (int i = 0; i < 4; ++i) {
                    brand.push_back(static_cast<char>((reg >> (8 * i)) & 0xff));
                }
            }
        }
        info.BrandName = trimSpaces(brand.substr(0, brand.find('\0')));
    }

    CpuidRegs leaf1;
    if (maxBasic >= 1) {
        leaf1 = cpuid(1, 0);
        const std::uint32_t baseFamily = bits(leaf1.Eax, 8, 4);
        const std::uint32_t baseModel = bits(leaf1.Eax, 4, 4);
        info.Family = static_cast<int>(baseFamily);
        info.Model = static_cast<int>(baseModel);
        // The extended family is added only to base family 15: 15 + 8 gives 0x17.
        if (baseFamily == 15) {
            info.Family += static_cast<int>(bits(leaf1.Eax, 20, 8));
        }
        // The extended model forms the upper four bits. Eax 0x000906ea means family 6, model 0x9e
        // and stepping 10.
        if (baseFamily == 6 || baseFamily == 15) {
            info.Model += static_cast<int>(bits(leaf1.Eax, 16, 4) << 4);
        }
        info.Stepping = static_cast<int>(bits(leaf1.Eax, 0, 4));
        // The field counts units of 8 bytes, so 8 stands for a 64-byte line.
        info.CacheLine = static_cast<int>(bits(leaf1.Ebx, 8, 8) * 8);
        // Bit 31 is set when running under a hypervisor; only then is the leaf at 0x40000000 read.
        // Its text runs Ebx, Ecx, Edx, unlike the vendor text of leaf 0.
        if ((leaf1.Ecx >> 31) & 1) {
            const CpuidRegs hv = cpuid(0x40000000, 0);
            info.HypervisorVendor = registerText({hv.Ebx, hv.Ecx, hv.Edx});
        }
    }
    if (info.CacheLine == 0 && hasExtended(0x80000006)) {
        info.CacheLine = static_cast<int>(bits(cpuid(0x80000006, 0).Ecx, 0, 8));
    }

    // Topology of one package.
    const bool amd = isAmdLike(info.VendorString);
    int logical = 0;
    if (maxBasic >= 0xB) {
        for (std::uint32_t sub = 0; sub < 8; ++sub) {
            const CpuidRegs r = cpuid(0xB, sub);
            const std::uint32_t levelType = bits(r.Ecx, 8, 8);
            if (levelType == 0) {
                break;
            }
            const int count = static_cast<int>(bits(r.Ebx, 0, 16));
            // Level type 1 counts the threads of one core, type 2 all logical processors of the
            // cores together: 8 cores with 2 threads each report 2 and 16.
            if (levelType == 1 && count > 0) {
                info.ThreadsPerCore = count;
            } else if (levelType == 2 && count > 0) {
                logical = count;
            }
        }
    }
    // Replaces the thread count of leaf 0xB on these processors; the field holds the count minus
    // one.
    if (amd && info.Family >= 0x17 && hasExtended(0x8000001E)) {
        info.ThreadsPerCore = static_cast<int>(bits(cpuid(0x8000001E, 0).Ebx, 8, 8)) + 1;
    }
    if (logical == 0 && amd && hasExtended(0x80000008)) {
        logical = static_cast<int>(bits(cpuid(0x80000008, 0).Ecx, 0, 8)) + 1;
    }
    if (logical == 0 && maxBasic >= 1) {
        // Bit 28 tells whether the count in Ebx is meaningful; without it the package has one
        // logical processor.
        const bool multiThreading = (leaf1.Edx >> 28) & 1;
        logical = multiThreading ? static_cast<int>(bits(leaf1.Ebx, 16, 8)) : 1;
    }
    info.LogicalCores = osLogicalProcessors > 0 ? osLogicalProcessors : logical;
    // Stays unset when no leaf gave a thread count; the division below needs at least 1. With 16
    // logical processors and 2 threads per core it gives 8.
    if (info.ThreadsPerCore < 1) {
        info.ThreadsPerCore = 1;
    }
    info.PhysicalCores = info.LogicalCores / info.ThreadsPerCore;

    // Frequencies.
    if (maxBasic >= 0x16) {
        const CpuidRegs r = cpuid(0x16, 0);
        // This leaf reports MHz, so 2400 becomes 2400000000.
        info.Hz = std::int64_t{bits(r.Eax, 0, 16)} * 1'000'000;
        info.BoostFreq = std::int64_t{bits(r.Ebx, 0, 16)} * 1'000'000;
    }
    if (info.Hz == 0 && maxBasic >= 0x15) {
        const CpuidRegs r = cpuid(0x15, 0);
        // Eax is the divisor, and a zero in any of the three means that the ratio or the crystal
        // clock is not reported. 24 MHz * 200 / 2 gives 2.4 GHz; multiplying first in 64 bits
        // keeps the precision.
        if (r.Eax != 0 && r.Ebx != 0 && r.Ecx != 0) {
            info.Hz = std::int64_t{r.Ecx} * r.Ebx / r.Eax;
        }
    }
    if (info.Hz == 0) {
        info.Hz = frequencyFromBrand(info.BrandName);
    }

    // Caches: the deterministic leaf first, then the older AMD leaves.
    bool described = false;
    if (amd && hasExtended(0x8000001D)) {
        described = readCacheLeaf(cpuid, 0x8000001D, info.Cache);
    } else if (!amd && maxBasic >= 4) {
        described = readCacheLeaf(cpuid, 4, info.Cache);
    }
    // Also reached when the deterministic leaf exists but lists no cache.
    if (!described) {
        if (amd && hasExtended(0x80000005)) {
            const CpuidRegs r = cpuid(0x80000005, 0);
            // Level 1 and 2 sizes are in KiB: 32 becomes 32768 bytes.
            info.Cache.L1D = knownOrUnknown(std::int64_t{bits(r.Ecx, 24, 8)} * 1024);
            info.Cache.L1I = knownOrUnknown(std::int64_t{bits(r.Edx, 24, 8)} * 1024);
        }
        if (hasExtended(0x80000006)) {
            const CpuidRegs r = cpuid(0x80000006, 0);
            info.Cache.L2 = knownOrUnknown(std::int64_t{bits(r.Ecx, 16, 16)} * 1024);
            if (amd) {
                // Counted in units of 512 KiB, so 64 means 32 MiB.
                info.Cache.L3 = knownOrUnknown(std::int64_t{bits(r.Edx, 18, 14)} * 512 * 1024);
            }
        }
    }
    return info;
}

CpuidRegs hostCpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    CpuidRegs r;
#if defined(__x86_64__) || defined(__i386__)
    // Leaves above the reported maximum return another leaf's data on some processors.
    const std::uint32_t max = __get_cpuid_max(leaf & kExtended, nullptr);
    // Hypervisor leaves lie outside both ranges that __get_cpuid_max reports on, so they pass
    // without the check. For a refused leaf r stays as constructed.
    if (leaf <= max || (leaf & 0xf0000000u) == 0x40000000u) {
        __cpuid_count(leaf, subleaf, r.Eax, r.Ebx, r.Ecx, r.Edx);
    }
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    int regs[4] = {};
    __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<std::uint32_t>(regs[0]), static_cast<std::uint32_t>(regs[1]),
         static_cast<std::uint32_t>(regs[2]), static_cast<std::uint32_t>(regs[3])};
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
}

const CpuInfo& processorInfo() {
    // Runs once, on the first call, and C++ makes this initialization thread-safe. Later calls
    // return the same object, so the processor count stays as it was then.
    static const CpuInfo info = identifyProcessor(hostCpuid, onlineProcessorCount());
    return info;
}

} // namespace ambertrove

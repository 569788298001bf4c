/*
 * Builds the sysinfo command, which prints facts about the machine either as the ready-made text
 * report or as JSON. For JSON, gatherSysInfo() collects the facts into one struct and
 * sysInfoJson() maps them to a document, building the lists of disks, interfaces and sensors first
 * and then moving them into the final object.
 */
#include "cli-sysinfo.hpp"

#include "cli-args.hpp"
#include "top-sysinfo-report.hpp"

#include <boost/json.hpp>

namespace ambertrove {
namespace {

namespace json = boost::json;

// Writes the bytes as two lower-case digits each with colons between them: the bytes 10 and 27
// give "0a:1b". No bytes give an empty string.
std::string hardwareAddress(const std::vector<std::uint8_t>& bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        // The text is empty only before the first byte, so no colon leads or trails.
        if (!out.empty()) {
            out += ':';
        }
        // The high four bits come first, then the low four. Both indexes stay within 0 to 15, and
        // a small byte keeps its leading zero.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The facts of the report as one JSON document; the keys are listed in the README.
json::object sysInfoJson(const SysInfoFacts& f) {
    // References to parts of f, which has to outlive them; the JSON values made below own their
    // data.
    const HostInfo& h = f.Host;
    const CpuInfo& c = f.Cpu;
    // Lists without entries still appear in the document as empty arrays, so a reader finds the
    // same keys on every machine.
    json::array disks;
    for (const DiskLine& d : f.Disks) {
        json::array opts;
        for (const std::string& o : d.Part.Opts) {
            opts.emplace_back(o);
        }
        // The move avoids copying the options: Boost.JSON initializer lists can move from an
        // rvalue, unlike those of the standard containers. opts is made anew for each disk, so
        // nothing reads it afterwards.
        disks.push_back(json::object{{"mountpoint", d.Part.Mountpoint},
                                     {"fstype", d.Part.Fstype},
                                     {"opts", std::move(opts)},
                                     {"total", d.Total}});
    }
    json::array interfaces;
    // Interfaces that are down are listed as well. The flag test turns one bit into true or false,
    // and an interface without a hardware address gets an empty string.
    for (const NetInterface& n : f.Interfaces) {
        interfaces.push_back(json::object{{"name", n.Name},
                                          {"hardwareAddr", hardwareAddress(n.HardwareAddr)},
                                          {"up", (n.Flags & FlagUp) != 0}});
    }
    json::array sensors;
    for (const TemperatureSensor& s : f.Sensors) {
        sensors.push_back(json::object{{"key", s.SensorKey}, {"celsius", s.Temperature}});
    }
    // The key names are what scripts rely on, so renaming a field in the structs must leave them
    // as they are. Keys come out in the order written here, and numbers are passed on as held in
    // the structs, without a unit or rounding.
    return json::object{
        {"user", f.User},
        {"host", json::object{{"hostname", h.Hostname},
                              {"os", h.OS},
                              {"platform", h.Platform},
                              {"platformFamily", h.PlatformFamily},
                              {"platformVersion", h.PlatformVersion},
                              {"kernelVersion", h.KernelVersion},
                              {"kernelArch", h.KernelArch},
                              {"virtualizationSystem", h.VirtualizationSystem},
                              {"virtualizationRole", h.VirtualizationRole},
                              {"hostId", h.HostID},
                              {"bootTime", h.BootTime},
                              {"uptime", h.Uptime},
                              {"procs", h.Procs}}},
        {"cpu", json::object{{"vendor", c.VendorString},
                             {"brand", c.BrandName},
                             {"physicalCores", c.PhysicalCores},
                             {"logicalCores", c.LogicalCores},
                             {"threadsPerCore", c.ThreadsPerCore},
                             {"family", c.Family},
                             {"model", c.Model},
                             {"stepping", c.Stepping},
                             {"cacheLine", c.CacheLine},
                             {"hz", c.Hz},
                             {"boostHz", c.BoostFreq},
                             {"hypervisorVendor", c.HypervisorVendor}}},
        {"memoryTotal", f.MemoryTotal},
        {"swapTotal", f.SwapTotal},
        {"disks", std::move(disks)},
        {"interfaces", std::move(interfaces)},
        {"sensors", std::move(sensors)},
    };
}

} // namespace

ToolCommand sysinfoCommand() {
    ToolCommand command;
    command.id = "sysinfo";
    command.usage = R"usage(Usage: ambertrove sysinfo [--json]
Prints the system information report the page shows (the same as ambertrove -sysinfo).

Options:
      --json        the facts as one JSON document instead (keys in the README)
      --help        show this help

Example:
  ambertrove sysinfo --json
)usage";
    command.run = [](const std::vector<std::string>& args) {
        // The option has no short letter (0) and takes no value (false).
        const auto parsed = parseArgs(args, {{"json", 0, false}});
        if (!parsed) {
            return usageError("sysinfo", parsed.error());
        }
        if (!parsed->positional.empty()) {
            return usageError("sysinfo",
                              "unexpected argument '" + parsed->positional.front() + "'");
        }
        if (parsed->has("json")) {
            // The serializer adds no layout and escapes line ends inside strings, so the whole
            // document is a single line.
            writeOut(json::serialize(sysInfoJson(gatherSysInfo())) + "\n");
        } else {
            writeOut(GetSysInfo() + "\n");
        }
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove

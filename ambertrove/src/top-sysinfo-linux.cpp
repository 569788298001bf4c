// Linux implementation of the system information queries for the host: distribution, kernel,
// host ID, boot time, virtualization and the user, from /etc, /proc and a few system calls. The
// resources (memory, disks, interfaces, sensors) are in top-sysinfo-linux-resources.cpp.
#if defined(__linux__)

#include "top-sysinfo-linux.hpp"

#include "top-sysinfo-cpu.hpp"
#include "top-sysinfo-linux-text.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <tuple>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace ambertrove {
namespace fs = std::filesystem;

namespace linuxsys::detail {

std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    // Copies until the end of the stream instead of asking for a size first, since files under
    // /proc report a size of zero. An empty file gives an empty string, which callers can tell
    // from a file that did not open.
    out << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return out.str();
}

std::string trim(std::string_view text) {
    // The character functions are defined only for unsigned char values and EOF, so bytes above
    // 127 have to be converted first.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts are views into the caller's text, which must outlive them; the same goes for lines and
// fields.
std::vector<std::string_view> splitOn(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The comparison includes the end of the text, so that a separator in last place still yields
    // its final empty part.
    while (start <= text.size()) {
        const auto end = text.find(sep, start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? text.size() - start : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

std::vector<std::string_view> lines(std::string_view text) {
    auto all = splitOn(text, '\n');
    // Drops one empty part at most: "a\nb\n" gives two lines, while blank lines before the end are
    // kept.
    if (!all.empty() && all.back().empty()) {
        all.pop_back();
    }
    return all;
}

// Unlike splitOn, a run of separators counts as one and no field is empty, so column-aligned files
// can be indexed by field number.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

std::string errnoText(int error) { return std::generic_category().message(error); }

} // namespace linuxsys::detail

using namespace linuxsys::detail;

namespace {

// Only 32 hex digits are regrouped: "0123456789ABCDEF0123456789ABCDEF" becomes
// "01234567-89ab-cdef-0123-456789abcdef". Other text is returned trimmed and in lower case.
std::string formatMachineId(std::string id) {
    id = lower(trim(id));
    const bool hex32 = id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
                           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                       });
    if (!hex32) {
        return id;
    }
    // The same 8-4-4-4-12 form as a GUID.
    return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" +
           id.substr(16, 4) + "-" + id.substr(20);
}

} // namespace

namespace linuxsys {

std::map<std::string, std::string> parseOsRelease(std::string_view text) {
    std::map<std::string, std::string> values;
    for (std::string_view raw : lines(text)) {
        const std::string line = trim(raw);
        const auto eq = line.find('=');
        if (line.empty() || line.front() == '#' || eq == std::string::npos) {
            continue;
        }
        std::string value = line.substr(eq + 1);
        // Quotes are removed only as a matching pair; the length test keeps a lone quote character
        // from counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            const char quote = value.front();
            value = value.substr(1, value.size() - 2);
            // Backslash escapes apply inside double quotes only, as in a shell. The loop drops the
            // backslash and keeps the character after it, so a\"b becomes a"b.
            if (quote == '"') {
                std::string unescaped;
                for (std::size_t i = 0; i < value.size(); ++i) {
                    if (value[i] == '\\' && i + 1 < value.size()) {
                        ++i;
                    }
                    unescaped.push_back(value[i]);
                }
                value = unescaped;
            }
        }
        // When a key occurs twice, the later line wins.
        values[trim(line.substr(0, eq))] = value;
    }
    return values;
}

// The first test that matches decides, so the order matters: container marks, then the OpenVZ and
// Xen folders, then the processor's signature, and kernel modules last.
std::pair<std::string, std::string> detectVirtualization(const fs::path& root,
                                                         const std::string& hypervisorVendor) {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as absent instead of throwing.
    const auto exists = [&](const char* rel) { return fs::exists(root / rel, ec); };
    const auto contains = [&](const char* rel, std::string_view needle) {
        const auto text = readText(root / rel);
        return text && text->find(needle) != std::string::npos;
    };

    // Containers first: they run under the host's kernel, whatever that kernel runs on.
    if (exists(".dockerenv")) {
        return {"docker", "guest"};
    }
    if (exists("run/.containerenv")) {
        return {"podman", "guest"};
    }
    if (const auto text = readText(root / "run/systemd/container")) {
        if (!trim(*text).empty()) {
            return {trim(*text), "guest"};
        }
    }
    if (const auto environ = readText(root / "proc/1/environ")) {
        // The environment of process 1 is separated by NUL characters. "container=" has 10
        // characters, so the size test demands a value, and "container=lxc" gives "lxc".
        for (std::string_view entry : splitOn(*environ, '\0')) {
            if (entry.starts_with("container=") && entry.size() > 10) {
                return {std::string(entry.substr(10)), "guest"};
            }
        }
    }
    if (contains("proc/1/cgroup", "/docker")) {
        return {"docker", "guest"};
    }
    if (contains("proc/1/cgroup", "/lxc")) {
        return {"lxc", "guest"};
    }
    if (exists("proc/vz")) {
        return {"openvz", exists("proc/bc") ? "host" : "guest"};
    }
    if (exists("proc/xen")) {
        // Xen's control domain lists "control_d" among its capabilities, and that makes the role
        // "host"; a missing or unreadable file means "guest".
        return {"xen", contains("proc/xen/capabilities", "control_d") ? "host" : "guest"};
    }

    // Signatures are compared whole, spaces included, so the vendor text must arrive here
    // untrimmed.
    static const std::pair<const char*, const char*> kHypervisors[] = {
        {"KVMKVMKVM", "kvm"},      {"Microsoft Hv", "hyperv"}, {"VMwareVMware", "vmware"},
        {"XenVMMXenVMM", "xen"},   {"VBoxVBoxVBox", "vbox"},   {"TCGTCGTCGTCG", "qemu"},
        {"bhyve bhyve ", "bhyve"}, {"ACRNACRNACRN", "acrn"},   {" lrpepyh  vr", "parallels"},
    };
    if (!hypervisorVendor.empty()) {
        for (const auto& [signature, system] : kHypervisors) {
            if (hypervisorVendor == signature) {
                return {system, "guest"};
            }
        }
        // An unlisted signature still proves a hypervisor, so it is reported under its own name.
        // Returning here also keeps a virtual machine that has the kvm module loaded from being
        // taken for a host.
        return {lower(trim(hypervisorVendor)), "guest"};
    }

    if (const auto modules = readText(root / "proc/modules")) {
        for (std::string_view line : lines(*modules)) {
            // Comparing the whole first field keeps "kvm_intel" from matching "kvm". When several
            // of these modules are loaded, the one listed first decides.
            const auto name = line.substr(0, line.find(' '));
            if (name == "kvm") {
                return {"kvm", "host"};
            }
            if (name == "vboxdrv") {
                return {"vbox", "host"};
            }
            if (name == "vboxguest") {
                return {"vbox", "guest"};
            }
        }
    }
    return {};
}

HostInfo hostFromFiles(const fs::path& root, const std::string& hypervisorVendor) {
    HostInfo host;
    auto release = readText(root / "etc/os-release");
    // The copy under usr/lib is read only when the one in etc cannot be; the two are not merged.
    if (!release) {
        release = readText(root / "usr/lib/os-release");
    }
    if (release) {
        const auto os = parseOsRelease(*release);
        const auto get = [&](const char* key) {
            const auto it = os.find(key);
            return it == os.end() ? std::string() : it->second;
        };
        host.Platform = get("NAME");
        const std::string id = get("ID");
        const std::string like = get("ID_LIKE");
        // ID_LIKE may name several distributions, of which the first is taken: "rhel centos
        // fedora" gives "rhel". Without it the distribution's own ID is the family.
        host.PlatformFamily = like.empty() ? id : like.substr(0, like.find(' '));
        host.PlatformVersion = get("VERSION_ID");
    }

    for (const char* rel : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
        // A file that is present but blank does not end the search; the second location is then
        // tried.
        if (const auto id = readText(root / rel); id && !trim(*id).empty()) {
            host.HostID = formatMachineId(*id);
            break;
        }
    }

    if (const auto stat = readText(root / "proc/stat")) {
        for (std::string_view line : lines(*stat)) {
            const auto parts = fields(line);
            if (parts.size() == 2 && parts[0] == "btime") {
                host.BootTime = number<std::int64_t>(parts[1]).value_or(0);
            }
        }
    }
    if (const auto uptime = readText(root / "proc/uptime")) {
        // Whole seconds: the figure before the decimal point.
        const auto parts = fields(*uptime);
        if (!parts.empty()) {
            // "12345.67" is cut to "12345" before parsing; a figure that does not parse leaves 0.
            host.Uptime = number<std::uint64_t>(parts[0].substr(0, parts[0].find('.'))).value_or(0);
        }
    }

    std::error_code ec;
    for (fs::directory_iterator it(root / "proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Each process has a folder in proc named by its number, so names made only of digits are
        // counted and entries such as "self" or "meminfo" are not.
        if (!name.empty() &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            ++host.Procs;
        }
    }

    std::tie(host.VirtualizationSystem, host.VirtualizationRole) =
        detectVirtualization(root, hypervisorVendor);
    return host;
}

} // namespace linuxsys

HostInfo queryHost() {
    HostInfo host = linuxsys::hostFromFiles("/", processorInfo().HypervisorVendor);
    char name[256] = {};
    // The array starts zeroed and its last byte is withheld from the call, so the name ends in a
    // NUL even if it is cut short.
    if (gethostname(name, sizeof name - 1) == 0) {
        host.Hostname = name;
    }
    utsname uts{};
    if (uname(&uts) == 0) {
        host.OS = lower(uts.sysname);
        host.KernelVersion = uts.release;
        host.KernelArch = uts.machine;
    } else {
        host.OS = "linux";
    }
    return host;
}

std::expected<std::string, std::string> currentUserName() {
    const uid_t uid = getuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion, and 16384 bytes are then the starting size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc = 0;
    // ERANGE means that the buffer was too small, so it is doubled and the lookup repeated. From
    // 16384 bytes, six doublings reach the limit of 1048576; if that is still too small, the
    // ERANGE is reported as the error.
    while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // getpwuid_r returns its error number directly, so rc is used for the message, not errno.
    if (rc != 0) {
        return std::unexpected("user: lookup userid " + std::to_string(uid) + ": " + errnoText(rc));
    }
    // A successful call with no entry means that the user database does not know the ID, which can
    // happen in containers.
    if (found == nullptr) {
        return std::unexpected("user: unknown userid " + std::to_string(uid));
    }
    // pw_name points into the local buffer, so the name must be copied out before the function
    // returns.
    return std::string(entry.pw_name);
}

} // namespace ambertrove

#endif

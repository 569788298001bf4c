/*
 * Turns a tool's arguments into options and positionals, and carries its input and output over
 * files, pipes and the standard streams. A command calls parseArgs and then queries the ParsedArgs
 * it gets; parse and read errors come back as text in a std::expected, ready for usageError or
 * workFailed to print and turn into an exit status. Input arrives whole through readInput or
 * piecewise through readChunks. Output goes through the stdio buffer, so a write error may surface
 * as late as flushOut, and it ends the process instead of returning.
 */
#include "cli-args.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambertrove {
namespace {

const OptionDef* findLong(const std::vector<OptionDef>& defs, std::string_view name) {
    for (const auto& def : defs) {
        if (def.name == name) {
            return &def;
        }
    }
    return nullptr;
}

const OptionDef* findShort(const std::vector<OptionDef>& defs, char letter) {
    for (const auto& def : defs) {
        // A shortName of 0 means the option has no short form, so it must not match even a zero
        // byte in the argument.
        if (def.shortName != 0 && def.shortName == letter) {
            return &def;
        }
    }
    return nullptr;
}

std::string errnoText(int error) { return std::strerror(error); }

// Ends the process as a writer to a closed pipe ends: by SIGPIPE, which the shell takes
// quietly, even where a library had set it to be ignored.
[[noreturn]] void endOnClosedPipe() {
    // Each step removes one way the signal could fail to end the process: the default action
    // undoes an ignored SIGPIPE, and unblocking lets raise deliver it at once. Should raise still
    // return, the exit status is the shell's number for the same death, 128 + 13 = 141 on Linux.
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}

[[noreturn]] void endOnWriteError(int error) {
    if (error == EPIPE) {
        endOnClosedPipe();
    }
    // The message goes straight to the descriptor and _exit skips the stdio cleanup, so the output
    // still buffered for the failed stream is not tried again.
    const std::string message = "ambertrove: write error: " + errnoText(error) + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, message.data(), message.size());
    _exit(kExitFailed);
}

bool isStdin(const std::string& path) { return path.empty() || path == "-"; }

} // namespace

bool ParsedArgs::has(const std::string& name) const { return options.contains(name); }

std::optional<std::string> ParsedArgs::value(const std::string& name) const {
    const auto it = options.find(name);
    // An option that was never given yields nullopt, while "--name=" yields an empty string;
    // callers can tell the two apart.
    if (it == options.end() || it->second.empty()) {
        return std::nullopt;
    }
    return it->second.back();
}

std::vector<std::string> ParsedArgs::values(const std::string& name) const {
    const auto it = options.find(name);
    return it == options.end() ? std::vector<std::string>{} : it->second;
}

// Walks the arguments once, and i also moves past any argument consumed as an option's value.
// Results are filed under the long name whichever form was typed, so callers look up one name. The
// first error ends the parse and discards what was gathered.
std::expected<ParsedArgs, std::string> parseArgs(const std::vector<std::string>& args,
                                                 const std::vector<OptionDef>& defs) {
    ParsedArgs parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            parsed.positional.insert(parsed.positional.end(),
                                     args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        // An empty argument and a lone "-" are both too short to be options and count as
        // positionals.
        if (arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg[1] == '-') {
            std::string name = arg.substr(2);
            std::optional<std::string> value;
            // Only the first '=' splits, so "--name=a=b" gives the value "a=b".
            if (const auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            const OptionDef* def = findLong(defs, name);
            if (def == nullptr) {
                return std::unexpected("unrecognized option '--" + name + "'");
            }
            if (!def->takesValue) {
                if (value) {
                    return std::unexpected("option '--" + name + "' doesn't allow an argument");
                }
                // The empty entry is what makes has() true for a switch, and it counts the uses.
                parsed.options[def->name].emplace_back();
                continue;
            }
            if (!value) {
                if (i + 1 == args.size()) {
                    return std::unexpected("option '--" + name + "' requires an argument");
                }
                // The next argument is taken whatever it looks like, even when it starts with '-',
                // and ++i keeps the outer loop from reading it again.
                value = args[++i];
            }
            parsed.options[def->name].push_back(*value);
            continue;
        }
        // One or more short letters; a letter that takes a value takes the rest of the word
        // or the next argument.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const OptionDef* def = findShort(defs, arg[k]);
            if (def == nullptr) {
                return std::unexpected(fmt::format("invalid option -- '{}'", arg[k]));
            }
            if (!def->takesValue) {
                parsed.options[def->name].emplace_back();
                continue;
            }
            if (k + 1 < arg.size()) {
                parsed.options[def->name].push_back(arg.substr(k + 1));
            } else if (i + 1 < args.size()) {
                parsed.options[def->name].push_back(args[++i]);
            } else {
                return std::unexpected(fmt::format("option requires an argument -- '{}'", arg[k]));
            }
            break;
        }
    }
    return parsed;
}

int usageError(std::string_view tool, std::string_view message) {
    // Flushing first keeps output already produced ahead of the message when both streams go to
    // the same place.
    std::fflush(stdout);
    std::fputs(fmt::format("ambertrove {}: {}\nTry 'ambertrove {} --help' for more information.\n",
                           tool, message, tool)
                   .c_str(),
               stderr);
    return kExitUsage;
}

int workFailed(std::string_view tool, std::string_view message) {
    std::fflush(stdout);
    std::string text = fmt::format("ambertrove {}: {}", tool, message);
    if (text.empty() || text.back() != '\n') {
        text += '\n';
    }
    std::fputs(text.c_str(), stderr);
    return kExitFailed;
}

// The mapping keeps its address, so the copied view stays valid; clearing the source's pointer
// leaves one owner to unmap it. Unmapped text is not held in m_view, because moving a short string
// can change where its characters lie.
Input::Input(Input&& other) noexcept
    : m_text(std::move(other.m_text)), m_mapped(other.m_mapped), m_mappedSize(other.m_mappedSize),
      m_view(other.m_view) {
    other.m_mapped = nullptr;
    other.m_mappedSize = 0;
}

Input& Input::operator=(Input&& other) noexcept {
    // Without this test a self-move would destroy the very object it then reads from. Rebuilding
    // in place relies on the move constructor being noexcept, so the object cannot be left
    // destroyed.
    if (this != &other) {
        this->~Input();
        new (this) Input(std::move(other));
    }
    return *this;
}

Input::~Input() {
    if (m_mapped != nullptr) {
        munmap(m_mapped, m_mappedSize);
    }
}

// Unmapped text is moved out, so call this once and do not use a view obtained earlier.
std::string Input::take() {
    if (m_mapped != nullptr) {
        return std::string(m_view);
    }
    return std::move(m_text);
}

std::string inputName(const std::string& path) {
    return isStdin(path) ? std::string("standard input") : path;
}

std::expected<Input, std::string> readInput(const std::string& path) {
    int fd = STDIN_FILENO;
    if (!isStdin(path)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::unexpected("open " + path + ": " + errnoText(errno));
        }
    }
    // Closes an opened file on every return path but leaves standard input open. A mapping
    // outlives its descriptor, so closing after mmap is fine.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) {
                ::close(fd);
            }
        }
    } closer{fd};

    Input input;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        return std::unexpected("read " + inputName(path) + ": " + errnoText(EISDIR));
    }
    // Size 0 goes to the read loop: mmap refuses a zero length, and some special files report 0
    // yet have content.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // Mapped from where the descriptor stands, so "tool < file" after a partial read
        // still sees the rest only.
        const off_t start = lseek(fd, 0, SEEK_CUR);
        // Any other offset, or -1 from a failed lseek, falls through to the read loop, which
        // carries on from the current position. A failed mmap does the same.
        if (start == 0) {
            const auto size = static_cast<std::size_t>(st.st_size);
            void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                madvise(p, size, MADV_SEQUENTIAL);
                input.m_mapped = p;
                input.m_mappedSize = size;
                input.m_view = std::string_view(static_cast<const char*>(p), size);
                return input;
            }
        }
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            input.m_text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            // An interrupted read (EINTR) matches none of these branches and is simply tried
            // again.
            break;
        } else if (errno != EINTR) {
            return std::unexpected("read " + inputName(path) + ": " + errnoText(errno));
        }
    }
    return input;
}

// One 1 MiB buffer is reused for each read, so the view given to sink is good only during that
// call. Empty input never calls sink, and after a read error the pieces already delivered stay
// delivered. The sink has no way to stop the reading.
std::expected<void, std::string> readChunks(const std::string& path,
                                            const std::function<void(std::string_view)>& sink) {
    int fd = STDIN_FILENO;
    if (!isStdin(path)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::unexpected("open " + path + ": " + errnoText(errno));
        }
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    std::string buffer(1 << 20, '\0');
    std::expected<void, std::string> result;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            result = std::unexpected("read " + inputName(path) + ": " + errnoText(errno));
            break;
        }
    }
    if (fd != STDIN_FILENO) {
        ::close(fd);
    }
    return result;
}

// Success means only that stdio accepted the bytes; flushOut finds out whether they could be
// written.
void writeOut(std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        endOnWriteError(errno);
    }
}

void writeLine(std::string_view text) {
    writeOut(text);
    if (!text.empty() && text.back() != '\n') {
        writeOut("\n");
    }
}

void flushOut() {
    if (std::fflush(stdout) != 0) {
        endOnWriteError(errno);
    }
}

std::expected<long long, std::string> parseCountOption(std::string_view option,
                                                       std::string_view text) {
    long long value = 0;
    // At most 15 digits are accepted, so the largest value, 999999999999999, fits a long long and
    // the multiplication below cannot overflow. Signs and spaces fail the digit test.
    if (text.empty() || text.size() > 15) {
        return std::unexpected(fmt::format("invalid value '{}' for {}", text, option));
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::unexpected(fmt::format("invalid value '{}' for {}", text, option));
        }
        // For "42" value goes 0, 4, then 4 * 10 + 2 = 42.
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace ambertrove

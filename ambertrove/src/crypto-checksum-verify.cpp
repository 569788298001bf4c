#include "crypto-checksum-verify.hpp"

#include "crypto-checksum-hasher.hpp"
#include "crypto-checksum-list.hpp"
#include "duration.hpp"
#include "paths.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <expected>
#include <fcntl.h>
#include <map>
#include <memory>
#include <ranges>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ambertrove {
namespace {

// A list longer than this shows its failures first, so they are not lost among the OK lines.
constexpr std::size_t kFailuresFirstFrom = 20;
// A checksum list is read whole; anything larger is not one.
constexpr std::size_t kMaxListBytes = std::size_t{512} << 20;
// How much of a malformed line the report repeats, and how many of them it shows before only
// counting the rest (a binary file given as the list would fill the view with its bytes).
constexpr std::size_t kShownMalformed = 80;
constexpr std::size_t kShownMalformedLines = 20;
// What Verify says when the path is empty.
constexpr const char* kNoPath = "enter a file or a checksum list";

enum class Verdict { Ok, Failed, Missing };

struct Checked {
    const ChecksumLine* Line;
    Verdict Result;
    std::string Reason; // why a file could not be read
};

std::string verdictLine(const Checked& checked) {
    std::string text = checksumNameText(checked.Line->Name) + ": ";
    switch (checked.Result) {
    case Verdict::Ok:
        return text + "OK";
    case Verdict::Missing:
        return text + "MISSING";
    case Verdict::Failed:
        break;
    }
    text += "FAILED";
    if (!checked.Reason.empty()) {
        text += " (" + checked.Reason + ")";
    }
    return text;
}

// Checks each line's file in turn; hashers are made once per algorithm and kept.
class Checker {
public:
    Checker(ChecksumProgress* progress, std::stop_token stop)
        : m_progress(progress), m_stop(std::move(stop)) {}

    // Nothing when stopped.
    std::optional<Checked> check(const ChecksumLine& line, const std::string& path) {
        auto& hasher = m_hashers[line.Algo];
        if (!hasher) {
            const HashId id = line.Algo;
            hasher = std::make_unique<FileHasher>(std::span(&id, 1), m_progress, m_stop);
        }
        auto found = hasher->digests(path);
        if (!found) {
            return std::nullopt;
        }
        if (!*found) {
            const int error = found->error();
            return Checked{&line, error == ENOENT ? Verdict::Missing : Verdict::Failed,
                           error == ENOENT ? "" : std::generic_category().message(error)};
        }
        const auto& digests = **found;
        if (digests.ReadError != 0) {
            return Checked{&line, Verdict::Failed,
                           std::generic_category().message(digests.ReadError)};
        }
        if (digests.Values.empty()) {
            return Checked{&line, Verdict::Failed, "digest not available"};
        }
        const bool same = digestText(digests.Values.front()) == line.Hex;
        return Checked{&line, same ? Verdict::Ok : Verdict::Failed, {}};
    }

private:
    ChecksumProgress* m_progress;
    std::stop_token m_stop;
    std::map<HashId, std::unique_ptr<FileHasher>> m_hashers;
};

std::string algorithmsLine(const std::vector<Checked>& checked) {
    std::array<bool, 10> used{};
    for (const Checked& c : checked) {
        used[static_cast<std::size_t>(c.Line->Algo)] = true;
    }
    std::string names;
    int count = 0;
    for (const HashAlgorithm& algo : hashAlgorithms()) {
        if (used[static_cast<std::size_t>(algo.Id)]) {
            names += (count++ == 0 ? "" : ", ") + std::string(algo.Name);
        }
    }
    if (count == 0) {
        return "";
    }
    return (count == 1 ? "Algorithm: " : "Algorithms: ") + names + "\n";
}

std::string summaryLine(const std::vector<Checked>& checked) {
    std::size_t counts[3] = {};
    for (const Checked& c : checked) {
        ++counts[static_cast<int>(c.Result)];
    }
    return std::to_string(counts[0]) + " OK, " + std::to_string(counts[1]) + " FAILED, " +
           std::to_string(counts[2]) + " MISSING\n";
}

std::string malformedText(const std::vector<MalformedLine>& malformed) {
    if (malformed.empty()) {
        return "";
    }
    std::string text;
    for (const MalformedLine& line : malformed | std::views::take(kShownMalformedLines)) {
        std::string shown = line.Text.substr(0, kShownMalformed);
        if (shown.size() < line.Text.size()) {
            shown += "...";
        }
        text += "Line " + std::to_string(line.Number) + " is not a checksum line: " + shown + "\n";
    }
    const std::size_t n = malformed.size();
    text += std::to_string(n) + (n == 1 ? " malformed line\n" : " malformed lines\n");
    return text;
}

// The lines of every file checked, the malformed lines, the summary and the algorithms. A long
// list opens with its summary and then its failures, where the reader starts.
std::string report(std::vector<Checked> checked, const std::vector<MalformedLine>& malformed) {
    const bool longList = checked.size() > kFailuresFirstFrom;
    std::string text;
    if (longList) {
        std::ranges::stable_partition(checked,
                                      [](const Checked& c) { return c.Result != Verdict::Ok; });
        text += summaryLine(checked);
    }
    for (const Checked& c : checked) {
        text += verdictLine(c);
        text += '\n';
    }
    text += malformedText(malformed);
    if (!longList) {
        text += summaryLine(checked);
    }
    text += algorithmsLine(checked);
    return text;
}

std::string timeTaken(std::chrono::steady_clock::time_point start) {
    return "Time taken: " + durationText(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start));
}

// The folder relative names are taken from: the list's own, as typed.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return path.substr(0, slash + 1);
}

std::expected<std::string, std::string> readList(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::unexpected(path + ": " + std::generic_category().message(errno));
    }
    std::string text;
    std::array<char, 65536> buffer{};
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        if (text.size() + static_cast<std::size_t>(n) > kMaxListBytes) {
            ::close(fd);
            return std::unexpected(path + ": too large for a checksum list");
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (error != 0) {
        return std::unexpected(path + ": " + std::generic_category().message(error));
    }
    return text;
}

} // namespace

std::string verifyDigest(const std::string& path, std::string_view expected,
                         std::span<const HashId> boxes, ChecksumProgress* progress,
                         std::stop_token stop) {
    const auto start = std::chrono::steady_clock::now();
    if (path.empty()) {
        return kNoPath;
    }
    std::optional<ChecksumLine> line = parseExpectedDigest(expected, boxes);
    if (!line) {
        return "Not a digest: expected hexadecimal text of 32, 40, 56, 64, 96 or 128 digits";
    }
    // The file checked is the path's; a pasted line's own name only explains a mismatch.
    const std::string named = std::move(line->Name);
    line->Name = baseName(path);
    if (progress != nullptr) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            progress->Total = static_cast<std::uint64_t>(info.st_size);
        }
        progress->TotalKnown = true;
    }
    Checker checker(progress, stop);
    std::optional<Checked> checked = checker.check(*line, path);
    if (!checked) {
        return std::string(kChecksumCancelled);
    }
    if (checked->Result == Verdict::Failed && checked->Reason.empty() && !named.empty() &&
        baseName(named) != line->Name) {
        checked->Reason = "the pasted line is for " + checksumNameText(named);
    }
    return report({*checked}, {}) + timeTaken(start);
}

std::string verifyChecksumFile(const std::string& listPath, std::span<const HashId> boxes,
                               ChecksumProgress* progress, std::stop_token stop) {
    const auto start = std::chrono::steady_clock::now();
    if (listPath.empty()) {
        return kNoPath;
    }
    const auto text = readList(listPath);
    if (!text) {
        return text.error();
    }
    const ChecksumList list = parseChecksumList(*text, boxes);
    // A list is text; a file with NUL bytes and no checksum line is something else entirely.
    if (list.Lines.empty() && text->find('\0') != std::string::npos) {
        return listPath + ": not a checksum list\n";
    }
    const std::string folder = folderOf(listPath);
    const auto pathOf = [&](const ChecksumLine& line) {
        // As the digest tools do: an absolute name stands as it is, others below the list.
        return line.Name.starts_with('/') ? line.Name : folder + line.Name;
    };
    if (progress != nullptr) {
        for (const ChecksumLine& line : list.Lines) {
            if (stop.stop_requested()) {
                break;
            }
            struct stat info {};
            if (::stat(pathOf(line).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                progress->Total += static_cast<std::uint64_t>(info.st_size);
            }
        }
        progress->TotalKnown = true;
    }

    Checker checker(progress, stop);
    std::vector<Checked> checked;
    checked.reserve(list.Lines.size());
    for (const ChecksumLine& line : list.Lines) {
        std::optional<Checked> one =
            stop.stop_requested() ? std::nullopt : checker.check(line, pathOf(line));
        if (!one) {
            return report(std::move(checked), list.Malformed) + std::string(kChecksumCancelled);
        }
        checked.push_back(std::move(*one));
    }
    std::string out;
    if (list.Lines.empty()) {
        out = "No checksum lines in " + listPath + "\n";
    }
    return out + report(std::move(checked), list.Malformed) + timeTaken(start);
}

} // namespace ambertrove

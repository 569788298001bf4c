#include "cli-list-files.hpp"

#include "cli-list-files-walk.hpp"
#include "duration.hpp"
#include "paths.hpp"
#include "text-utf8.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ambertrove {
namespace {

// Decodes one code point at s[i], advancing i; a byte that does not start a valid UTF-8
// sequence decodes as U+FFFD and consumes only itself.
char32_t codePointAt(std::string_view s, std::size_t& i) {
    const char32_t c = decodeUtf8(s, i);
    return c == invalidUtf8 ? 0xFFFD : c;
}

// Whether the text has anything beyond ASCII, which the listing sort cannot lower byte by byte.
bool hasNonAscii(std::string_view s) {
    for (const char ch : s) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            return true;
        }
    }
    return false;
}

// Appends the lower-cased text as valid UTF-8. UTF-8 byte order is code point order, so
// comparing two such keys bytewise gives exactly the order of lessLower.
void appendSortKey(std::string& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        appendUtf8(out, lowerCodePoint(codePointAt(s, i)));
    }
}

// Byte-wise lower-casing of ASCII letters; every other byte maps to itself.
constexpr auto asciiLower = [] {
    std::array<unsigned char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        table[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    }
    return table;
}();

// Sort record for one entry. Its key is the name itself when that is plain ASCII (lower-cased
// byte by byte while sorting), else the name lower-cased ahead into valid UTF-8. Keys are
// ordered byte-wise through asciiLower, and since UTF-8 byte order is code point order this is
// the order of lessLower. head holds the eight key bytes at the offset being sorted on,
// lower-cased and packed big-endian, so most steps of the sort never touch the key itself.
struct SortItem {
    std::uint64_t head;
    const char* key;
    std::uint32_t length;
    std::uint32_t index;
};

// The eight key bytes from offset on, lower-cased; bytes past the end count as zero, which
// sorts a key before its extensions since keys hold no NUL.
std::uint64_t headAt(const SortItem& item, std::size_t offset) {
    if (offset + 8 <= item.length) {
        std::uint64_t word;
        std::memcpy(&word, item.key + offset, 8);
        word = __builtin_bswap64(word);
        // Lower-case the ASCII capitals of all eight bytes at once.
        constexpr std::uint64_t ones = 0x0101010101010101;
        const std::uint64_t low7 = word & (0x7F * ones);
        const std::uint64_t aboveZ = low7 + (0x7F - 'Z') * ones;
        const std::uint64_t fromA = low7 + (0x80 - 'A') * ones;
        const std::uint64_t upper = ~word & (fromA ^ aboveZ) & (0x80 * ones);
        return word | (upper >> 2);
    }
    std::uint64_t head = 0;
    for (std::size_t k = offset; k < offset + 8; ++k) {
        const unsigned char b = k < item.length ? static_cast<unsigned char>(item.key[k]) : 0;
        head = (head << 8) | asciiLower[b];
    }
    return head;
}

void sortByHead(SortItem* first, SortItem* last) {
    std::sort(first, last, [](const SortItem& a, const SortItem& b) { return a.head < b.head; });
}

// Calls each(runFirst, runLast) for every run of two or more items with equal heads whose keys
// do not all end within those eight bytes: the runs that need sorting on the next eight.
template <typename Each>
void forEachOpenRun(SortItem* first, SortItem* last, std::size_t offset, Each&& each) {
    for (SortItem* run = first; run < last;) {
        SortItem* end = run + 1;
        while (end < last && end->head == run->head) {
            ++end;
        }
        if (end - run > 1 &&
            std::any_of(run, end, [&](const SortItem& i) { return i.length > offset + 8; })) {
            each(run, end);
        }
        run = end;
    }
}

// Sorts items whose keys agree before offset and whose heads are loaded for offset: by head,
// then each run of equal heads on the next eight bytes. Long shared stretches, such as the
// directory part of sibling paths, cost one word load per item per eight bytes.
void sortFrom(SortItem* first, SortItem* last, std::size_t offset) {
    if (last - first < 2) {
        return;
    }
    const std::uint64_t firstHead = first->head;
    if (std::any_of(first + 1, last, [&](const SortItem& i) { return i.head != firstHead; })) {
        sortByHead(first, last);
    }
    forEachOpenRun(first, last, offset, [&](SortItem* run, SortItem* end) {
        for (SortItem* item = run; item < end; ++item) {
            item->head = headAt(*item, offset + 8);
        }
        sortFrom(run, end, offset + 8);
    });
}

// Runs work(0) here and work(1) on a second thread when the machine has a spare core; without
// one, or without a thread to be had, runs both here in turn.
void onTwoThreads(const std::function<void(int part)>& work) {
    std::thread other;
    if (std::thread::hardware_concurrency() > 1) {
        try {
            other = std::thread(work, 1);
        } catch (const std::system_error&) {
        }
    }
    work(0);
    if (other.joinable()) {
        other.join();
    } else {
        work(1);
    }
}

void appendLine(std::string& out, const FileInfo& entry) {
    out += entry.Name;
    if (!entry.IsDir) {
        char digits[24];
        out += '\t';
        out.append(digits, std::to_chars(digits, digits + sizeof digits, entry.Size).ptr);
    }
    out += '\n';
}

// Sorts the entries by name in the order of lessLower and writes the listing lines to standard
// output in large blocks. Every name begins with prefix. Building the sort records and sorting
// are split over two threads, as for a big tree they take a good part of the command's time.
void printSorted(const std::vector<FileInfo>& entries, std::string_view prefix) {
    const std::size_t n = entries.size();
    // Keys compare from the end of the shared prefix, unless lowering could change its length.
    const std::size_t shared = hasNonAscii(prefix) ? 0 : prefix.size();
    std::deque<std::string> lowered[2]; // keys of the non-ASCII names, at stable addresses
    // Left uninitialised, so that each thread first touches the pages of its own half.
    const std::unique_ptr<SortItem[]> items(new SortItem[n]);
    onTwoThreads([&](int part) {
        for (std::size_t k = part * n / 2; k < (part + 1) * n / 2; ++k) {
            std::string_view key = entries[k].Name;
            if (hasNonAscii(key)) {
                std::string& lower = lowered[part].emplace_back();
                appendSortKey(lower, key);
                key = lower;
            }
            key.remove_prefix(std::min(shared, key.size()));
            SortItem& item = items[k];
            item.key = key.data();
            item.length = static_cast<std::uint32_t>(key.size());
            item.index = static_cast<std::uint32_t>(k);
            item.head = headAt(item, 0);
        }
    });

    // The first eight bytes for all at once, then the runs they leave, shared out.
    SortItem* const first = items.get();
    sortByHead(first, first + n);
    std::vector<std::pair<SortItem*, SortItem*>> runs;
    forEachOpenRun(first, first + n, 0,
                   [&](SortItem* run, SortItem* end) { runs.emplace_back(run, end); });
    std::atomic<std::size_t> nextRun{0};
    onTwoThreads([&](int) {
        for (std::size_t r; (r = nextRun.fetch_add(1)) < runs.size();) {
            for (SortItem* item = runs[r].first; item < runs[r].second; ++item) {
                item->head = headAt(*item, 8);
            }
            sortFrom(runs[r].first, runs[r].second, 8);
        }
    });

    constexpr std::size_t chunk = 1 << 20;
    std::string buffer;
    buffer.reserve(chunk + 4096);
    for (std::size_t k = 0; k < n; ++k) {
        appendLine(buffer, entries[items[k].index]);
        if (buffer.size() >= chunk) {
            std::fwrite(buffer.data(), 1, buffer.size(), stdout);
            buffer.clear();
        }
    }
    std::fwrite(buffer.data(), 1, buffer.size(), stdout);
    std::fflush(stdout);
}

std::expected<std::string, std::string> absolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') {
        return cleanPath(path);
    }
    std::string cwd(4096, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::unexpected("getwd: " + std::string(std::strerror(errno)));
        }
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    return cleanPath(cwd + "/" + path);
}

} // namespace

bool lessLower(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    for (;;) {
        if (j >= b.size()) {
            return false;
        }
        if (i >= a.size()) {
            return true;
        }
        const char32_t ca = lowerCodePoint(codePointAt(a, i));
        const char32_t cb = lowerCodePoint(codePointAt(b, j));
        if (ca != cb) {
            return ca < cb;
        }
    }
}

void RunListFiles(const std::string& dir) {
    const std::string path = dir.empty() ? std::string(".") : dir;
    const auto absolute = absolutePath(path);
    if (!absolute) {
        writeErrorLine(absolute.error());
        return;
    }
    const std::string listing = "Listing files in " + *absolute + "\n";
    std::fwrite(listing.data(), 1, listing.size(), stderr);

    // The list grows as the walk needs; most trees are far smaller than a big reservation.
    std::vector<FileInfo> entries;
    const auto start = std::chrono::steady_clock::now();
    if (auto result = printFilesInfo(path, entries); !result) {
        writeErrorLine(result.error());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string found =
        "Found " + std::to_string(entries.size()) + " files in " +
        durationText(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)) + "\n";
    std::fwrite(found.data(), 1, found.size(), stderr);

    printSorted(entries, entryPathPrefix(path));
}

} // namespace ambertrove

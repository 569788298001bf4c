/*
 * Answers GET and HEAD requests from a directory tree. The target is decoded, cleaned of dot
 * segments and joined to the root; what is then found there decides between file content, a
 * listing, a redirect and an error. A reply is a head plus body parts, each a piece of text
 * followed by a byte range of the file, so whole files, single ranges and multipart replies take
 * the same form. Caches of types, small files and listings are shared between threads under
 * mutexes and, where they depend on contents, keyed by the file's stat data. Descriptors come from
 * the reserve and go back through it.
 */
#include "net-http-server-files.hpp"

#include "net-http-server-fds.hpp"
#include "utils.hpp"

#include <QByteArray>
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambertrove {

namespace {

// At most this many bytes from a file's start are used to tell its type.
constexpr std::size_t kSniffBytes = 512;
// More ranges than this in one request are ignored and the whole file is sent: no client
// needs them, and each costs a part header.
constexpr std::size_t kMaxRanges = 64;

std::string lower(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned because tolower is undefined for negative values, which a plain
    // char above 127 may have.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// ---- content types ----

// Exact web types for the files a browser handles by type; the desktop database knows other
// names for some of them (application/javascript, application/xhtml+xml and so on).
std::optional<std::string> webType(std::string_view name) {
    // The last dot counts: "app.min.js" is looked up as "js". The extension is compared in lower
    // case, so "INDEX.HTML" is found too.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    static const std::unordered_map<std::string, std::string> types = {
        {"html", "text/html"},     {"htm", "text/html"},         {"css", "text/css"},
        {"js", "text/javascript"}, {"mjs", "text/javascript"},   {"json", "application/json"},
        {"svg", "image/svg+xml"},  {"wasm", "application/wasm"}, {"txt", "text/plain"},
    };
    const auto found = types.find(lower(name.substr(dot + 1)));
    if (found == types.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string withCharset(std::string type) {
    // JSON, SVG and the other types outside text/ go out without a charset.
    if (type.starts_with("text/")) {
        type += "; charset=utf-8";
    }
    return type;
}

QMimeDatabase& mimeDatabase() {
    static QMimeDatabase db; // thread-safe; loaded once
    return db;
}

// The type a file name gives, or empty when only its contents can tell. Looked up once per
// name: the database's glob matching costs far more than the request around it.
std::string typeFromName(const std::string& name) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::string> cache;
    {
        // The lock is released before the database is asked, so a slow lookup does not hold up
        // other threads. Two threads may then work out the same name; emplace keeps the first
        // result.
        std::lock_guard lock(mutex);
        if (const auto found = cache.find(name); found != cache.end()) {
            return found->second;
        }
    }
    std::string type;
    // The fixed table goes first, so its names win over those of the desktop database.
    if (auto web = webType(name)) {
        type = withCharset(std::move(*web));
    } else {
        const QMimeType found =
            mimeDatabase().mimeTypeForFile(QString::fromUtf8(name), QMimeDatabase::MatchExtension);
        // The default type means that no pattern matched. The text then stays empty, which tells
        // the caller to look at the contents, and this empty answer is cached as well.
        if (found.isValid() && !found.isDefault()) {
            type = withCharset(found.name().toStdString());
        }
    }
    std::lock_guard lock(mutex);
    if (cache.size() >= 4096) {
        cache.clear(); // a bound for directories of many differently named files
    }
    cache.emplace(name, type);
    return type;
}

std::string sniffType(std::string_view bytes) {
    // An empty file has nothing to sniff and is declared as text.
    if (bytes.empty()) {
        return "text/plain; charset=utf-8";
    }
    // fromRawData does not copy; the bytes have to stay valid until the lookup returns, which they
    // do within this expression.
    const QMimeType found = mimeDatabase().mimeTypeForData(
        QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
    if (!found.isValid() || found.isDefault()) {
        return "application/octet-stream";
    }
    return withCharset(found.name().toStdString());
}

// The sniffed type of an open file, looked up once per version of the file (device, inode,
// size and modification time): matching the database's magic rules costs far more than
// sending a small file.
std::string sniffFile(int fd, const std::string* content, const struct stat& info) {
    // The name is not part of the key, so hard links to one file share an entry.
    struct Key {
        dev_t Device;
        ino_t Inode;
        off_t Size;
        std::int64_t Seconds;
        long Nanos;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            // The hash only spreads the entries; equality compares each field, so a collision
            // costs time but cannot give another file's type.
            return std::hash<std::uint64_t>{}(std::uint64_t(k.Inode) * 1000003U ^
                                              std::uint64_t(k.Device) ^ std::uint64_t(k.Size) ^
                                              std::uint64_t(k.Seconds) ^ std::uint64_t(k.Nanos));
        }
    };
    static std::mutex mutex;
    static std::unordered_map<Key, std::string, Hash> cache;
    // The stat data must belong to the same file as the descriptor or content passed in, or the
    // type is stored under the wrong file.
    const Key key{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                  info.st_mtim.tv_nsec};
    {
        std::lock_guard lock(mutex);
        if (const auto found = cache.find(key); found != cache.end()) {
            return found->second;
        }
    }
    std::string first;
    // Content already in memory is preferred. For a reply from the small-file cache it is the sole
    // source, since the descriptor is then -1.
    if (content != nullptr) {
        first = content->substr(0, kSniffBytes);
    } else {
        first.assign(std::min<std::uint64_t>(std::uint64_t(info.st_size), kSniffBytes), '\0');
        // pread takes its own offset and leaves the descriptor's position where it was.
        const auto got = ::pread(fd, first.data(), first.size(), 0);
        first.resize(got > 0 ? std::size_t(got) : 0);
    }
    std::string type = sniffType(first);
    std::lock_guard lock(mutex);
    // Old versions of changed files are not looked up again but stay in the map; dropping
    // everything at the bound gets rid of them.
    if (cache.size() >= 4096) {
        cache.clear();
    }
    cache.emplace(key, type);
    return type;
}

// ---- dates ----

constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Counts from 0 as tm_mon does, and gives -1 for an unknown name. The comparison is
// case-sensitive.
int monthIndex(std::string_view name) {
    for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
        if (name == kMonthNames[i]) {
            return int(i);
        }
    }
    return -1;
}

bool readNumber(std::string_view text, int& value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so the end is compared as well:
    // "12x" is refused although 12 was read.
    return err == std::errc{} && end == text.data() + text.size();
}

// "08:49:37"
bool readClock(std::string_view text, std::tm& tm) {
    // The length is tested first, which keeps the indexes and substrings below within the text.
    // Whether the hour, minute and second are too large is checked by parseHttpDate, after this
    // call.
    return text.size() == 8 && text[2] == ':' && text[5] == ':' &&
           readNumber(text.substr(0, 2), tm.tm_hour) && readNumber(text.substr(3, 2), tm.tm_min) &&
           readNumber(text.substr(6, 2), tm.tm_sec);
}

// Runs of spaces count as one separator, so "Nov  6" gives "Nov" and "6". The views point into the
// text passed in.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos) {
            break;
        }
        // Without a further space find returns npos, and min turns that into the end of the text.
        const auto end = std::min(text.find(' ', start), text.size());
        out.push_back(text.substr(start, end - start));
        at = end;
    }
    return out;
}

// ---- ranges ----

struct ByteRange {
    // parseRanges stores just ranges that lie inside the file and hold at least one byte, so Start
    // + Length - 1 is a valid last offset.
    std::uint64_t Start = 0;
    std::uint64_t Length = 0;
};

// fileReply answers these with 200, 206 and 416 in turn.
enum class RangeOutcome { Whole, Ranges, Unsatisfiable };

bool readOffset(std::string_view text, std::uint64_t& value) {
    // Offsets are plain digits. A sign would otherwise be confusing in a format where the dash
    // separates the two ends.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return false;
    }
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number beyond 64 bits comes back as an error and not as a wrapped value, so the range set
    // counts as malformed.
    return err == std::errc{} && end == text.data() + text.size();
}

// A "bytes=" range set against a file of size bytes. Another unit is ignored (the whole file);
// a malformed set, or one of which no range overlaps the file, is unsatisfiable.
RangeOutcome parseRanges(std::string_view header, std::uint64_t size,
                         std::vector<ByteRange>& ranges) {
    header = trim(header);
    // substr clips a shorter header to its length, and the unit matches in any case, as in
    // "Bytes=".
    if (lower(header.substr(0, 6)) != "bytes=") {
        return RangeOutcome::Whole;
    }
    header.remove_prefix(6);
    bool noOverlap = false;
    while (!header.empty()) {
        const auto comma = header.find(',');
        const std::string_view item = trim(header.substr(0, comma));
        // The item is cut off the header before it is examined, so each continue below already
        // moves on to the next one.
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        // Empty items, as in "0-1,,5-6", are skipped and do not make the set malformed.
        if (item.empty()) {
            continue;
        }
        const auto dash = item.find('-');
        if (dash == std::string_view::npos) {
            // One malformed item refuses the whole set, even when good ranges were collected
            // before it.
            return RangeOutcome::Unsatisfiable;
        }
        const std::string_view first = trim(item.substr(0, dash));
        const std::string_view last = trim(item.substr(dash + 1));
        ByteRange range;
        if (first.empty()) {
            std::uint64_t suffix = 0; // the last `suffix` bytes
            if (!readOffset(last, suffix)) {
                return RangeOutcome::Unsatisfiable;
            }
            if (suffix == 0 || size == 0) {
                noOverlap = true;
                continue;
            }
            // A suffix longer than the file means all of it. With size 2000, "-500" gives start
            // 1500 and length 500; with size 200 it gives start 0 and length 200.
            suffix = std::min(suffix, size);
            range = {size - suffix, suffix};
        } else {
            std::uint64_t start = 0;
            if (!readOffset(first, start)) {
                return RangeOutcome::Unsatisfiable;
            }
            // An open end runs to the last byte: "500-" of 2000 bytes ends at 1999. The zero case
            // keeps size - 1 from wrapping round.
            std::uint64_t end = size == 0 ? 0 : size - 1;
            if (!last.empty() && (!readOffset(last, end) || end < start)) {
                return RangeOutcome::Unsatisfiable;
            }
            // This also catches every range on an empty file, so the size - 1 below cannot wrap.
            if (start >= size) {
                noOverlap = true;
                continue;
            }
            // The last offset is inclusive, hence the + 1 below. "1990-5000" of 2000 bytes is
            // clipped to 1990-1999, a length of 10.
            end = std::min(end, size - 1);
            range = {start, end - start + 1};
        }
        ranges.push_back(range);
    }
    // A range past the end is dropped as long as another one overlaps the file. With nothing
    // collected, a dropped range leads to a refusal, while a set without items, such as "bytes=,",
    // gets the whole file.
    if (ranges.empty()) {
        return noOverlap ? RangeOutcome::Unsatisfiable : RangeOutcome::Whole;
    }
    // Overlapping ranges that add up to more than the file, or very many of them, only make a
    // reply larger: send the file once instead.
    std::uint64_t total = 0;
    for (const ByteRange& range : ranges) {
        total += range.Length;
    }
    // "0-99,50-149" of 150 bytes adds up to 200 and is answered with the whole file. A total equal
    // to the size is still sent as ranges.
    if (total > size || ranges.size() > kMaxRanges) {
        ranges.clear();
        return RangeOutcome::Whole;
    }
    return RangeOutcome::Ranges;
}

std::string boundary() {
    // One generator per thread needs no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Each 64-bit number is padded to 16 hex digits, so the boundary is 32 characters long
    // whatever the values.
    return fmt::format("{:016x}{:016x}", random(), random());
}

// ---- replies ----

constexpr auto kPlainText = "text/plain; charset=utf-8";

HttpReply textReply(http::status status, std::string contentType, std::string body) {
    HttpReply reply;
    reply.Head.result(status);
    reply.Head.set(http::field::content_type, contentType);
    // The length has to be taken here, before the next statement moves the body away.
    reply.Head.content_length(body.size());
    // Offset and length 0 mark a part that is text alone, without bytes from a file.
    reply.Body.push_back({std::move(body), 0, 0});
    return reply;
}

// A redirect to a location relative to the request's own path; the query goes along.
HttpReply redirect(const HttpRequestHead& request, std::string location) {
    // The query is taken from the raw target and stays encoded as it came: for "/docs?x=1" the
    // location "docs/" becomes "docs/?x=1".
    const std::string_view target = request.Target;
    if (const auto query = target.find('?'); query != std::string_view::npos) {
        location += target.substr(query);
    }
    // The location carries the request's own query, so it is escaped for the HTML body; the header
    // below gets it unescaped.
    HttpReply reply =
        textReply(http::status::moved_permanently, "text/html; charset=utf-8",
                  "<a href=\"" + escapeHtml(location) + "\">Moved Permanently</a>.\n");
    reply.Head.set(http::field::location, location);
    return reply;
}

HttpReply errorForOpen(int error) {
    if (error == EACCES || error == EPERM) {
        return plainReply(http::status::forbidden, "403 Forbidden\n");
    }
    // A loop of links or an overlong name leads to no file, so these count as not found and not as
    // a server error.
    if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG) {
        return plainReply(http::status::not_found, "404 page not found\n");
    }
    if (error == EMFILE || error == ENFILE) {
        // Even the reserve ran out: a moment later there will be descriptors again.
        HttpReply reply =
            plainReply(http::status::service_unavailable, "503 Service Unavailable\n");
        reply.Head.set(http::field::retry_after, "1");
        return reply;
    }
    return plainReply(http::status::internal_server_error, "500 Internal Server Error\n");
}

// The last segment of a path, trailing slashes ignored: "b" for "/a/b/".
std::string_view baseName(std::string_view path) {
    // A lone "/" is left as it is here and then gives an empty name below.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct Entry {
    std::string Name;
    bool Directory = false;
};

struct DirectoryEntries {
    std::vector<Entry> Entries;
    bool Links = false; // some entry is a link, shown as what it leads to
};

// Does not close the directory; that remains with the caller.
DirectoryEntries readDirectory(DIR* dir) {
    DirectoryEntries read;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // Only what can be served is listed: regular files, folders and links to them. A
        // FIFO, socket or device (or a link to one, or to nothing) would only answer 404.
        bool directory = item->d_type == DT_DIR;
        // Some file systems do not report an entry's type. Such an entry needs the same stat as a
        // link, and since it may be one, Links is set for it too.
        if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
            read.Links = true;
            struct stat target {};
            // With flags 0 the call follows links, so a link to nothing fails here and is left
            // out.
            if (::fstatat(::dirfd(dir), item->d_name, &target, 0) != 0) {
                continue;
            }
            if (!S_ISDIR(target.st_mode) && !S_ISREG(target.st_mode)) {
                continue;
            }
            directory = S_ISDIR(target.st_mode);
        } else if (item->d_type != DT_DIR && item->d_type != DT_REG) {
            continue;
        }
        read.Entries.push_back({std::string(name), directory});
    }
    // readdir gives no useful order. Names are compared byte by byte, so "Zoo" comes before
    // "apple", and folders stand among the files.
    std::ranges::sort(read.Entries, {}, &Entry::Name);
    return read;
}

// What a listing of a folder without entries shows in place of them.
constexpr auto kEmptyFolderLine = "This folder is empty.\n";

// The link lines of a listing, one per entry.
std::string listingLines(const std::vector<Entry>& entries) {
    std::string lines;
    // An estimate per entry that saves regrowth; longer names still fit, as the string grows when
    // needed.
    lines.reserve(entries.size() * 64);
    for (const Entry& entry : entries) {
        const char* slash = entry.Directory ? "/" : "";
        lines += "<a href=\"";
        // A colon is encoded as well, so the relative link for "a:b" cannot be read as one with a
        // URL scheme.
        lines += escapeUrlSegment(entry.Name); // letters, digits, "-._~" and "%": no HTML needed
        lines += slash;
        lines += "\">";
        lines += escapeHtml(entry.Name);
        lines += slash;
        lines += "</a>\n";
    }
    return lines;
}

// Texts made from a file or directory (a small file's content, a directory's listing), kept by
// its identity, size and times: any write, rename over it, entry added or removed, or change of
// its rights changes its times and so the key. A change within one clock tick can leave the
// times as they were, so only what has been left alone for a second is kept (settled).
class KeptByVersion {
public:
    struct Key {
        dev_t Device;
        ino_t Inode;
        off_t Size;
        std::int64_t Modified;
        long ModifiedNanos;
        // The modification time can be set back by a program, but doing so updates the change
        // time, so the key still differs.
        std::int64_t Changed;
        long ChangedNanos;
        bool operator==(const Key&) const = default;
    };
    KeptByVersion(std::size_t maxEntries, std::size_t maxBytes)
        : m_maxEntries(maxEntries), m_maxBytes(maxBytes) {}

    static Key keyOf(const struct stat& info) {
        return {info.st_dev,          info.st_ino,         info.st_size,        info.st_mtim.tv_sec,
                info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    }
    static bool settled(const struct stat& info) {
        const std::int64_t now = std::time(nullptr);
        // With now = 100 both times must be 98 or earlier, so at least one full second has passed.
        // A time in the future does not count as settled.
        return info.st_mtim.tv_sec < now - 1 && info.st_ctim.tv_sec < now - 1;
    }
    std::shared_ptr<const std::string> find(const Key& key) {
        std::lock_guard lock(m_mutex);
        const auto found = m_kept.find(key);
        // The caller gets a share of the text, so a reply being sent keeps it alive even if keep
        // empties the map meanwhile.
        return found == m_kept.end() ? nullptr : found->second;
    }
    void keep(const Key& key, std::shared_ptr<const std::string> text) {
        std::lock_guard lock(m_mutex);
        // At either bound the whole map is dropped, which needs no record of use; what is still
        // asked for comes back with the next requests.
        if (m_bytes + text->size() > m_maxBytes || m_kept.size() >= m_maxEntries) {
            m_kept.clear();
            m_bytes = 0;
        }
        // Counted before the move on the next line, which leaves text null.
        m_bytes += text->size();
        m_kept[key] = std::move(text);
    }

private:
    struct Hash {
        std::size_t operator()(const Key& k) const {
            // The whole seconds are left out of the hash but still compared by the key's equality.
            return std::hash<std::uint64_t>{}(std::uint64_t(k.Inode) * 1000003U ^
                                              std::uint64_t(k.Device) ^ std::uint64_t(k.Size) ^
                                              std::uint64_t(k.ModifiedNanos) ^
                                              std::uint64_t(k.ChangedNanos));
        }
    };
    const std::size_t m_maxEntries;
    const std::size_t m_maxBytes;
    std::mutex m_mutex;
    std::unordered_map<Key, std::shared_ptr<const std::string>, Hash> m_kept;
    // Sum of the sizes added since the map was last emptied; guarded by m_mutex.
    std::size_t m_bytes = 0;
};

// The descriptor stays the caller's. The stat data must be that of the same directory, since it
// forms the cache key.
HttpReply listing(int fd, const struct stat& info, std::string path) {
    const bool servedRoot = path == "/";
    if (!path.ends_with('/')) {
        path += '/';
    }
    // Directories with links are never kept: a link's target can change without the directory.
    static KeptByVersion cache(256, std::size_t(-1));
    // Just the link lines are kept, and they are relative, so a directory reached by two paths can
    // share them. Title and parent link are built for each request.
    const auto key = KeptByVersion::keyOf(info);
    std::shared_ptr<const std::string> lines = cache.find(key);
    if (lines == nullptr) {
        // A duplicate shares its read position with the original. The listing starts at the first
        // entry because the caller has just opened the directory and not read from it.
        const int own = dupReserved(fd); // closedir closes the descriptor it was given
        DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
        if (dir == nullptr) {
            // Saved first, because closing the descriptor can overwrite errno. closeReserved
            // ignores the -1 of a failed duplicate.
            const int error = errno;
            closeReserved(own);
            return errorForOpen(error);
        }
        const DirectoryEntries read = readDirectory(dir);
        ::closedir(dir);
        // closedir gave the descriptor back to the system without closeReserved, so the reserve
        // has to be topped up here.
        refillReserve();
        lines = std::make_shared<const std::string>(listingLines(read.Entries));
        if (!read.Links && KeptByVersion::settled(info)) {
            cache.keep(key, lines);
        }
    }
    std::string body = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width\">\n<title>" +
                       escapeHtml(path) + "</title>\n<pre>\n";
    body.reserve(body.size() + lines->size() + 64);
    if (!servedRoot) {
        body += "<a href=\"../\">../</a>\n";
    }
    // Both branches are made views so that they have one type and the kept lines are not copied an
    // extra time.
    body += lines->empty() ? std::string_view(kEmptyFolderLine) : std::string_view(*lines);
    body += "</pre>\n";
    return textReply(http::status::ok, "text/html; charset=utf-8", std::move(body));
}

std::int64_t headerDate(const HttpRequestHead& request, http::field field) {
    const std::string* found = request.find(field);
    // A missing header and an unreadable date both give -1, so callers ignore a malformed
    // condition.
    return found == nullptr ? -1 : parseHttpDate(*found);
}

// Small files, so that a request for one costs a stat instead of an open, a read and a close.
constexpr std::uint64_t kMaxSmallFile = 64 * 1024;

KeptByVersion& smallFiles() {
    static KeptByVersion kept(4096, 32 * 1024 * 1024);
    return kept;
}

// Used both before looking a file up and before keeping it, so the two sides agree on which files
// can be in the cache.
bool keptAsSmall(const struct stat& info) {
    return S_ISREG(info.st_mode) && std::uint64_t(info.st_size) <= kMaxSmallFile &&
           KeptByVersion::settled(info);
}

// Reads a small file whole and keeps it; nothing when it cannot be read in one go.
std::shared_ptr<const std::string> keepSmall(int fd, const struct stat& info) {
    if (!keptAsSmall(info)) {
        return nullptr;
    }
    auto content = std::make_shared<std::string>(std::size_t(info.st_size), '\0');
    // A short read, for example because the file shrank after its fstat, must not be kept as the
    // full content. An empty file passes with 0 == 0.
    if (::pread(fd, content->data(), content->size(), 0) != ssize_t(content->size())) {
        return nullptr;
    }
    smallFiles().keep(KeptByVersion::keyOf(info), content);
    return content;
}

HttpReply fileReply(const HttpRequestHead& request, std::shared_ptr<const OpenFile> file,
                    std::shared_ptr<const std::string> content, const struct stat& info,
                    const std::string& name) {
    // At least one of file and content must be given: content alone for a reply from memory, file
    // alone when it is large or freshly changed. The stat data must describe the version they
    // hold.
    const auto size = std::uint64_t(info.st_size);
    const std::int64_t modified = info.st_mtim.tv_sec;
    // A time at or before the epoch counts as unknown: no Last-Modified is sent and the date
    // conditions do not apply.
    const bool knownTime = modified > 0;

    // Conditions on the modification time, to the second as the header dates carry it.
    if (const auto since = headerDate(request, http::field::if_unmodified_since);
        knownTime && since >= 0 && modified > since) {
        return plainReply(http::status::precondition_failed, "412 Precondition Failed\n");
    }
    // A file changed at 08:49:37.9 is announced as 08:49:37, and comparing whole seconds lets that
    // date match again. If-None-Match takes precedence over this header, so its presence alone
    // switches the check off.
    if (const auto since = headerDate(request, http::field::if_modified_since);
        knownTime && since >= 0 && modified <= since &&
        request.find(http::field::if_none_match) == nullptr) {
        HttpReply reply;
        reply.Head.result(http::status::not_modified);
        reply.Head.set(http::field::last_modified, httpDate(modified));
        return reply;
    }

    // Done after the conditions, so a 304 or 412 does not pay for a type lookup.
    std::string type = typeFromName(name);
    if (type.empty()) {
        type = sniffFile(file ? file->fd() : -1, content.get(), info);
    }

    std::vector<ByteRange> ranges;
    RangeOutcome outcome = RangeOutcome::Whole;
    if (const std::string* range = request.find(http::field::range); range != nullptr) {
        bool honour = true;
        // If-Range asks for the range only if the file is still the same version. On a mismatch
        // the Range header is ignored and the whole file is sent, so the client does not join
        // pieces of two versions.
        if (const std::string* ifRange = request.find(http::field::if_range); ifRange != nullptr) {
            // Only a date can match: this server gives no entity tags.
            const auto date = parseHttpDate(*ifRange);
            honour = knownTime && date >= 0 && date == modified;
        }
        if (honour) {
            outcome = parseRanges(*range, size, ranges);
        }
    }

    HttpReply reply;
    // Moved only now because the type lookup above still needed both. The reply's share keeps the
    // descriptor open for as long as the reply holds it.
    reply.File = std::move(file);
    reply.Content = std::move(content);
    reply.Head.set(http::field::accept_ranges, "bytes");
    if (knownTime) {
        reply.Head.set(http::field::last_modified, httpDate(modified));
    }
    if (outcome == RangeOutcome::Unsatisfiable) {
        // A fresh reply, so the file and content are not carried along with the error text.
        HttpReply refused = plainReply(http::status::range_not_satisfiable,
                                       "416 Requested Range Not Satisfiable\n");
        refused.Head.set(http::field::content_range, fmt::format("bytes */{}", size));
        return refused;
    }
    if (outcome == RangeOutcome::Whole) {
        reply.Head.result(http::status::ok);
        reply.Head.set(http::field::content_type, type);
        reply.Head.content_length(size);
        reply.Body.push_back({{}, 0, size});
    } else if (ranges.size() == 1) {
        // A single range goes out as plain bytes under the file's own type. Start 1500 and length
        // 500 of 2000 bytes become "bytes 1500-1999/2000".
        const ByteRange& range = ranges.front();
        reply.Head.result(http::status::partial_content);
        reply.Head.set(http::field::content_type, type);
        reply.Head.set(
            http::field::content_range,
            fmt::format("bytes {}-{}/{}", range.Start, range.Start + range.Length - 1, size));
        reply.Head.content_length(range.Length);
        reply.Body.push_back({{}, range.Start, range.Length});
    } else {
        const std::string separator = boundary();
        std::uint64_t length = 0;
        // Each part's text holds its separator and headers, and the range's bytes follow it. From
        // the second part on it begins with a line break, which ends the bytes before it.
        for (const ByteRange& range : ranges) {
            std::string head =
                fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                            reply.Body.empty() ? "" : "\r\n", separator, type, range.Start,
                            range.Start + range.Length - 1, size);
            // Content-Length must match what is sent to the byte, so text and range are both
            // counted, and before head is moved away.
            length += head.size() + range.Length;
            reply.Body.push_back({std::move(head), range.Start, range.Length});
        }
        std::string tail = "\r\n--" + separator + "--\r\n";
        length += tail.size();
        // The closing separator is a part without file bytes.
        reply.Body.push_back({std::move(tail), 0, 0});
        reply.Head.result(http::status::partial_content);
        reply.Head.set(http::field::content_type, "multipart/byteranges; boundary=" + separator);
        reply.Head.content_length(length);
    }
    return reply;
}

} // namespace

// Runs when the last holder lets go of the file, so a reply still being sent keeps its descriptor.
OpenFile::~OpenFile() { closeReserved(m_fd); }

// Opening succeeds for directories, pipes and devices too, so the caller has to check the type. On
// failure the result is negative and errno gives the cause.
int openServedFile(const std::string& path) {
    // Non-blocking, so that a named pipe in the directory cannot hold up the thread.
    return openReserved(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

std::expected<std::string, std::string> decodeRequestPath(std::string_view target) {
    // The query is cut off before decoding, so an encoded "%3F" stays part of the file name.
    target = target.substr(0, target.find('?'));
    // The absolute form ("http://host/path") names the path after the authority.
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos &&
                                                !target.starts_with('/') &&
                                                scheme == target.find_first_of(":/")) {
        const auto path = target.find('/', scheme + 3);
        target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
    }
    std::string out;
    out.reserve(target.size() + 1);
    if (!target.starts_with('/')) {
        out += '/';
    }
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == '%') {
            // Both digits must lie inside the text. In "/a%4" the percent sign is at 2 and the
            // size is 4, so 2 + 2 < 4 fails and the escape is refused.
            const int high = i + 2 < target.size() ? hexValue(target[i + 1]) : -1;
            const int low = i + 2 < target.size() ? hexValue(target[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return std::unexpected("invalid URL escape");
            }
            // "%41" gives 4 * 16 + 1 = 65, the letter A.
            c = char(high * 16 + low);
            // Skips the two digits; the loop's own step moves past the percent sign.
            i += 2;
        }
        // The path is later passed to system calls as a C string, which would end at this byte and
        // name a different file.
        if (c == '\0') {
            return std::unexpected("NUL byte in path");
        }
        out += c;
    }
    return out;
}

std::string cleanRequestPath(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t at = 0;
    // Equality is allowed so that an empty path, or the empty piece after a final slash, still
    // ends the loop in the normal way.
    while (at <= path.size()) {
        const auto slash = std::min(path.find('/', at), path.size());
        const std::string_view segment = path.substr(at, slash - at);
        if (segment == "..") {
            // A ".." with nothing left to remove is dropped, so the result cannot climb above its
            // start: "/a/../../b" becomes "/b".
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            // Empty and "." segments fall away, and a trailing slash with them. A caller that
            // cares about the slash must look at the original path.
            segments.push_back(segment);
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string_view segment : segments) {
        out += '/';
        out += segment;
    }
    if (out.empty()) {
        out = "/";
    }
    return out;
}

std::string escapeUrlSegment(std::string_view name) {
    // The table is built at compile time, leaving one lookup per byte. The slash is not in it, so
    // a name stays a single segment.
    static constexpr auto plain = [] {
        std::array<bool, 256> table{};
        for (const unsigned char c : std::string_view(
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")) {
            table[c] = true;
        }
        return table;
    }();
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        // A plain char may be negative and would index outside the table.
        const auto byte = static_cast<unsigned char>(c);
        if (plain[byte]) {
            out += c;
        } else {
            out += '%';
            // High half first: a space, byte 32, becomes "%20". Text in UTF-8 is encoded byte by
            // byte, so one letter may give several escapes.
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (;;) {
        // Both quotes are included, so the result also fits inside a quoted attribute value.
        const auto found = text.find_first_of("&<>\"'");
        // When nothing is left to escape, found is npos and substr takes the whole rest.
        out += text.substr(0, found);
        if (found == std::string_view::npos) {
            return out;
        }
        switch (text[found]) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&#34;";
            break;
        // The search yields just the five characters listed above, so what remains here is the
        // apostrophe.
        default:
            out += "&#39;";
        }
        text.remove_prefix(found + 1);
    }
}

// The name decides when it can; the bytes are consulted just when it gives no type.
std::string contentTypeFor(const std::string& name, std::string_view firstBytes) {
    std::string type = typeFromName(name);
    return type.empty() ? sniffType(firstBytes) : type;
}

std::int64_t parseHttpDate(std::string_view text) {
    // The three date forms have six, four and five words, which tells them apart. The result is in
    // seconds since the epoch, or -1 for anything unreadable; the weekday's name is not checked.
    const auto parts = words(trim(text));
    std::tm tm{};
    int year = 0;
    if (parts.size() == 6 && parts[0].size() == 4 && parts[0].ends_with(',') && parts[5] == "GMT") {
        // Sun, 06 Nov 1994 08:49:37 GMT
        tm.tm_mon = monthIndex(parts[2]);
        if (parts[1].size() != 2 || !readNumber(parts[1], tm.tm_mday) || parts[3].size() != 4 ||
            !readNumber(parts[3], year) || !readClock(parts[4], tm)) {
            return -1;
        }
    } else if (parts.size() == 4 && parts[0].ends_with(',') && parts[3] == "GMT") {
        // Sunday, 06-Nov-94 08:49:37 GMT
        const std::string_view date = parts[1];
        // The length test comes first because the fixed positions below rely on it: day at 0,
        // month at 3, year at 7.
        if (date.size() != 9 || date[2] != '-' || date[6] != '-' ||
            !readNumber(date.substr(0, 2), tm.tm_mday) || !readNumber(date.substr(7, 2), year) ||
            !readClock(parts[2], tm)) {
            return -1;
        }
        tm.tm_mon = monthIndex(date.substr(3, 3));
        // Two-digit years are split at 70: 94 becomes 1994, 70 becomes 1970 and 69 becomes 2069.
        year += year < 70 ? 2000 : 1900;
    } else if (parts.size() == 5) {
        // Sun Nov  6 08:49:37 1994
        tm.tm_mon = monthIndex(parts[1]);
        // The day may have one digit here, since words has already swallowed the padding space
        // before it.
        if (!readNumber(parts[2], tm.tm_mday) || !readClock(parts[3], tm) || parts[4].size() != 4 ||
            !readNumber(parts[4], year)) {
            return -1;
        }
    } else {
        return -1;
    }
    // An unknown month name arrives here as -1. Second 60 is let through for leap seconds.
    if (tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60) {
        return -1;
    }
    // tm_year counts from 1900.
    tm.tm_year = year - 1900;
    // timegm reads the fields as UTC; mktime would apply the server's time zone.
    return std::int64_t(timegm(&tm));
}

HttpReply plainReply(http::status status, std::string_view text) {
    return textReply(status, kPlainText, std::string(text));
}

HttpReply handleFileRequest(const http::request_header<>& request, const std::string& root) {
    return handleFileRequest(HttpRequestHead::from(request), root);
}

HttpReply handleFileRequest(const HttpRequestHead& request, const std::string& root) {
    const http::verb method = request.Method;
    if (method != http::verb::get && method != http::verb::head) {
        HttpReply reply = plainReply(http::status::method_not_allowed, "405 Method Not Allowed\n");
        reply.Head.set(http::field::allow, "GET, HEAD");
        return reply;
    }
    const auto path = decodeRequestPath(request.Target);
    if (!path) {
        return plainReply(http::status::bad_request, "400 Bad Request\n");
    }
    // Gives each index page one address: "/docs/index.html" leads to "/docs/". This happens before
    // the file system is consulted, so it does not depend on the file being there.
    if (path->ends_with("/index.html")) {
        return redirect(request, "./");
    }
    // Cleaning has to follow decoding, because "%2e%2e" is recognised as ".." only once decoded.
    const std::string clean = cleanRequestPath(*path);
    // An empty root means the working directory.
    std::string local = root.empty() ? std::string(".") : root;
    // The cleaned path begins with a slash, so those at the end of the root are removed:
    // "/srv/www/" and "/a" join to "/srv/www/a".
    while (local.size() > 1 && local.back() == '/') {
        local.pop_back();
    }
    local += clean;

    // Taken from the decoded path, because cleaning removes the trailing slash.
    const bool slash = path->ends_with('/');
    // HEAD gets the same head as GET, Content-Length included; just the body parts are dropped.
    auto answer = [method](HttpReply reply) {
        if (method == http::verb::head) {
            reply.Body.clear();
        }
        return reply;
    };
    // The path is checked with stat on each request, so a changed file has another key and misses
    // the cache. A path with a trailing slash is left to the code below, which has to redirect it
    // if it names a file.
    if (struct stat known{}; !slash && ::stat(local.c_str(), &known) == 0 && keptAsSmall(known)) {
        if (auto content = smallFiles().find(KeptByVersion::keyOf(known))) {
            return answer(fileReply(request, nullptr, std::move(content), known,
                                    std::string(baseName(clean))));
        }
    }

    const int fd = openServedFile(local);
    if (fd < 0) {
        return errorForOpen(errno);
    }
    // From here the descriptor has an owner, and every return below releases it.
    auto file = std::make_shared<const OpenFile>(fd);
    struct stat info {};
    // Asks the open descriptor and not the path, so the data describes what will be sent even if
    // the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        return errorForOpen(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        if (!slash) {
            // Relative links in a listing or index page resolve against the folder only when its
            // address ends in a slash: "/a/docs" is sent on to "docs/".
            return redirect(request, escapeUrlSegment(baseName(*path)) + "/");
        }
        // For the server's root the joined path already ends in a slash; for "/docs/" cleaning has
        // removed it.
        const std::string index = local + (local.ends_with('/') ? "" : "/") + "index.html";
        const int indexFd = openServedFile(index);
        // An index that cannot be opened, or is not a regular file, is passed over and the folder
        // is listed instead.
        if (indexFd >= 0) {
            auto indexFile = std::make_shared<const OpenFile>(indexFd);
            struct stat indexInfo {};
            if (::fstat(indexFd, &indexInfo) == 0 && S_ISREG(indexInfo.st_mode)) {
                auto content = keepSmall(indexFd, indexInfo);
                HttpReply reply = fileReply(request, std::move(indexFile), std::move(content),
                                            indexInfo, "index.html");
                reply.FilePath = index;
                if (method == http::verb::head) {
                    reply.Body.clear();
                }
                return reply;
            }
        }
        HttpReply reply = listing(fd, info, clean);
        if (method == http::verb::head) {
            reply.Body.clear();
        }
        return reply;
    }
    if (!S_ISREG(info.st_mode)) {
        // Pipes, sockets and devices are not files to download.
        return plainReply(http::status::not_found, "404 page not found\n");
    }
    if (slash) {
        std::string up;
        // One step up for each trailing slash: "/a/b.txt/" leads to "../b.txt" and "/a/b.txt//" to
        // "../../b.txt", both of which resolve to "/a/b.txt".
        for (auto end = path->size(); end > 1 && (*path)[end - 1] == '/'; --end) {
            up += "../";
        }
        return redirect(request, up + escapeUrlSegment(baseName(*path)));
    }
    // Null for a large or recently changed file, which is then sent from the descriptor. It has to
    // come before the file is moved into the reply.
    auto content = keepSmall(fd, info);
    HttpReply reply =
        fileReply(request, std::move(file), std::move(content), info, std::string(baseName(clean)));
    reply.FilePath = local;
    if (method == http::verb::head) {
        reply.Body.clear();
    }
    return reply;
}

} // namespace ambertrove

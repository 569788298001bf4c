#include "text-json-tape.hpp"

#include "utils.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include <new>
#include <stop_token>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace ambertrove {
namespace {

namespace json = boost::json;

// ---- error texts ----------------------------------------------------------------------------

struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
};

Position positionOf(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    Position pos;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++pos.line;
            lineStart = i + 1;
        }
    }
    // Columns count characters, not bytes: skip UTF-8 continuation bytes.
    for (std::size_t i = lineStart; i < offset; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++pos.column;
        }
    }
    return pos;
}

std::string where(std::string_view text, std::size_t offset) {
    Position pos = positionOf(text, offset);
    return fmt::format("at line {}, column {}", pos.line, pos.column);
}

// The character at offset as a message shows it: 'x' for printable ASCII, U+XXXX otherwise.
std::string describeChar(std::string_view text, std::size_t offset) {
    auto c = static_cast<unsigned char>(text[offset]);
    if (c >= 0x20 && c < 0x7F) {
        return c == '\'' ? "'\\''" : fmt::format("'{}'", static_cast<char>(c));
    }
    if (c < 0x80) {
        return fmt::format("U+{:04X}", c);
    }
    unsigned need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = c & (0x3F >> need);
    if (need == 0 || offset + need >= text.size()) {
        return fmt::format("byte 0x{:02X}", c);
    }
    for (unsigned k = 1; k <= need; ++k) {
        auto cc = static_cast<unsigned char>(text[offset + k]);
        if ((cc & 0xC0) != 0x80) {
            return fmt::format("byte 0x{:02X}", c);
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    return fmt::format("U+{:04X}", static_cast<std::uint32_t>(cp));
}

const std::string endOfInput = "unexpected end of JSON input";
// ---- parsing --------------------------------------------------------------------------------

// What the parser saw last, to say what it was looking for when it stops.
enum class Last { Nothing, Open, Key, Value };

template <typename Word> class TapeBuilder {
public:
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    // part: how much of text this builder is given (all of it, or one part of a split).
    TapeBuilder(std::string_view text, JsonTape<Word>& tape, const std::stop_token& stop,
                std::size_t part)
        : m_text(text), m_tape(tape), m_stop(stop) {
        // Every value or key but the first takes at least two bytes of text with its separator
        // or bracket, so the tape never outgrows this and is never copied; reserved pages that
        // are not written cost address space only.
        m_tape.words.reserve(part / 2 + 4);
        // Decoded strings with their length prefixes are never longer than their text with its
        // quotes, so this never grows by copying either.
        m_tape.stored.reserve(part + 2);
        prepareJsonBuffer(m_tape.words.data(), m_tape.words.capacity() * sizeof(Word), 0,
                          kPrepareWords * sizeof(Word));
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_array_begin(json::error_code& ec) { return open(JsonKind::Array, ec); }
    bool on_array_end(std::size_t, json::error_code&) { return close(); }
    bool on_object_begin(json::error_code& ec) { return open(JsonKind::Object, ec); }
    bool on_object_end(std::size_t, json::error_code&) { return close(); }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        m_parts.append(s.data(), s.size());
        m_inParts = true;
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
        m_last = Last::Value;
        return string(s, ec);
    }
    bool on_key_part(json::string_view s, std::size_t n, json::error_code& ec) {
        return on_string_part(s, n, ec);
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        m_last = Last::Key;
        return string(s, ec);
    }

    bool on_number_part(json::string_view s, json::error_code&) {
        if (m_numberStart == nullptr) {
            m_numberStart = s.data();
        }
        return true;
    }
    bool on_int64(std::int64_t, json::string_view s, json::error_code& ec) { return number(s, ec); }
    bool on_uint64(std::uint64_t, json::string_view s, json::error_code& ec) {
        return number(s, ec);
    }
    bool on_double(double d, json::string_view s, json::error_code& ec) {
        const char* start = m_numberStart != nullptr ? m_numberStart : s.data();
        // The parser's own conversion is fast but may be a little off; only near the top of
        // the range does its answer need checking.
        if (!(std::fabs(d) < 1e308)) {
            double exact = 0;
            auto [ptr, err] = std::from_chars(start, s.data() + s.size(), exact);
            if (err == std::errc::result_out_of_range || std::isinf(exact)) {
                std::size_t at = static_cast<std::size_t>(start - m_text.data());
                m_error = fmt::format("number {} is out of range {}",
                                      std::string_view(start, s.data() + s.size() - start),
                                      where(m_text, at));
                ec = json::error::exponent_overflow;
                return false;
            }
        }
        return number(s, ec);
    }
    bool on_bool(bool b, json::error_code& ec) {
        return scalar(b ? JsonKind::True : JsonKind::False, ec);
    }
    bool on_null(json::error_code& ec) { return scalar(JsonKind::Null, ec); }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

    const std::string& error() const { return m_error; }
    Last last() const { return m_last; }
    // True just after a comma between two values of the top-level container.
    bool betweenTopLevelValues() const {
        return m_open.size() == 1 && !m_inParts && m_parts.empty() && m_numberStart == nullptr &&
               m_last == Last::Value;
    }
    // JsonKind of the innermost open container, or Null at the top level.
    JsonKind innermost() const {
        return m_open.empty() ? JsonKind::Null : JsonTape<Word>::kind(m_tape.words[m_open.back()]);
    }

private:
    bool push(JsonKind k, std::size_t payload, json::error_code& ec) {
        if (payload > JsonTape<Word>::kMaxPayload) {
            m_error = "the document is too large";
            ec = json::error::exception;
            return false;
        }
        if ((m_tape.words.size() & kStopCheckEvery) == 0) {
            if (m_stop.stop_requested()) {
                m_error = kJsonStopped;
                ec = json::error::exception;
                return false;
            }
            prepareJsonBuffer(m_tape.words.data(), m_tape.words.capacity() * sizeof(Word),
                              (m_tape.words.size() + kPrepareWords) * sizeof(Word),
                              kPrepareWords * sizeof(Word));
        }
        m_tape.words.push_back(JsonTape<Word>::make(k, payload));
        return true;
    }
    bool scalar(JsonKind k, json::error_code& ec) {
        m_last = Last::Value;
        return push(k, 0, ec);
    }
    bool open(JsonKind k, json::error_code& ec) {
        m_last = Last::Open;
        m_open.push_back(m_tape.words.size());
        return push(k, 0, ec);
    }
    bool close() {
        m_last = Last::Value;
        std::size_t at = m_open.back();
        m_open.pop_back();
        // The payload (an index) cannot outgrow the offsets already checked in push().
        m_tape.words[at] =
            JsonTape<Word>::make(JsonTape<Word>::kind(m_tape.words[at]), m_tape.words.size());
        return true;
    }
    bool number(json::string_view s, json::error_code& ec) {
        const char* start = m_numberStart != nullptr ? m_numberStart : s.data();
        m_numberStart = nullptr;
        m_last = Last::Value;
        return push(JsonKind::Number, static_cast<std::size_t>(start - m_text.data()), ec);
    }
    bool string(json::string_view s, json::error_code& ec) {
        const char* begin = m_text.data();
        if (!m_inParts && s.data() >= begin && s.data() <= begin + m_text.size()) {
            // Came straight from the text in one piece, so it holds no escapes.
            return push(JsonKind::Text, static_cast<std::size_t>(s.data() - begin), ec);
        }
        m_parts.append(s.data(), s.size());
        m_inParts = false;
        std::size_t at = m_tape.stored.size();
        std::size_t n = m_parts.size();
        do { // length prefix, seven bits at a time
            m_tape.stored.push_back(static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
            n >>= 7;
        } while (n != 0);
        m_tape.stored.insert(m_tape.stored.end(), m_parts.begin(), m_parts.end());
        m_parts.clear();
        if (m_tape.stored.size() >= m_storedPrepared) {
            prepareJsonBuffer(m_tape.stored.data(), m_tape.stored.capacity(), m_storedPrepared,
                              kPrepareBytes);
            m_storedPrepared += kPrepareBytes;
        }
        return push(JsonKind::Stored, at, ec);
    }

    static constexpr std::size_t kStopCheckEvery = 0xFFFF; // a mask: every 65536 values
    // The tape's pages are made ready this far ahead of the writing (see prepareJsonBuffer).
    static constexpr std::size_t kPrepareWords = kStopCheckEvery + 1;
    static constexpr std::size_t kPrepareBytes = std::size_t{256} << 10;
    std::size_t m_storedPrepared = 0;

    std::string_view m_text;
    JsonTape<Word>& m_tape;
    const std::stop_token& m_stop;
    std::vector<std::size_t> m_open;
    std::string m_parts;
    bool m_inParts = false;
    const char* m_numberStart = nullptr;
    Last m_last = Last::Nothing;
    std::string m_error;
};

int hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) {
        return -1;
    }
    int v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        int d = hexValue(s[i]);
        if (d < 0) {
            return -1;
        }
        v = v * 16 + d;
    }
    return v;
}

// The message for a parser error at offset.
template <typename Word>
std::string parseError(std::string_view text, std::size_t offset, json::error_code ec,
                       const TapeBuilder<Word>& builder) {
    if (!builder.error().empty()) {
        return builder.error();
    }
    if (ec == json::error::incomplete || offset >= text.size()) {
        return endOfInput;
    }
    std::string ch = describeChar(text, offset);
    if (ec == json::error::too_deep) {
        return fmt::format("nesting deeper than {} levels {}", jsonMaxDepth, where(text, offset));
    }
    if (ec == json::error::extra_data) {
        return fmt::format("invalid character {} after top-level value {}", ch,
                           where(text, offset));
    }
    if (ec == json::error::exponent_overflow) {
        return fmt::format("number out of range {}", where(text, offset));
    }
    if (ec == json::error::expected_hex_digit) {
        return fmt::format("invalid character {} in \\u escape {}", ch, where(text, offset));
    }
    if (offset > 0 && text[offset - 1] == '\\') {
        return fmt::format("invalid escape character {} in string {}", ch, where(text, offset));
    }
    // Between tokens the last character before the error tells what was expected.
    std::size_t p = offset;
    while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t' || text[p - 1] == '\n' ||
                     text[p - 1] == '\r')) {
        --p;
    }
    char before = p > 0 ? text[p - 1] : '\0';
    JsonKind inside = builder.innermost();
    std::string_view what;
    if (before == '\0' || before == '[' || before == ':' ||
        (before == ',' && inside == JsonKind::Array)) {
        what = "looking for beginning of value";
    } else if (before == '{' || (before == ',' && inside == JsonKind::Object)) {
        what = "looking for beginning of object key string";
    } else if (builder.last() == Last::Key) {
        what = "after object key";
    } else if (builder.last() == Last::Value && inside == JsonKind::Object) {
        what = "after object key:value pair";
    } else if (builder.last() == Last::Value && inside == JsonKind::Array) {
        what = "after array element";
    }
    if (what.empty()) {
        return fmt::format("invalid character {} {}", ch, where(text, offset));
    }
    return fmt::format("invalid character {} {} {}", ch, what, where(text, offset));
}

} // namespace

namespace {
// Below this a buffer is no trouble for the heap.
constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;
} // namespace

void* allocateJsonBuffer(std::size_t bytes) {
    if (bytes < kLargeBuffer) {
        return ::operator new(bytes);
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return p;
}

void prepareJsonBuffer(void* buffer, std::size_t capacity, std::size_t from, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (capacity < kLargeBuffer || from >= capacity) {
        return;
    }
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(buffer) + from;
    const std::uintptr_t end =
        reinterpret_cast<std::uintptr_t>(buffer) + std::min(capacity, from + bytes);
    const std::uintptr_t first = start & ~(page - 1);
    // Only a hint: where the system does not do it, the pages fault in as they are written.
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)buffer, (void)capacity, (void)from, (void)bytes;
#endif
}

void releaseJsonBuffer(void* p, std::size_t bytes) {
    if (bytes < kLargeBuffer) {
        ::operator delete(p);
    } else {
        munmap(p, bytes);
    }
}

bool replaceLoneSurrogates(std::string& text) {
    bool changed = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const void* found = std::memchr(text.data() + i, '\\', text.size() - i);
        if (found == nullptr) {
            return changed;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        int u = i + 1 < text.size() && text[i + 1] == 'u' ? hex4(text, i + 2) : -1;
        if (u < 0xD800 || u > 0xDFFF) {
            i += u < 0 ? 2 : 6; // any other escape, or a broken one the parser reports
            continue;
        }
        if (u <= 0xDBFF && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
            int low = hex4(text, i + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 12;
                continue;
            }
        }
        text.replace(i + 2, 4, "fffd");
        changed = true;
        i += 6;
    }
    return changed;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

json::parse_options parseOptions() {
    json::parse_options options;
    options.max_depth = jsonMaxDepth;
    options.allow_invalid_utf8 = true; // written back as U+FFFD
    return options;
}

// Ends a parse of text whose last write_some reached used (an offset into text): only whitespace
// may follow the one top-level value.
template <typename Word>
std::expected<void, std::string> finish(std::string_view text, std::size_t used,
                                        json::error_code ec, const TapeBuilder<Word>& builder) {
    while (!ec && used < text.size() && isSpace(text[used])) {
        ++used;
    }
    if (!ec && used < text.size()) {
        ec = json::error::extra_data;
    }
    if (ec) {
        return std::unexpected(parseError(text, used, ec, builder));
    }
    return {};
}

// Below this a text is parsed in one go; above it a top-level array is parsed in two parts at
// once, one per core.
constexpr std::size_t kSplitAt = std::size_t{16} << 20;

// Where to part a top-level array: a comma about halfway, preferably one that ends a line, as
// the elements of large arrays often do. Only a guess: the first part's parse confirms it.
std::size_t splitCandidate(std::string_view text) {
    const std::size_t middle = text.size() / 2;
    const std::size_t window = std::min<std::size_t>(text.size() - middle, std::size_t{4} << 20);
    const std::size_t line = text.substr(middle, window).find(",\n");
    if (line != std::string_view::npos) {
        return middle + line;
    }
    const std::size_t comma = text.find(',', middle);
    return comma == std::string_view::npos ? 0 : comma;
}

// The part of a top-level array after the comma at rest - 1, parsed as an array of its own: a
// '[' given first and then the text after the comma. Its offsets are into the whole text.
template <typename Word>
void parseTail(std::string_view text, std::size_t rest, JsonTape<Word>& tail,
               const std::stop_token& stop, bool& parsed) {
    // Built here and handed over at the end: the tape's vectors change with every value, and
    // beside the first part's in one cache line they would slow both cores down.
    JsonTape<Word> built;
    json::basic_parser<TapeBuilder<Word>> parser(parseOptions(), text, built, stop,
                                                 text.size() - rest);
    json::error_code ec;
    parser.write_some(true, "[", 1, ec);
    const std::size_t used =
        ec ? 0 : parser.write_some(false, text.data() + rest, text.size() - rest, ec);
    // At least one element: "[1,]" must not pass as "[1]".
    parsed = finish(text, rest + used, ec, parser.handler()).has_value() && built.words.size() > 1;
    if (parsed) {
        tail = std::move(built);
    }
}

} // namespace

template <typename Word>
std::expected<void, std::string> parseJsonTape(std::string_view text, JsonTape<Word>& tape,
                                               const std::stop_token& stop) {
    json::basic_parser<TapeBuilder<Word>> parser(parseOptions(), text, tape, stop, text.size());
    json::error_code ec;
    // The parser stops after one whole value.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    return finish(text, used, ec, parser.handler());
}

template <typename Word>
std::expected<bool, std::string> parseJsonTapeSplit(std::string_view text, JsonTape<Word>& head,
                                                    JsonTape<Word>& tail,
                                                    const std::stop_token& stop) {
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first])) {
        ++first;
    }
    const std::size_t comma = text.size() >= kSplitAt && first < text.size() &&
                                      text[first] == '[' && std::thread::hardware_concurrency() > 1
                                  ? splitCandidate(text)
                                  : 0;
    if (comma == 0) {
        auto parsed = parseJsonTape(text, head, stop);
        if (!parsed) {
            return std::unexpected(parsed.error());
        }
        return false;
    }
    const std::size_t rest = comma + 1;

    // The second part on a thread of its own.
    std::stop_source tailStop;
    const std::stop_callback passOn(stop, [&tailStop] { tailStop.request_stop(); });
    bool tailParsed = false;
    // Joined on every way out, also when the first part runs out of memory.
    std::jthread second([&, token = tailStop.get_token()] {
        try {
            parseTail(text, rest, tail, token, tailParsed);
        } catch (const std::bad_alloc&) {
            tailParsed = false; // the first part's parse goes on alone
        }
    });

    // The first part here, up to and with the comma; it tells whether the comma parts two
    // elements of the top-level array or lies somewhere inside one.
    json::basic_parser<TapeBuilder<Word>> parser(parseOptions(), text, head, stop, text.size());
    json::error_code ec;
    std::size_t used = parser.write_some(true, text.data(), rest, ec);
    const bool parted = !ec && used == rest && parser.handler().betweenTopLevelValues();
    if (!parted) {
        tailStop.request_stop();
    }
    second.join();
    if (parted && tailParsed) {
        // The top-level array, still open in the first part, ends where that part ends.
        head.words[0] = JsonTape<Word>::make(JsonKind::Array, head.words.size());
        return true;
    }
    // Not parted, or the second part did not parse as such: the first part's parse goes on
    // through the whole text, so every message is the one a single parse gives.
    tail = JsonTape<Word>{};
    if (!ec) {
        used = rest + parser.write_some(false, text.data() + rest, text.size() - rest, ec);
    }
    auto finished = finish(text, used, ec, parser.handler());
    if (!finished) {
        return std::unexpected(finished.error());
    }
    return false;
}

template std::expected<void, std::string> parseJsonTape(std::string_view, JsonTape<std::uint32_t>&,
                                                        const std::stop_token&);
template std::expected<void, std::string> parseJsonTape(std::string_view, JsonTape<std::uint64_t>&,
                                                        const std::stop_token&);
template std::expected<bool, std::string> parseJsonTapeSplit(std::string_view,
                                                             JsonTape<std::uint32_t>&,
                                                             JsonTape<std::uint32_t>&,
                                                             const std::stop_token&);
template std::expected<bool, std::string> parseJsonTapeSplit(std::string_view,
                                                             JsonTape<std::uint64_t>&,
                                                             JsonTape<std::uint64_t>&,
                                                             const std::stop_token&);

} // namespace ambertrove

#include "text-json-format.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <fmt/format.h>

// A pasted document can be large (hundreds of megabytes), so the parsed form is kept small: a
// flat tape of one word per value or key, in document order, that points back into the text.
// Strings without escapes and all numbers are read again from the text when they are written;
// strings with escapes are kept decoded in a side buffer. Each container's word holds the index
// just past its last descendant, so the writer can step over it. Objects are sorted while they
// are written, one nesting level at a time.

namespace ambertrove {
namespace {

namespace json = boost::json;

enum class Kind : unsigned {
    Null,
    False,
    True,
    Number, // payload: offset of the number in the text
    Text,   // payload: offset of the string's first byte in the text; it has no escapes
    Stored, // payload: offset in the side buffer of a length-prefixed decoded string
    Array,  // payload: tape index past the last descendant
    Object, // likewise
};

template <typename Word> struct Tape {
    static constexpr unsigned payloadBits = sizeof(Word) * 8 - 3;
    static constexpr std::uint64_t maxPayload = (std::uint64_t{1} << payloadBits) - 1;

    std::vector<Word> words;
    std::vector<char> stored;

    static Kind kind(Word w) { return static_cast<Kind>(w >> payloadBits); }
    static std::size_t payload(Word w) { return static_cast<std::size_t>(w & maxPayload); }
    static Word make(Kind k, std::size_t payload) {
        return static_cast<Word>((static_cast<Word>(k) << payloadBits) | payload);
    }
    // Index of the value after the one at i.
    std::size_t next(std::size_t i) const {
        Kind k = kind(words[i]);
        return k == Kind::Array || k == Kind::Object ? payload(words[i]) : i + 1;
    }
};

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

    TapeBuilder(std::string_view text, Tape<Word>& tape) : m_text(text), m_tape(tape) {
        // Every value or key but the first takes at least two bytes of text with its separator
        // or bracket, so the tape never outgrows this and is never copied; reserved pages that
        // are not written cost address space only.
        m_tape.words.reserve(text.size() / 2 + 2);
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_array_begin(json::error_code& ec) { return open(Kind::Array, ec); }
    bool on_array_end(std::size_t, json::error_code&) { return close(); }
    bool on_object_begin(json::error_code& ec) { return open(Kind::Object, ec); }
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
    bool on_bool(bool b, json::error_code& ec) { return scalar(b ? Kind::True : Kind::False, ec); }
    bool on_null(json::error_code& ec) { return scalar(Kind::Null, ec); }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

    const std::string& error() const { return m_error; }
    Last last() const { return m_last; }
    // Kind of the innermost open container, or Null at the top level.
    Kind innermost() const {
        return m_open.empty() ? Kind::Null : Tape<Word>::kind(m_tape.words[m_open.back()]);
    }

private:
    bool push(Kind k, std::size_t payload, json::error_code& ec) {
        if (payload > Tape<Word>::maxPayload) {
            m_error = "the document is too large";
            ec = json::error::exception;
            return false;
        }
        m_tape.words.push_back(Tape<Word>::make(k, payload));
        return true;
    }
    bool scalar(Kind k, json::error_code& ec) {
        m_last = Last::Value;
        return push(k, 0, ec);
    }
    bool open(Kind k, json::error_code& ec) {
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
            Tape<Word>::make(Tape<Word>::kind(m_tape.words[at]), m_tape.words.size());
        return true;
    }
    bool number(json::string_view s, json::error_code& ec) {
        const char* start = m_numberStart != nullptr ? m_numberStart : s.data();
        m_numberStart = nullptr;
        m_last = Last::Value;
        return push(Kind::Number, static_cast<std::size_t>(start - m_text.data()), ec);
    }
    bool string(json::string_view s, json::error_code& ec) {
        const char* begin = m_text.data();
        if (!m_inParts && s.data() >= begin && s.data() <= begin + m_text.size()) {
            // Came straight from the text in one piece, so it holds no escapes.
            return push(Kind::Text, static_cast<std::size_t>(s.data() - begin), ec);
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
        return push(Kind::Stored, at, ec);
    }

    std::string_view m_text;
    Tape<Word>& m_tape;
    std::vector<std::size_t> m_open;
    std::string m_parts;
    bool m_inParts = false;
    const char* m_numberStart = nullptr;
    Last m_last = Last::Nothing;
    std::string m_error;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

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

// The parser refuses a \u escape of half a surrogate pair, which JSON itself allows; the text
// it stands for can only hold U+FFFD there. Rewriting the escape in place keeps every offset.
void replaceLoneSurrogates(std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const void* found = std::memchr(text.data() + i, '\\', text.size() - i);
        if (found == nullptr) {
            return;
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
        i += 6;
    }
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
    Kind inside = builder.innermost();
    std::string_view what;
    if (before == '\0' || before == '[' || before == ':' ||
        (before == ',' && inside == Kind::Array)) {
        what = "looking for beginning of value";
    } else if (before == '{' || (before == ',' && inside == Kind::Object)) {
        what = "looking for beginning of object key string";
    } else if (builder.last() == Last::Key) {
        what = "after object key";
    } else if (builder.last() == Last::Value && inside == Kind::Object) {
        what = "after object key:value pair";
    } else if (builder.last() == Last::Value && inside == Kind::Array) {
        what = "after array element";
    }
    if (what.empty()) {
        return fmt::format("invalid character {} {}", ch, where(text, offset));
    }
    return fmt::format("invalid character {} {} {}", ch, what, where(text, offset));
}

template <typename Word>
std::expected<void, std::string> parseInto(std::string_view text, Tape<Word>& tape) {
    json::parse_options options;
    options.max_depth = jsonMaxDepth;
    options.allow_invalid_utf8 = true; // written back as U+FFFD
    json::basic_parser<TapeBuilder<Word>> parser(options, text, tape);
    json::error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    // The parser stops after one whole value; only whitespace may follow it.
    while (!ec && used < text.size() &&
           (text[used] == ' ' || text[used] == '\t' || text[used] == '\n' || text[used] == '\r')) {
        ++used;
    }
    if (!ec && used < text.size()) {
        ec = json::error::extra_data;
    }
    if (ec) {
        return std::unexpected(parseError(text, used, ec, parser.handler()));
    }
    return {};
}

// ---- writing --------------------------------------------------------------------------------

// One UTF-8 sequence at p, or 0 when the bytes there are not a valid one.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0];
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (n <= 1) {
        return n;
    }
    if (static_cast<std::size_t>(end - p) < n) {
        return 0;
    }
    // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) {
        lo = 0xA0;
    } else if (c == 0xED) {
        hi = 0x9F;
    } else if (c == 0xF0) {
        lo = 0x90;
    } else if (c == 0xF4) {
        hi = 0x8F;
    }
    if (p[1] < lo || p[1] > hi) {
        return 0;
    }
    for (std::size_t k = 2; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

bool validUtf8(std::string_view s) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    auto* end = p + s.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::size_t n = utf8Length(p, end);
        if (n == 0) {
            return false;
        }
        p += n;
    }
    return true;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The text with every byte that does not begin a valid UTF-8 sequence replaced by U+FFFD.
void appendSanitized(std::string& out, std::string_view s) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    auto* end = p + s.size();
    while (p < end) {
        std::size_t n = utf8Length(p, end);
        if (n == 0) {
            out += replacement;
            ++p;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
}

// 0: written as it is; 1: ASCII that needs an escape; 2: first byte of a multi-byte sequence or
// an invalid byte.
constexpr std::array<unsigned char, 256> byteClass = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) {
        t[c] = 1;
    }
    for (char c : {'"', '\\', '<', '>', '&'}) {
        t[static_cast<unsigned char>(c)] = 1;
    }
    for (int c = 0x80; c < 0x100; ++c) {
        t[c] = 2;
    }
    return t;
}();

// Writes in chunks when a sink is given, otherwise keeps the whole text.
class Output {
public:
    explicit Output(const std::function<void(std::string_view)>* sink) : m_sink(sink) {
        if (m_sink != nullptr) {
            m_buffer.reserve(chunk + 4096);
        }
    }
    void append(std::string_view s) {
        m_buffer.append(s);
        if (m_sink != nullptr && m_buffer.size() >= chunk) {
            flush();
        }
    }
    void append(char c) { m_buffer.push_back(c); }
    void flush() {
        if (m_sink != nullptr && !m_buffer.empty()) {
            (*m_sink)(m_buffer);
            m_written += m_buffer.size();
            m_buffer.clear();
        }
    }
    std::size_t size() const { return m_written + m_buffer.size(); }
    std::string& buffer() { return m_buffer; }

private:
    static constexpr std::size_t chunk = 1 << 20;
    const std::function<void(std::string_view)>* m_sink;
    std::string m_buffer;
    std::size_t m_written = 0;
};

void writeString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    auto* end = p + s.size();
    while (p < end) {
        auto* run = p;
        while (p < end && byteClass[*p] == 0) {
            ++p;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) {
            break;
        }
        unsigned char c = *p;
        if (byteClass[c] == 1) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            }
            ++p;
            continue;
        }
        std::size_t n = utf8Length(p, end);
        if (n == 0) {
            out += replacement;
            ++p;
        } else if (n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
            // Line and paragraph separators end a line in JavaScript source.
            out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
            p += 3;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
    out.push_back('"');
}

bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Shortest text that reads back as d, without exponent from 1e-6 up to (not including) 1e21.
// Beyond 2^53 the shortest digits are padded with zeros (12345678901234567000), not written
// out in full (12345678901234567168).
void appendNumber(std::string& out, double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    char* e = std::find(buf, r.ptr, 'e');
    double magnitude = std::fabs(d);
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        // to_chars writes at least two exponent digits (1e-07); we want none padded (1e-7).
        out.append(buf, e + 2); // mantissa, 'e' and the sign
        char* digits = e + 2;
        while (digits + 1 < r.ptr && *digits == '0') {
            ++digits;
        }
        out.append(digits, r.ptr);
        return;
    }
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exponent);
    char* first = buf;
    if (*first == '-') {
        out.push_back('-');
        ++first;
    }
    char digitBuf[32];
    std::size_t count = 0;
    for (const char* c = first; c != e; ++c) {
        if (*c != '.') {
            digitBuf[count++] = *c;
        }
    }
    const std::string_view digits(digitBuf, count);
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (digits.size() <= static_cast<std::size_t>(exponent) + 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(exponent) + 1);
    }
}

void writeNumber(std::string& out, std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && isNumberChar(text[end])) {
        ++end;
    }
    std::string_view number = text.substr(at, end - at);
    // Short integers are exact as doubles and come out as they went in.
    std::string_view digits = number.starts_with('-') ? number.substr(1) : number;
    if (digits.size() <= 15 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        out.append(number);
        return;
    }
    double d = 0;
    auto r = std::from_chars(number.data(), number.data() + number.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large was refused while parsing, so this is too small: it rounds to zero.
        d = number.starts_with('-') ? -0.0 : 0.0;
    }
    appendNumber(out, d);
}

template <typename Word> class Writer {
public:
    Writer(std::string_view text, const Tape<Word>& tape, std::string_view indent, Output& out)
        : m_text(text), m_tape(tape), m_indent(indent), m_out(out) {}

    void write() {
        if (m_tape.words.empty()) {
            return;
        }
        begin(0);
        while (!m_frames.empty()) {
            Frame& f = m_frames.back();
            std::size_t depth = m_frames.size();
            if (f.isObject) {
                std::vector<Member>& members = m_members[depth - 1];
                if (f.at == members.size()) {
                    m_frames.pop_back();
                    newLine(depth - 1);
                    m_out.append('}');
                    continue;
                }
                if (f.at != 0) {
                    m_out.append(',');
                }
                newLine(depth);
                Member m = members[f.at++];
                writeString(m_out.buffer(), m.key);
                m_out.append(": ");
                begin(m.value);
            } else {
                if (f.at == f.end) {
                    m_frames.pop_back();
                    newLine(depth - 1);
                    m_out.append(']');
                    continue;
                }
                if (f.at != f.first) {
                    m_out.append(',');
                }
                newLine(depth);
                std::size_t value = f.at;
                f.at = m_tape.next(value);
                begin(value);
            }
        }
        m_out.flush();
    }

private:
    struct Frame {
        bool isObject;
        std::size_t first;
        std::size_t at;
        std::size_t end;
    };
    struct Member {
        std::string_view key;
        std::size_t value;
    };

    // Writes a scalar, or the opening of a container and a frame to go on with.
    void begin(std::size_t i) {
        Word w = m_tape.words[i];
        std::size_t payload = Tape<Word>::payload(w);
        std::string& out = m_out.buffer();
        switch (Tape<Word>::kind(w)) {
        case Kind::Null:
            m_out.append("null");
            break;
        case Kind::False:
            m_out.append("false");
            break;
        case Kind::True:
            m_out.append("true");
            break;
        case Kind::Number:
            writeNumber(out, m_text, payload);
            break;
        case Kind::Text:
            writeString(out, textAt(payload));
            break;
        case Kind::Stored:
            writeString(out, storedAt(payload));
            break;
        case Kind::Array:
            if (payload == i + 1) {
                m_out.append("[]");
            } else {
                m_out.append('[');
                m_frames.push_back({false, i + 1, i + 1, payload});
            }
            break;
        case Kind::Object:
            if (payload == i + 1) {
                m_out.append("{}");
            } else {
                m_out.append('{');
                collectMembers(i, payload, m_frames.size());
                m_frames.push_back({true, 0, 0, 0});
            }
            break;
        }
        m_out.append(std::string_view{}); // lets a full buffer go out
    }

    // The members of the object at i, sorted by key with the last of repeated keys kept.
    void collectMembers(std::size_t i, std::size_t end, std::size_t depth) {
        if (m_members.size() <= depth) {
            m_members.resize(depth + 1);
            m_keys.resize(depth + 1);
        }
        std::vector<Member>& members = m_members[depth];
        std::string& keys = m_keys[depth];
        members.clear();
        keys.clear();
        // Keys that are not valid UTF-8 compare as they will be written, with U+FFFD.
        std::vector<std::pair<std::size_t, std::size_t>>& fixed = m_fixed;
        fixed.clear();
        for (std::size_t k = i + 1; k < end; k = m_tape.next(k + 1)) {
            Word w = m_tape.words[k];
            std::string_view key = Tape<Word>::kind(w) == Kind::Text
                                       ? textAt(Tape<Word>::payload(w))
                                       : storedAt(Tape<Word>::payload(w));
            if (!validUtf8(key)) {
                std::size_t from = keys.size();
                appendSanitized(keys, key);
                fixed.emplace_back(members.size(), from);
            }
            members.push_back({key, k + 1});
        }
        for (std::size_t f = 0; f < fixed.size(); ++f) {
            std::size_t to = f + 1 < fixed.size() ? fixed[f + 1].second : keys.size();
            members[fixed[f].first].key =
                std::string_view(keys).substr(fixed[f].second, to - fixed[f].second);
        }
        auto less = [](const Member& a, const Member& b) { return a.key < b.key; };
        auto notBefore = [](const Member& a, const Member& b) { return !(a.key < b.key); };
        if (std::adjacent_find(members.begin(), members.end(), notBefore) == members.end()) {
            return; // strictly ascending already, as generated documents often are
        }
        std::stable_sort(members.begin(), members.end(), less);
        // Of equal keys, stable sorting leaves the last one given last.
        std::size_t kept = 0;
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (m + 1 < members.size() && members[m + 1].key == members[m].key) {
                continue;
            }
            members[kept++] = members[m];
        }
        members.resize(kept);
    }

    std::string_view textAt(std::size_t at) const {
        const void* quote = std::memchr(m_text.data() + at, '"', m_text.size() - at);
        return m_text.substr(at, static_cast<const char*>(quote) - (m_text.data() + at));
    }
    std::string_view storedAt(std::size_t at) const {
        std::size_t n = 0;
        unsigned shift = 0;
        unsigned char c;
        do {
            c = static_cast<unsigned char>(m_tape.stored[at++]);
            n |= static_cast<std::size_t>(c & 0x7F) << shift;
            shift += 7;
        } while (c & 0x80);
        return std::string_view(m_tape.stored.data() + at, n);
    }

    void newLine(std::size_t depth) {
        std::size_t need = 1 + depth * m_indent.size();
        while (m_lineStart.size() < need) {
            if (m_lineStart.empty()) {
                m_lineStart = "\n";
            } else {
                m_lineStart += m_indent;
            }
        }
        m_out.append(std::string_view(m_lineStart).substr(0, need));
    }

    std::string_view m_text;
    const Tape<Word>& m_tape;
    std::string_view m_indent;
    Output& m_out;
    std::string m_lineStart;
    std::vector<Frame> m_frames;
    std::vector<std::vector<Member>> m_members;
    std::vector<std::string> m_keys;
    std::vector<std::pair<std::size_t, std::size_t>> m_fixed;
};

template <typename Word>
std::expected<std::size_t, std::string> format(std::string_view text, std::string_view indent,
                                               Output& out) {
    Tape<Word> tape;
    if (auto parsed = parseInto(text, tape); !parsed) {
        return std::unexpected(parsed.error());
    }
    Writer<Word>(text, tape, indent, out).write();
    return out.size();
}

std::expected<std::size_t, std::string> run(std::string& text, std::string_view indent,
                                            Output& out) {
    replaceLoneSurrogates(text);
    try {
        // Half-size words while every offset fits in 29 bits, with room for the side buffer.
        if (text.size() < (std::size_t{1} << 28)) {
            return format<std::uint32_t>(text, indent, out);
        }
        return format<std::uint64_t>(text, indent, out);
    } catch (const std::bad_alloc&) {
        return std::unexpected("not enough memory to format this text");
    }
}

} // namespace

std::expected<std::string, std::string> formatJson(std::string text, std::string_view indent) {
    Output out(nullptr);
    if (auto r = run(text, indent, out); !r) {
        return std::unexpected(r.error());
    }
    return std::move(out.buffer());
}

std::expected<std::size_t, std::string>
formatJsonTo(std::string text, std::string_view indent,
             const std::function<void(std::string_view)>& out) {
    Output output(&out);
    return run(text, indent, output);
}

} // namespace ambertrove

#include "text-json-tape.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>

namespace ambertrove {
namespace {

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
    Writer(std::string_view text, const JsonTape<Word>& tape, std::string_view indent,
           JsonOutput& out)
        : m_text(text), m_tape(tape), m_indent(indent), m_out(out) {}

    // False when stop was requested before the end.
    bool write(const std::stop_token& stop, JsonPart part) {
        if (m_tape.words.empty()) {
            return true;
        }
        if (part == JsonPart::Tail) {
            // The array was opened by the head, and its elements go on after the head's: each
            // one, the first too, after a comma.
            m_frames.push_back(
                {false, std::size_t(-1), 1, JsonTape<Word>::payload(m_tape.words[0])});
        } else {
            begin(0);
        }
        std::size_t steps = 0;
        while (!m_frames.empty()) {
            if ((++steps & kStopCheckEvery) == 0 && stop.stop_requested()) {
                return false;
            }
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
                    if (part == JsonPart::Head && m_frames.empty()) {
                        break; // the tail closes the array
                    }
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
        return true;
    }

private:
    static constexpr std::size_t kStopCheckEvery = 0xFFFF; // a mask: every 65536 values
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
        std::size_t payload = JsonTape<Word>::payload(w);
        std::string& out = m_out.buffer();
        switch (JsonTape<Word>::kind(w)) {
        case JsonKind::Null:
            m_out.append("null");
            break;
        case JsonKind::False:
            m_out.append("false");
            break;
        case JsonKind::True:
            m_out.append("true");
            break;
        case JsonKind::Number:
            writeNumber(out, m_text, payload);
            break;
        case JsonKind::Text:
            writeString(out, textAt(payload));
            break;
        case JsonKind::Stored:
            writeString(out, storedAt(payload));
            break;
        case JsonKind::Array:
            if (payload == i + 1) {
                m_out.append("[]");
            } else {
                m_out.append('[');
                m_frames.push_back({false, i + 1, i + 1, payload});
            }
            break;
        case JsonKind::Object:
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
            std::string_view key = JsonTape<Word>::kind(w) == JsonKind::Text
                                       ? textAt(JsonTape<Word>::payload(w))
                                       : storedAt(JsonTape<Word>::payload(w));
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
    const JsonTape<Word>& m_tape;
    std::string_view m_indent;
    JsonOutput& m_out;
    std::string m_lineStart;
    std::vector<Frame> m_frames;
    // Per nesting level. A deque, because keys point into the strings, and a short string that
    // moved with its vector would take its characters along.
    std::deque<std::vector<Member>> m_members;
    std::deque<std::string> m_keys;
    std::vector<std::pair<std::size_t, std::size_t>> m_fixed;
};

} // namespace

template <typename Word>
bool writeJsonTape(std::string_view text, const JsonTape<Word>& tape, std::string_view indent,
                   JsonOutput& out, const std::stop_token& stop, JsonPart part) {
    return Writer<Word>(text, tape, indent, out).write(stop, part);
}

template bool writeJsonTape(std::string_view, const JsonTape<std::uint32_t>&, std::string_view,
                            JsonOutput&, const std::stop_token&, JsonPart);
template bool writeJsonTape(std::string_view, const JsonTape<std::uint64_t>&, std::string_view,
                            JsonOutput&, const std::stop_token&, JsonPart);

} // namespace ambertrove

#pragma once
// The parsed form of a JSON document that the formatter's parser fills and its writer reads.
//
// A pasted document can be large (hundreds of megabytes), so the parsed form is kept small: a
// flat tape of one word per value or key, in document order, that points back into the text.
// Strings without escapes and all numbers are read again from the text when they are written;
// strings with escapes are kept decoded in a side buffer. Each container's word holds the index
// just past its last descendant, so the writer can step over it. Objects are sorted while they
// are written, one nesting level at a time.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

// Nesting deeper than this is refused rather than risking the stack of whoever walks the result.
inline constexpr std::size_t jsonMaxDepth = 10000;

// The parser's message when it was asked to stop.
inline constexpr std::string_view kJsonStopped = "stopped";

// Allocates the tape's large buffers straight from the system: they are reserved once at their
// largest size and filled front to back, a stretch ahead of the writing at a time made ready by
// prepareJsonBuffer. Small ones come from the heap as usual.
template <typename T> struct JsonBufferAllocator {
    using value_type = T;
    JsonBufferAllocator() = default;
    template <typename U> JsonBufferAllocator(const JsonBufferAllocator<U>&) {}
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t n);
    template <typename U> bool operator==(const JsonBufferAllocator<U>&) const { return true; }
};

void* allocateJsonBuffer(std::size_t bytes);
void releaseJsonBuffer(void* p, std::size_t bytes);
// Makes the pages of bytes from offset from of a large buffer (of capacity bytes) ready to be
// written in one call: faulting them in 4 KiB at a time, each fault a trap into the system (a
// costly one on a virtual machine), took as long as parsing itself.
void prepareJsonBuffer(void* buffer, std::size_t capacity, std::size_t from, std::size_t bytes);

template <typename T> T* JsonBufferAllocator<T>::allocate(std::size_t n) {
    return static_cast<T*>(allocateJsonBuffer(n * sizeof(T)));
}
template <typename T> void JsonBufferAllocator<T>::deallocate(T* p, std::size_t n) {
    releaseJsonBuffer(p, n * sizeof(T));
}

enum class JsonKind : unsigned {
    Null,
    False,
    True,
    Number, // payload: offset of the number in the text
    Text,   // payload: offset of the string's first byte in the text; it has no escapes
    Stored, // payload: offset in the side buffer of a length-prefixed decoded string
    Array,  // payload: tape index past the last descendant
    Object, // likewise
};

template <typename Word> struct JsonTape {
    static constexpr unsigned kPayloadBits = sizeof(Word) * 8 - 3;
    static constexpr std::uint64_t kMaxPayload = (std::uint64_t{1} << kPayloadBits) - 1;

    std::vector<Word, JsonBufferAllocator<Word>> words;
    std::vector<char, JsonBufferAllocator<char>> stored;

    static JsonKind kind(Word w) { return static_cast<JsonKind>(w >> kPayloadBits); }
    static std::size_t payload(Word w) { return static_cast<std::size_t>(w & kMaxPayload); }
    static Word make(JsonKind k, std::size_t payload) {
        return static_cast<Word>((static_cast<Word>(k) << kPayloadBits) | payload);
    }
    // Index of the value after the one at i.
    std::size_t next(std::size_t i) const {
        JsonKind k = kind(words[i]);
        return k == JsonKind::Array || k == JsonKind::Object ? payload(words[i]) : i + 1;
    }
};

// The parser refuses a \u escape of half a surrogate pair, which JSON itself allows; the text
// it stands for can only hold U+FFFD there. Rewrites such escapes to \ufffd in place, which
// keeps every offset. True when it changed anything.
bool replaceLoneSurrogates(std::string& text);

// Fills tape from text, which must outlive it; or returns the message for the first fault, or
// kJsonStopped soon after stop is requested.
template <typename Word>
std::expected<void, std::string> parseJsonTape(std::string_view text, JsonTape<Word>& tape,
                                               const std::stop_token& stop = {});

// The same, but a large top-level array may be parsed in two parts at once: then head holds the
// array with its first elements (closed after them) and tail an array of the rest, and the result
// is true. False when all of it is in head. The messages are those of parseJsonTape.
template <typename Word>
std::expected<bool, std::string> parseJsonTapeSplit(std::string_view text, JsonTape<Word>& head,
                                                    JsonTape<Word>& tail,
                                                    const std::stop_token& stop = {});

// Writes in chunks when a sink is given, otherwise keeps the whole text.
class JsonOutput {
public:
    explicit JsonOutput(const std::function<void(std::string_view)>* sink) : m_sink(sink) {
        if (m_sink != nullptr) {
            m_buffer.reserve(kChunk + 4096);
        }
    }
    void append(std::string_view s) {
        m_buffer.append(s);
        if (m_sink != nullptr && m_buffer.size() >= kChunk) {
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
    static constexpr std::size_t kChunk = 1 << 20;
    const std::function<void(std::string_view)>* m_sink;
    std::string m_buffer;
    std::size_t m_written = 0;
};

// Which part of a document a tape holds: all of it, or the head or tail of a top-level array
// parsed in two parts (see parseJsonTapeSplit).
enum class JsonPart { Whole, Head, Tail };

// Writes the document in our layout: members sorted by key, the last of repeated keys kept.
// The head of a split array is written without its closing bracket, the tail as the elements
// that follow it and then the bracket. False when it ended early because stop was requested.
template <typename Word>
bool writeJsonTape(std::string_view text, const JsonTape<Word>& tape, std::string_view indent,
                   JsonOutput& out, const std::stop_token& stop = {},
                   JsonPart part = JsonPart::Whole);

} // namespace ambertrove

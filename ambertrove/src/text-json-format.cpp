#include "text-json-format.hpp"

#include "text-json-tape.hpp"

#include <new>

namespace ambertrove {
namespace {

template <typename Word>
std::expected<std::size_t, std::string> format(std::string_view text, std::string_view indent,
                                               JsonOutput& out) {
    JsonTape<Word> tape;
    if (auto parsed = parseJsonTape(text, tape); !parsed) {
        return std::unexpected(parsed.error());
    }
    writeJsonTape(text, tape, indent, out);
    return out.size();
}

std::expected<std::size_t, std::string> run(std::string& text, std::string_view indent,
                                            JsonOutput& out) {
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
    JsonOutput out(nullptr);
    if (auto r = run(text, indent, out); !r) {
        return std::unexpected(r.error());
    }
    return std::move(out.buffer());
}

std::expected<std::size_t, std::string>
formatJsonTo(std::string text, std::string_view indent,
             const std::function<void(std::string_view)>& out) {
    JsonOutput output(&out);
    return run(text, indent, output);
}

} // namespace ambertrove

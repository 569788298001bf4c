#include "text-json-format.hpp"

#include "text-json-tape.hpp"

#include <new>

namespace ambertrove {
namespace {

template <typename Word>
std::expected<std::size_t, std::string> format(std::string_view text, std::string_view indent,
                                               JsonOutput& out, const std::stop_token& stop) {
    JsonTape<Word> tape;
    JsonTape<Word> tail;
    auto parsed = parseJsonTapeSplit(text, tape, tail, stop);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    const bool written = *parsed ? writeJsonTape(text, tape, indent, out, stop, JsonPart::Head) &&
                                       writeJsonTape(text, tail, indent, out, stop, JsonPart::Tail)
                                 : writeJsonTape(text, tape, indent, out, stop);
    if (!written) {
        return std::unexpected(std::string(kJsonStopped));
    }
    return out.size();
}

// Formats text; where it does not parse and holds half a surrogate pair, formats it again with
// those rewritten, in place in owned when the text is owned, else in a copy.
std::expected<std::size_t, std::string> run(std::string_view text, std::string* owned,
                                            std::string_view indent, JsonOutput& out,
                                            const std::stop_token& stop) {
    try {
        // Half-size words while every offset fits in 29 bits, with room for the side buffer.
        auto once = [&](std::string_view t) {
            return t.size() < (std::size_t{1} << 28) ? format<std::uint32_t>(t, indent, out, stop)
                                                     : format<std::uint64_t>(t, indent, out, stop);
        };
        auto result = once(text);
        // The parser refuses every lone surrogate, so a text that parsed has none: only a text
        // that failed is worth the pass that rewrites them, and then another try. Nothing has
        // reached out when parsing fails.
        if (!result && result.error() != kJsonStopped) {
            std::string copy;
            if (owned == nullptr) {
                copy.assign(text);
                owned = &copy;
            }
            if (replaceLoneSurrogates(*owned)) {
                result = once(*owned);
            }
        }
        return result;
    } catch (const std::bad_alloc&) {
        return std::unexpected("not enough memory to format this text");
    }
}
} // namespace

std::expected<std::string, std::string> formatJson(std::string text, std::string_view indent,
                                                   std::stop_token stop) {
    JsonOutput out(nullptr);
    if (auto r = run(text, &text, indent, out, stop); !r) {
        return std::unexpected(r.error());
    }
    return std::move(out.buffer());
}

std::expected<std::size_t, std::string>
formatJsonTo(std::string_view text, std::string_view indent,
             const std::function<void(std::string_view)>& out, std::stop_token stop) {
    JsonOutput output(&out);
    return run(text, nullptr, indent, output, stop);
}

} // namespace ambertrove

#include "text-json-format.hpp"

#include "text-json-tape.hpp"

#include <new>

namespace ambertrove {
namespace {

template <typename Word>
std::expected<std::size_t, std::string> format(std::string_view text, std::string_view indent,
                                               JsonOutput& out, const std::stop_token& stop) {
    JsonTape<Word> tape;
    if (auto parsed = parseJsonTape(text, tape, stop); !parsed) {
        return std::unexpected(parsed.error());
    }
    if (!writeJsonTape(text, tape, indent, out, stop)) {
        return std::unexpected(std::string(kJsonStopped));
    }
    return out.size();
}

std::expected<std::size_t, std::string> run(std::string& text, std::string_view indent,
                                            JsonOutput& out, const std::stop_token& stop) {
    try {
        // Half-size words while every offset fits in 29 bits, with room for the side buffer.
        auto once = [&] {
            return text.size() < (std::size_t{1} << 28)
                       ? format<std::uint32_t>(text, indent, out, stop)
                       : format<std::uint64_t>(text, indent, out, stop);
        };
        auto result = once();
        // The parser refuses every lone surrogate, so a text that parsed has none: only a text
        // that failed is worth the pass that rewrites them, and then another try. Nothing has
        // reached out when parsing fails.
        if (!result && result.error() != kJsonStopped && replaceLoneSurrogates(text)) {
            result = once();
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
    if (auto r = run(text, indent, out, stop); !r) {
        return std::unexpected(r.error());
    }
    return std::move(out.buffer());
}

std::expected<std::size_t, std::string>
formatJsonTo(std::string text, std::string_view indent,
             const std::function<void(std::string_view)>& out, std::stop_token stop) {
    JsonOutput output(&out);
    return run(text, indent, output, stop);
}

} // namespace ambertrove

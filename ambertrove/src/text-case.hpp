#pragma once
// Converting identifiers and phrases between naming styles (camelCase, snake_case, ...).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

enum class CaseStyle {
    Camel,
    Pascal,
    Snake,
    Kebab,
    Constant,
    Train,
    Dot,
    Path,
    Title,
    Sentence,
    Lower,
    Upper,
};

struct CaseStyleInfo {
    CaseStyle Style;
    const char* Name;  // on the command line: "camel", "snake", ...
    const char* Label; // on the page: "camelCase", "snake_case", ...
};

// Every style, in the page's order.
const std::vector<CaseStyleInfo>& caseStyles();
std::optional<CaseStyle> caseStyleByName(std::string_view name);

// The words of one line. Anything that is neither a letter, a mark nor a digit separates words
// and is dropped (an apostrophe inside a word is dropped without splitting it); a word also ends
// where a lower-case (or caseless) letter meets an upper-case one, before the last capital of a
// run of capitals that a lower-case letter follows ("HTTPServer" -> "HTTP", "Server"), and where
// letters meet digits.
std::vector<std::string> splitWords(std::string_view line);

// Every line of text converted on its own; line breaks stay. lower and UPPER change the case of
// the letters where they stand; the other styles join the line's words.
std::string convertCase(std::string_view text, CaseStyle style);

} // namespace ambertrove

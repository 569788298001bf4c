/*
 * Reads checksum lists as digest tools write them, and single digests pasted by a user. A list is
 * cut into lines, and each goes to parseChecksumLine, which tries the tagged form ("MD5 (name) =
 * hex") and then the untagged one ("hex  name"). A tag names its algorithm; without one, the
 * digest's length decides, and the ticked boxes settle SHA-2 against SHA-3. Digests come out in
 * lower case, so they can be compared as plain text. Nothing is kept between calls.
 */
#include "crypto-checksum-list.hpp"

#include "utils.hpp"

#include <algorithm>

namespace ambertrove {
namespace {

bool isHexText(std::string_view text) {
    // all_of is true for an empty range, so empty text has to be ruled out separately.
    return !text.empty() && std::ranges::all_of(text, [](char c) { return hexValue(c) >= 0; });
}

// Changes only A to Z, whatever the locale, and leaves the bytes of UTF-8 characters alone.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool ticked(std::span<const HashId> boxes, HashId id) {
    return std::ranges::find(boxes, id) != boxes.end();
}

// The algorithm a tag names: the display names, and the "SHA2-256" and "SHA3_256" spellings
// other tools use; any case.
std::optional<HashId> hashForTag(std::string_view tag) {
    // Lower case and hyphens come first, so that one prefix test covers every spelling: "SHA2_256"
    // becomes "sha2-256", and cutting two characters at index 3 gives "sha256". "SHA3_256" only
    // becomes "sha3-256".
    std::string name = lowerAscii(tag);
    std::ranges::replace(name, '_', '-');
    if (name.starts_with("sha2-")) {
        name.erase(3, 2);
    }
    for (const HashAlgorithm& algo : hashAlgorithms()) {
        if (lowerAscii(algo.Name) == name) {
            return algo.Id;
        }
    }
    return std::nullopt;
}

// Undoes the escapes of a name on a line that begins with a backslash: "\\", "\n" and "\r".
std::optional<std::string> unescapeName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out.push_back(name[i]);
            continue;
        }
        // Steps onto the character after the backslash, so a pair is used up together: two
        // backslashes and an "n" give one backslash and an "n", not a line break. A backslash at
        // the very end, or before any other character, makes the whole name invalid.
        if (++i == name.size()) {
            return std::nullopt;
        }
        switch (name[i]) {
        case '\\':
            out.push_back('\\');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

std::string checksumNameText(std::string_view name) {
    // A backslash alone stays as it is, as the digest tools print it when checking; only a line
    // break would split the report's line.
    if (name.find_first_of("\n\r") == std::string_view::npos) {
        return std::string(name);
    }
    // The leading backslash marks the name as escaped, and backslashes within it are doubled so
    // that it can be read back unambiguously. A name of "a", a line break and "b" becomes "\a\nb".
    std::string out = "\\";
    for (char c : name) {
        out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    }
    return out;
}

namespace {

std::optional<ChecksumLine> parseTagged(std::string_view line, bool escaped) {
    // The first "(" ends the tag, so later ones may belong to the name. Without text before it
    // there is no tag.
    const std::size_t open = line.find('(');
    if (open == std::string_view::npos || open == 0) {
        return std::nullopt;
    }
    std::string_view tag = line.substr(0, open);
    // Accepts both "MD5 (name) = " and "MD5(name)= ".
    if (tag.ends_with(' ')) {
        tag.remove_suffix(1);
    }
    const auto algo = hashForTag(tag);
    // The name runs to the last ")" that is followed by "= " or " = ".
    std::size_t close = line.rfind(')');
    std::size_t equals = std::string_view::npos;
    // Searches backwards so that a name may contain ")" itself: in "MD5 (a) = b) = " and a digest,
    // the name is "a) = b".
    while (close != std::string_view::npos && close > open) {
        std::string_view after = line.substr(close + 1);
        if (after.starts_with(" = ") || after.starts_with("= ")) {
            equals = close + 1 + (after.front() == ' ' ? 3 : 2);
            break;
        }
        close = close == 0 ? std::string_view::npos : line.rfind(')', close - 1);
    }
    if (!algo || equals == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view hex = line.substr(equals);
    while (!hex.empty() && (hex.back() == ' ' || hex.back() == '\t')) {
        hex.remove_suffix(1);
    }
    // Two hex digits stand for each byte of the digest, so a 32-byte algorithm needs exactly 64. A
    // digest that does not fit its tag is refused.
    if (!isHexText(hex) || hex.size() != hashAlgorithm(*algo).Length * 2) {
        return std::nullopt;
    }
    std::optional<std::string> name(std::string(line.substr(open + 1, close - open - 1)));
    if (escaped) {
        name = unescapeName(*name);
    }
    // Catches both a broken escape and an empty pair of brackets.
    if (!name || name->empty()) {
        return std::nullopt;
    }
    return ChecksumLine{std::move(*name), lowerAscii(hex), *algo};
}

// "<hex> <mode><name>", the mode being " " (text) or "*" (binary), or "<hex> <name>" as the
// reversed BSD form writes it.
std::optional<ChecksumLine> parseUntagged(std::string_view line, bool escaped,
                                          std::span<const HashId> boxes) {
    const std::size_t end = line.find_first_of(" \t");
    // There must be at least one character after the separator, or the line has no name.
    if (end == std::string_view::npos || end + 1 >= line.size()) {
        return std::nullopt;
    }
    const std::string_view hex = line.substr(0, end);
    const auto algo = isHexText(hex) ? hashForDigestLength(hex.size(), boxes) : std::nullopt;
    if (!algo) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(end + 1);
    // Drops the mode character: "hex  a.txt" leaves " a.txt" here and ends as "a.txt", while "hex
    // a.txt" stays as it is. The size test keeps a name that is just "*" from becoming empty.
    if (rest.size() > 1 && (rest.front() == ' ' || rest.front() == '*')) {
        rest.remove_prefix(1);
    }
    std::optional<std::string> name(std::string{rest});
    if (escaped) {
        name = unescapeName(*name);
    }
    if (!name || name->empty()) {
        return std::nullopt;
    }
    return ChecksumLine{std::move(*name), lowerAscii(hex), *algo};
}

} // namespace

std::optional<HashId> hashForDigestLength(std::size_t hexLength, std::span<const HashId> boxes) {
    // SHA-3 is chosen only when its box is ticked and the SHA-2 box of the same length is not. For
    // 64 digits with both or neither ticked, the answer is SHA-256.
    const auto pick = [&](HashId sha2, HashId sha3) {
        return ticked(boxes, sha3) && !ticked(boxes, sha2) ? sha3 : sha2;
    };
    switch (hexLength) {
    case 32:
        return HashId::Md5;
    case 40:
        return HashId::Sha1;
    case 56:
        return pick(HashId::Sha224, HashId::Sha3_224);
    case 64:
        return pick(HashId::Sha256, HashId::Sha3_256);
    case 96:
        return pick(HashId::Sha384, HashId::Sha3_384);
    case 128:
        return pick(HashId::Sha512, HashId::Sha3_512);
    default:
        return std::nullopt;
    }
}

std::optional<ChecksumLine> parseChecksumLine(std::string_view line,
                                              std::span<const HashId> boxes) {
    // Leading blanks go before the backslash test, so an indented escaped line is still
    // recognised. Trailing blanks stay, as they may be part of a name.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    const bool escaped = line.starts_with('\\');
    if (escaped) {
        line.remove_prefix(1);
    }
    // The boxes matter only to the untagged form, where the line does not name its algorithm.
    if (auto tagged = parseTagged(line, escaped)) {
        return tagged;
    }
    return parseUntagged(line, escaped, boxes);
}

ChecksumList parseChecksumList(std::string_view text, std::span<const HashId> boxes) {
    ChecksumList list;
    // Editors on Windows and PowerShell start a UTF-8 file with a byte order mark.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::size_t number = 0;
    while (!text.empty()) {
        // Without a further line break find gives npos, and the minimum turns that into the end of
        // the text. The same clamp below keeps remove_prefix within bounds for the last line.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Blank and comment lines are counted too, so a reported number matches what an editor
        // shows.
        ++number;
        // "\r" counts as blank here, so an empty line with a Windows ending is skipped rather than
        // reported as malformed.
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || line[first] == '#') {
            continue;
        }
        if (auto parsed = parseChecksumLine(line, boxes)) {
            list.Lines.push_back(std::move(*parsed));
        } else {
            // parseChecksumLine trimmed its own copy of the view, so the carriage return is still
            // on this one.
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            list.Malformed.push_back({number, std::string(line)});
        }
    }
    return list;
}

std::optional<ChecksumLine> parseExpectedDigest(std::string_view text,
                                                std::span<const HashId> boxes) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    // Some other character is known to exist by now, so the second search cannot fail. For two
    // spaces, "abc" and a line break, it keeps 4 - 2 + 1 = 3 characters.
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    // Bare hex gives a line with an empty name. A length that fits no algorithm, such as 63
    // digits, ends here with nothing.
    if (isHexText(text)) {
        const auto algo = hashForDigestLength(text.size(), boxes);
        return algo ? std::optional(ChecksumLine{{}, lowerAscii(text), *algo}) : std::nullopt;
    }
    // Tested after trimming, so a line break at the end is harmless but several lines are refused.
    if (text.find('\n') != std::string_view::npos) {
        return std::nullopt;
    }
    return parseChecksumLine(text, boxes);
}

} // namespace ambertrove

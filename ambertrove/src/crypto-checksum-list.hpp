#pragma once
// Checksum lists as the coreutils and BSD digest tools write them: "<hex>  <name>",
// "<hex> *<name>", "SHA256 (<name>) = <hex>", names with a line break or backslash escaped on a
// line that begins with a backslash.
#include "hashes.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

// The algorithm a digest of hexLength hex digits comes from. Where SHA-2 and SHA-3 share a
// length, the SHA-3 one only when its box is ticked and the SHA-2 one is not.
std::optional<HashId> hashForDigestLength(std::size_t hexLength, std::span<const HashId> ticked);

struct ChecksumLine {
    std::string Name; // as the list gives it, escapes undone
    std::string Hex;  // lower case
    HashId Algo;
};

struct MalformedLine {
    std::size_t Number; // from 1
    std::string Text;
};

struct ChecksumList {
    std::vector<ChecksumLine> Lines;
    std::vector<MalformedLine> Malformed;
};

// One line of a list; nothing when it is not a checksum line. Tagged lines name their
// algorithm; the others are told by the digest's length.
std::optional<ChecksumLine> parseChecksumLine(std::string_view line,
                                              std::span<const HashId> ticked);
// Every line of a list, after a leading UTF-8 byte order mark. Blank lines and "#" comments are
// skipped; lines that are neither and not checksum lines are kept as malformed.
ChecksumList parseChecksumList(std::string_view text, std::span<const HashId> ticked);

// An expected digest as pasted: bare hex (either case, blanks around it ignored) or one checksum
// line. Nothing when it is neither.
std::optional<ChecksumLine> parseExpectedDigest(std::string_view text,
                                                std::span<const HashId> ticked);

// A name as the digest tools write it when checking: escaped, behind a backslash, when it has a
// line break; otherwise as it is (backslashes included).
std::string checksumNameText(std::string_view name);

} // namespace ambertrove

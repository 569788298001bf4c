#pragma once
// Checking files against expected digests: one pasted digest for one file, or a checksum list
// in the forms the coreutils and BSD digest tools write ("<hex>  <name>", "<hex> *<name>",
// "SHA256 (<name>) = <hex>"). Files are only read, never written or run.
#include "crypto-checksum-hash.hpp"
#include "hashes.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <stop_token>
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
// Every line of a list. Blank lines and "#" comments are skipped; lines that are neither and
// not checksum lines are kept as malformed.
ChecksumList parseChecksumList(std::string_view text, std::span<const HashId> ticked);

// The report of checking the file at path against one expected digest (bare hex, or a checksum
// line whose name is ignored): the file's line, the summary and the algorithm used.
std::string verifyDigest(const std::string& path, std::string_view expected,
                         std::span<const HashId> ticked, ChecksumProgress* progress = nullptr,
                         std::stop_token stop = {});

// The report of checking every file a checksum list names. Relative names are taken from the
// list's folder. One line per file ("<name>: OK", "FAILED", "MISSING", or "FAILED (<reason>)"
// for a file that cannot be read), failures first when there are many; then the malformed
// lines, the summary "<n> OK, <n> FAILED, <n> MISSING", the algorithms used and the time taken.
// When stopped: the files checked until then and "Cancelled".
std::string verifyChecksumFile(const std::string& listPath, std::span<const HashId> ticked,
                               ChecksumProgress* progress = nullptr, std::stop_token stop = {});

} // namespace ambertrove

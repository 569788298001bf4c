#pragma once
// Checking files against expected digests: one pasted digest for one file, or a checksum list
// in the forms the coreutils and BSD digest tools write ("<hex>  <name>", "<hex> *<name>",
// "SHA256 (<name>) = <hex>"). Files are only read, never written or run.
#include "crypto-checksum-hash.hpp"
#include "hashes.hpp"

#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace ambertrove {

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

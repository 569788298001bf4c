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
// line whose name is not the file checked, only named when the digest does not match): the
// file's line, the summary and the algorithm used.
std::string verifyDigest(const std::string& path, std::string_view expected,
                         std::span<const HashId> ticked, ChecksumProgress* progress = nullptr,
                         std::stop_token stop = {});

// The report of checking every file a checksum list names. Relative names are taken from the
// list's folder. One line per file ("<name>: OK", "FAILED", "MISSING", or "FAILED (<reason>)"
// for a file that cannot be read); then the first malformed lines and their count, the summary
// "<n> OK, <n> FAILED, <n> MISSING", the algorithms used and the time taken. When there are
// many files the summary comes first, then the failures, then the rest. When stopped: the
// files checked until then and "Cancelled". A file that is not text is "not a checksum list".
std::string verifyChecksumFile(const std::string& listPath, std::span<const HashId> ticked,
                               ChecksumProgress* progress = nullptr, std::stop_token stop = {});

} // namespace ambertrove

#pragma once
// Certificate files handed to the certificate page (dropped from a file manager).
#include <expected>
#include <string>
#include <vector>

namespace ambertrove {

// The certificates of the files as PEM text, in the order given: a PEM file's text as it stands,
// a DER certificate written out as PEM. A folder, an unreadable file or one that holds no
// certificate gives the reason instead.
std::expected<std::string, std::string>
certificateFilesAsPem(const std::vector<std::string>& paths);

} // namespace ambertrove

#pragma once
// Finding PEM blocks (RFC 7468 textual encoding) in pasted text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

struct PemBlock {
    std::string Label;
    std::string Bytes; // the decoded body
    std::size_t End;   // where the block's END line ends in the text searched
};

// The first well-formed PEM block: a "-----BEGIN label-----" line (indentation allowed), Base64
// lines, and the matching "-----END label-----". A broken block is skipped for the next one.
// Every search moves forward, so pasted text of any size is scanned in linear time.
std::optional<PemBlock> firstPemBlock(std::string_view input);

// Every well-formed block, in order.
std::vector<PemBlock> pemBlocks(std::string_view input);

} // namespace ambertrove

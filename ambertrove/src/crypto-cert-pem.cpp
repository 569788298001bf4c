/*
 * Finds PEM blocks in free text and decodes their bodies. pemBlocks calls firstPemBlock on what
 * remains after each block found, until there is none. Within firstPemBlock a candidate that fails
 * a test is dropped, and the search resumes just after its BEGIN marker.
 */
#include "crypto-cert-pem.hpp"

#include <QByteArray>

namespace ambertrove {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isBlank(std::string_view text) {
    for (char c : text) {
        if (!isBlank(c)) {
            return false;
        }
    }
    return true;
}

bool isBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

} // namespace

std::optional<PemBlock> firstPemBlock(std::string_view input) {
    static constexpr std::string_view kBegin = "-----BEGIN ";
    static constexpr std::string_view kEnd = "-----END ";
    static constexpr std::string_view kDashes = "-----";
    std::size_t nextEnd = 0;
    bool endSought = false;
    std::size_t from = 0;
    for (std::size_t begin; (begin = input.find(kBegin, from)) != std::string_view::npos;) {
        from = begin + kBegin.size();
        std::size_t lineStart = begin;
        while (lineStart > 0 && (input[lineStart - 1] == ' ' || input[lineStart - 1] == '\t')) {
            --lineStart;
        }
        if (lineStart > 0 && input[lineStart - 1] != '\n' && input[lineStart - 1] != '\r') {
            continue;
        }
        const std::size_t lineEnd = std::min(input.find('\n', from), input.size());
        const std::string_view rest = input.substr(from, lineEnd - from);
        const std::size_t close = rest.find(kDashes);
        if (close == std::string_view::npos || !isBlank(rest.substr(close + kDashes.size()))) {
            continue;
        }
        const std::string label(rest.substr(0, close));
        // Clamped because a BEGIN line that ends the input has no newline to step over.
        const std::size_t bodyStart = std::min(lineEnd + 1, input.size());
        // The END position is kept between candidates and sought again only once it lies before
        // the body. A run of BEGIN lines ahead of one distant END thus costs one search, not one
        // each.
        if (!endSought || (nextEnd != std::string_view::npos && nextEnd < bodyStart)) {
            nextEnd = input.find(kEnd, bodyStart);
            endSought = true;
        }
        if (nextEnd == std::string_view::npos) {
            return std::nullopt; // no block after this one can be complete either
        }
        QByteArray base64;
        bool clean = true;
        for (std::size_t i = bodyStart; i < nextEnd && clean; ++i) {
            if (isBase64(input[i])) {
                base64.append(input[i]);
            } else {
                // A header line with a colon or another BEGIN marker ends the scan, as neither
                // colon nor dash is Base64 or blank. The outer block is then given up and the
                // inner one tried next.
                clean = isBlank(input[i]);
            }
        }
        const std::string endLine = std::string(kEnd) + label + std::string(kDashes);
        // substr stops at the end of the input, so an END line that is cut off compares unequal,
        // as does one with a different label.
        if (!clean || input.substr(nextEnd, endLine.size()) != endLine) {
            continue;
        }
        auto decoded = QByteArray::fromBase64Encoding(
            base64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            continue;
        }
        return PemBlock{label, decoded.decoded.toStdString(), nextEnd + endLine.size()};
    }
    return std::nullopt;
}

std::vector<PemBlock> pemBlocks(std::string_view input) {
    std::vector<PemBlock> blocks;
    std::size_t from = 0;
    while (from < input.size()) {
        std::optional<PemBlock> block = firstPemBlock(input.substr(from));
        if (!block) {
            break;
        }
        // End counts from the start of the remainder searched, so from is added: with from at 100,
        // an End of 80 becomes 180.
        const std::size_t end = from + block->End;
        block->End = end;
        from = end;
        blocks.push_back(std::move(*block));
    }
    return blocks;
}

} // namespace ambertrove

/*
 * Builds the table entry that prints digests of a file or of standard input. The callback resolves
 * the algorithm names, creates one Digest for each, and feeds every piece of the input to all of
 * them in a single pass. The lists of chosen algorithms and of digest states run in parallel by
 * index. Output is put together only after the whole input has been read, so a failed read prints
 * no partial result.
 */
#include "cli-hash.hpp"

#include "cli-args.hpp"
#include "hashes.hpp"

#include <fmt/format.h>

namespace ambertrove {
namespace {

// The text page labels some digests by their family ("SHA2-256"); both names are accepted.
const HashAlgorithm* algorithmByName(std::string_view name) {
    // The regular name is tried first, and the family labels matter only when it is not found.
    // "SHA2-256" misses here, matches its label below and is looked up again as "SHA256". A name
    // that matches neither gives null.
    if (const HashAlgorithm* found = findHashAlgorithm(name)) {
        return found;
    }
    for (const auto& [label, display] :
         {std::pair{"SHA2-224", "SHA224"}, std::pair{"SHA2-256", "SHA256"},
          std::pair{"SHA2-384", "SHA384"}, std::pair{"SHA2-512", "SHA512"}}) {
        if (name == label) {
            return findHashAlgorithm(display);
        }
    }
    return nullptr;
}

// Joins the names with ", " for the error message; taken from the table itself, the list follows
// any change there.
std::string algorithmList() {
    std::string names;
    for (const HashAlgorithm& a : hashAlgorithms()) {
        names += names.empty() ? "" : ", ";
        names += a.Name;
    }
    return names;
}

} // namespace

ToolCommand hashCommand() {
    ToolCommand command;
    command.id = "hash";
    command.usage = R"usage(Usage: ambertrove hash [--algorithm NAME]... [FILE]
Prints the size and the digests of the input's bytes, as the text hash page does.

Options:
  -a, --algorithm NAME  a digest to compute; repeat for several (default: all ten:
                        MD5, SHA1, SHA224, SHA256, SHA384, SHA512, SHA3-224, SHA3-256,
                        SHA3-384, SHA3-512; the page's labels SHA2-256 and SHA2-512 work too)
      --help            show this help

Reads FILE, or standard input when FILE is absent or "-", as a stream of any size. With one
algorithm it prints the digest text alone; otherwise "Size: N" and one "NAME: digest" line
per algorithm.

Example:
  ambertrove hash --algorithm SHA256 < image.iso
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"algorithm", 'a', true}});
        if (!parsed) {
            return usageError("hash", parsed.error());
        }
        if (parsed->positional.size() > 1) {
            return usageError("hash", "too many arguments");
        }
        // Points into the table behind hashAlgorithms(), which must outlive this call. The order
        // is the one on the command line and repeats are kept, so naming MD5 twice prints it
        // twice.
        std::vector<const HashAlgorithm*> chosen;
        for (const std::string& name : parsed->values("algorithm")) {
            const HashAlgorithm* a = algorithmByName(name);
            if (a == nullptr) {
                return usageError("hash", "unknown algorithm '" + name + "' (one of " +
                                              algorithmList() + ")");
            }
            chosen.push_back(a);
        }
        const bool all = chosen.empty();
        if (all) {
            for (const HashAlgorithm& a : hashAlgorithms()) {
                chosen.push_back(&a);
            }
        }
        std::vector<Digest> digests;
        for (const HashAlgorithm* a : chosen) {
            // All states are created before the input is opened, so an algorithm that is not
            // available fails without consuming standard input.
            auto digest = Digest::make(a->Id);
            if (!digest) {
                return workFailed("hash", digest.error());
            }
            digests.push_back(std::move(*digest));
        }
        std::uint64_t size = 0;
        const std::string path = parsed->positional.empty() ? "" : parsed->positional.front();
        // Pieces are hashed as they arrive and not kept, so memory use does not grow with the
        // input. The empty path stands for standard input.
        const auto read = readChunks(path, [&](std::string_view piece) {
            size += piece.size();
            for (Digest& d : digests) {
                d.update(piece);
            }
        });
        if (!read) {
            return workFailed("hash", read.error());
        }
        std::string out;
        // The count decides the form, not the use of the option: a single algorithm prints its
        // digest without name or size, which suits scripts. Two or more, or the default set, print
        // the size first.
        if (chosen.size() == 1) {
            out = digestText(digests.front().finish()) + "\n";
        } else {
            out = fmt::format("Size: {}\n", size);
            for (std::size_t i = 0; i < chosen.size(); ++i) {
                // digests[i] was created from chosen[i], so the name and the digest on a line
                // belong together.
                out += fmt::format("{}: {}\n", chosen[i]->Name, digestText(digests[i].finish()));
            }
        }
        writeOut(out);
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove

/*
 * Builds the table entry that reports checksums of files and trees, or verifies them. The callback
 * first turns the algorithm names into a sorted set without duplicates, then takes one of three
 * paths: a checksum list, a single expected digest, or a plain report over the given paths. The
 * verifying paths derive the exit status from the report's summary line through verifyFailed, so
 * that line's wording and the pattern here must change together. The plain report takes its status
 * from a test of the paths instead.
 */
#include "cli-checksum.hpp"

#include "cli-args.hpp"
#include "crypto-checksum-verify.hpp"
#include "crypto-checksum.hpp"
#include "hashes.hpp"

#include <algorithm>
#include <regex>
#include <unistd.h>

namespace ambertrove {
namespace {

// The page's boxes ticked when it opens.
constexpr HashId kDefaultAlgos[] = {HashId::Md5, HashId::Sha1, HashId::Sha256};

// Whether a Verify report counts any file FAILED or MISSING, by its summary line.
bool verifyFailed(const std::string& report) {
    // Static, so the pattern is compiled once, on the first call.
    static const std::regex summary(R"((\d+) OK, (\d+) FAILED, (\d+) MISSING)");
    std::smatch m;
    if (!std::regex_search(report, m, summary)) {
        return true; // no summary: nothing was checked as asked
    }
    // The counts are compared as text, so their size cannot overflow a number. "3 OK, 0 FAILED, 1
    // MISSING" gives the groups 3, 0 and 1, and the 1 makes the run fail; "3 OK, 0 FAILED, 0
    // MISSING" passes.
    return m[2].str() != "0" || m[3].str() != "0";
}

} // namespace

ToolCommand checksumCommand() {
    ToolCommand command;
    command.id = "checksum";
    command.usage = R"usage(Usage: ambertrove checksum [--algorithm NAME]... PATH...
       ambertrove checksum -c LIST [--algorithm NAME]...
       ambertrove checksum --expect DIGEST FILE
Prints the checksum page's report for files and whole directory trees, or checks files
against a checksum list as the page's "Verify" does.

Options:
  -a, --algorithm NAME  a ticked algorithm; repeat for several (default MD5, SHA1 and SHA256,
                        as the page opens): MD5, SHA1, SHA224, SHA256, SHA384, SHA512,
                        SHA3-224, SHA3-256, SHA3-384, SHA3-512
  -c, --check LIST      verify the files a checksum list names ("<hex>  <name>" or
                        "SHA256 (<name>) = <hex>" lines, names relative to the list)
  -e, --expect DIGEST   verify FILE against one expected digest
      --help            show this help

Several PATHs give their reports one after another with a blank line between. Verifying
exits with status 1 when any file is FAILED or MISSING.

Example:
  ambertrove checksum --algorithm SHA256 release/
  ambertrove checksum -c SHA256SUMS
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(
            args, {{"algorithm", 'a', true}, {"check", 'c', true}, {"expect", 'e', true}});
        if (!parsed) {
            return usageError("checksum", parsed.error());
        }
        std::vector<HashId> algos;
        for (const std::string& name : parsed->values("algorithm")) {
            const HashAlgorithm* a = findHashAlgorithm(name);
            if (a == nullptr) {
                return usageError("checksum", "unknown algorithm '" + name + "'");
            }
            // Compared by Id, so an algorithm named twice is kept once and has one place in the
            // report.
            if (std::ranges::find(algos, a->Id) == algos.end()) {
                algos.push_back(a->Id);
            }
        }
        // The report lists algorithms in the page's fixed order, whatever order they were named.
        std::ranges::sort(algos);
        // Naming even one algorithm replaces the defaults rather than adding to them: `-a SHA512`
        // gives SHA512 alone. The same set is handed to all three paths below, verifying included.
        const bool named = !algos.empty();
        if (!named) {
            algos.assign(std::begin(kDefaultAlgos), std::end(kDefaultAlgos));
        }
        const auto& pos = parsed->positional;
        // This test comes before --expect, and the two together are refused here, so the --expect
        // path can rely on --check being absent.
        if (const auto list = parsed->value("check")) {
            if (!pos.empty() || parsed->has("expect")) {
                return usageError("checksum", "--check takes the list only");
            }
            const std::string report = verifyChecksumFile(*list, algos);
            writeLine(report);
            // The report is printed in either case; only the exit status tells a script that a
            // file was FAILED or MISSING.
            return verifyFailed(report) ? kExitFailed : kExitOk;
        }
        if (const auto digest = parsed->value("expect")) {
            if (pos.size() != 1) {
                return usageError("checksum", "--expect takes one FILE");
            }
            const std::string report = verifyDigest(pos[0], *digest, algos);
            writeLine(report);
            return verifyFailed(report) ? kExitFailed : kExitOk;
        }
        if (pos.empty()) {
            return usageError("checksum", "missing PATH");
        }
        const std::string report = checksumEach(pos, algos);
        writeLine(report);
        // A path that could not be read has its error in the report; the run failed.
        const bool allThere = std::ranges::all_of(
            pos, [](const std::string& path) { return ::access(path.c_str(), R_OK) == 0; });
        // One unreadable path among several is enough for status 1, although the reports of the
        // others have already been printed.
        return allThere ? kExitOk : kExitFailed;
    };
    return command;
}

} // namespace ambertrove

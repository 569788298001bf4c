/*
 * Builds the table entry that prints decoded X.509 certificates. The callback has two separate
 * paths: with --fetch it parses the target, fetches the chain from that server and reports on it;
 * otherwise it gathers PEM text from a file or standard input and decodes the bundle. Both paths
 * hand the current time to the report builder. Failures end in workFailed with the tool's own
 * message, and reports go to standard output only on success.
 */
#include "cli-cert.hpp"

#include "cli-args.hpp"
#include "crypto-cert-fetch.hpp"
#include "crypto-cert-file.hpp"
#include "crypto-cert.hpp"

#include <ctime>

namespace ambertrove {

ToolCommand certCommand() {
    ToolCommand command;
    command.id = "cert";
    command.usage = R"usage(Usage: ambertrove cert [FILE]
       ambertrove cert --fetch HOST[:PORT]
Decodes X.509 certificates as the certificate page does with "Details" ticked: every
certificate of a PEM bundle with its fingerprints, expiry, names, key usages and whether
the next one signed it.

Options:
  -f, --fetch HOST[:PORT]  fetch the chain a TLS server presents (port 443 unless given),
                           as "Fetch from server" does, and decode it
      --help               show this help

Reads FILE (PEM, or a DER certificate), or PEM text on standard input when FILE is absent
or "-". A file without a certificate, or a failed fetch, prints the page's message on
standard error and exits with status 1.

Example:
  ambertrove cert /etc/ssl/certs/ca-certificates.crt
  ambertrove cert --fetch 127.0.0.1:8443
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"fetch", 'f', true}});
        if (!parsed) {
            return usageError("cert", parsed.error());
        }
        const auto& pos = parsed->positional;
        if (pos.size() > 1) {
            return usageError("cert", "too many arguments");
        }
        if (const auto host = parsed->value("fetch")) {
            if (!pos.empty()) {
                return usageError("cert", "--fetch takes no FILE");
            }
            // The target is parsed before any connection is tried, so a malformed HOST:PORT fails
            // with its own message.
            const auto target = parseFetchTarget(*host);
            if (!target) {
                return workFailed("cert", "Error: " + target.error());
            }
            const auto fetched = fetchCertificateChain(*target);
            if (!fetched) {
                return workFailed("cert", "Error: " + fetched.error());
            }
            writeLine(fetchedChainReport(*target, *fetched, std::time(nullptr)));
            return kExitOk;
        }
        std::string pem;
        if (pos.empty() || pos[0] == "-") {
            auto input = readInput("");
            if (!input) {
                return workFailed("cert", input.error());
            }
            pem = input->take();
        } else {
            // A named file passes through certificateFilesAsPem, which gives back PEM text even
            // for a DER certificate. Standard input has no such step and must already be PEM.
            auto files = certificateFilesAsPem({pos[0]});
            if (!files) {
                return workFailed("cert", files.error());
            }
            pem = std::move(*files);
        }
        const std::string report = decodeCertificateBundle(pem, std::time(nullptr));
        // The decoder returns its errors as ordinary report text, so failure is read from the
        // "Error" prefix. Input without a PEM header also counts as failed, whatever the report
        // says; both cases give status 1.
        if (report.starts_with("Error") || pem.find("-----BEGIN") == std::string::npos) {
            return workFailed("cert", report);
        }
        writeLine(report);
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove

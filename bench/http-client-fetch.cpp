// What the HTTP client page does for one "Send", without the page: http-client-fetch URL [OUT]
// fetches URL with the page's settings and writes the report to OUT (nothing when OUT is
// absent). Fails when no response arrived.
#include "net-http-client-report.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: http-client-fetch URL [OUT]\n", stderr);
        return 2;
    }
    const std::string report = ambertrove::httpClientReport(argv[1]);
    if (!report.starts_with("Status: ")) {
        std::fprintf(stderr, "http-client-fetch: %s\n", report.c_str());
        return 1;
    }
    if (argc == 3) {
        std::FILE* out = std::fopen(argv[2], "wb");
        if (out == nullptr || std::fwrite(report.data(), 1, report.size(), out) != report.size() ||
            std::fclose(out) != 0) {
            std::perror(argv[2]);
            return 1;
        }
    }
    return 0;
}

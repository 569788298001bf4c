// Converts a file with the Base64 page's own functions, for bench-base64.
//
//   base64-file encode IN OUT   the page's output (40-character lines) plus a final line feed
//   base64-file decode IN OUT   the decoded bytes
#include "text-base64.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace {

bool readAll(const char* path, std::string& data) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    data.resize(static_cast<std::size_t>(size));
    const bool ok = std::fread(data.data(), 1, data.size(), f) == data.size();
    std::fclose(f);
    return ok;
}

bool writeAll(const char* path, std::string_view data) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 4 ? argv[1] : "";
    if (mode != "encode" && mode != "decode") {
        std::fprintf(stderr, "usage: base64-file encode|decode IN OUT\n");
        return 2;
    }
    std::string data;
    if (!readAll(argv[2], data)) {
        std::fprintf(stderr, "base64-file: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string out;
    if (mode == "encode") {
        out = ambertrove::breakLines(ambertrove::base64Encode(data), 40);
        out += '\n';
    } else {
        auto decoded = ambertrove::base64Decode(data);
        if (!decoded) {
            std::fprintf(stderr, "base64-file: %s\n", decoded.error().c_str());
            return 1;
        }
        out = std::move(*decoded);
    }
    data = std::string();
    if (!writeAll(argv[3], out)) {
        std::fprintf(stderr, "base64-file: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}

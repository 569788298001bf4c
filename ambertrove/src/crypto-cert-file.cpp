/*
 * Reads certificate files and joins them into one PEM text. fileAsPem handles a single path: it
 * refuses folders and oversized files, passes PEM text through and converts DER by way of OpenSSL.
 * certificateFilesAsPem calls it for the paths in order and puts the results together.
 */
#include "crypto-cert-file.hpp"

#include "crypto-cert-pem.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace ambertrove {
namespace {

// Far more than any certificate or bundle; a bigger file is something else.
constexpr std::uintmax_t kMaxCertificateFile = 16 * 1024 * 1024;

std::expected<std::string, std::string> fileAsPem(const std::string& path) {
    namespace fs = std::filesystem;
    const std::string name = fs::path(path).filename().string();
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        return std::unexpected("Cannot read " + name + ": " + error.message());
    }
    if (fs::is_directory(status)) {
        return std::unexpected(name + " is a folder: drop a certificate file");
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > kMaxCertificateFile) {
        return std::unexpected(name + " is too large to be a certificate file");
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the buffer directly and leave the stream's state as it was, so this is
    // where a file that could not be opened shows up.
    if (!in.good() && !in.eof()) {
        return std::unexpected("Cannot read " + name);
    }
    if (!pemBlocks(bytes).empty()) {
        return bytes;
    }
    // d2i_X509 moves the pointer it is given, hence a separate variable.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &data, static_cast<long>(bytes.size())), X509_free);
    if (cert == nullptr) {
        return std::unexpected(name + " holds no PEM or DER certificate");
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (out == nullptr || PEM_write_bio_X509(out.get(), cert.get()) != 1) {
        return std::unexpected("Cannot write " + name + " as PEM");
    }
    char* pem = nullptr;
    const long length = BIO_get_mem_data(out.get(), &pem);
    return std::string(pem, static_cast<std::size_t>(length));
}

} // namespace

std::expected<std::string, std::string>
certificateFilesAsPem(const std::vector<std::string>& paths) {
    std::string all;
    for (const std::string& path : paths) {
        auto pem = fileAsPem(path);
        // One bad file fails the whole call, and the text gathered so far is dropped. An empty
        // list of paths gives an empty text, not an error.
        if (!pem) {
            return pem;
        }
        // Without the break the next file's BEGIN line could join the last line of this one, and
        // firstPemBlock passes over a BEGIN that follows other text on its line.
        if (!all.empty() && all.back() != '\n') {
            all += '\n';
        }
        all += *pem;
    }
    return all;
}

} // namespace ambertrove

#pragma once
// The program's set of ten message digests, each known by a display name ("MD5", "SHA256",
// "SHA3-512", ...), with one incremental interface, and the text form of a digest.
#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;
struct evp_md_st;

namespace ambertrove {

// The ten algorithms as values, in the order pages list them.
enum class HashId : unsigned char {
    Md5,
    Sha1,
    Sha224,
    Sha256,
    Sha384,
    Sha512,
    Sha3_224,
    Sha3_256,
    Sha3_384,
    Sha3_512,
};

struct HashAlgorithm {
    HashId Id;
    std::string_view Name; // display name
    std::size_t Length;    // digest bytes
};

// All ten, in the order pages list them (the order of HashId).
const std::array<HashAlgorithm, 10>& hashAlgorithms();
const HashAlgorithm& hashAlgorithm(HashId id);
// The algorithm with this display name (case-sensitive), or nullptr.
const HashAlgorithm* findHashAlgorithm(std::string_view name);

// One running digest: make it fresh, feed it bytes in any number of pieces, take the digest.
class Digest {
public:
    // A fresh state of the algorithm with this display name.
    static std::expected<Digest, std::string> make(std::string_view name);
    static std::expected<Digest, std::string> make(HashId id);

    Digest(Digest&& other) noexcept;
    Digest& operator=(Digest&& other) noexcept;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    ~Digest();

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest of everything fed so far; the state starts over afterwards.
    std::vector<unsigned char> finish();

    std::string_view name() const { return m_algo->Name; }
    std::size_t size() const { return m_algo->Length; }

private:
    Digest(const HashAlgorithm* algo, const evp_md_st* md, evp_md_ctx_st* ctx);

    const HashAlgorithm* m_algo;
    const evp_md_st* m_md;
    evp_md_ctx_st* m_ctx;
};

// Lower-case hexadecimal, two digits per byte, no separators.
std::string digestText(std::span<const unsigned char> digest);

// Digest text of bytes under the named algorithm; an unknown name or a library failure gives
// the error's text instead.
std::expected<std::string, std::string> hashBytes(std::string_view name, std::string_view bytes);

} // namespace ambertrove

/*
 * Computes message digests through OpenSSL's EVP interface. A table indexed by HashId describes
 * the algorithms, and fetchedMD holds the matching OpenSSL objects, shared by the whole process.
 * Digest::make pairs one of them with a context of its own; update feeds that context, and finish
 * returns the digest and starts it afresh. hashBytes runs this sequence for a single buffer and
 * returns hex text.
 */
#include "hashes.hpp"

#include "log.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <mutex>
#include <utility>

namespace ambertrove {
namespace {

// Display names and the names OpenSSL's default provider knows them by. SHA512 is the full
// 64-byte function and the SHA3 entries are FIPS 202 (not Keccak), as OpenSSL defines them.
constexpr std::array<HashAlgorithm, 10> kAlgorithms{{
    {HashId::Md5, "MD5", 16},
    {HashId::Sha1, "SHA1", 20},
    {HashId::Sha224, "SHA224", 28},
    {HashId::Sha256, "SHA256", 32},
    {HashId::Sha384, "SHA384", 48},
    {HashId::Sha512, "SHA512", 64},
    {HashId::Sha3_224, "SHA3-224", 28},
    {HashId::Sha3_256, "SHA3-256", 32},
    {HashId::Sha3_384, "SHA3-384", 48},
    {HashId::Sha3_512, "SHA3-512", 64},
}};
// The id is used directly as an index in hashAlgorithm and fetchedMD, so an entry out of place
// would select the wrong algorithm. This stops the build instead.
static_assert([] {
    for (std::size_t i = 0; i < kAlgorithms.size(); ++i) {
        if (static_cast<std::size_t>(kAlgorithms[i].Id) != i) {
            return false;
        }
    }
    return true;
}());
// Must stay in the order of kAlgorithms, because fetchedMD uses one index for both; the check
// above does not look at these names.
constexpr std::array<const char*, 10> kOpenSSLNames{
    "MD5",      "SHA1",     "SHA2-224", "SHA2-256", "SHA2-384",
    "SHA2-512", "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512",
};

// Appends the oldest queued OpenSSL error to what, if there is one. The rest of the queue is then
// cleared, so a later failure does not report a stale cause.
std::string openSSLError(std::string_view what) {
    std::string text(what);
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return text;
}

// Fetched once per process: an explicit fetch spares every new state the name lookup.
const EVP_MD* fetchedMD(std::size_t index) {
    static std::array<EVP_MD*, 10> mds{};
    static std::once_flag once;
    // call_once makes the first use fetch the whole table even when several threads arrive
    // together. A failed fetch leaves a null entry and is not tried again; Digest::make turns it
    // into an error.
    std::call_once(once, [] {
        for (std::size_t i = 0; i < kAlgorithms.size(); ++i) {
            mds[i] = EVP_MD_fetch(nullptr, kOpenSSLNames[i], nullptr);
            if (mds[i] == nullptr) {
                AT_LOG_ERROR("digest not available", openSSLError(kOpenSSLNames[i]));
            }
        }
    });
    return mds[index];
}

} // namespace

const std::array<HashAlgorithm, 10>& hashAlgorithms() { return kAlgorithms; }

const HashAlgorithm& hashAlgorithm(HashId id) { return kAlgorithms[static_cast<std::size_t>(id)]; }

// The match is exact, including case: "SHA256" is found, "sha256" gives null.
const HashAlgorithm* findHashAlgorithm(std::string_view name) {
    for (const HashAlgorithm& algo : kAlgorithms) {
        if (algo.Name == name) {
            return &algo;
        }
    }
    return nullptr;
}

std::expected<Digest, std::string> Digest::make(std::string_view name) {
    const HashAlgorithm* algo = findHashAlgorithm(name);
    if (algo == nullptr) {
        return std::unexpected("unknown hash algorithm: " + std::string(name));
    }
    return make(algo->Id);
}

std::expected<Digest, std::string> Digest::make(HashId id) {
    const HashAlgorithm* algo = &hashAlgorithm(id);
    const std::string_view name = algo->Name;
    const EVP_MD* md = fetchedMD(static_cast<std::size_t>(id));
    if (md == nullptr) {
        return std::unexpected(std::string(name) + " is not available");
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex2(ctx, md, nullptr) != 1) {
        // EVP_MD_CTX_free accepts null, so this one branch covers both a failed allocation and a
        // failed initialisation.
        EVP_MD_CTX_free(ctx);
        return std::unexpected(openSSLError(name));
    }
    return Digest(algo, md, ctx);
}

Digest::Digest(const HashAlgorithm* algo, const evp_md_st* md, evp_md_ctx_st* ctx)
    : m_algo(algo), m_md(md), m_ctx(ctx) {}

// The source is left with a null context, so the context has one owner and is freed once.
Digest::Digest(Digest&& other) noexcept
    : m_algo(other.m_algo), m_md(other.m_md), m_ctx(std::exchange(other.m_ctx, nullptr)) {}

Digest& Digest::operator=(Digest&& other) noexcept {
    // Without this test, self-assignment would free the very context it is meant to keep.
    if (this != &other) {
        EVP_MD_CTX_free(m_ctx);
        m_algo = other.m_algo;
        m_md = other.m_md;
        m_ctx = std::exchange(other.m_ctx, nullptr);
    }
    return *this;
}

Digest::~Digest() { EVP_MD_CTX_free(m_ctx); }

void Digest::update(const void* data, std::size_t size) {
    if (size != 0) {
        EVP_DigestUpdate(m_ctx, data, size);
    }
}

// The buffer starts at OpenSSL's largest digest size and shrinks to the length reported, such as
// 32 bytes for SHA256. The context is then initialised again with the same algorithm, so the next
// update begins a new message.
std::vector<unsigned char> Digest::finish() {
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx, out.data(), &length);
    out.resize(length);
    EVP_DigestInit_ex2(m_ctx, m_md, nullptr);
    return out;
}

std::string digestText(std::span<const unsigned char> digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Two digits per byte, high half first, so 0x0a becomes "0a" and leading zeros are kept.
    std::string text(digest.size() * 2, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return text;
}

std::expected<std::string, std::string> hashBytes(std::string_view name, std::string_view bytes) {
    auto digest = Digest::make(name);
    if (!digest) {
        return std::unexpected(digest.error());
    }
    digest->update(bytes);
    return digestText(digest->finish());
}

} // namespace ambertrove

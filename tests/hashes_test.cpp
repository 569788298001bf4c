/*
 * Checks the hash functions against known digests, through both the one-shot call and the
 * incremental digest object. The algorithm's name is the key throughout: it selects the
 * implementation, finds its table entry and labels failures. Digests are compared as hex text, so
 * the text conversion is exercised along with the hashing. The remaining tests pin down the SHA-3
 * variant, the exact list of names and the hex format.
 */
#include "hashes.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ambertrove;

namespace {

// Expected digests in lower-case hex for the empty input, "abc" and one million "a". Long digests
// are written as adjacent literals that the compiler joins, so a comma between the pieces would
// shift the later fields.
struct Vector {
    const char* algo;
    const char* empty;
    const char* abc;
    const char* millionA;
};

// FIPS 180-4, FIPS 202 and RFC 1321 example values.
const Vector kVectors[] = {
    {"MD5", "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72",
     "7707d6ae4e027c70eea2a935c2296f21"},
    {"SHA1", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"SHA224", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
     "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {"SHA256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"SHA384",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b"
     "95b",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a7",
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8"
     "985"},
    {"SHA512",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2f"
     "63b931bd47417a81a538327af927da3e",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd"
     "454d4423643ce80e2a9ac94fa54ca49f",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c"
     "31b"
     "eb009c5c2c49aa2e4eadb217ad8cc09b"},
    {"SHA3-224", "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7",
     "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf",
     "d69335b93325192e516a912e6d19a15cb51c6ed5c15243e7a7fd653c"},
    {"SHA3-256", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a",
     "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532",
     "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1"},
    {"SHA3-384",
     "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f"
     "004",
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376"
     "d25",
     "eee9e24d78c1855337983451df97c8ad9eedf256c6334f8e948d252d5e0e76847aa0774ddb90a842190d2c558b4b8"
     "340"},
    {"SHA3-512",
     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac"
     "558"
     "f500199d95b6d3e301758586281dcd26",
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e39"
     "340"
     "57340b4cf408d5a56592f8274eec53f0",
     "3c3a876da14034ab60627c077bb98f7e120a2a5370212dffb3385a18d4f38859ed311d0a9d5141ce9cc5c66ee689b"
     "266"
     "a8aa18ace8282a0e0db596c90b0a7b87"},
};

} // namespace

TEST(Hashes, PublishedVectorsForAllTen) {
    // An algorithm added without a vector, or a vector without an algorithm, stops the test here.
    ASSERT_EQ(std::size(kVectors), hashAlgorithms().size());
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.algo);
        EXPECT_EQ(hashBytes(v.algo, ""), v.empty);
        EXPECT_EQ(hashBytes(v.algo, "abc"), v.abc);

        // One million "a" fed in uneven pieces: incremental updates give the one-shot digest.
        auto digest = Digest::make(v.algo);
        // Fatal on failure because the digest is dereferenced from here on.
        ASSERT_TRUE(digest.has_value());
        // 9973 is odd and does not divide the total, so pieces begin at shifting offsets within a
        // hash block and exercise the buffering of partial blocks. There are 100 full pieces,
        // 997,300 bytes, and a last one of 2,700.
        const std::string piece(9973, 'a');
        std::size_t fed = 0;
        while (fed < 1'000'000) {
            // The loop condition keeps fed below the total, so the unsigned subtraction cannot
            // wrap, and the last piece is cut to what remains.
            const std::size_t n = std::min(piece.size(), 1'000'000 - fed);
            digest->update(piece.data(), n);
            fed += n;
        }
        const std::vector<unsigned char> bytes = digest->finish();
        // The returned bytes, the digest object and the algorithm table must agree on the length;
        // for MD5 that is 16 bytes, or 32 hex digits.
        EXPECT_EQ(bytes.size(), digest->size());
        EXPECT_EQ(bytes.size(), findHashAlgorithm(v.algo)->Length);
        EXPECT_EQ(digestText(bytes), v.millionA);
        // A finished state starts over.
        EXPECT_EQ(digestText(digest->finish()), v.empty);
    }
}

// SHA3-256 and the earlier Keccak-256 differ only in the padding bits, so both give 32 bytes and a
// length check cannot tell them apart. The empty input is enough to separate them.
TEST(Hashes, Sha3IsFips202NotKeccak) {
    const std::string keccak256Empty =
        "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470";
    EXPECT_NE(hashBytes("SHA3-256", ""), keccak256Empty);
    EXPECT_EQ(hashBytes("SHA3-256", ""),
              "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

TEST(Hashes, NamesAreExactAndTextIsLowerHex) {
    std::vector<std::string> names;
    for (const HashAlgorithm& a : hashAlgorithms()) {
        names.emplace_back(a.Name);
    }
    // Comparing whole vectors fixes the order as well as the spelling, so reordering the table
    // fails here too.
    EXPECT_EQ(names,
              (std::vector<std::string>{"MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512",
                                        "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512"}));
    // Lookup does no normalising: a change of case, an added hyphen, a family prefix and an empty
    // name must each yield no digest.
    for (const char* bad : {"md5", "SHA-256", "SHA2-256", ""}) {
        EXPECT_FALSE(Digest::make(bad).has_value()) << bad;
    }
    // The first two bytes need a leading zero to keep two digits each, and the last two lie above
    // 127, where a signed char would be negative. Four bytes must give exactly eight digits.
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(digestText(bytes), "000fa0ff");
}

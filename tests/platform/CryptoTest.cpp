/*
 * Checks hashing, Ed25519 keys and signatures, random bytes, UUID text and buffer cleansing
 * against fixed vectors and by round trips. SystemRandom::shared() supplies real randomness, while
 * SimulatedRandom supplies queued bytes or a failure on demand. Key making, signing and the random
 * source report failure as an empty optional and verification as false, so the tests assert that a
 * value is there before they use it further.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/Crypto.h"
#include "platform/sim/SimulatedRandom.h"
#include "support/HexBytes.h"

namespace platform::crypto {
namespace {

Bytes hex(const std::string& text) { return hexBytes(text); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(CryptoSha256, MatchesKnownDigests) {
    EXPECT_EQ(sha256(text("abc")), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Empty input is valid and has a digest of its own; it is not an error.
    EXPECT_EQ(sha256(Bytes{}), hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

// RFC 8032, section 7.1, tests 1 and 2.
struct Rfc8032Vector {
    // All four fields are hex text, decoded where they are used: 64 digits for a 32-byte key, 128
    // for a 64-byte signature. The second vector's message, "72", is the single byte 0x72.
    const char* secret;
    const char* publicKey;
    const char* message;
    const char* signature;
};

const Rfc8032Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(CryptoEd25519, MatchesRfc8032Vectors) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.publicKey);
        const Bytes secret = hex(v.secret);
        const Bytes message = hex(v.message);
        EXPECT_EQ(ed25519PublicKey(secret), hex(v.publicKey));
        // Ed25519 signing is deterministic, so the same key and message can be compared with fixed
        // bytes.
        EXPECT_EQ(ed25519Sign(secret, message), hex(v.signature));
        EXPECT_TRUE(ed25519Verify(hex(v.publicKey), message, hex(v.signature)));
    }
}

TEST(CryptoEd25519, RejectsAlteredOrMalformedInput) {
    const auto& v = kVectors[1];
    const Bytes pub = hex(v.publicKey);
    const Bytes message = hex(v.message);
    const Bytes sig = hex(v.signature);

    Bytes flipped = sig;
    // Alters one bit and keeps the length, so the refusal has to come from the signature check and
    // not from a size check. The message 0x73 below likewise differs from 0x72 in one bit.
    flipped[10] ^= 0x01;
    EXPECT_FALSE(ed25519Verify(pub, message, flipped));
    EXPECT_FALSE(ed25519Verify(pub, hex("73"), sig));
    Bytes otherKey = pub;
    otherKey[0] ^= 0x80;
    EXPECT_FALSE(ed25519Verify(otherKey, message, sig));

    // Wrong sizes, empty or one byte short (31 of 32, 63 of 64), must give false and never a read
    // past the end.
    EXPECT_FALSE(ed25519Verify(Bytes{}, message, sig));
    EXPECT_FALSE(ed25519Verify(Bytes(pub.begin(), pub.end() - 1), message, sig));
    EXPECT_FALSE(ed25519Verify(pub, message, Bytes{}));
    EXPECT_FALSE(ed25519Verify(pub, message, Bytes(sig.begin(), sig.end() - 1)));

    // 31, 0 and 33 bytes lie on either side of the one valid key size, 32.
    EXPECT_FALSE(ed25519PublicKey(Bytes(31, 1)).has_value());
    EXPECT_FALSE(ed25519PublicKey(Bytes{}).has_value());
    EXPECT_FALSE(ed25519Sign(Bytes(33, 1), message).has_value());
}

TEST(CryptoEd25519, GeneratedKeysSignAndVerify) {
    auto& random = SystemRandom::shared();
    auto a = ed25519GeneratePrivateKey(random);
    auto b = ed25519GeneratePrivateKey(random);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), kEd25519KeyBytes);
    EXPECT_NE(*a, *b);
    auto pub = ed25519PublicKey(*a);
    ASSERT_TRUE(pub);
    auto sig = ed25519Sign(*a, text("hello"));
    ASSERT_TRUE(sig);
    EXPECT_TRUE(ed25519Verify(*pub, text("hello"), *sig));
    // A signature made with a's key must not pass under b's.
    EXPECT_FALSE(ed25519Verify(*ed25519PublicKey(*b), text("hello"), *sig));
}

TEST(CryptoRandom, FailureIsReportedNotPapered) {
    SimulatedRandom random;
    random.setFailing(true);
    // A failed source has to come through as no value: a key or UUID built from bytes that were
    // never filled in would look valid to its user.
    EXPECT_FALSE(ed25519GeneratePrivateKey(random).has_value());
    EXPECT_FALSE(makeUUIDString(random).has_value());
    EXPECT_FALSE(random.bytes(4).has_value());
}

TEST(CryptoRandom, SystemSourceGivesRequestedCounts) {
    auto& random = SystemRandom::shared();
    EXPECT_EQ(random.bytes(0)->size(), 0u);
    EXPECT_EQ(random.bytes(16)->size(), 16u);
    // This compares optionals, and two empty ones are equal, so a source that fails twice fails
    // here as well.
    EXPECT_NE(random.bytes(16), random.bytes(16));
}

TEST(CryptoUUID, SetsVersionAndVariantInUpperCaseText) {
    SimulatedRandom random;
    random.enqueue(hex("000102030405060708090a0b0c0d0e0f"));
    // Two of the 16 bytes are changed: byte 6 keeps its low four bits under version 4 (06 becomes
    // 46), and byte 8 keeps its low six under the variant bits 10 (08 becomes 88).
    EXPECT_EQ(makeUUIDString(random), "00010203-0405-4607-8809-0A0B0C0D0E0F");

    random.enqueue(hex("ffffffffffffffffffffffffffffffff"));
    // With all bits set the same masks show from the other side: FF becomes 4F in byte 6 and BF in
    // byte 8.
    EXPECT_EQ(makeUUIDString(random), "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");

    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = makeUUIDString(SystemRandom::shared());
        ASSERT_TRUE(id);
        EXPECT_TRUE(std::regex_match(*id, shape)) << *id;
        seen.insert(*id);
    }
    // The set drops duplicates, so 50 entries mean that no id came twice.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(CryptoCleanse, EmptiesTheBuffer) {
    Bytes secret(32, 0xAB);
    // The vector itself ends up with size 0; a caller cannot go on using it as a 32-byte buffer.
    cleanse(secret);
    EXPECT_TRUE(secret.empty());
}

}  // namespace
}  // namespace platform::crypto

/*
 * Supplies random bytes, SHA-256 digests, Ed25519 keys and signatures, random UUID text and the
 * wiping of secrets, on top of OpenSSL. Keys pass between calls as raw bytes, and each call that
 * needs an OpenSSL key builds its own from them. Key and UUID generation draw on the RandomSource
 * the caller passes in. A wrong key length or a failed OpenSSL call gives an empty result, or
 * false when verifying.
 */
#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "platform/linux/OpenSslHandles.h"

namespace platform {

SystemRandom& SystemRandom::shared() {
    static SystemRandom random;
    return random;
}

std::optional<Bytes> SystemRandom::bytes(size_t count) {
    Bytes out(count);
    if (count == 0) return out;
    // RAND_bytes takes an int; larger requests are made in pieces.
    size_t done = 0;
    while (done < count) {
        const size_t piece = std::min<size_t>(count - done, INT_MAX);
        // A failure in a later piece drops the earlier ones too, so no caller receives a buffer
        // whose tail is still zeros.
        if (RAND_bytes(out.data() + done, static_cast<int>(piece)) != 1) return std::nullopt;
        done += piece;
    }
    return out;
}

namespace crypto {

namespace {

// Null for a wrong length or when OpenSSL refuses the key; callers must test the handle before
// using it.
openssl::PKey privateKeyFrom(const Bytes& raw) {
    if (raw.size() != kEd25519KeyBytes) return nullptr;
    return openssl::PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
}

openssl::PKey publicKeyFrom(const Bytes& raw) {
    if (raw.size() != kEd25519KeyBytes) return nullptr;
    return openssl::PKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
}

// OpenSSL wants a real pointer even for an empty message, which an empty vector need not give.
const uint8_t* messageData(const uint8_t* data, size_t size) {
    static const uint8_t kEmpty = 0;
    return size == 0 ? &kEmpty : data;
}

}  // namespace

std::optional<Bytes> sha256(const uint8_t* data, size_t size) {
    Bytes digest(kSha256Bytes);
    unsigned int length = 0;
    if (EVP_Digest(messageData(data, size), size, digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != kSha256Bytes) {
        return std::nullopt;
    }
    return digest;
}

// An Ed25519 private key is simply a random seed, so no OpenSSL key generation is needed. The
// length is checked again because the source may be any implementation.
std::optional<Bytes> ed25519GeneratePrivateKey(RandomSource& random) {
    auto seed = random.bytes(kEd25519KeyBytes);
    if (!seed || seed->size() != kEd25519KeyBytes) return std::nullopt;
    return seed;
}

std::optional<Bytes> ed25519PublicKey(const Bytes& privateKey) {
    auto key = privateKeyFrom(privateKey);
    if (!key) return std::nullopt;
    Bytes out(kEd25519KeyBytes);
    size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != kEd25519KeyBytes) {
        return std::nullopt;
    }
    return out;
}

std::optional<Bytes> ed25519Sign(const Bytes& privateKey, const uint8_t* message, size_t size) {
    auto key = privateKeyFrom(privateKey);
    if (!key) return std::nullopt;
    openssl::MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) return std::nullopt;
    // Ed25519 hashes internally, so no digest is named and the message goes in whole.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return std::nullopt;
    }
    Bytes signature(kEd25519SignatureBytes);
    size_t length = signature.size();
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, messageData(message, size), size) != 1 ||
        length != kEd25519SignatureBytes) {
        return std::nullopt;
    }
    return signature;
}

// False covers a malformed key or signature and a failed setup as well as a signature that does
// not match; callers cannot tell them apart.
bool ed25519Verify(const Bytes& publicKey, const uint8_t* message, size_t size, const Bytes& signature) {
    if (signature.size() != kEd25519SignatureBytes) return false;
    auto key = publicKeyFrom(publicKey);
    if (!key) return false;
    openssl::MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // The comparison with 1 matters: OpenSSL may return a negative error, which would convert to
    // true.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), messageData(message, size), size) == 1;
}

std::optional<std::string> makeUUIDString(RandomSource& random) {
    auto raw = random.bytes(16);
    if (!raw || raw->size() != 16) return std::nullopt;
    Bytes& b = *raw;
    // The masks keep the random low bits and fix the high ones: 0xFF becomes 0x4F here and 0xBF in
    // byte 8.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < b.size(); ++i) {
        // The indices count bytes, not characters, which gives digit groups of 8-4-4-4-12: 32
        // digits and 4 dashes fill the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0F]);
    }
    return out;
}

void cleanse(Bytes& secret) {
    // Wiping must come before clear(), which sets the size to 0 but leaves the old bytes in
    // memory. OPENSSL_cleanse is used because a plain memset could be optimised away.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace crypto
}  // namespace platform

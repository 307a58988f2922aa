#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Base64.h"
#include "platform/RandomSource.h"

// Ed25519 (RFC 8032) on raw keys, SHA-256 and random UUIDs, on OpenSSL 3. Keys are the raw
// 32-byte representations the keychain and the wire carry.
namespace platform::crypto {

inline constexpr size_t kEd25519KeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;
inline constexpr size_t kSha256Bytes = 32;

std::optional<Bytes> sha256(const uint8_t* data, size_t size);
inline std::optional<Bytes> sha256(const Bytes& data) { return sha256(data.data(), data.size()); }

// A new private key: 32 bytes straight from the random source (an Ed25519 private key is its
// seed). Nothing when the source fails.
std::optional<Bytes> ed25519GeneratePrivateKey(RandomSource& random);
// The public key of a raw private key; nothing unless `privateKey` is a valid 32-byte key.
std::optional<Bytes> ed25519PublicKey(const Bytes& privateKey);
// The 64-byte signature of `message`; nothing when the key is not valid or signing fails.
std::optional<Bytes> ed25519Sign(const Bytes& privateKey, const uint8_t* message, size_t size);
inline std::optional<Bytes> ed25519Sign(const Bytes& privateKey, const Bytes& message) {
    return ed25519Sign(privateKey, message.data(), message.size());
}
// False for a key that is not 32 bytes, a signature that is not 64 bytes, or a bad signature.
bool ed25519Verify(const Bytes& publicKey, const uint8_t* message, size_t size, const Bytes& signature);
inline bool ed25519Verify(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
    return ed25519Verify(publicKey, message.data(), message.size(), signature);
}

// A random (version 4) UUID in the platform's text form: 36 characters, upper-case hex,
// 8-4-4-4-12. Nothing when the random source fails.
std::optional<std::string> makeUUIDString(RandomSource& random);

// Overwrites secret bytes before their memory is given back.
void cleanse(Bytes& secret);

}  // namespace platform::crypto

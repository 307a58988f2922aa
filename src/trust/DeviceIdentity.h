#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/JsonRecords.h"
#include "platform/Base64.h"
#include "platform/RandomSource.h"
#include "platform/SecretStore.h"
#include "platform/Settings.h"

// This Mac's long-lived identity towards the tablets: an Ed25519 key pair whose private half
// lives in the secret store, a device ID kept there and mirrored in the user defaults, the
// fingerprint of the public key and a display name. It signs greetings and proofs and checks
// the tablets' ones. The private key never leaves this object except into signatures.
class DeviceIdentity {
public:
    static constexpr const char* kKeychainService = "com.lumaro.identity";
    static constexpr const char* kSigningKeyAccount = "ed25519.signing.v1";
    static constexpr const char* kDeviceIDAccount = "device.id.v1";
    static constexpr const char* kDeviceIDKey = "lm.identity.deviceID";
    static constexpr const char* kDisplayNameKey = "lm.identity.displayName";
    static constexpr size_t kHelloNonceBytes = 16;
    // Two em dashes: the fingerprint of a missing key.
    static constexpr const char* kEmptyFingerprint = "\u2014\u2014";

    struct Dependencies {
        platform::Settings& settings;
        platform::SecretStore& secrets;
        platform::RandomSource& random;
    };

    // Reads or creates the device ID and the signing key. A missing (or empty) key item leads
    // to a new stored key; so does a damaged one or one that is not a valid key, once it is
    // moved aside. An item that merely failed to read, or cannot be moved, is left alone and
    // this run signs with a key held in memory (`isPersistent` false).
    DeviceIdentity(PeerRole role, std::string defaultDisplayName, Dependencies dependencies);
    ~DeviceIdentity();
    DeviceIdentity(const DeviceIdentity&) = delete;
    DeviceIdentity& operator=(const DeviceIdentity&) = delete;

    // The first 8 bytes of SHA-256 of the key as "XXXX-XXXX-XXXX-XXXX" (upper-case hex); the
    // em-dash pair for an empty key.
    static std::string fingerprint(const platform::Bytes& publicKey);
    // Fresh secure random bytes from `random`, or without one from the system's secure source;
    // nothing when it cannot supply them, never a predictable substitute.
    static std::optional<platform::Bytes> makeNonce(size_t byteCount, platform::RandomSource& random);
    static std::optional<platform::Bytes> makeNonce(size_t byteCount = kHelloNonceBytes);
    // The bytes a greeting signs: the nonce as it is, then the device ID's UTF-8 bytes and the
    // public key, each behind its length as a big-endian 32-bit number.
    static platform::Bytes helloPayload(const platform::Bytes& nonce, std::string_view deviceID,
                                        const platform::Bytes& publicKey);
    // Whether the greeting is signed by the key it presents. Says nothing about trust.
    static bool verifyHello(const IdentityHello& hello);
    static bool verify(const platform::Bytes& signature, const platform::Bytes& data, const platform::Bytes& publicKey);

    PeerRole role() const { return role_; }
    const std::string& deviceID() const { return deviceID_; }
    // Empty when the stored key bytes are not a valid key.
    const platform::Bytes& publicKey() const { return publicKey_; }
    const std::string& fingerprint() const { return fingerprint_; }
    // True when the private key came from the secret store or was just stored there.
    bool isPersistent() const { return isPersistent_; }

    // The stored name, else the default given at creation.
    std::string displayName() const;
    // Trims white space and line breaks; an empty result stores the default name.
    void setDisplayName(std::string_view name);

    // A freshly signed greeting; nothing when no random nonce can be had. A key that cannot
    // sign gives an empty signature, which every verifier rejects.
    std::optional<IdentityHello> makeHello(const std::string& appVersion = "",
                                           const std::optional<std::string>& model = {}) const;
    // The 64-byte signature of `data`, or nothing when the key cannot sign.
    std::optional<platform::Bytes> sign(const platform::Bytes& data) const;

private:
    void loadDeviceID();
    void loadSigningKey();
    std::optional<std::string> loadKeychainString(const char* account, bool& unreadable);
    bool storeKeychainString(const std::string& text, const char* account);

    PeerRole role_;
    std::string deviceID_;
    platform::Bytes publicKey_;
    std::string fingerprint_;
    bool isPersistent_ = false;
    platform::Bytes privateKeyData_;
    std::string fallbackName_;
    platform::Settings& defaults_;
    platform::SecretStore& secrets_;
    platform::RandomSource& random_;
};

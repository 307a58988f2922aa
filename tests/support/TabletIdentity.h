#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/JsonRecords.h"

// An Ed25519 key pair made with OpenSSL's own generator, apart from the Mac's code under test.
// Tests that include this link OpenSSL::Crypto.
struct TabletKeyPair {
    using Bytes = std::vector<uint8_t>;

    Bytes privateKey = Bytes(32);
    Bytes publicKey = Bytes(32);

    TabletKeyPair() {
        EVP_PKEY* key = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &key) == 1) {
            size_t length = 32;
            EVP_PKEY_get_raw_private_key(key, privateKey.data(), &length);
            length = 32;
            EVP_PKEY_get_raw_public_key(key, publicKey.data(), &length);
        }
        EVP_PKEY_free(key);
    }

    Bytes sign(const Bytes& message) const {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), 32), EVP_PKEY_free);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        Bytes signature(64);
        size_t length = 64;
        if (!key || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
            EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
            return {};
        }
        return signature;
    }

    static bool verify(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), EVP_PKEY_free);
        if (!key) return false;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
        return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    }

    // What a greeting signs, typed out: the nonce, then the device ID and the key, each behind
    // its length as a big-endian 32-bit number.
    static Bytes signatureInput(const Bytes& nonce, const std::string& deviceID, const Bytes& key) {
        Bytes out = nonce;
        const auto length = [&out](size_t n) {
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
        };
        length(deviceID.size());
        out.insert(out.end(), deviceID.begin(), deviceID.end());
        length(key.size());
        out.insert(out.end(), key.begin(), key.end());
        return out;
    }
};

// A tablet as the Mac meets it: its own key pair, device ID and name, and the greeting, proof
// and pairing request it sends, all built here rather than with the Mac's identity code.
class TabletIdentity {
public:
    using Bytes = std::vector<uint8_t>;

    explicit TabletIdentity(std::string deviceID = "7F1C2B0E-5D9A-4E61-9C3B-2A8D6F4E1B70",
                            std::string displayName = "小林的 iPad")
        : deviceID_(std::move(deviceID)), displayName_(std::move(displayName)) {}

    const std::string& deviceID() const { return deviceID_; }
    const std::string& displayName() const { return displayName_; }
    const Bytes& publicKey() const { return keys_.publicKey; }
    const TabletKeyPair& keys() const { return keys_; }

    static Bytes randomBytes(size_t count) {
        Bytes out(count);
        RAND_bytes(out.data(), static_cast<int>(count));
        return out;
    }

    // The first 8 bytes of SHA-256 of the key in four groups of four upper-case hex digits.
    std::string fingerprint() const {
        uint8_t digest[SHA256_DIGEST_LENGTH];
        SHA256(keys_.publicKey.data(), keys_.publicKey.size(), digest);
        static const char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (int i = 0; i < 8; ++i) {
            if (i > 0 && i % 2 == 0) out += '-';
            out += kHex[digest[i] >> 4];
            out += kHex[digest[i] & 0x0F];
        }
        return out;
    }

    // A freshly signed greeting with a new nonce (kept as `lastNonce()`).
    IdentityHello hello(std::optional<std::string> model = "iPad Pro", std::string appVersion = "2.3.0") {
        lastNonce_ = randomBytes(16);
        IdentityHello h;
        h.deviceID = deviceID_;
        h.displayName = displayName_;
        h.role = PeerRole::ipad;
        h.publicKey = keys_.publicKey;
        h.nonce = lastNonce_;
        h.signature = keys_.sign(TabletKeyPair::signatureInput(h.nonce, h.deviceID, h.publicKey));
        h.protocolVersion = IdentityHello::currentProtocolVersion;
        h.appVersion = std::move(appVersion);
        h.model = std::move(model);
        return h;
    }
    const Bytes& lastNonce() const { return lastNonce_; }

    // The proof of holding the key: a signature over the Mac's greeting nonce.
    IdentityProof proofOver(const Bytes& macNonce) const { return IdentityProof{keys_.sign(macNonce)}; }

    PairingApply apply(Bytes requestID, bool withFingerprint = true) const {
        PairingApply a;
        a.requestID = std::move(requestID);
        a.deviceID = deviceID_;
        a.displayName = displayName_;
        a.model = "iPad Pro";
        a.appVersion = "2.3.0";
        a.fingerprint = withFingerprint ? fingerprint() : "";
        a.requestedAt = 1'800'000'000;
        return a;
    }

    // Whether the Mac's greeting is signed by the key it presents, checked with OpenSSL.
    static bool macHelloVerifies(const IdentityHello& mac) {
        return TabletKeyPair::verify(
            mac.publicKey, TabletKeyPair::signatureInput(mac.nonce, mac.deviceID, mac.publicKey), mac.signature);
    }
    // Whether the Mac's proof signs this tablet's last greeting nonce with the Mac's key.
    bool macProofVerifies(const IdentityHello& mac, const IdentityProof& proof) const {
        return TabletKeyPair::verify(mac.publicKey, lastNonce_, proof.signature);
    }

private:
    TabletKeyPair keys_;
    std::string deviceID_;
    std::string displayName_;
    Bytes lastNonce_;
};

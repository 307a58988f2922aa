/*
 * Loads or creates this Mac's device ID and Ed25519 signing key, then builds, signs and checks
 * greetings with them. The constructor does all the loading, and the key and ID stay fixed
 * afterwards; only the display name is read from the settings on each call. Both loaders follow
 * one rule: an item that exists but could not be read is not overwritten. makeHello and
 * verifyHello meet in helloPayload, which gives both the same bytes to sign and check.
 */
#include "trust/DeviceIdentity.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/ByteBuffer.h"
#include "platform/Crypto.h"
#include "platform/UnicodeText.h"

namespace crypto = platform::crypto;
using platform::Bytes;
using ReadStatus = platform::SecretStore::ReadStatus;

// The settings, secret store and random source are kept as references and must outlive this
// object. The order of the body matters: the public key is derived from the loaded private key,
// and the fingerprint from the public key. Without a private key both steps still run, giving an
// empty public key and the em-dash fingerprint.
DeviceIdentity::DeviceIdentity(PeerRole role, std::string defaultDisplayName, Dependencies dependencies)
    : role_(role),
      fallbackName_(std::move(defaultDisplayName)),
      defaults_(dependencies.settings),
      secrets_(dependencies.secrets),
      random_(dependencies.random) {
    loadDeviceID();
    loadSigningKey();
    if (auto key = crypto::ed25519PublicKey(privateKeyData_)) {
        publicKey_ = std::move(*key);
    } else if (!privateKeyData_.empty()) {
        LumaroGestureLog::write("[配对] 🔑 钥匙串里的签名密钥不是有效的 Ed25519 密钥 ⇒ 无法签名");
    }
    fingerprint_ = fingerprint(publicKey_);
}

// Wipes the private key bytes before their memory is released.
DeviceIdentity::~DeviceIdentity() { crypto::cleanse(privateKeyData_); }

std::optional<std::string> DeviceIdentity::loadKeychainString(const char* account, bool& unreadable) {
    auto read = secrets_.read(kKeychainService, account);
    // Separates "there but unreadable" from "missing". An empty or non-UTF-8 item also returns
    // nothing but leaves this false, so loadDeviceID may replace it.
    unreadable = read.status == ReadStatus::readError || read.status == ReadStatus::damaged;
    if (unreadable) {
        LumaroGestureLog::write(std::string("[配对] 🆔 钥匙串条目 ") + account + " 读取失败（" + read.reason +
                                "）⇒ 原条目保持不动");
    }
    if (read.status != ReadStatus::found || read.data.empty() ||
        !platform::isValidUTF8(read.data.data(), read.data.size())) {
        return std::nullopt;
    }
    return std::string(read.data.begin(), read.data.end());
}

bool DeviceIdentity::storeKeychainString(const std::string& text, const char* account) {
    return secrets_.store(kKeychainService, account, Bytes(text.begin(), text.end()));
}

// The secret store wins over the settings mirror, and the mirror over a new ID. With "A" in the
// store and "B" in the settings, the ID is "A" and the mirror is rewritten; with only "B", that is
// adopted and copied to the store.
void DeviceIdentity::loadDeviceID() {
    bool unreadable = false;
    const auto stored = loadKeychainString(kDeviceIDAccount, unreadable);
    std::optional<std::string> mirror;
    if (auto v = defaults_.object(kDeviceIDKey); v && v->is_string()) {
        mirror = v->get<std::string>();
    }
    if (stored && !stored->empty()) {
        deviceID_ = *stored;
        // A missing mirror compares unequal too, so it is filled in here.
        if (mirror != deviceID_) defaults_.setString(kDeviceIDKey, deviceID_);
        return;
    }
    if (mirror && !mirror->empty()) {
        deviceID_ = *mirror;
    } else if (auto fresh = crypto::makeUUIDString(random_)) {
        deviceID_ = *fresh;
        // When the stored item is unreadable this is the only saved copy, and it lets the next
        // start find the same ID while the item still cannot be read.
        defaults_.setString(kDeviceIDKey, deviceID_);
    } else {
        LumaroGestureLog::write("[配对] 🆔 取不到安全随机数，无法生成设备 ID");
        // The ID stays empty and nothing is saved, so the next start tries again.
        return;
    }
    // An item that exists but could not be read may hold another ID; it is not overwritten.
    if (!unreadable) storeKeychainString(deviceID_, kDeviceIDAccount);
}

void DeviceIdentity::loadSigningKey() {
    auto read = secrets_.read(kKeychainService, kSigningKeyAccount);
    // Why a stored key can never serve: signing with it, or with a new key held only in memory
    // each run, would leave every tablet unable to pair for good. Such an item is kept whole
    // aside and a new identity takes its place.
    std::string unusable;
    // A missing item, or one found empty, matches neither branch: `unusable` stays empty and a new
    // key is made and stored below.
    if (read.status == ReadStatus::found && !read.data.empty()) {
        if (crypto::ed25519PublicKey(read.data)) {
            privateKeyData_ = std::move(read.data);
            isPersistent_ = true;
            return;
        }
        unusable = "不是有效的 Ed25519 密钥（" + std::to_string(read.data.size()) + " 字节）";
        // The rejected bytes may still be secret, so they are wiped; their size was taken for the
        // message beforehand.
        crypto::cleanse(read.data);
    } else if (read.status == ReadStatus::damaged) {
        unusable = "读不了（" + read.reason + "）";
    }
    if (!unusable.empty()) {
        if (const auto aside = secrets_.moveAside(kKeychainService, kSigningKeyAccount)) {
            LumaroGestureLog::write("[配对] 🔑 钥匙串里的签名密钥" + unusable + " ⇒ 原条目整份留在 " + *aside +
                                        "，换一把新签名密钥（新指纹）：已配对的 iPad 需要重新配对",
                                    true);
        } else {
            // The old item still occupies the slot. Marking it as a read error sends the code
            // below down the memory-only path, so the store call cannot replace it.
            read.status = ReadStatus::readError;
            read.reason = unusable + "，也挪不开它";
        }
    }
    auto fresh = crypto::ed25519GeneratePrivateKey(random_);
    if (!fresh) {
        LumaroGestureLog::write("[配对] 🔑 取不到安全随机数，无法生成签名密钥");
        // The private key stays empty, which leaves the public key empty as well.
        return;
    }
    privateKeyData_ = std::move(*fresh);
    if (read.status == ReadStatus::readError) {
        // Replacing a key we merely failed to read would make every tablet pair again.
        LumaroGestureLog::write(
            "[配对] 🔑 钥匙串里的签名密钥读取失败（" + read.reason + "）⇒ 原条目保持不动，本次使用只在内存中的临时密钥",
            true);
        return;
    }
    // Reached when the slot was missing, empty or has just been cleared by moveAside. If storing
    // fails, the key still serves this run.
    isPersistent_ = secrets_.store(kKeychainService, kSigningKeyAccount, privateKeyData_);
    if (!isPersistent_) {
        LumaroGestureLog::write("[配对] 🔑 新签名密钥未能存入钥匙串 ⇒ 本次使用只在内存中的密钥，下次启动指纹会变");
    }
}

std::string DeviceIdentity::fingerprint(const Bytes& publicKey) {
    if (publicKey.empty()) return kEmptyFingerprint;
    auto digest = crypto::sha256(publicKey);
    if (!digest) return kEmptyFingerprint;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < 8; ++i) {
        // A dash goes before bytes 2, 4 and 6, giving four groups of four digits. Each byte is
        // written high half first: 0x3F gives "3F".
        if (i > 0 && i % 2 == 0) out.push_back('-');
        out.push_back(kHex[(*digest)[i] >> 4]);
        out.push_back(kHex[(*digest)[i] & 0x0F]);
    }
    return out;
}

std::optional<Bytes> DeviceIdentity::makeNonce(size_t byteCount, platform::RandomSource& random) {
    return random.bytes(byteCount);
}

std::optional<Bytes> DeviceIdentity::makeNonce(size_t byteCount) {
    // The system's source keeps no state of its own: any instance of it is the same source.
    platform::SystemRandom system;
    return makeNonce(byteCount, system);
}

// The lengths keep the boundary between ID and key unambiguous; without them "ab" + "c" and "a" +
// "bc" would be the same signed bytes. A 16-byte nonce, 36-byte ID and 32-byte key give 16 + 4 +
// 36 + 4 + 32 = 92 bytes. Any change here alters what existing peers must sign and check.
Bytes DeviceIdentity::helloPayload(const Bytes& nonce, std::string_view deviceID, const Bytes& publicKey) {
    ByteWriter out;
    out.raw(nonce);
    out.u32(static_cast<uint32_t>(deviceID.size())).raw(deviceID);
    out.u32(static_cast<uint32_t>(publicKey.size())).raw(publicKey);
    return std::move(out).bytes();
}

bool DeviceIdentity::verify(const Bytes& signature, const Bytes& data, const Bytes& publicKey) {
    if (signature.empty() || publicKey.empty()) return false;
    return crypto::ed25519Verify(publicKey, data, signature);
}

bool DeviceIdentity::verifyHello(const IdentityHello& hello) {
    // Lengths that do not fit the 32-bit fields cannot have been signed as they stand.
    if (hello.deviceID.size() > UINT32_MAX || hello.publicKey.size() > UINT32_MAX) return false;
    return verify(hello.signature, helloPayload(hello.nonce, hello.deviceID, hello.publicKey), hello.publicKey);
}

std::string DeviceIdentity::displayName() const {
    // A stored value that is not a string counts as no name.
    if (auto v = defaults_.object(kDisplayNameKey); v && v->is_string()) {
        return v->get<std::string>();
    }
    return fallbackName_;
}

void DeviceIdentity::setDisplayName(std::string_view name) {
    const std::string clean(platform::trimmingWhiteSpace(name));
    // Saving the default stores its present text, so a different default given at a later start
    // would not show.
    defaults_.setString(kDisplayNameKey, clean.empty() ? fallbackName_ : clean);
}

std::optional<Bytes> DeviceIdentity::sign(const Bytes& data) const {
    return crypto::ed25519Sign(privateKeyData_, data);
}

std::optional<IdentityHello> DeviceIdentity::makeHello(const std::string& appVersion,
                                                       const std::optional<std::string>& model) const {
    auto nonce = makeNonce(kHelloNonceBytes, random_);
    if (!nonce) {
        LumaroGestureLog::write("[配对] ⚠️ 取不到安全随机数 ⇒ 这次不发身份问候");
        return std::nullopt;
    }
    IdentityHello hello;
    hello.deviceID = deviceID_;
    hello.displayName = displayName();
    hello.role = role_;
    hello.publicKey = publicKey_;
    // Signed while `nonce` still holds its bytes; the move on the next line must stay after this.
    hello.signature = sign(helloPayload(*nonce, deviceID_, publicKey_)).value_or(Bytes{});
    hello.nonce = std::move(*nonce);
    hello.protocolVersion = IdentityHello::currentProtocolVersion;
    hello.appVersion = appVersion;
    hello.model = model;
    hello.trustsRecipient = false;
    return hello;
}

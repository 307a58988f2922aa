/*
 * Checks how a device identity gets its Ed25519 signing key and device ID, keeps them across
 * starts, and signs and verifies greetings. Creation reads a secret store and a settings mirror,
 * so each test plants items or faults first, then builds an identity and looks at what it reports
 * and what the stores now hold. Building a second identity on the same stores plays the next start
 * of the app. Signatures are cross-checked with a separate OpenSSL key pair, and the last tests
 * follow the display name and make sure that the private key stays out of the log and the settings
 * file.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/RandomSource.h"
#include "platform/Runtime.h"
#include "platform/SecretStore.h"
#include "platform/Settings.h"
#include "platform/linux/FileSecretStore.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/SimulatedSecretStore.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/ProcessHome.h"
#include "support/TabletIdentity.h"
#include "support/TempHome.h"
#include "trust/DeviceIdentity.h"

namespace {

using platform::Bytes;
using Fault = platform::SimulatedSecretStore::Fault;

// The tests plant and read items under these names, so they must match the ones DeviceIdentity
// uses. If they drift apart, a planted key goes unnoticed and a new one is made.
constexpr const char* kService = "com.lumaro.identity";
constexpr const char* kKeyAccount = "ed25519.signing.v1";
constexpr const char* kIDAccount = "device.id.v1";

Bytes hex(const std::string& text) { return hexBytes(text); }

// The characters alone, without a terminator or length, which is how the device ID is held in its
// item.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The cast wraps past 0xFF, so any start and count are allowed; counting(0xA0, 16) runs from A0 to
// AF.
Bytes counting(uint8_t from, size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(from + i);
    return out;
}

using OpenSslKeyPair = TabletKeyPair;

// The signature input typed out: nonce, length of the ID, the ID, length of the key, the key.
Bytes handSignatureInput(const Bytes& nonce, const std::string& id, const Bytes& key) {
    return TabletKeyPair::signatureInput(nonce, id, key);
}

class DeviceIdentityTest : public ::testing::Test {
protected:
    // Each call creates an identity over the same settings, secrets and random source, so a second
    // call finds what the first one stored. Items and faults must be in place before the call,
    // because the key and the device ID are settled during creation.
    std::unique_ptr<DeviceIdentity> make(const std::string& name = "工作室的 Mac") {
        return std::make_unique<DeviceIdentity>(PeerRole::mac, name,
                                                DeviceIdentity::Dependencies{settings, secrets, random});
    }

    // Declared first, so it is built before the stores and destroyed after them, and catches what
    // they log over their whole life.
    LogCapture log;
    platform::MemorySettings settings;
    platform::SimulatedSecretStore secrets;
    platform::SimulatedRandom random;
};

// The fingerprint is the first 8 bytes of the key's SHA-256 in upper-case hex, cut into groups of
// four digits: 630dcd2966c43366 becomes 630D-CD29-66C4-3366.
TEST(DeviceIdentityFingerprint, MatchesHandComputedDigest) {
    // sha256(00 01 .. 1f) = 630dcd2966c43366 91125448...
    EXPECT_EQ(DeviceIdentity::fingerprint(counting(0, 32)), "630D-CD29-66C4-3366");
    // sha256(RFC 8032 test 1 public key) = 21fe31dfa154a261 626bf854...
    EXPECT_EQ(DeviceIdentity::fingerprint(hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")),
              "21FE-31DF-A154-A261");
    // An empty key gives two em dashes, written here as UTF-8 bytes, and not the digest of no
    // bytes. An identity that has no key can therefore still be shown.
    EXPECT_EQ(DeviceIdentity::fingerprint(Bytes{}), "\xE2\x80\x94\xE2\x80\x94");
}

TEST(DeviceIdentityFingerprint, HasFourGroupsOfUpperCaseHex) {
    const std::regex shape("[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}");
    for (int i = 0; i < 20; ++i) {
        const auto key = platform::SystemRandom::shared().bytes(32);
        const auto print = DeviceIdentity::fingerprint(*key);
        // Sixteen hex digits and three hyphens.
        EXPECT_EQ(print.size(), 19u);
        EXPECT_TRUE(std::regex_match(print, shape)) << print;
    }
}

// Both sides must build these bytes identically or no signature verifies. The nonce goes in bare,
// while the ID and the key each follow a four-byte big-endian length.
TEST(DeviceIdentitySignatureInput, IsLaidOutByteForByte) {
    const Bytes nonce = counting(0xA0, 16);
    const Bytes key = counting(0x00, 32);
    // Each field on lines of its own, in the order the signed input has them.
    // clang-format off
    const Bytes expected = {
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
        0xAC, 0xAD, 0xAE, 0xAF,  // nonce, no length
        0x00, 0x00, 0x00, 0x24,  // 36
        'E',  '6',  '2',  '1',  'E',  '1',  'F',  '8',  '-',  'C',  '3',  '6',
        'C',  '-',  '4',  '9',  '5',  'A',  '-',  '9',  '3',  'F',  'C',  '-',
        '0',  'C',  '2',  '4',  '7',  'A',  '3',  'E',  '6',  'E',  '5',  'F',  // device ID
        0x00, 0x00, 0x00, 0x20,                                                 // 32
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
        0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
        0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,  // key
    };
    // clang-format on
    const Bytes input = DeviceIdentity::helloPayload(nonce, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", key);
    // 16 for the nonce, 4 + 36 for the ID and 4 + 32 for the key make 92.
    EXPECT_EQ(input.size(), 92u);
    EXPECT_EQ(input, expected);

    // The length counts UTF-8 bytes, not characters.
    const Bytes chinese = DeviceIdentity::helloPayload(Bytes{0x01}, "设备", Bytes{0xFF});
    // Two characters of three bytes each give the length 6, not 2. With a one-byte nonce and key
    // the whole input is 1 + 4 + 6 + 4 + 1 = 16 bytes, so no field is padded to its usual size.
    EXPECT_EQ(chinese,
              (Bytes{0x01, 0x00, 0x00, 0x00, 0x06, 0xE8, 0xAE, 0xBE, 0xE5, 0xA4, 0x87, 0x00, 0x00, 0x00, 0x01, 0xFF}));
}

TEST_F(DeviceIdentityTest, GreetingVerifiesAgainstAnIndependentKeyPair) {
    const OpenSslKeyPair pair;
    // The private key is planted before creation, so the identity has to load it instead of
    // generating one, and the expected public key is known.
    secrets.put(kService, kKeyAccount, pair.privateKey);
    auto identity = make();
    EXPECT_EQ(identity->publicKey(), pair.publicKey);
    EXPECT_TRUE(identity->isPersistent());

    auto hello = identity->makeHello("3.2.1");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->nonce.size(), 16u);
    EXPECT_EQ(hello->signature.size(), 64u);
    EXPECT_EQ(hello->publicKey, pair.publicKey);
    // OpenSSL checks the signature over an input rebuilt from the greeting's own fields.
    // verifyHello alone would not notice a mistake that signing and verifying have in common.
    EXPECT_TRUE(OpenSslKeyPair::verify(
        pair.publicKey, handSignatureInput(hello->nonce, identity->deviceID(), pair.publicKey), hello->signature));
    EXPECT_TRUE(DeviceIdentity::verifyHello(*hello));

    // What the signature covers: one changed byte of any of it fails.
    struct Tamper {
        // One change to a greeting, with the name that a failure is reported under. Lambdas
        // without captures convert to the plain function pointer.
        const char* field;
        void (*apply)(IdentityHello&);
    };
    // The device ID row picks a letter that differs from the present one, so it changes the ID
    // whatever it starts with. The public key matters twice: it is part of the signed input and it
    // is the key the signature is checked with.
    const Tamper signedFields[] = {
        {"nonce", [](IdentityHello& h) { h.nonce[3] ^= 0x01; }},
        {"deviceID", [](IdentityHello& h) { h.deviceID[0] = h.deviceID[0] == 'A' ? 'B' : 'A'; }},
        {"publicKey", [](IdentityHello& h) { h.publicKey[31] ^= 0x40; }},
        {"signature", [](IdentityHello& h) { h.signature[0] ^= 0x01; }},
        {"shorter nonce", [](IdentityHello& h) { h.nonce.pop_back(); }},
        {"empty signature", [](IdentityHello& h) { h.signature.clear(); }},
    };
    for (const auto& t : signedFields) {
        SCOPED_TRACE(t.field);
        // Each row works on its own copy; changes that piled up would let an earlier row hide one
        // that has no effect.
        IdentityHello changed = *hello;
        t.apply(changed);
        EXPECT_FALSE(DeviceIdentity::verifyHello(changed));
    }
    // What it does not cover.
    const Tamper unsignedFields[] = {
        {"displayName", [](IdentityHello& h) { h.displayName = "别的名字"; }},
        {"role", [](IdentityHello& h) { h.role = PeerRole::ipad; }},
        {"protocolVersion", [](IdentityHello& h) { h.protocolVersion = 9; }},
        {"appVersion", [](IdentityHello& h) { h.appVersion = "9.9"; }},
        {"model", [](IdentityHello& h) { h.model = "iPad Pro"; }},
        {"trustsRecipient", [](IdentityHello& h) { h.trustsRecipient = true; }},
    };
    // A valid signature vouches for the nonce, the device ID and the key, and says nothing about
    // these fields. Adding one of them to the signed input would change the layout, and greetings
    // signed the old way would stop verifying.
    for (const auto& t : unsignedFields) {
        SCOPED_TRACE(t.field);
        IdentityHello changed = *hello;
        t.apply(changed);
        EXPECT_TRUE(DeviceIdentity::verifyHello(changed));
    }
}

// The opposite direction: a greeting put together and signed by the tablet's key pair. verifyHello
// is static and needs only the greeting, so no identity of the Mac is created here.
TEST_F(DeviceIdentityTest, TabletGreetingSignedElsewhereVerifies) {
    const OpenSslKeyPair tablet;
    IdentityHello hello;
    hello.deviceID = "0F6B2C8E-9A41-4C7D-B1E2-5D3A7F9C0E11";
    hello.displayName = "客厅的 iPad";
    hello.role = PeerRole::ipad;
    hello.publicKey = tablet.publicKey;
    hello.nonce = counting(0x10, 16);
    hello.signature = tablet.sign(handSignatureInput(hello.nonce, hello.deviceID, hello.publicKey));
    EXPECT_TRUE(DeviceIdentity::verifyHello(hello));
    // The last character goes from 1 to 2 and the length stays 36, so it is the content of the ID
    // that makes the check fail, not its length field.
    hello.deviceID.back() = '2';
    EXPECT_FALSE(DeviceIdentity::verifyHello(hello));
}

// Signed on the command line with the RFC 8032 test 2 key (openssl pkeyutl -sign -rawin).
TEST(DeviceIdentityVerifyHello, AcceptsAGreetingSignedElsewhere) {
    // A fixed greeting pins the JSON decoding and the signed layout together: a change to either
    // fails here even if signing and verifying were changed alike. The signature runs across two
    // of the string pieces, so the pieces must join without anything between them. There is no
    // model in the text, which is allowed.
    const char* text = R"({"deviceID":"0F6B2C8E-9A41-4C7D-B1E2-5D3A7F9C0E11","displayName":"客厅的 iPad",)"
                       R"("role":2,"publicKey":"PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=",)"
                       R"("nonce":"AAECAwQFBgcICQoLDA0ODw==","signature":"YUkpW6hPqhJVYmxDT1MYOfeR1lSGC1lxToOB)"
                       R"(8umPPHARaqsLJOhp1a8eSvRJEQ9r0RntYsNi79pYf0Tp79jVCg==","protocolVersion":1,)"
                       R"("appVersion":"1.0","trustsRecipient":false})";
    auto hello = IdentityHello::fromJSONText(text);
    ASSERT_TRUE(hello);
    EXPECT_TRUE(DeviceIdentity::verifyHello(*hello));
    // The key in the text is base64 and this one is hex; equal fingerprints show that decoding
    // produced the intended key.
    EXPECT_EQ(DeviceIdentity::fingerprint(hello->publicKey),
              DeviceIdentity::fingerprint(hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")));
    hello->nonce[15] ^= 0x01;
    EXPECT_FALSE(DeviceIdentity::verifyHello(*hello));
}

TEST_F(DeviceIdentityTest, GreetingCarriesTheIdentityAndDefaults) {
    auto identity = make();
    auto a = identity->makeHello("1.0");
    auto b = identity->makeHello();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->deviceID, identity->deviceID());
    EXPECT_EQ(a->displayName, "工作室的 Mac");
    EXPECT_EQ(a->role, PeerRole::mac);
    EXPECT_EQ(a->protocolVersion, 1);
    EXPECT_EQ(a->appVersion, "1.0");
    // An app version that is not given becomes an empty string, whereas a model that is not given
    // stays absent.
    EXPECT_EQ(b->appVersion, "");
    EXPECT_FALSE(a->model.has_value());
    EXPECT_FALSE(a->trustsRecipient);
    // Each greeting draws a new nonce, so the signature of one greeting does not fit the next.
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_EQ(identity->makeHello("1.0", "Mac15,3")->model, "Mac15,3");
}

TEST_F(DeviceIdentityTest, NoGreetingWithoutRandomBytes) {
    auto identity = make();
    // The source fails only after creation, so the identity has its key and lacks nothing but the
    // nonce. The result is then no greeting at all, not one with a weak or empty nonce.
    random.setFailing(true);
    EXPECT_FALSE(identity->makeHello("1.0").has_value());
    EXPECT_EQ(log.countContaining("取不到安全随机数"), 1u);
    EXPECT_FALSE(DeviceIdentity::makeNonce(16, random).has_value());
    // The failure leaves no mark on the identity: the same object greets again as soon as random
    // bytes are available.
    random.setFailing(false);
    EXPECT_TRUE(identity->makeHello("1.0").has_value());
}

TEST_F(DeviceIdentityTest, NonceHasTheAskedLength) {
    // A length of zero is a valid request and yields an empty nonce, which is different from the
    // missing value that a failing source gives.
    EXPECT_EQ(DeviceIdentity::makeNonce(0)->size(), 0u);
    EXPECT_EQ(DeviceIdentity::makeNonce(8)->size(), 8u);
    EXPECT_EQ(DeviceIdentity::makeNonce()->size(), 16u);
}

TEST_F(DeviceIdentityTest, PersistsAcrossTwoCreations) {
    auto first = make();
    EXPECT_TRUE(first->isPersistent());
    // The item holds the 32-byte private key alone; the public key is derived from it again at
    // each start.
    EXPECT_EQ(secrets.item(kService, kKeyAccount)->size(), 32u);
    EXPECT_EQ(secrets.item(kService, kIDAccount), bytesOf(first->deviceID()));
    EXPECT_EQ(settings.string("lm.identity.deviceID"), first->deviceID());
    // A version 4 UUID in upper case: the third group starts with 4 and the fourth with 8, 9, A or
    // B.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(first->deviceID(), uuid)) << first->deviceID();

    // Another display name on the same stores leaves the ID, key and fingerprint as they were, so
    // renaming the Mac does not turn it into a new device.
    auto second = make("别的名字");
    EXPECT_TRUE(second->isPersistent());
    EXPECT_EQ(second->deviceID(), first->deviceID());
    EXPECT_EQ(second->publicKey(), first->publicKey());
    EXPECT_EQ(second->fingerprint(), first->fingerprint());
    EXPECT_TRUE(DeviceIdentity::verifyHello(*second->makeHello()));
}

// When the two places disagree, the secret store decides and the mirror is overwritten. The mirror
// then holds the right ID for a later start that cannot read the item.
TEST_F(DeviceIdentityTest, KeychainDeviceIDWinsOverTheMirror) {
    secrets.put(kService, kIDAccount, bytesOf("KEYCHAIN-ID"));
    settings.setString("lm.identity.deviceID", "DEFAULTS-ID");
    EXPECT_EQ(make()->deviceID(), "KEYCHAIN-ID");
    EXPECT_EQ(settings.string("lm.identity.deviceID"), "KEYCHAIN-ID");
}

// With no item, the mirror's ID is used and written back to the secret store, so losing one of the
// two places does not change the ID.
TEST_F(DeviceIdentityTest, MirrorRefillsAMissingKeychainDeviceID) {
    settings.setString("lm.identity.deviceID", "DEFAULTS-ID");
    EXPECT_EQ(make()->deviceID(), "DEFAULTS-ID");
    EXPECT_EQ(secrets.item(kService, kIDAccount), bytesOf("DEFAULTS-ID"));
}

TEST_F(DeviceIdentityTest, EmptyMirrorAndNoItemGiveANewIDInBothPlaces) {
    // An empty string in the mirror counts as no ID; taking it as it is would leave the Mac with
    // an empty ID.
    settings.setString("lm.identity.deviceID", "");
    auto identity = make();
    EXPECT_EQ(identity->deviceID().size(), 36u);
    EXPECT_EQ(settings.string("lm.identity.deviceID"), identity->deviceID());
    EXPECT_EQ(secrets.item(kService, kIDAccount), bytesOf(identity->deviceID()));
}

TEST_F(DeviceIdentityTest, EmptyKeyItemIsReplacedByANewStoredKey) {
    // An item without bytes is treated like a missing one: a key is generated and stored under the
    // same account.
    secrets.put(kService, kKeyAccount, Bytes{});
    auto identity = make();
    EXPECT_TRUE(identity->isPersistent());
    EXPECT_EQ(secrets.item(kService, kKeyAccount)->size(), 32u);
    EXPECT_EQ(identity->publicKey().size(), 32u);
}

// An unreadable item is not a missing one: replacing it would lose the key every tablet knows.
TEST_F(DeviceIdentityTest, ReadErrorKeepsTheStoredKeyAndRunsOnAMemoryKey) {
    const OpenSslKeyPair stored;
    secrets.put(kService, kKeyAccount, stored.privateKey);
    // The fault affects the identity's reads, while item() below still shows what the store really
    // holds.
    secrets.setFault(kService, kKeyAccount, Fault::readError);

    auto identity = make();
    EXPECT_FALSE(identity->isPersistent());
    EXPECT_EQ(identity->publicKey().size(), 32u);
    EXPECT_NE(identity->publicKey(), stored.publicKey);
    EXPECT_TRUE(DeviceIdentity::verifyHello(*identity->makeHello()));
    EXPECT_EQ(secrets.item(kService, kKeyAccount), stored.privateKey);
    EXPECT_EQ(log.countContaining("原条目保持不动"), 1u);

    // Once the item can be read again, the next start returns to the stored key, and with it to
    // the fingerprint that tablets already know. That works only because the temporary key was
    // never written over it.
    secrets.clearFaults();
    auto later = make();
    EXPECT_TRUE(later->isPersistent());
    EXPECT_EQ(later->publicKey(), stored.publicKey);
}

TEST_F(DeviceIdentityTest, ReadErrorKeepsTheStoredDeviceID) {
    secrets.put(kService, kIDAccount, bytesOf("KEYCHAIN-ID"));
    secrets.setFault(kService, kIDAccount, Fault::readError);

    // With the mirror filled, an unreadable item costs nothing: the ID comes from the mirror.
    settings.setString("lm.identity.deviceID", "KEYCHAIN-ID");
    EXPECT_EQ(make()->deviceID(), "KEYCHAIN-ID");

    // Now neither place gives an ID, so a new one is made, but it goes to the mirror only. The
    // item keeps KEYCHAIN-ID and wins again at the first start that can read it.
    settings.remove("lm.identity.deviceID");
    auto identity = make();
    EXPECT_EQ(identity->deviceID().size(), 36u);
    EXPECT_EQ(settings.string("lm.identity.deviceID"), identity->deviceID());
    EXPECT_EQ(secrets.item(kService, kIDAccount), bytesOf("KEYCHAIN-ID"));
}

TEST_F(DeviceIdentityTest, NotFoundAnswerLeadsToANewKey) {
    // A clear "not found" permits storing a new key, which a read error does not. The two answers
    // must stay apart all the way up from the store.
    secrets.setFault(kService, kKeyAccount, Fault::notFound);
    auto identity = make();
    EXPECT_TRUE(identity->isPersistent());
    EXPECT_EQ(secrets.item(kService, kKeyAccount)->size(), 32u);
}

TEST_F(DeviceIdentityTest, AddFailedRunsOnAMemoryKeyThatChangesEachStart) {
    // The fault is set for the key's account only. The device ID is still stored, which is why
    // both starts below share an ID while their fingerprints differ.
    secrets.setFault(kService, kKeyAccount, Fault::addFailed);
    auto first = make();
    EXPECT_FALSE(first->isPersistent());
    EXPECT_FALSE(secrets.item(kService, kKeyAccount).has_value());
    EXPECT_TRUE(DeviceIdentity::verifyHello(*first->makeHello()));
    EXPECT_EQ(log.countContaining("未能存入钥匙串"), 1u);

    auto second = make();
    EXPECT_FALSE(second->isPersistent());
    EXPECT_NE(second->fingerprint(), first->fingerprint());
    EXPECT_EQ(second->deviceID(), first->deviceID());
}

TEST_F(DeviceIdentityTest, DeviceIDAddFailureIsCarriedByTheMirror) {
    // The item can never be written, so the second start can know the ID from the settings alone.
    secrets.setFault(kService, kIDAccount, Fault::addFailed);
    auto first = make();
    EXPECT_FALSE(secrets.item(kService, kIDAccount).has_value());
    EXPECT_EQ(make()->deviceID(), first->deviceID());
}

// A key of the wrong length would sign every greeting invalidly, so no tablet could pair
// until someone removed it by hand: it is kept aside whole and a new identity is made.
TEST_F(DeviceIdentityTest, AKeyOfTheWrongLengthIsKeptAsideAndANewIdentityIsMade) {
    // One byte short of a key, and twice its size: a short key must not be padded nor a long one
    // cut to fit.
    for (size_t length : {31u, 64u}) {
        SCOPED_TRACE(length);
        // A store of its own for each length, so the item kept aside in the first pass cannot
        // satisfy the checks of the second.
        platform::SimulatedSecretStore store;
        store.put(kService, kKeyAccount, Bytes(length, 0x11));
        log.clear();
        DeviceIdentity identity(PeerRole::mac, "Mac", {settings, store, platform::SystemRandom::shared()});
        EXPECT_TRUE(identity.isPersistent());
        EXPECT_FALSE(identity.publicKey().empty());
        auto hello = identity.makeHello();
        ASSERT_TRUE(hello);
        EXPECT_TRUE(DeviceIdentity::verifyHello(*hello));
        // The old bytes move unchanged to the account name with ".unreadable" added, which frees
        // the usual name for the new key. The log line gives that name and the length found, so
        // the old item can be located.
        EXPECT_EQ(store.item(kService, std::string(kKeyAccount) + ".unreadable"), Bytes(length, 0x11));
        EXPECT_EQ(store.item(kService, kKeyAccount)->size(), 32u);
        EXPECT_EQ(log.countContaining("不是有效的 Ed25519 密钥（" + std::to_string(length) +
                                      " 字节） ⇒ 原条目整份留在 " + kKeyAccount + ".unreadable，"),
                  1u)
            << log.dump();
    }
}

// A damaged item (a FIFO, a folder, too large, no access) will never read: it is kept aside
// whole and a new identity is stored, as for a key of the wrong length.
TEST_F(DeviceIdentityTest, ADamagedKeyItemIsKeptAsideAndANewIdentityIsMade) {
    const OpenSslKeyPair stored;
    secrets.put(kService, kKeyAccount, stored.privateKey);
    secrets.setFault(kService, kKeyAccount, Fault::damaged);
    auto identity = make();
    EXPECT_TRUE(identity->isPersistent());
    EXPECT_NE(identity->publicKey(), stored.publicKey);
    // The item is moved without ever having been read, so it arrives byte for byte even though its
    // content could not be looked at.
    EXPECT_EQ(secrets.item(kService, std::string(kKeyAccount) + ".unreadable"), stored.privateKey);
    EXPECT_EQ(secrets.item(kService, kKeyAccount)->size(), 32u);
    EXPECT_EQ(log.countContaining("读不了（simulated damaged item） ⇒ 原条目整份留在 " + std::string(kKeyAccount) +
                                  ".unreadable，换一把新签名密钥"),
              1u)
        << log.dump();
    // The fault was set on the account, not on the old item, so it is lifted before the restart
    // that has to read the new key.
    secrets.clearFaults();
    EXPECT_EQ(make()->publicKey(), identity->publicKey()) << "the new identity is kept";
}

// Where the old key cannot be moved, it is not replaced either: this run signs with a key held
// in memory.
TEST_F(DeviceIdentityTest, AKeyOfTheWrongLengthThatCannotBeMovedStaysAsItIs) {
    secrets.put(kService, kKeyAccount, Bytes(31, 0x11));
    // Moving the old key aside comes before storing a new one, and a failed move stops the
    // replacement. In the other order the old bytes would be overwritten with no copy left.
    secrets.setFault(kService, kKeyAccount, Fault::addFailed);
    auto identity = make();
    EXPECT_FALSE(identity->isPersistent());
    auto hello = identity->makeHello();
    ASSERT_TRUE(hello);
    EXPECT_TRUE(DeviceIdentity::verifyHello(*hello));
    EXPECT_EQ(secrets.item(kService, kKeyAccount), Bytes(31, 0x11));
    EXPECT_EQ(log.countContaining("原条目保持不动，本次使用只在内存中的临时密钥"), 1u) << log.dump();
}

// The key folder on disk is private: a link in the key's place is damage. It goes aside as
// the link, whatever it leads to stays, and the new key is stored, so the next start keeps the
// fingerprint and paired tablets need not pair again.
TEST_F(DeviceIdentityTest, ALinkInTheKeysPlaceGoesAsideAndTheNewKeyPersists) {
    TempHome home;
    ASSERT_TRUE(platform::files::createDirectories(home / "elsewhere"));
    // A file outside the key folder with a usable private key in it, so following the link would
    // succeed and be noticed.
    const std::string foreign = home / "elsewhere/key";
    struct Case {
        const char* name;
        std::string target;
    };
    const Case cases[] = {{"a link to a file elsewhere", foreign},
                          {"a link that leads nowhere", home / "elsewhere/gone"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index gives each case its own folder, keychain-0 and keychain-1, so the second
        // starts without the first one's items.
        const std::string folder = home / ("keychain-" + std::to_string(&c - cases));
        const OpenSslKeyPair other;
        ASSERT_TRUE(
            platform::files::atomicWrite(foreign, std::string(other.privateKey.begin(), other.privateKey.end()), 0600));
        platform::FileSecretStore store(folder);
        // After this the store's folder exists, which symlink needs in order to place the link in
        // it.
        ASSERT_TRUE(store.store(kService, kIDAccount, bytesOf("0F1E2D3C-0000-4000-8000-000000000001")));
        const std::string item = store.itemPath(kService, kKeyAccount);
        ASSERT_EQ(::symlink(c.target.c_str(), item.c_str()), 0);
        log.clear();

        DeviceIdentity first(PeerRole::mac, "Mac", {settings, store, platform::SystemRandom::shared()});
        EXPECT_TRUE(first.isPersistent());
        // The key behind the link would work, but it must not become the Mac's identity.
        EXPECT_NE(first.publicKey(), other.publicKey);
        EXPECT_EQ(log.countContaining("换一把新签名密钥"), 1u) << log.dump();
        // Only the link was moved: the file it leads to was neither renamed nor written through.
        EXPECT_EQ(platform::files::readFile(foreign), std::string(other.privateKey.begin(), other.privateKey.end()));
        struct stat st {};
        // lstat looks at the entry itself. stat would follow a link and report a regular file even
        // if the link were still there.
        ASSERT_EQ(::lstat(item.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the new key is a plain file in the folder";

        DeviceIdentity second(PeerRole::mac, "Mac", {settings, store, platform::SystemRandom::shared()});
        EXPECT_TRUE(second.isPersistent());
        EXPECT_EQ(second.fingerprint(), first.fingerprint()) << "the new key survives a restart";
    }
}

TEST_F(DeviceIdentityTest, NoRandomAtCreationLeavesAnUnusableButHarmlessIdentity) {
    random.setFailing(true);
    auto identity = make();
    EXPECT_FALSE(identity->isPersistent());
    EXPECT_TRUE(identity->publicKey().empty());
    // Without random bytes there is neither a key nor a new ID, and nothing is written to either
    // place. A later start with a working source begins as if this one had not happened.
    EXPECT_EQ(secrets.storeCalls(), 0);
    EXPECT_FALSE(settings.contains("lm.identity.deviceID"));
}

TEST_F(DeviceIdentityTest, SignProducesVerifiableSignatures) {
    auto identity = make();
    // sign takes the data as it is, without the greeting's layout, so OpenSSL can check the
    // signature over the same bytes.
    const Bytes data = bytesOf("对方的 nonce");
    auto signature = identity->sign(data);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 64u);
    EXPECT_TRUE(DeviceIdentity::verify(*signature, data, identity->publicKey()));
    EXPECT_TRUE(OpenSslKeyPair::verify(identity->publicKey(), data, *signature));
    EXPECT_FALSE(DeviceIdentity::verify(*signature, bytesOf("别的"), identity->publicKey()));
}

TEST(DeviceIdentityVerify, RejectsEmptyAndMalformedInput) {
    const OpenSslKeyPair pair;
    const Bytes data = {1, 2, 3};
    const Bytes signature = pair.sign(data);
    // The valid case comes first; each rejection below changes just one of its three inputs, so
    // the cause is clear. Wrong sizes, such as a 31-byte key or a 63-byte signature, give false
    // and not an error.
    EXPECT_TRUE(DeviceIdentity::verify(signature, data, pair.publicKey));
    EXPECT_FALSE(DeviceIdentity::verify(Bytes{}, data, pair.publicKey));
    EXPECT_FALSE(DeviceIdentity::verify(signature, data, Bytes{}));
    EXPECT_FALSE(DeviceIdentity::verify(signature, data, Bytes(pair.publicKey.begin(), pair.publicKey.end() - 1)));
    EXPECT_FALSE(DeviceIdentity::verify(Bytes(63, 0), data, pair.publicKey));
}

TEST_F(DeviceIdentityTest, DisplayNameIsTrimmedAndFallsBack) {
    auto identity = make("Mac");
    EXPECT_EQ(identity->displayName(), "Mac");

    struct Row {
        const char* written;
        const char* stored;
    };
    // Only the ends are trimmed, and Unicode spaces count as blank there; the two spaces inside "a
    // b" stay. A name with nothing left is stored as "Mac", never as an empty string.
    const Row rows[] = {
        {"  书房 \n", "书房"},
        {"   ", "Mac"},
        {"\t\r\n", "Mac"},
        {"\xE3\x80\x80"
         "小王的 Mac"
         "\xC2\xA0",
         "小王的 Mac"},  // ideographic and no-break spaces
        {"a  b", "a  b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.written);
        identity->setDisplayName(row.written);
        EXPECT_EQ(settings.string("lm.identity.displayName"), row.stored);
        EXPECT_EQ(identity->displayName(), row.stored);
    }
    // The name is read from the settings at each call, so a value of another type written behind
    // the identity's back shows up at once and gives the fallback.
    settings.setInteger("lm.identity.displayName", 42);
    EXPECT_EQ(identity->displayName(), "Mac");
}

// The key bytes go to the secret store and nowhere else, whatever path creation takes.
TEST_F(DeviceIdentityTest, PrivateKeyNeverReachesLogOrDefaults) {
    const Bytes key = counting(0x40, 32);
    std::string hexKey;
    for (uint8_t b : key) {
        static const char kHex[] = "0123456789abcdef";
        // High half first, so 0x40 becomes "40".
        hexKey += kHex[b >> 4];
        hexKey += kHex[b & 0x0F];
    }
    const std::string rawKey(key.begin(), key.end());
    // The key takes two paths: stored normally, and held in memory after a failed store, which
    // also logs a warning.
    for (Fault fault : {Fault::none, Fault::addFailed}) {
        const std::string defaultsPath = log.home() / ("defaults-" + std::to_string(static_cast<int>(fault)) + ".json");
        platform::FileSettings fileSettings(defaultsPath);
        platform::SimulatedSecretStore store;
        store.setFault(kService, kKeyAccount, fault);
        random.enqueue(counting(0, 16));  // the device ID
        // Creation draws the 16 bytes for the device ID before the 32 for the key, so the queue
        // must keep this order for the known bytes to become the private key.
        random.enqueue(key);
        DeviceIdentity identity(PeerRole::mac, "Mac", {fileSettings, store, random});
        identity.setDisplayName("书房");
        ASSERT_TRUE(identity.makeHello());
        // Proves that the known key is the one in use. Without this the searches below could pass
        // simply because another key was generated.
        EXPECT_EQ(identity.publicKey(), platform::crypto::ed25519PublicKey(key));

        const std::string saved = platform::files::readFile(defaultsPath).value_or("");
        EXPECT_FALSE(saved.empty());
        // Looks for the key as hex, as raw bytes and as base64, both in the saved settings and in
        // each line logged so far.
        for (const std::string& form : {hexKey, rawKey, platform::base64Encode(key)}) {
            EXPECT_EQ(saved.find(form), std::string::npos);
            for (const auto& line : log.lines()) EXPECT_EQ(line.find(form), std::string::npos);
        }
    }
}

}  // namespace

/*
 * Checks how the protocol's JSON records are written and read back. Writing is compared character
 * by character with fixed texts, and round trips then feed written text to the matching reader.
 * Reading follows two policies: the identity and pairing records, along with revocation and
 * termination, yield no value when a required key is missing, null, ill-typed or out of range,
 * whereas the shortcuts envelope and item fall back to defaults. The strict cases share one table
 * of valid objects, which a single test alters key by key.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "core/protocol/JsonRecords.h"

namespace {

using nlohmann::json;

// The public key FB FF encodes to +/8=, which brings a plus, a slash and padding into one short
// string. The signature is empty on purpose and must be written as an empty string. Model,
// protocolVersion and trustsRecipient stay at their defaults, so the first expected text shows
// those as well.
IdentityHello sampleHello() {
    IdentityHello h;
    h.deviceID = "A1B2";
    h.displayName = "iPad Pro";
    h.role = PeerRole::ipad;
    h.publicKey = {0xFB, 0xFF};
    h.nonce = {0x00, 0x01, 0x02};
    h.signature = {};
    h.appVersion = "3.2";
    return h;
}

// Texts typed by hand: keys as the field names, Base64 with its slash escaped, enumerations
// as integers, no null for an absent optional.
TEST(JsonRecordsTest, WritesThePlatformsText) {
    // The text is optional because a record can refuse to be written; the name only labels
    // failures.
    struct Row {
        const char* name;
        std::optional<std::string> text;
        const char* expected;
    };
    // With model set, its key appears between displayName and nonce; the plain hello above it in
    // the table shows no model key at all.
    IdentityHello withModel = sampleHello();
    withModel.model = "iPad13,4";
    withModel.trustsRecipient = true;
    // Members not named here keep their defaults. In the expected text desc and symbol still
    // appear as empty strings, while unset optionals such as binding and script leave no key.
    ShortcutsCenterItem item{.id = "I-1", .name = "截图", .kind = "system"};
    item.apps = std::vector<std::string>{"com.apple.finder"};
    ShortcutsCenterEnvelope envelope{.op = "list", .items = {item}};
    // An optional holding an empty list differs from an absent one: it must be written as [].
    envelope.shortcutNames = std::vector<std::string>{};
    // Keys stand in byte order, capitals before small letters, which puts requestID ahead of
    // requestedAt. The comparison is exact, so a change of key order or spacing fails too. A whole
    // request time is written without a fraction, 1700000000.0 as 1700000000, while .25 is kept.
    const Row rows[] = {
        {"hello", sampleHello().jsonText(),
         R"({"appVersion":"3.2","deviceID":"A1B2","displayName":"iPad Pro","nonce":"AAEC",)"
         R"("protocolVersion":1,"publicKey":"+\/8=","role":2,"signature":"","trustsRecipient":false})"},
        {"hello with model", withModel.jsonText(),
         R"({"appVersion":"3.2","deviceID":"A1B2","displayName":"iPad Pro","model":"iPad13,4",)"
         R"("nonce":"AAEC","protocolVersion":1,"publicKey":"+\/8=","role":2,"signature":"",)"
         R"("trustsRecipient":true})"},
        {"proof", IdentityProof{{0xFF, 0xFF, 0xFF}}.jsonText(), R"({"signature":"\/\/\/\/"})"},
        {"request", PairingRequest{"123456", {0x01}}.jsonText(), R"({"code":"123456","requestNonce":"AQ=="})"},
        {"result", PairingResult{PairingStatus::wrongCode, 2, {0x02}, "码不对"}.jsonText(),
         R"({"attemptsLeft":2,"message":"码不对","requestNonce":"Ag==","status":1})"},
        {"prompt", PairingPrompt{{0x03, 0x04}, "Mac mini"}.jsonText(), R"({"hostName":"Mac mini","nonce":"AwQ="})"},
        {"apply", PairingApply{{0x05}, "D-1", "iPad", "iPad13,4", "3.2", "AB-CD", 1700000000.0}.jsonText(),
         R"({"appVersion":"3.2","deviceID":"D-1","displayName":"iPad","fingerprint":"AB-CD",)"
         R"("model":"iPad13,4","requestID":"BQ==","requestedAt":1700000000})"},
        {"apply fractional", PairingApply{{}, "", "", "", "", "", 1700000000.25}.jsonText(),
         R"({"appVersion":"","deviceID":"","displayName":"","fingerprint":"","model":"",)"
         R"("requestID":"","requestedAt":1700000000.25})"},
        {"decision", PairingDecision{PairingDecisionStatus::pending, {0x06}, "", 120}.jsonText(),
         R"({"expiresIn":120,"message":"","requestID":"Bg==","status":0})"},
        {"revocation", TrustRevocation{"D-1", "user"}.jsonText(), R"({"reason":"user","targetDeviceID":"D-1"})"},
        {"termination", SessionTermination{SessionTerminationReason::hostQuitting, "Mac 端正在退出"}.jsonText(),
         R"({"message":"Mac 端正在退出","reason":4})"},
        {"item", item.jsonText(),
         R"({"apps":["com.apple.finder"],"desc":"","id":"I-1","kind":"system","name":"截图",)"
         R"("symbol":""})"},
        {"envelope", envelope.jsonText(),
         R"({"items":[{"apps":["com.apple.finder"],"desc":"","id":"I-1","kind":"system",)"
         R"("name":"截图","symbol":""}],"message":"","ok":true,"op":"list","shortcutNames":[]})"},
        {"empty envelope", ShortcutsCenterEnvelope{}.jsonText(), R"({"items":[],"message":"","ok":true,"op":""})"},
    };
    // The assertion guards the dereference below it and ends the test at the first record without
    // text; a mere mismatch lets the remaining rows run.
    for (const Row& r : rows) {
        ASSERT_TRUE(r.text) << r.name;
        EXPECT_EQ(*r.text, r.expected) << r.name;
    }
}

// JSON has no way to write NaN or infinity, so the whole record yields no text instead of one with
// a null or a made-up time.
TEST(JsonRecordsTest, NonFiniteRequestTimeIsNotWritten) {
    PairingApply apply{{0x01}, "D", "n", "m", "v", "f", std::nan("")};
    EXPECT_FALSE(apply.jsonText());
    apply.requestedAt = INFINITY;
    EXPECT_FALSE(apply.jsonText());
}

// Writes a record, reads the text back and compares whole records, so a field lost on either side
// shows up. Hello runs with and without its optional model, whose slash also exercises the
// escaping.
TEST(JsonRecordsTest, StrictRecordsRoundTrip) {
    IdentityHello h = sampleHello();
    h.model = "x/y";
    EXPECT_EQ(IdentityHello::fromJSONText(*h.jsonText()), h);
    h.model.reset();
    EXPECT_EQ(IdentityHello::fromJSONText(*h.jsonText()), h);
    const PairingApply apply{{0x00, 0xFF}, "D", "n", "m", "v", "f", 1.5};
    EXPECT_EQ(PairingApply::fromJSONText(*apply.jsonText()), apply);
    // 255 is the largest attemptsLeft accepted, and 65535 below is the largest expiresIn; the
    // range test shows that one more is refused. The nonce is left empty to check that it comes
    // back empty.
    const PairingResult result{PairingStatus::blocked, 255, {}, "m"};
    EXPECT_EQ(PairingResult::fromJSONText(*result.jsonText()), result);
    const PairingDecision decision{PairingDecisionStatus::rejected, {0x01}, "m", 65535};
    EXPECT_EQ(PairingDecision::fromJSONText(*decision.jsonText()), decision);
}

// One valid text per strict record, then changes that must fail (or pass) the read.
struct StrictCase {
    const char* name;
    // Must hold the required keys and no optional one, because the test removes each key in turn
    // and expects the read to fail. That is why the hello case has no model.
    json base;
    // Reports only whether the read gave a record, which lets nine different record types share
    // one loop.
    std::function<bool(const json&)> reads;
};

// Several values sit at the upper edge of what is accepted: status 6 for a result and 4 for a
// decision, where the range test refuses 7 and 5.
std::vector<StrictCase> strictCases() {
    // Wraps each lambda in the same std::function type, since every lambda has a type of its own.
    auto reader = [](auto parse) { return std::function<bool(const json&)>(parse); };
    return {
        {"IdentityHello",
         json::parse(R"({"deviceID":"D","displayName":"n","role":1,"publicKey":"AAEC",)"
                     R"("nonce":"","signature":"+/8=","protocolVersion":1,"appVersion":"",)"
                     R"("trustsRecipient":false})"),
         reader([](const json& j) { return IdentityHello::fromJSON(j).has_value(); })},
        {"IdentityProof", json::parse(R"({"signature":"AA=="})"),
         reader([](const json& j) { return IdentityProof::fromJSON(j).has_value(); })},
        {"PairingRequest", json::parse(R"({"code":"1","requestNonce":"AA=="})"),
         reader([](const json& j) { return PairingRequest::fromJSON(j).has_value(); })},
        {"PairingResult", json::parse(R"({"status":6,"attemptsLeft":0,"requestNonce":"","message":""})"),
         reader([](const json& j) { return PairingResult::fromJSON(j).has_value(); })},
        {"PairingPrompt", json::parse(R"({"nonce":"AA==","hostName":"h"})"),
         reader([](const json& j) { return PairingPrompt::fromJSON(j).has_value(); })},
        {"PairingApply",
         json::parse(R"({"requestID":"AA==","deviceID":"d","displayName":"n","model":"m",)"
                     R"("appVersion":"v","fingerprint":"f","requestedAt":1.5})"),
         reader([](const json& j) { return PairingApply::fromJSON(j).has_value(); })},
        {"PairingDecision", json::parse(R"({"status":4,"requestID":"","message":"","expiresIn":0})"),
         reader([](const json& j) { return PairingDecision::fromJSON(j).has_value(); })},
        {"TrustRevocation", json::parse(R"({"targetDeviceID":"d","reason":""})"),
         reader([](const json& j) { return TrustRevocation::fromJSON(j).has_value(); })},
        {"SessionTermination", json::parse(R"({"reason":5,"message":""})"),
         reader([](const json& j) { return SessionTermination::fromJSON(j).has_value(); })},
    };
}

// The untouched base must read first; otherwise the failures expected below would prove nothing
// about the key that was changed.
TEST(JsonRecordsTest, StrictRecordsFailOnAnyBadRequiredKey) {
    for (const StrictCase& c : strictCases()) {
        ASSERT_TRUE(c.reads(c.base)) << c.name;
        json extra = c.base;
        extra["unknownKey"] = json::array();
        EXPECT_TRUE(c.reads(extra)) << c.name << ": unknown keys are ignored";
        EXPECT_FALSE(c.reads(json::array())) << c.name;
        EXPECT_FALSE(c.reads(json("text"))) << c.name;
        // Each change is made to a fresh copy, so only one key is wrong at a time and the object
        // being iterated stays unmodified.
        for (const auto& [key, value] : c.base.items()) {
            json missing = c.base;
            missing.erase(key);
            EXPECT_FALSE(c.reads(missing)) << c.name << " without " << key;
            json null = c.base;
            null[key] = nullptr;
            EXPECT_FALSE(c.reads(null)) << c.name << " with null " << key;
            json wrongType = c.base;
            // A string is replaced by a number, and a number or boolean by the string "1", so a
            // reader that converted numeric text would be caught.
            wrongType[key] = value.is_string() ? json(1) : json("1");
            EXPECT_FALSE(c.reads(wrongType)) << c.name << " with ill-typed " << key;
        }
    }
}

TEST(JsonRecordsTest, StrictValuesOutOfRange) {
    struct Row {
        const char* text;
        bool reads;
    };
    // Status and attemptsLeft are tried just past their limits, and a fraction or a boolean is no
    // integer. AAE is Base64 without its padding. In the row after it, \n is a JSON escape in a
    // raw literal, so the decoder meets a real line feed after AA== and must refuse it.
    const Row results[] = {
        {R"({"status":7,"attemptsLeft":0,"requestNonce":"","message":""})", false},
        {R"({"status":0,"attemptsLeft":256,"requestNonce":"","message":""})", false},
        {R"({"status":0,"attemptsLeft":-1,"requestNonce":"","message":""})", false},
        {R"({"status":0,"attemptsLeft":1.5,"requestNonce":"","message":""})", false},
        {R"({"status":0,"attemptsLeft":255,"requestNonce":"","message":""})", true},
        {R"({"status":0,"attemptsLeft":0,"requestNonce":"AAE","message":""})", false},
        {R"({"status":0,"attemptsLeft":0,"requestNonce":"AA==\n","message":""})", false},
        {R"({"status":0,"attemptsLeft":true,"requestNonce":"","message":""})", false},
    };
    for (const Row& r : results) {
        EXPECT_EQ(PairingResult::fromJSONText(r.text).has_value(), r.reads) << r.text;
    }
    // Both decision checks go one past a limit: status 5 where 4 is the last, and 65536, which no
    // longer fits in 16 bits.
    EXPECT_FALSE(PairingDecision::fromJSONText(R"({"status":5,"requestID":"","message":"","expiresIn":0})"));
    EXPECT_FALSE(PairingDecision::fromJSONText(R"({"status":1,"requestID":"","message":"","expiresIn":65536})"));
    // The text stops right after the protocolVersion colon, so each check below appends a value,
    // perhaps a model, and the closing brace.
    const std::string helloHead =
        R"({"deviceID":"D","displayName":"n","role":1,"publicKey":"","nonce":"","signature":"",)"
        R"("appVersion":"","trustsRecipient":false,"protocolVersion":)";
    EXPECT_FALSE(IdentityHello::fromJSONText(helloHead + "-1}"));
    EXPECT_FALSE(IdentityHello::fromJSONText(helloHead + "256}"));
    // Version 2 reads although records are written with 1: the reader checks the range, not that
    // the versions agree.
    EXPECT_TRUE(IdentityHello::fromJSONText(helloHead + "2}"));
    // model may be absent or null, but nothing else than a string.
    EXPECT_FALSE(IdentityHello::fromJSONText(helloHead + R"(1,"model":5})"));
    // A null model reads as absent, unlike a null in a required key, which fails the record.
    EXPECT_EQ(IdentityHello::fromJSONText(helloHead + R"(1,"model":null})")->model, std::nullopt);
    EXPECT_EQ(IdentityHello::fromJSONText(helloHead + R"(1,"model":"M"})")->model, "M");
    // Needs its own text because the head above fixes the role at 1. Role 3 is one past iPad,
    // which is written as 2.
    const std::string roleThree =
        R"({"deviceID":"D","displayName":"n","role":3,"publicKey":"","nonce":"","signature":"",)"
        R"("appVersion":"","trustsRecipient":false,"protocolVersion":1})";
    EXPECT_FALSE(IdentityHello::fromJSONText(roleThree));
}

TEST(JsonRecordsTest, StrictReadingDetails) {
    // The time is given as a JSON integer, which must be accepted and converted to the
    // floating-point field.
    const auto applied =
        PairingApply::fromJSONText(R"({"requestID":"","deviceID":"d","displayName":"n","model":"m","appVersion":"v",)"
                                   R"("fingerprint":"f","requestedAt":1700000000})");
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->requestedAt, 1700000000.0);
    const auto ended = SessionTermination::fromJSONText(R"({"reason":4,"message":"bye"})");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, SessionTerminationReason::hostQuitting);
    EXPECT_FALSE(forbidsAutoReconnect(ended->reason));
    // Host quitting is the one reason that leaves automatic reconnection allowed. Looping over the
    // cases means a newly added reason is expected to forbid it, until this test says otherwise.
    for (auto reason : platform::allCases<SessionTerminationReason>()) {
        EXPECT_EQ(forbidsAutoReconnect(reason), reason != SessionTerminationReason::hostQuitting);
    }
    // Escaped slashes, key order and spacing do not matter to the reader.
    const auto proof = IdentityProof::fromJSONText(" { \"signature\" : \"\\/\\/8=\" } ");
    // After C++ unescaping the text holds \/\/8=, which JSON turns into //8= and Base64 into FF
    // FF.
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->signature, (platform::Bytes{0xFF, 0xFF}));
    // A missing closing brace and an empty text must give no value, not an exception.
    EXPECT_FALSE(IdentityProof::fromJSONText("{\"signature\":\"AA==\""));
    EXPECT_FALSE(IdentityProof::fromJSONText(""));
}

TEST(JsonRecordsTest, EmptyAndOddByteStringsRoundTrip) {
    // The sizes cover all three remainders modulo 3, and with them the Base64 endings: 3 bytes
    // need no padding, 2 need one sign, 1 and 4 need two. Zero bytes give an empty string.
    for (size_t n : {0, 1, 2, 3, 4, 32, 64}) {
        platform::Bytes b(n);
        // The cast wraps modulo 256, giving F0, 15, 3A and so on. As 37 is odd, no value repeats
        // within 64 bytes, so swapped bytes would be noticed.
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0xF0 + i * 37);
        const PairingPrompt p{b, "h"};
        EXPECT_EQ(PairingPrompt::fromJSONText(*p.jsonText()), p) << n;
    }
}

// An empty object equals a default envelope, and ok is then true, so a sender that leaves ok out
// counts as successful.
TEST(JsonRecordsTest, ShortcutsEnvelopeReadsLeniently) {
    const auto empty = ShortcutsCenterEnvelope::fromJSONText("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ShortcutsCenterEnvelope{});
    EXPECT_TRUE(empty->ok);

    // Every key here has the wrong type, and each falls back to its default without failing the
    // read. The apps list is dropped whole because of its one number; the valid "a" is not kept.
    const auto odd =
        ShortcutsCenterEnvelope::fromJSONText(R"({"op":7,"ok":"yes","message":null,"items":{},"item":[],"id":3,)"
                                              R"("apps":["a",1],"shortcutNames":"x"})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(*odd, ShortcutsCenterEnvelope{});

    // A single entry that is not an object empties the whole items list, yet op and ok beside it
    // are still read.
    const auto notAllObjects =
        ShortcutsCenterEnvelope::fromJSONText(R"({"op":"list","items":[{"id":"a","name":"n"},3],"ok":false})");
    ASSERT_TRUE(notAllObjects);
    EXPECT_TRUE(notAllObjects->items.empty());
    EXPECT_FALSE(notAllObjects->ok);
    EXPECT_EQ(notAllObjects->op, "list");

    const auto full = ShortcutsCenterEnvelope::fromJSONText(
        R"({"op":"update","items":[],"item":{"id":"x","name":"n","kind":"script"},)"
        R"("id":"x","apps":["a"],"shortcutNames":["s"],"ok":true,"message":"m"})");
    ASSERT_TRUE(full);
    ASSERT_TRUE(full->item);
    EXPECT_EQ(full->item->kind, "script");
    EXPECT_EQ(full->apps, (std::vector<std::string>{"a"}));
    EXPECT_EQ(full->shortcutNames, (std::vector<std::string>{"s"}));
    EXPECT_EQ(full->message, "m");

    // Leniency covers the keys only: the text must still parse, and its top level must be an
    // object.
    EXPECT_FALSE(ShortcutsCenterEnvelope::fromJSONText("[]"));
    EXPECT_FALSE(ShortcutsCenterEnvelope::fromJSONText("nonsense"));
}

TEST(JsonRecordsTest, ShortcutsItemFallbacks) {
    // An empty name is replaced just as a missing one would be expected to be, the number in desc
    // gives an empty string, and apps with a non-string entry stays absent. Kind and id are
    // missing, so kind becomes shell and an id is generated.
    const auto item = ShortcutsCenterItem::fromJSONText(R"({"name":"","desc":5,"apps":[1]})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name, "未命名");
    EXPECT_EQ(item->kind, "shell");
    EXPECT_EQ(item->desc, "");
    EXPECT_EQ(item->symbol, "");
    EXPECT_FALSE(item->apps);
    EXPECT_FALSE(item->binding);
    // 32 hex digits and four hyphens make 36 characters. The third group starts at index 8 + 1 + 4
    // + 1 = 14, and its first digit is the version.
    EXPECT_EQ(item->id.size(), 36u);
    EXPECT_EQ(item->id[14], '4');  // a version 4 UUID in its upper-case text form
    for (char c : item->id) EXPECT_TRUE(c == '-' || isdigit(c) || (c >= 'A' && c <= 'F')) << item->id;

    const auto list = ShortcutsCenterEnvelope::fromJSONText(R"({"items":[{},{},{}]})");
    ASSERT_TRUE(list);
    // The set merges equal ids, so a size of three means that all three differ.
    std::set<std::string> ids;
    for (const auto& i : list->items) ids.insert(i.id);
    EXPECT_EQ(ids.size(), 3u) << "each item read without an id gets its own";

    // Sets the optional members along with the plain ones, so the round trip covers them together;
    // the script holds a slash and the binding a non-ASCII sign.
    ShortcutsCenterItem full{.id = "1", .name = "n", .desc = "d", .kind = "k", .symbol = "s"};
    full.binding = "⌘K";
    full.apps = std::vector<std::string>{"a", "b"};
    full.script = "echo /tmp";
    full.systemName = "sys";
    full.builtin = "b";
    EXPECT_EQ(ShortcutsCenterItem::fromJSONText(*full.jsonText()), full);
}

// An unknown role still gets a general word that can be shown, not an empty string.
TEST(JsonRecordsTest, RoleNames) {
    EXPECT_EQ(displayName(PeerRole::mac), "Mac");
    EXPECT_EQ(displayName(PeerRole::ipad), "iPad");
    EXPECT_EQ(displayName(PeerRole::unknown), "设备");
}

}  // namespace

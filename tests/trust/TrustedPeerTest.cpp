/*
 * Pins the JSON form of a trusted peer record and the values derived from it, its subtitle and its
 * recency. Hand-written literals go through read() into fromJSON, so the reading tests do not
 * depend on the writer. The writing test compares the encoded text exactly, then feeds a record
 * back through fromJSON. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/JsonWriter.h"
#include "trust/TrustedPeer.h"

namespace {

using nlohmann::json;

// Parsing is told not to throw, so malformed text reaches fromJSON as a discarded value. Keep the
// literals of the rejection test well formed, or a row may be refused for its syntax and not for
// its field.
std::optional<TrustedPeer> read(const char* text) { return TrustedPeer::fromJSON(json::parse(text, nullptr, false)); }

TEST(TrustedPeer, ReadsHandWrittenRecords) {
    // The keys stand in no special order, and the unknown "extra" is ignored.
    auto full = read(R"({"lastConnectedAt":700000100.5,"role":2,"pairedAt":700000000,)"
                     R"("fingerprint":"3FA2-09BC-77D1-E005","displayName":"客厅的 iPad",)"
                     R"("deviceID":"0F6B2C8E-9A41-4C7D-B1E2-5D3A7F9C0E11","extra":true})");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (TrustedPeer{"0F6B2C8E-9A41-4C7D-B1E2-5D3A7F9C0E11", "客厅的 iPad", "3FA2-09BC-77D1-E005",
                                  PeerRole::ipad, 700000000.0, 700000100.5}));

    auto never = read(R"({"deviceID":"A","displayName":"","fingerprint":"","role":0,)"
                      R"("pairedAt":-12.25})");
    ASSERT_TRUE(never);
    EXPECT_FALSE(never->lastConnectedAt.has_value());
    EXPECT_EQ(never->pairedAt, -12.25);
    EXPECT_EQ(never->role, PeerRole::unknown);

    // An explicit null counts as absent here, while the rejection table has null refused for
    // pairedAt.
    auto nullLast = read(R"({"deviceID":"A","displayName":"n","fingerprint":"f","role":1,)"
                         R"("pairedAt":1,"lastConnectedAt":null})");
    ASSERT_TRUE(nullLast);
    EXPECT_FALSE(nullLast->lastConnectedAt.has_value());
}

TEST(TrustedPeer, RejectsRecordsMissingOrMistypingAField) {
    // Each object row departs from a readable record in one field. Roles 3 and -1 lie just outside
    // the accepted 0 to 2, and 1.5 must be refused, not cut to 1.
    const char* bad[] = {
        R"({"displayName":"n","fingerprint":"f","role":2,"pairedAt":1})",
        R"({"deviceID":"A","fingerprint":"f","role":2,"pairedAt":1})",
        R"({"deviceID":"A","displayName":"n","role":2,"pairedAt":1})",
        R"({"deviceID":"A","displayName":"n","fingerprint":"f","pairedAt":1})",
        R"({"deviceID":"A","displayName":"n","fingerprint":"f","role":2})",
        R"({"deviceID":"A","displayName":"n","fingerprint":"f","role":3,"pairedAt":1})",
        R"({"deviceID":"A","displayName":"n","fingerprint":"f","role":-1,"pairedAt":1})",
        R"({"deviceID":"A","displayName":"n","fingerprint":"f","role":"2","pairedAt":1})",
        R"({"deviceID":"A","displayName":"n","fingerprint":"f","role":1.5,"pairedAt":1})",
        R"({"deviceID":"A","displayName":"n","fingerprint":"f","role":2,"pairedAt":"1"})",
        R"({"deviceID":"A","displayName":"n","fingerprint":"f","role":2,"pairedAt":null})",
        (R"({"deviceID":"A","displayName":"n","fingerprint":"f","role":2,"pairedAt":1,)"
         R"("lastConnectedAt":"yesterday"})"),
        R"({"deviceID":7,"displayName":"n","fingerprint":"f","role":2,"pairedAt":1})",
        R"(["A","n","f",2,1])",
        R"("A")",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read(text).has_value());
    }
}

TEST(TrustedPeer, WritesTheStoredForm) {
    const TrustedPeer peer{"A", "书房 iPad", "3FA2-09BC-77D1-E005", PeerRole::ipad, 821692800.0, std::nullopt};
    // Keys come out sorted, whole numbers lose their decimal part, and an empty lastConnectedAt is
    // left out, not written as null.
    EXPECT_EQ(platform::json::encode(peer.toJSON()),
              R"({"deviceID":"A","displayName":"书房 iPad","fingerprint":"3FA2-09BC-77D1-E005",)"
              R"("pairedAt":821692800,"role":2})");
    TrustedPeer connected = peer;
    connected.lastConnectedAt = 821692801.25;
    EXPECT_EQ(platform::json::encode(connected.toJSON()),
              R"({"deviceID":"A","displayName":"书房 iPad","fingerprint":"3FA2-09BC-77D1-E005",)"
              R"("lastConnectedAt":821692801.25,"pairedAt":821692800,"role":2})");
    EXPECT_EQ(TrustedPeer::fromJSON(connected.toJSON()), connected);
}

TEST(TrustedPeer, SubtitleAndRecency) {
    TrustedPeer peer{"A", "n", "3FA2-09BC-77D1-E005", PeerRole::ipad, 100.0, std::nullopt};
    EXPECT_EQ(peer.subtitle(), "iPad · 3FA2-09BC-77D1-E005");
    EXPECT_EQ(peer.recency(), 100.0);
    // 50 is earlier than the pairing at 100 and still wins, so recency is not the larger of the
    // two.
    peer.lastConnectedAt = 50.0;
    EXPECT_EQ(peer.recency(), 50.0);
    peer.role = PeerRole::unknown;
    EXPECT_EQ(peer.subtitle(), "设备 · 3FA2-09BC-77D1-E005");
}

}  // namespace

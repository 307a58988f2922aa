/*
 * Checks TrustStore through the two values it keeps in the settings, a list of trusted tablets and
 * a list of blocked ones, both JSON text held as binary data. Tests seed those values by hand,
 * open a store over them, change it and then compare the lookups, the stored text, the number of
 * writes and the notifications. RecordingSettings supplies the write history, and a virtual
 * executor holds notifications back until a test lets the main queue run. Seeding has to come
 * before open(), because the store goes on working from what it loaded.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Notifications.h"
#include "platform/Runtime.h"
#include "platform/Settings.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/ProcessHome.h"
#include "trust/TrustStore.h"

namespace {

using nlohmann::json;
using Reason = SessionTerminationReason;

// 1.8e9 s after 1970 is 821692800 s after 2001.
constexpr double kNow = 821692800.0;

// Remembers every write, so tests can tell whether and in which order a list was written.
class RecordingSettings final : public platform::MemorySettings {
public:
    // The value is copied into the history before it is moved on to the base class. The history
    // has a lock of its own because stores are also used from several threads here, and it is
    // released before the base class is called.
    void set(const std::string& key, json value) override {
        {
            std::lock_guard lock(historyMutex_);
            history_.emplace_back(key, value);
        }
        MemorySettings::set(key, std::move(value));
    }
    // A value put there before the store runs; not counted as a write.
    void seed(const std::string& key, json value) { MemorySettings::set(key, std::move(value)); }
    // Counts calls, not differences, so a write of an identical list counts as well.
    size_t writes(const std::string& key) const {
        std::lock_guard lock(historyMutex_);
        size_t n = 0;
        for (const auto& [k, v] : history_) n += k == key;
        return n;
    }
    // Parses each recorded list, oldest first. The store has to hand its lists over as binary
    // values: get_binary() throws for any other type.
    std::vector<json> writtenLists(const std::string& key) const {
        std::lock_guard lock(historyMutex_);
        std::vector<json> out;
        for (const auto& [k, v] : history_) {
            if (k == key) {
                const auto& bin = v.get_binary();
                out.push_back(json::parse(std::string(bin.begin(), bin.end())));
            }
        }
        return out;
    }

private:
    mutable std::mutex historyMutex_;
    std::vector<std::pair<std::string, json>> history_;
};

// Members are declared in the order they need each other: the executor uses the clock, the
// notification center the executor's main queue, and the store the settings and the center. They
// are destroyed in reverse, so the store goes before what it refers to.
class TrustStoreTest : public ::testing::Test {
protected:
    TrustStoreTest() {
        // Counts notifications and notes whether the latest one ran on the main queue. The
        // subscription is the last member and so ends first, before the counters its callback
        // writes to.
        subscription_ = notifications.addObserver("LumaroTrustStoreDidChange", [this](const platform::Notification&) {
            ++posted;
            postedOnMain = executor.mainQueue().isCurrent();
        });
    }

    // Seeds a list as the bytes of its text, past the write count, so a test that expects no write
    // can compare with zero.
    void store(const char* key, const std::string& text) {
        settings.seed(key, json::binary(platform::Bytes(text.begin(), text.end())));
    }
    std::string stored(const char* key) {
        auto data = settings.data(key);
        return data ? std::string(data->begin(), data->end()) : "<none>";
    }
    // The new store is built before the old one is let go. Tests that open a second one call
    // trustStore.reset() first, so that two stores do not share the settings.
    TrustStore& open() {
        trustStore = std::make_unique<TrustStore>(settings, notifications, clock);
        return *trustStore;
    }
    // Notifications posted since the last call, after the main queue has run.
    int drain() {
        // Nothing is delivered from the main queue until this runs it. The exchange returns the
        // count and sets it back to zero, so each call reports just its own stretch of the test.
        executor.runUntilIdle();
        return std::exchange(posted, 0);
    }

    LogCapture log;
    // The second value is the wall time in seconds since 1970, which the store turns into kNow.
    platform::TestClock clock{1000.0, 1'800'000'000.0};
    platform::VirtualExecutor executor{clock};
    platform::NotificationCenter notifications{executor.mainQueue()};
    RecordingSettings settings;
    std::unique_ptr<TrustStore> trustStore;
    int posted = 0;
    bool postedOnMain = false;

private:
    platform::Subscription subscription_;
};

// One record in the stored form. Role 2 is an iPad, and lastConnectedAt is left out entirely when
// there was no connection.
std::string peerJSON(const std::string& id, const std::string& fingerprint, double pairedAt,
                     std::optional<double> last = {}, int role = 2) {
    json j = {{"deviceID", id},
              {"displayName", "iPad " + id},
              {"fingerprint", fingerprint},
              {"role", role},
              {"pairedAt", pairedAt}};
    // Absent and not null, as in the text the store itself writes.
    if (last) j["lastConnectedAt"] = *last;
    return j.dump();
}

// The second record has its fields in another order and the first has no lastConnectedAt: neither
// matters for reading. Role 0 reads as unknown, and fractions of a second survive.
TEST_F(TrustStoreTest, LoadsHandWrittenListsInStorageOrder) {
    store("lm.trust.peers", R"([{"deviceID":"B","displayName":"书房","fingerprint":"2222-2222-2222-2222",)"
                            R"("role":2,"pairedAt":700000000.5},)"
                            R"({"pairedAt":700000000,"lastConnectedAt":700000900,"role":0,)"
                            R"("fingerprint":"1111-1111-1111-1111","displayName":"旧","deviceID":"A"}])");
    store("lm.trust.blocks", R"([{"deviceID":"X","reason":2,"message":"","at":700000000},)"
                             R"({"deviceID":"Y","reason":0,"message":"走开","at":700000001.5}])");
    auto& s = open();

    EXPECT_EQ(s.peer("B"),
              (TrustedPeer{"B", "书房", "2222-2222-2222-2222", PeerRole::ipad, 700000000.5, std::nullopt}));
    EXPECT_EQ(s.peer("A"),
              (TrustedPeer{"A", "旧", "1111-1111-1111-1111", PeerRole::unknown, 700000000.0, 700000900.0}));
    EXPECT_EQ(s.blocks(), (std::vector<BlockedPeer>{
                              {"X", Reason::unverifiedPeer, "", 700000000.0},
                              {"Y", Reason::kickedByHost, "走开", 700000001.5},
                          }));
    // Loading lists that need no tidying must not write them back or announce anything.
    EXPECT_EQ(settings.writes("lm.trust.peers"), 0u);
    EXPECT_EQ(drain(), 0);
}

TEST_F(TrustStoreTest, WritesTheStoredFormWithAbsoluteDates) {
    // Half a second past the usual time: 1800000000.5 - 978307200 = 821692800.5, with the second
    // number being the seconds from 1970 to 2001.
    clock.setWallTime(1'800'000'000.5);
    auto& s = open();
    s.trust("A", "客厅的 iPad", "3FA2-09BC-77D1-E005", PeerRole::ipad);
    // Compared as text, not as parsed JSON, so the form itself is pinned: keys in alphabetical
    // order, no lastConnectedAt before the first connection, names in plain UTF-8.
    EXPECT_EQ(stored("lm.trust.peers"),
              R"([{"deviceID":"A","displayName":"客厅的 iPad","fingerprint":"3FA2-09BC-77D1-E005",)"
              R"("pairedAt":821692800.5,"role":2}])");
    // The time passed in is already counted from 2001 and is stored as it is. Whole seconds are
    // written without a decimal point: 821692860.
    s.touch("A", std::nullopt, kNow + 60);
    EXPECT_EQ(stored("lm.trust.peers"),
              R"([{"deviceID":"A","displayName":"客厅的 iPad","fingerprint":"3FA2-09BC-77D1-E005",)"
              R"("lastConnectedAt":821692860,"pairedAt":821692800.5,"role":2}])");

    clock.setWallTime(1'800'000'000.0);
    s.block("X", Reason::trustRevoked, "");
    EXPECT_EQ(stored("lm.trust.blocks"), R"([{"at":821692800,"deviceID":"X","message":"","reason":1}])");
}

TEST_F(TrustStoreTest, CompactionKeepsTheMostRecentAtTheFirstPosition) {
    // Two records share the key F1. "old" has just its pairing time of 100, "new" was connected at
    // 500, so "new" wins and takes the place of the first one.
    store("lm.trust.peers", "[" + peerJSON("old", "F1", 100) + "," + peerJSON("other", "F2", 100) + "," +
                                peerJSON("new", "F1", 100, 500) + "]");
    auto& s = open();
    const auto records = s.peers();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(s.peerMatchingFingerprint("F1")->deviceID, "new");
    EXPECT_FALSE(s.peer("old").has_value());
    // Written back at once, "new" in the first record's place.
    EXPECT_EQ(json::parse(stored("lm.trust.peers")),
              json::parse("[" + peerJSON("new", "F1", 100, 500) + "," + peerJSON("other", "F2", 100) + "]"));
    // Tidying up while loading writes, but it is not a change to announce.
    EXPECT_EQ(drain(), 0);
}

TEST_F(TrustStoreTest, CompactionOfEqualRecencyKeepsTheFirst) {
    // The first record was last connected at 300 and the second paired at 300 without a connection
    // since. That is a tie, and the earlier place in the list decides it.
    store("lm.trust.peers", "[" + peerJSON("first", "F1", 100, 300) + "," + peerJSON("second", "F1", 300) + "]");
    auto& s = open();
    ASSERT_EQ(s.peers().size(), 1u);
    EXPECT_EQ(s.peers()[0].deviceID, "first");
    EXPECT_EQ(settings.writes("lm.trust.peers"), 1u);
}

TEST_F(TrustStoreTest, SameDeviceWithOtherKeysIsNotMerged) {
    // Records are merged by key, not by device ID. The same ID with two different keys is two
    // records, and as nothing is dropped, nothing is written.
    store("lm.trust.peers", "[" + peerJSON("A", "F1", 100) + "," + peerJSON("A", "F2", 200) + "]");
    auto& s = open();
    EXPECT_EQ(s.peers().size(), 2u);
    EXPECT_EQ(settings.writes("lm.trust.peers"), 0u);
}

// A record this version cannot read is skipped, but never lost through a later write.
TEST_F(TrustStoreTest, UnreadableRecordIsSkippedAndKept) {
    // Role 3 is what makes this record unreadable; its ID and key are ordinary.
    const std::string newer = R"({"deviceID":"N","displayName":"未来","fingerprint":"F9",)"
                              R"("role":3,"pairedAt":100})";
    store("lm.trust.peers", "[" + peerJSON("A", "F1", 100) + "," + newer + "," + peerJSON("C", "F3", 100) + "]");
    auto& s = open();
    EXPECT_EQ(s.peers().size(), 2u);
    EXPECT_TRUE(s.peer("A") && s.peer("C"));
    // The record is kept but grants nothing: its ID and key are right there in storage, and still
    // the answer is no.
    EXPECT_FALSE(s.isTrusted("N", "F9"));
    // The position in the message counts from one, so the record at index 1 is named as the
    // second. The next check makes sure that no other record was complained about.
    EXPECT_EQ(log.countContaining("lm.trust.peers 第 2 条记录读不懂"), 1u);
    EXPECT_EQ(log.countContaining("读不懂"), 1u);
    EXPECT_EQ(settings.writes("lm.trust.peers"), 0u);

    s.trust("D", "新", "F4", PeerRole::ipad);
    // Readable records keep their order and the new one joins them; the unreadable one is written
    // after them, so N moves from second to fourth place.
    auto written = json::parse(stored("lm.trust.peers"));
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0]["deviceID"], "A");
    EXPECT_EQ(written[1]["deviceID"], "C");
    EXPECT_EQ(written[2]["deviceID"], "D");
    EXPECT_EQ(written[3], json::parse(newer));

    // Compaction with an unreadable record still writes it back.
    trustStore.reset();
    store("lm.trust.peers", "[" + newer + "," + peerJSON("A", "F1", 100) + "," + peerJSON("B", "F1", 200) + "]");
    // Opening is enough to write here, because A and B share a key. B, paired at 200, replaces A,
    // paired at 100, and the unreadable record moves from the front to the end.
    open();
    written = json::parse(stored("lm.trust.peers"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["deviceID"], "B");
    EXPECT_EQ(written[1], json::parse(newer));
}

TEST_F(TrustStoreTest, UnreadableRecordGoesWhenItsTabletIsHandled) {
    // These records cannot be read as a whole, but their ID and key can, and that is how a later
    // decision about the same tablet finds them.
    const std::string newerN = R"({"deviceID":"N","fingerprint":"FN","role":9})";
    const std::string newerM = R"({"deviceID":"M","fingerprint":"FM","role":9})";
    const std::string newerK = R"({"deviceID":"K","fingerprint":"FK","role":9})";
    store("lm.trust.peers", "[" + peerJSON("A", "F1", 100) + "," + newerN + "," + newerM + "," + newerK + "]");
    auto& s = open();

    // Removing N by its ID writes and posts although no readable record matched: four records
    // become three.
    s.revoke("N");
    EXPECT_EQ(json::parse(stored("lm.trust.peers")).size(), 3u);
    EXPECT_EQ(drain(), 1);
    s.trust("M2", "n", "FM", PeerRole::ipad);  // approving the same key under a new ID
    // M went because its key FM was approved under another ID. A and M2 come first, then K, which
    // nobody has touched.
    auto written = json::parse(stored("lm.trust.peers"));
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2], json::parse(newerK));

    // Revoking all leaves nothing behind, not even records that could not be read.
    s.revokeAll();
    EXPECT_EQ(stored("lm.trust.peers"), "[]");
}

TEST_F(TrustStoreTest, DamagedValuesLoadEmptyAndStayUntilTheNextChange) {
    // No JSON at all, an object where a list belongs, nothing, and a list cut off in the middle.
    const char* damaged[] = {"not json", R"({"deviceID":"A"})", "", "[1,2"};
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        // Let go of the previous store before its settings are replaced under it.
        trustStore.reset();
        store("lm.trust.peers", text);
        store("lm.trust.blocks", text);
        auto& s = open();
        EXPECT_TRUE(s.peers().empty());
        EXPECT_TRUE(s.blocks().empty());
        // The damaged text stays as it is after loading, because reading it causes no write.
        EXPECT_EQ(stored("lm.trust.peers"), text);
        EXPECT_EQ(stored("lm.trust.blocks"), text);
    }
    trustStore.reset();
    // Valid JSON text, but stored as a string value and not as binary data, so it is not read as a
    // list. It is left in place and mentioned once in the log.
    settings.seed("lm.trust.peers", "[]");  // a text, not data
    EXPECT_TRUE(open().peers().empty());
    EXPECT_EQ(settings.string("lm.trust.peers"), "[]");
    EXPECT_EQ(log.countContaining("lm.trust.peers 不是数据值"), 1u);
    // The first change replaces the odd value with a proper list of one record.
    trustStore->trust("A", "n", "F1", PeerRole::ipad);
    EXPECT_EQ(json::parse(stored("lm.trust.peers")).size(), 1u);
    // A missing value is an empty list, nothing to mention.
    trustStore.reset();
    settings.remove("lm.trust.blocks");
    EXPECT_TRUE(open().blocks().empty());
    // Still the one message from before: an absent value adds none.
    EXPECT_EQ(log.countContaining("不是数据值"), 1u);
}

// The ID is looked at first. If it is known, just the key recorded for it counts, so A with F2 is
// refused although F2 is trusted as B's. If it is unknown, a key trusted under some other ID is
// enough, so Z with F2 passes.
TEST_F(TrustStoreTest, TrustDecision) {
    store("lm.trust.peers", "[" + peerJSON("A", "F1", 100) + "," + peerJSON("B", "F2", 100) + "]");
    auto& s = open();
    struct Row {
        const char* deviceID;
        const char* fingerprint;
        bool trusted;
    };
    const Row rows[] = {
        {"A", "F1", true},  {"A", "F2", false},  // a known ID is bound to its key, even to another trusted key
        {"A", "", false},   {"Z", "F2", true},   // a trusted key under an unseen ID
        {"Z", "F9", false}, {"Z", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.deviceID) + "/" + row.fingerprint);
        EXPECT_EQ(s.isTrusted(row.deviceID, row.fingerprint), row.trusted);
    }
}

// A record may be stored with an empty fingerprint and found by its ID, but the lookups by key
// must not treat two empty ones as equal. Otherwise a tablet without a key would pass as A.
TEST_F(TrustStoreTest, EmptyFingerprintNeverMatches) {
    auto& s = open();
    s.trust("A", "n", "", PeerRole::ipad);
    EXPECT_EQ(s.peer("A")->fingerprint, "");
    EXPECT_FALSE(s.peerMatchingFingerprint("").has_value());
    EXPECT_FALSE(s.isTrusted("Z", ""));
    EXPECT_FALSE(s.adopt("Z", "", "n", kNow).has_value());
    EXPECT_EQ(s.peer("A")->deviceID, "A");
}

TEST_F(TrustStoreTest, TrustAddsThenUpdatesInPlace) {
    auto& s = open();
    const TrustedPeer added = s.trust("A", "客厅", "F1", PeerRole::ipad);
    EXPECT_EQ(added, (TrustedPeer{"A", "客厅", "F1", PeerRole::ipad, kNow, std::nullopt}));
    s.trust("B", "书房", "F2", PeerRole::ipad);
    s.touch("A", std::nullopt, kNow + 5);

    // The clock moves so that a rewritten pairing time would show as kNow + 100.
    clock.advance(100);
    // Name, key and role are replaced, while the pairing time, the last connection and the place
    // in the list stay.
    const TrustedPeer updated = s.trust("A", "卧室", "F3", PeerRole::unknown);
    EXPECT_EQ(updated, (TrustedPeer{"A", "卧室", "F3", PeerRole::unknown, kNow, kNow + 5}));
    auto written = json::parse(stored("lm.trust.peers"));
    EXPECT_EQ(written[0]["deviceID"], "A");
    EXPECT_EQ(written[1]["deviceID"], "B");
}

TEST_F(TrustStoreTest, TrustOfAKnownKeyUnderANewIDReplacesTheOldRecord) {
    store("lm.trust.peers", "[" + peerJSON("old", "F1", 100, 200) + "," + peerJSON("other", "F2", 100) + "]");
    auto& s = open();
    s.trust("new", "n", "F1", PeerRole::ipad);
    EXPECT_FALSE(s.peer("old").has_value());
    // This is a new approval, not a move: the pairing time is now, the last connection of the old
    // record is not carried over, and the record goes to the end. adopt() keeps the pairing time
    // and the place instead.
    EXPECT_EQ(s.peer("new"), (TrustedPeer{"new", "n", "F1", PeerRole::ipad, kNow, std::nullopt}));
    auto written = json::parse(stored("lm.trust.peers"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["deviceID"], "other");
    EXPECT_EQ(written[1]["deviceID"], "new");
}

TEST_F(TrustStoreTest, AdoptMovesATrustedKeyToItsNewID) {
    store("lm.trust.peers", "[" + peerJSON("old", "F1", 100, 150, 2) + "," + peerJSON("keep", "F2", 100) + "," +
                                peerJSON("dup", "F1", 90) + "]");
    // "old" was connected at 150 and "dup" only paired at 90, so "old" is the one left to adopt.
    auto& s = open();  // compaction already drops "dup"
    auto adoption = s.adopt("new", "F1", "新名字", kNow);
    // The result names the ID before, the ID after and the name now in force.
    EXPECT_EQ(adoption, (TrustStore::Adoption{"old", "new", "新名字"}));
    // The pairing time of 100 and the role come from the old record; the last connection is the
    // time passed in.
    EXPECT_EQ(s.peer("new"), (TrustedPeer{"new", "新名字", "F1", PeerRole::ipad, 100, kNow}));
    EXPECT_FALSE(s.peer("old").has_value());
    auto written = json::parse(stored("lm.trust.peers"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["deviceID"], "new");
    EXPECT_EQ(drain(), 1);

    // Without a name the stored one stays.
    auto again = s.adopt("newer", "F1", std::nullopt, kNow + 1);
    EXPECT_EQ(again, (TrustStore::Adoption{"new", "newer", "新名字"}));
    // An empty name counts as no name and does not wipe the stored one.
    s.adopt("newest", "F1", std::string(), kNow + 2);
    EXPECT_EQ(s.peer("newest")->displayName, "新名字");
}

TEST_F(TrustStoreTest, AdoptUnderTheSameIDOnlyRefreshes) {
    store("lm.trust.peers", "[" + peerJSON("A", "F1", 100) + "]");
    auto& s = open();
    // No result, because no ID changed; the name and the time are refreshed all the same.
    EXPECT_FALSE(s.adopt("A", "F1", "新名字", kNow).has_value());
    EXPECT_EQ(s.peer("A")->lastConnectedAt, kNow);
    EXPECT_EQ(s.peer("A")->displayName, "新名字");
    // The refresh is written but not announced, so observers hear nothing of an ordinary
    // reconnection.
    EXPECT_EQ(settings.writes("lm.trust.peers"), 1u);
    EXPECT_EQ(drain(), 0);
    s.adopt("A", "F1", "", kNow + 1);
    EXPECT_EQ(s.peer("A")->displayName, "新名字");
    // An unknown key adopts nothing, even under an ID that is known.
    EXPECT_FALSE(s.adopt("A", "F-unknown", "x", kNow).has_value());
}

TEST_F(TrustStoreTest, TouchRefreshesKnownTabletsOnly) {
    store("lm.trust.peers", "[" + peerJSON("A", "F1", 100) + "]");
    auto& s = open();
    // An unknown ID must not create a record: touch() refreshes trust but does not grant it.
    s.touch("Z", "x", kNow);
    EXPECT_EQ(settings.writes("lm.trust.peers"), 0u);
    s.touch("A", std::nullopt, kNow);
    EXPECT_EQ(s.peer("A")->lastConnectedAt, kNow);
    EXPECT_EQ(s.peer("A")->displayName, "iPad A");
    s.touch("A", "新", kNow + 1);
    EXPECT_EQ(s.peer("A")->displayName, "新");
    EXPECT_EQ(drain(), 0);
}

TEST_F(TrustStoreTest, ARefreshThatChangesNothingStillOverwritesAnOutsideChange) {
    store("lm.trust.peers", "[" + peerJSON("A", "F1", 100, kNow) + "]");
    auto& s = open();
    // A first refresh makes the store write the list in its own form, which gives the text to
    // compare with below.
    s.touch("A", "iPad A", kNow);
    const std::string ours = stored("lm.trust.peers");
    ASSERT_NE(ours, "[]");
    const std::vector<std::function<void()>> refreshes = {
        [&] { s.touch("A", "iPad A", kNow); },
        [&] { s.adopt("A", "F1", {}, kNow); },
    };
    for (const auto& refresh : refreshes) {
        // Stands for something else emptying the list behind the store's back. The store works
        // from its own copy, and the refresh, though it changes nothing in that copy, has to put
        // it back.
        store("lm.trust.peers", "[]");
        refresh();
        EXPECT_EQ(stored("lm.trust.peers"), ours);
    }
    EXPECT_EQ(s.peer("A")->lastConnectedAt, kNow);
    EXPECT_EQ(drain(), 0);
}

TEST_F(TrustStoreTest, PeersAreMostRecentFirst) {
    const double hourAgo = kNow - 3600, yesterday = kNow - 86400;
    // "hourAgo" has no connection, so its pairing time counts, and it comes before "yesterday",
    // whose last connection is older. The two ties at 10 keep their storage order.
    store("lm.trust.peers", "[" + peerJSON("yesterday", "F1", kNow - 90000, yesterday) + "," +
                                peerJSON("tieA", "F2", 10) + "," + peerJSON("hourAgo", "F3", hourAgo) + "," +
                                peerJSON("tieB", "F4", 10) + "]");
    auto& s = open();
    std::vector<std::string> order;
    for (const auto& p : s.peers()) order.push_back(p.deviceID);
    EXPECT_EQ(order, (std::vector<std::string>{"hourAgo", "yesterday", "tieA", "tieB"}));
    // Reading sorts a copy: storage order is untouched.
    s.touch("tieB", std::nullopt, kNow - 1);
    // The touch makes tieB the most recent of all, yet it stays at index 3 in storage.
    auto written = json::parse(stored("lm.trust.peers"));
    EXPECT_EQ(written[0]["deviceID"], "yesterday");
    EXPECT_EQ(written[3]["deviceID"], "tieB");
}

TEST_F(TrustStoreTest, BlockListRules) {
    auto& s = open();
    // A host that is quitting is no reason to keep a tablet out, so nothing is recorded or
    // written.
    s.block("X", Reason::hostQuitting, "");
    EXPECT_FALSE(s.hasAnyBlock());
    EXPECT_EQ(settings.writes("lm.trust.blocks"), 0u);

    s.block("X", Reason::unverifiedPeer, "");
    clock.advance(10);
    // A second block of the same ID replaces reason, message and time instead of adding a record.
    s.block("X", Reason::kickedByHost, "再见");
    ASSERT_EQ(s.blocks().size(), 1u);
    EXPECT_EQ(s.blocked("X"), (BlockedPeer{"X", Reason::kickedByHost, "再见", kNow + 10}));
    EXPECT_TRUE(s.isBlocked("X"));
    EXPECT_FALSE(s.isBlocked("Y"));

    s.block("Y", Reason::unverifiedPeer, "");
    s.block("Z", Reason::unverifiedPeer, "");
    // The result is the number removed, Y and Z. X was blocked as unverified at first, but its
    // latest reason is a kick, so it stays.
    EXPECT_EQ(s.purgeUnverifiedBlocks(), 2);
    EXPECT_EQ(s.blocks().size(), 1u);
    const auto writes = settings.writes("lm.trust.blocks");
    // With nothing to remove there is no write.
    EXPECT_EQ(s.purgeUnverifiedBlocks(), 0);
    EXPECT_EQ(settings.writes("lm.trust.blocks"), writes);

    s.unblock("X");
    EXPECT_FALSE(s.hasAnyBlock());
    EXPECT_EQ(stored("lm.trust.blocks"), "[]");
}

TEST_F(TrustStoreTest, UnreadableBlockRecordIsKeptUntilItsDeviceIsHandled) {
    const std::string newer = R"({"deviceID":"N","reason":9,"message":"","at":1})";
    store("lm.trust.blocks", "[" + newer + "]");
    auto& s = open();
    // A block with an unknown reason does not count as a block, but it is kept for later.
    EXPECT_FALSE(s.hasAnyBlock());
    s.block("X", Reason::trustRevoked, "");
    auto written = json::parse(stored("lm.trust.blocks"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], json::parse(newer));
    s.block("N", Reason::trustRevoked, "");
    // N now has a readable record in place of the unreadable one, so the count stays at two.
    EXPECT_EQ(json::parse(stored("lm.trust.blocks")).size(), 2u);
    s.unblockAll();
    EXPECT_EQ(stored("lm.trust.blocks"), "[]");
}

// Which operations write and which announce themselves.
TEST_F(TrustStoreTest, NotificationRules) {
    // `key` names the list whose writes are counted; `posts` says whether exactly one notification
    // follows or none.
    struct Row {
        const char* operation;
        std::function<void(TrustStore&)> run;
        const char* key;
        size_t writes;
        bool posts;
    };
    const Row rows[] = {
        {"trust", [](TrustStore& s) { s.trust("C", "n", "F3", PeerRole::ipad); }, "lm.trust.peers", 1, true},
        {"adopt, moved", [](TrustStore& s) { s.adopt("A2", "F1", {}, kNow); }, "lm.trust.peers", 1, true},
        {"adopt, same ID", [](TrustStore& s) { s.adopt("A", "F1", {}, kNow); }, "lm.trust.peers", 1, false},
        {"adopt, unknown key", [](TrustStore& s) { s.adopt("A", "F9", {}, kNow); }, "lm.trust.peers", 0, false},
        {"touch, found", [](TrustStore& s) { s.touch("A", {}, kNow); }, "lm.trust.peers", 1, false},
        {"touch, unknown", [](TrustStore& s) { s.touch("Z", {}, kNow); }, "lm.trust.peers", 0, false},
        // A refresh writes every time, also when it changes nothing.
        {"adopt, then touch alike",
         [](TrustStore& s) {
             s.adopt("A", "F1", "n", kNow);
             s.touch("A", "n", kNow);
             s.touch("A", {}, kNow);
             s.adopt("A", "F1", "", kNow);
         },
         "lm.trust.peers", 4, false},
        {"revoke, found", [](TrustStore& s) { s.revoke("A"); }, "lm.trust.peers", 1, true},
        {"revoke, unknown", [](TrustStore& s) { s.revoke("Z"); }, "lm.trust.peers", 0, false},
        {"revokeAll", [](TrustStore& s) { s.revokeAll(); }, "lm.trust.peers", 1, true},
        {"block", [](TrustStore& s) { s.block("Y", Reason::trustRevoked, ""); }, "lm.trust.blocks", 1, true},
        {"block, hostQuitting", [](TrustStore& s) { s.block("Y", Reason::hostQuitting, ""); }, "lm.trust.blocks", 0,
         false},
        {"unblock, found", [](TrustStore& s) { s.unblock("X"); }, "lm.trust.blocks", 1, true},
        {"unblock, unknown", [](TrustStore& s) { s.unblock("Z"); }, "lm.trust.blocks", 0, false},
        {"unblockAll", [](TrustStore& s) { s.unblockAll(); }, "lm.trust.blocks", 1, true},
        {"purge, some", [](TrustStore& s) { s.purgeUnverifiedBlocks(); }, "lm.trust.blocks", 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation);
        trustStore.reset();
        store("lm.trust.peers", "[" + peerJSON("A", "F1", 100) + "," + peerJSON("B", "F2", 100) + "]");
        store("lm.trust.blocks", R"([{"deviceID":"X","reason":2,"message":"","at":1}])");
        auto& s = open();
        // Clears what earlier rows may have left, so the count after the operation belongs to it
        // alone.
        drain();
        // Taken after opening, so a write made while loading would not be counted for the
        // operation.
        const auto before = settings.writes(row.key);
        row.run(s);
        EXPECT_EQ(settings.writes(row.key), before + row.writes);
        EXPECT_EQ(drain(), row.posts ? 1 : 0);
    }
    // Also on empty lists, the "all" operations write and post.
    trustStore.reset();
    settings.remove("lm.trust.peers");
    settings.remove("lm.trust.blocks");
    auto& empty = open();
    empty.revokeAll();
    empty.unblockAll();
    EXPECT_EQ(stored("lm.trust.peers"), "[]");
    EXPECT_EQ(stored("lm.trust.blocks"), "[]");
    // One notification from each of the two calls; two changes are not merged into one.
    EXPECT_EQ(drain(), 2);
}

// On the main queue the observers have run when the change returns; from another queue they
// run later, on the main queue.
TEST_F(TrustStoreTest, OnTheMainQueueTheChangeIsAnnouncedBeforeItReturns) {
    auto& s = open();
    auto other = executor.makeSerialQueue("com.lumaro.test.other");
    // The expected number is what the changing code itself sees as soon as trust() has returned.
    const std::vector<std::pair<platform::Queue*, int>> rows = {{&executor.mainQueue(), 1}, {other.get(), 0}};
    for (const auto& [queue, seenBeforeReturn] : rows) {
        SCOPED_TRACE(queue == other.get() ? "other queue" : "main queue");
        drain();
        // Stays at -1 if the block does not run at all, which would fail both rows.
        int seen = -1;
        queue->async([&] {
            s.trust("A", "n", "F1", PeerRole::ipad);
            // Read inside the block, right after the change. On the main queue the observer has
            // already counted it; on the other queue the notification is still waiting.
            seen = posted;
        });
        executor.runUntilIdle();
        EXPECT_EQ(seen, seenBeforeReturn);
        // In the end each row has exactly one, so announcing it at once does not queue a second.
        EXPECT_EQ(posted, 1);
        EXPECT_TRUE(postedOnMain);
    }
}

TEST_F(TrustStoreTest, ChangeOffTheMainThreadIsAnnouncedOnItAfterTheWrite) {
    auto& s = open();
    bool sawWrite = false;
    auto sub = notifications.addObserver("LumaroTrustStoreDidChange", [&](const platform::Notification&) {
        // Looks at the settings at the moment of the notification: an observer that reads the list
        // then must already find the change.
        sawWrite = settings.data("lm.trust.peers").has_value();
    });
    std::thread worker([&] { s.trust("A", "n", "F1", PeerRole::ipad); });
    worker.join();
    // The worker has ended and its write is done, yet nothing is posted: the notification waits
    // for the main queue, which drain() runs on this thread.
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(drain(), 1);
    EXPECT_TRUE(postedOnMain);
    EXPECT_TRUE(sawWrite);
}

// Writes from several threads land in the order of the changes: each stored list is the one
// the latest change made, so it only ever grows while threads add.
TEST_F(TrustStoreTest, ConcurrentWritesLandInChangeOrder) {
    auto& s = open();
    // 8 threads with 25 tablets each make 200 IDs.
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&s, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                // The key is built from the ID, so no two records share one and none replaces
                // another. That is what lets the list only grow.
                s.trust(id, "n", "F" + id, PeerRole::ipad);
                s.touch(id, std::nullopt, kNow + i);
                s.block(id, Reason::unverifiedPeer, "");
            }
        });
    }
    for (auto& t : threads) t.join();

    const auto lists = settings.writtenLists("lm.trust.peers");
    // trust() and touch() each write the peer list once: 2 * 200 = 400. Blocks go to the other
    // key.
    ASSERT_EQ(lists.size(), static_cast<size_t>(2 * kThreads * kEach));
    // trust() adds one record and touch() none, so each list is at least as long as the one
    // before. A list written late, from before another thread's change, would be shorter than its
    // predecessor and show up here.
    for (size_t i = 1; i < lists.size(); ++i) ASSERT_GE(lists[i].size(), lists[i - 1].size());
    const auto last = json::parse(stored("lm.trust.peers"));
    ASSERT_EQ(last.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<TrustedPeer> decoded;
    for (const auto& j : last) decoded.push_back(*TrustedPeer::fromJSON(j));
    for (const auto& p : decoded) {
        // What is in storage at the end must equal what the store answers from memory, record by
        // record.
        EXPECT_EQ(s.peer(p.deviceID), p);
        EXPECT_TRUE(p.lastConnectedAt.has_value());
    }
    EXPECT_EQ(json::parse(stored("lm.trust.blocks")).size(), static_cast<size_t>(kThreads * kEach));
    // trust() and block() each post once per ID, 400 in all, and touch() posts nothing.
    EXPECT_EQ(drain(), 2 * kThreads * kEach);
}

}  // namespace

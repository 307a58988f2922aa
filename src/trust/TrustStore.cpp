/*
 * Keeps trusted tablets and blocks in memory, loaded once by the constructor and written back as
 * whole lists. A change takes the lock, edits its list and calls persist while still holding it;
 * if records were added, moved or removed, the notification follows after the lock is released.
 * Lookups return copies made under the same lock, so no pointer into a list leaves the class.
 * Neither list is consulted or changed by the methods of the other.
 */
#include "trust/TrustStore.h"

#include <algorithm>

#include "core/log/LumaroGestureLog.h"
#include "platform/JsonWriter.h"

using nlohmann::json;

namespace {

// Erasing keeps the remaining records in order, which findFirst, the tie rule in peers and the
// oldest-first block list rely on. The count returned lets callers skip the write when nothing
// matched.
template <class Record, class Predicate>
size_t removeIf(std::vector<Record>& records, Predicate predicate) {
    const auto before = records.size();
    records.erase(std::remove_if(records.begin(), records.end(), predicate), records.end());
    return before - records.size();
}

// Works on records that could not be decoded, so a non-object, a missing field or a value of
// another type is simply no match. The type test has to precede get_ref, which throws on a
// mismatch.
bool rawFieldIs(const json& raw, const char* key, const std::string& value) {
    if (!raw.is_object()) return false;
    auto it = raw.find(key);
    return it != raw.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// Drops every record of one device ID, readable or not; returns how many went.
template <class List>
size_t removeDevice(List& list, const std::string& deviceID) {
    return removeIf(list.records, [&](const auto& r) { return r.deviceID == deviceID; }) +
           removeIf(list.unreadable, [&](const json& raw) { return rawFieldIs(raw, "deviceID", deviceID); });
}

// The first record of this device ID in storage order, or null; const for a const list.
template <class Records>
auto findFirst(Records& records, const std::string& deviceID) -> decltype(records.data()) {
    // The pointer holds only until the vector is changed, so use it under the lock and before any
    // push or erase.
    for (auto& r : records) {
        if (r.deviceID == deviceID) return &r;
    }
    return nullptr;
}

// Stamps a connection, and the name when one is given.
void refresh(TrustedPeer& peer, const std::optional<std::string>& displayName, double at) {
    peer.lastConnectedAt = at;
    if (displayName && !displayName->empty()) peer.displayName = *displayName;
}

}  // namespace

TrustStore::TrustStore(platform::Settings& settings, platform::NotificationCenter& notifications,
                       const platform::Clock& clock)
    : defaults_(settings), notifications_(notifications), clock_(clock) {
    std::lock_guard guard(lock_);
    peers_ = load<TrustedPeer>(kPeersKey);
    const auto decoded = peers_.records.size();
    // Merging can only shorten the list, so a smaller size is enough to tell that it must be
    // written back.
    peers_.records = compact(peers_.records);
    if (peers_.records.size() < decoded) persist(peers_, kPeersKey);
    blocks_ = load<BlockedPeer>(kBlocksKey);
}

template <class Record>
TrustStore::List<Record> TrustStore::load(const char* key) const {
    List<Record> list;
    const auto value = defaults_.object(key);
    if (!value) return list;
    if (!value->is_binary()) {
        LumaroGestureLog::write(std::string("[配对] ⚠️ ") + key + " 不是数据值 ⇒ 按空列表载入");
        defaults_.keepUnreadable(key, "不是数据值");
        return list;
    }
    const auto& data = value->get_binary();
    // With exceptions off, malformed text gives a discarded value, which is not an array, so the
    // one test below covers both bad text and JSON of another shape.
    const auto parsed = json::parse(data.begin(), data.end(), nullptr, false);
    if (!parsed.is_array()) {
        LumaroGestureLog::write(std::string("[配对] ⚠️ ") + key +
                                " 不是 JSON 数组 ⇒ 按空列表载入（原值留到下次改动）");
        defaults_.keepUnreadable(key, "不是 JSON 数组");
        return list;
    }
    size_t index = 0;
    for (const auto& element : parsed) {
        // Counted from 1 for the log. If the second of three elements cannot be read, records gets
        // two and unreadable one, and the next persist stores them as first, third, second.
        ++index;
        if (auto record = Record::fromJSON(element)) {
            list.records.push_back(std::move(*record));
        } else {
            LumaroGestureLog::write(std::string("[配对] ⚠️ ") + key + " 第 " + std::to_string(index) +
                                    " 条记录读不懂 ⇒ 跳过，原样保留");
            list.unreadable.push_back(element);
        }
    }
    if (!list.unreadable.empty()) {
        defaults_.keepUnreadable(key, "有 " + std::to_string(list.unreadable.size()) + " 条记录读不懂");
    }
    return list;
}

// Keeps one record per fingerprint, at the place where that key first appeared. Key K at recency
// 10, L at 5 and K at 20 become K at 20, L at 5; on equal recency the earlier record stays.
std::vector<TrustedPeer> TrustStore::compact(const std::vector<TrustedPeer>& peers) {
    std::vector<TrustedPeer> result;
    for (const auto& peer : peers) {
        auto found = std::find_if(result.begin(), result.end(),
                                  [&](const TrustedPeer& r) { return r.fingerprint == peer.fingerprint; });
        if (found == result.end()) {
            result.push_back(peer);
        } else if (peer.recency() > found->recency()) {
            *found = peer;
        }
    }
    return result;
}

// Takes no lock itself: call it with lock_ held.
template <class Record>
void TrustStore::persist(const List<Record>& list, const char* key) {
    json array = json::array();
    for (const auto& record : list.records) array.push_back(record.toJSON());
    for (const auto& raw : list.unreadable) array.push_back(raw);
    auto text = platform::json::encode(array);
    // The stored value is left as it was while memory already has the change. Since the whole list
    // is written each time, the next persist that succeeds stores this change too.
    if (!text) {
        LumaroGestureLog::write(std::string("[配对] ⚠️ ") + key + " 编码失败 ⇒ 这次改动只留在内存");
        return;
    }
    defaults_.setData(key, platform::Bytes(text->begin(), text->end()));
}

// On the main queue the observers see the new list at once, before the caller's next step
// (the pairing coordinator's phase change and its answer to the tablet).
void TrustStore::notifyChange() { notifications_.postNow(didChangeNotification); }

std::vector<TrustedPeer> TrustStore::peers() const {
    std::vector<TrustedPeer> copy;
    {
        std::lock_guard guard(lock_);
        copy = peers_.records;
    }
    // Only the copy is sorted, after the lock is released, so the storage order stays as it is.
    std::stable_sort(copy.begin(), copy.end(),
                     [](const TrustedPeer& a, const TrustedPeer& b) { return a.recency() > b.recency(); });
    return copy;
}

std::optional<TrustedPeer> TrustStore::peer(const std::string& deviceID) const {
    std::lock_guard guard(lock_);
    if (const TrustedPeer* found = findFirst(peers_.records, deviceID)) return *found;
    return std::nullopt;
}

std::optional<TrustedPeer> TrustStore::peerMatchingFingerprint(const std::string& fingerprint) const {
    if (fingerprint.empty()) return std::nullopt;
    std::lock_guard guard(lock_);
    for (const auto& p : peers_.records) {
        if (p.fingerprint == fingerprint) return p;
    }
    return std::nullopt;
}

bool TrustStore::isTrusted(const std::string& deviceID, const std::string& fingerprint) const {
    // A known ID decides alone. With tablet-1 on key f1 and tablet-2 on key f2, tablet-1 with f2
    // is refused although f2 is trusted, while an unknown tablet-3 with f2 is accepted.
    if (auto known = peer(deviceID)) return known->fingerprint == fingerprint;
    return peerMatchingFingerprint(fingerprint).has_value();
}

// Returns nothing for an empty fingerprint, for a key that is not trusted, and for a key already
// stored under this ID, which only has its record refreshed. A result therefore means a move, such
// as from tablet-1 to tablet-2.
std::optional<TrustStore::Adoption> TrustStore::adopt(const std::string& deviceID, const std::string& fingerprint,
                                                      const std::optional<std::string>& displayName, double at) {
    if (fingerprint.empty()) return std::nullopt;
    Adoption adoption;
    {
        std::lock_guard guard(lock_);
        auto& records = peers_.records;
        auto found = std::find_if(records.begin(), records.end(),
                                  [&](const TrustedPeer& p) { return p.fingerprint == fingerprint; });
        if (found == records.end()) return std::nullopt;
        if (found->deviceID == deviceID) {
            // Written even when nothing changed, so the stored list is ours again.
            refresh(*found, displayName, at);
            persist(peers_, kPeersKey);
            return std::nullopt;
        }
        const std::string oldID = found->deviceID;
        // Copied because the removal below may shift the vector under found. The role and the
        // other fields not set here move along with the key.
        TrustedPeer moved = *found;
        // Spares the record under oldID, so the lookup that writes the moved record back finds
        // one.
        removeIf(records, [&](const TrustedPeer& p) { return p.fingerprint == fingerprint && p.deviceID != oldID; });
        removeIf(peers_.unreadable, [&](const json& raw) { return rawFieldIs(raw, "fingerprint", fingerprint); });
        moved.deviceID = deviceID;
        refresh(moved, displayName, at);
        *findFirst(records, oldID) = moved;
        persist(peers_, kPeersKey);
        adoption = Adoption{oldID, deviceID, moved.displayName};
    }
    // Posted after the guarded block: on the main queue observers run at once, and one that reads
    // this store would otherwise lock a mutex its own thread already holds.
    notifyChange();
    return adoption;
}

TrustedPeer TrustStore::trust(const std::string& deviceID, const std::string& displayName,
                              const std::string& fingerprint, PeerRole role) {
    TrustedPeer stored;
    {
        std::lock_guard guard(lock_);
        auto& records = peers_.records;
        removeIf(records, [&](const TrustedPeer& p) { return p.fingerprint == fingerprint && p.deviceID != deviceID; });
        // An unreadable record of this tablet or this key is superseded by the approval.
        removeIf(peers_.unreadable, [&](const json& raw) {
            return rawFieldIs(raw, "deviceID", deviceID) ||
                   (!fingerprint.empty() && rawFieldIs(raw, "fingerprint", fingerprint));
        });
        // A known tablet keeps its place in the list and its recorded times; only name, key and
        // role are replaced. A new one has no connection time yet, so the approval time ranks it
        // until it connects.
        if (TrustedPeer* known = findFirst(records, deviceID)) {
            known->displayName = displayName;
            known->fingerprint = fingerprint;
            known->role = role;
            stored = *known;
        } else {
            stored = TrustedPeer{deviceID, displayName, fingerprint, role, clock_.absoluteTime(), std::nullopt};
            records.push_back(stored);
        }
        persist(peers_, kPeersKey);
    }
    notifyChange();
    return stored;
}

void TrustStore::touch(const std::string& deviceID, const std::optional<std::string>& displayName, double at) {
    std::lock_guard guard(lock_);
    TrustedPeer* known = findFirst(peers_.records, deviceID);
    // An unknown ID is ignored: touch never adds a record.
    if (!known) return;
    refresh(*known, displayName, at);
    persist(peers_, kPeersKey);
}

void TrustStore::revoke(const std::string& deviceID) {
    {
        std::lock_guard guard(lock_);
        // Nothing is written or posted when the ID matched no record, readable or not.
        if (removeDevice(peers_, deviceID) == 0) return;
        persist(peers_, kPeersKey);
    }
    notifyChange();
}

void TrustStore::revokeAll() {
    {
        std::lock_guard guard(lock_);
        // Drops the unreadable records too, and writes and posts even when the list was already
        // empty.
        peers_ = {};
        persist(peers_, kPeersKey);
    }
    notifyChange();
}

std::vector<BlockedPeer> TrustStore::blocks() const {
    std::lock_guard guard(lock_);
    return blocks_.records;
}

std::optional<BlockedPeer> TrustStore::blocked(const std::string& deviceID) const {
    std::lock_guard guard(lock_);
    if (const BlockedPeer* found = findFirst(blocks_.records, deviceID)) return *found;
    return std::nullopt;
}

bool TrustStore::isBlocked(const std::string& deviceID) const { return blocked(deviceID).has_value(); }

bool TrustStore::hasAnyBlock() const {
    std::lock_guard guard(lock_);
    return !blocks_.records.empty();
}

void TrustStore::block(const std::string& deviceID, SessionTerminationReason reason, const std::string& message) {
    if (!forbidsAutoReconnect(reason)) return;
    {
        std::lock_guard guard(lock_);
        // Removing first leaves one block for this ID and puts the renewed one last: A, B becomes
        // B, A when A is blocked again, with the new reason, message and time.
        removeDevice(blocks_, deviceID);
        blocks_.records.push_back(BlockedPeer{deviceID, reason, message, clock_.absoluteTime()});
        persist(blocks_, kBlocksKey);
    }
    notifyChange();
}

void TrustStore::unblock(const std::string& deviceID) {
    {
        std::lock_guard guard(lock_);
        if (removeDevice(blocks_, deviceID) == 0) return;
        persist(blocks_, kBlocksKey);
    }
    notifyChange();
}

void TrustStore::unblockAll() {
    {
        std::lock_guard guard(lock_);
        blocks_ = {};
        persist(blocks_, kBlocksKey);
    }
    notifyChange();
}

int TrustStore::purgeUnverifiedBlocks() {
    size_t removed = 0;
    {
        std::lock_guard guard(lock_);
        removed = removeIf(blocks_.records,
                           [](const BlockedPeer& b) { return b.reason == SessionTerminationReason::unverifiedPeer; });
        // A record that failed to decode may still carry its reason code, so it is matched on the
        // raw JSON. The contains test must come first, because indexing a const object needs the
        // key to exist. Comparing as int64_t keeps a large stored number from being cut down to a
        // matching int.
        removed += removeIf(blocks_.unreadable, [](const json& raw) {
            const auto code = static_cast<int>(SessionTerminationReason::unverifiedPeer);
            return raw.is_object() && raw.contains("reason") && raw["reason"].is_number_integer() &&
                   raw["reason"].get<int64_t>() == code;
        });
        // Two readable matches and one unreadable give 3; with none, the stored list is left alone
        // and nobody is notified.
        if (removed == 0) return 0;
        persist(blocks_, kBlocksKey);
    }
    notifyChange();
    return static_cast<int>(removed);
}

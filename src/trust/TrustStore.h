#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "trust/BlockedPeer.h"
#include "trust/TrustedPeer.h"

// The tablets this Mac trusts, by device ID and key fingerprint, and a block list of device
// IDs; both kept in the user defaults as JSON. Callable from any thread. Every change that
// adds, removes or moves a record posts "LumaroTrustStoreDidChange" after it has been written:
// on the main queue its observers run before the call returns, from any other queue it is
// delivered on the main queue later. Refreshing a known tablet's last connection posts nothing.
//
// A stored record that this version cannot read (say a role from a newer tablet app) is
// skipped with one log line and kept as it was: it is written back with every later change of
// its list, after the readable records, until a change drops its device ID or key.
class TrustStore {
public:
    static constexpr const char* didChangeNotification = "LumaroTrustStoreDidChange";
    static constexpr const char* kPeersKey = "lm.trust.peers";
    static constexpr const char* kBlocksKey = "lm.trust.blocks";

    // A trusted key that came back under a new device ID.
    struct Adoption {
        std::string oldDeviceID;
        std::string newDeviceID;
        std::string displayName;
        bool operator==(const Adoption&) const = default;
    };

    // Loads both lists now. Records of one key are merged into the most recent of them, and
    // the merged list is written back at once; no notification is posted for the load.
    TrustStore(platform::Settings& settings, platform::NotificationCenter& notifications, const platform::Clock& clock);
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // Most recent first (last connection, else pairing); ties keep storage order.
    std::vector<TrustedPeer> peers() const;
    std::optional<TrustedPeer> peer(const std::string& deviceID) const;
    // Nothing for an empty fingerprint.
    std::optional<TrustedPeer> peerMatchingFingerprint(const std::string& fingerprint) const;
    // A known device ID is bound to its key; an unknown one is trusted when its key is.
    bool isTrusted(const std::string& deviceID, const std::string& fingerprint) const;

    // For a trusted key: refreshes its record, or moves it to `deviceID` when it is stored under
    // another one (then the move is returned and announced). Either way the list is written,
    // so a change made to the stored value from outside is overwritten.
    std::optional<Adoption> adopt(const std::string& deviceID, const std::string& fingerprint,
                                  const std::optional<std::string>& displayName, double at);
    // Records an approval; any other device ID holding this key is dropped.
    TrustedPeer trust(const std::string& deviceID, const std::string& displayName, const std::string& fingerprint,
                      PeerRole role);
    // Refreshes the last connection time (and the name, when one is given) of a known tablet
    // and writes the list, also when the record did not change.
    void touch(const std::string& deviceID, const std::optional<std::string>& displayName, double at);
    void revoke(const std::string& deviceID);
    void revokeAll();

    // Storage order, oldest first.
    std::vector<BlockedPeer> blocks() const;
    std::optional<BlockedPeer> blocked(const std::string& deviceID) const;
    bool isBlocked(const std::string& deviceID) const;
    bool hasAnyBlock() const;
    // Does nothing for a reason that lets the tablet reconnect on its own.
    void block(const std::string& deviceID, SessionTerminationReason reason, const std::string& message);
    void unblock(const std::string& deviceID);
    void unblockAll();
    // Returns how many blocks were removed.
    int purgeUnverifiedBlocks();

private:
    // One stored list: what could be read, and what could not, kept verbatim.
    template <class Record>
    struct List {
        std::vector<Record> records;
        std::vector<nlohmann::json> unreadable;
    };

    template <class Record>
    List<Record> load(const char* key) const;
    static std::vector<TrustedPeer> compact(const std::vector<TrustedPeer>& peers);
    template <class Record>
    void persist(const List<Record>& list, const char* key);
    void notifyChange();

    platform::Settings& defaults_;
    platform::NotificationCenter& notifications_;
    const platform::Clock& clock_;
    // Guards both lists; writes to the defaults happen under it so they land in change order.
    mutable std::mutex lock_;
    List<TrustedPeer> peers_;
    List<BlockedPeer> blocks_;
};

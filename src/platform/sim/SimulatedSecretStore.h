#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/SecretStore.h"

namespace platform {

// An in-memory secret store for tests, with faults a test switches on per item.
class SimulatedSecretStore final : public SecretStore {
public:
    enum class Fault {
        none,
        // Reads answer "not found" even though an item may be stored.
        notFound,
        // Reads fail as with a locked or refusing keychain; the item stays as it is.
        readError,
        // Reads answer "damaged", as for a FIFO or a folder in the item's place.
        damaged,
        // Writes fail and store nothing; the item stays as it is.
        addFailed,
    };

    ReadResult read(const std::string& service, const std::string& account) override;
    bool store(const std::string& service, const std::string& account, const Bytes& data) override;
    bool remove(const std::string& service, const std::string& account) override;
    // Moves the item to the account + ".unreadable"; the answer is that account's name.
    std::optional<std::string> moveAside(const std::string& service, const std::string& account) override;

    void setFault(const std::string& service, const std::string& account, Fault fault);
    void clearFaults();

    // What is stored, bypassing faults.
    std::optional<Bytes> item(const std::string& service, const std::string& account) const;
    void put(const std::string& service, const std::string& account, Bytes data);
    int storeCalls() const;

private:
    using Key = std::pair<std::string, std::string>;
    Fault faultLocked(const Key& key) const;

    mutable std::mutex mutex_;
    std::map<Key, Bytes> items_;
    std::map<Key, Fault> faults_;
    int storeCalls_ = 0;
};

}  // namespace platform

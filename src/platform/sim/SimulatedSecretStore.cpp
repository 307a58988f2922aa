/*
 * Keeps secrets in a map keyed by service and account, beside a second map of faults under the
 * same keys. Reads, stores and moves consult the fault map before they return or change an item,
 * while removal, `item` and `put` ignore it. One mutex covers both maps and the store counter, and
 * each public method holds it for its whole run.
 */
#include "platform/sim/SimulatedSecretStore.h"

namespace platform {

// The caller must already hold mutex_, which is not recursive. A key without an entry counts as
// Fault::none.
SimulatedSecretStore::Fault SimulatedSecretStore::faultLocked(const Key& key) const {
    auto it = faults_.find(key);
    return it == faults_.end() ? Fault::none : it->second;
}

SecretStore::ReadResult SimulatedSecretStore::read(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    const Key key{service, account};
    ReadResult result;
    switch (faultLocked(key)) {
        case Fault::notFound:
            result.status = ReadStatus::notFound;
            return result;
        case Fault::readError:
            result.status = ReadStatus::readError;
            result.reason = "simulated read error";
            return result;
        case Fault::damaged:
            result.status = ReadStatus::damaged;
            result.reason = "simulated damaged item";
            return result;
        case Fault::none:
        // addFailed concerns writes only, so a read goes on to the stored item.
        case Fault::addFailed:
            break;
    }
    auto it = items_.find(key);
    if (it == items_.end()) {
        result.status = ReadStatus::notFound;
        return result;
    }
    result.status = ReadStatus::found;
    result.data = it->second;
    return result;
}

bool SimulatedSecretStore::store(const std::string& service, const std::string& account, const Bytes& data) {
    std::lock_guard lock(mutex_);
    // Counts attempts, so a store refused by the fault is included.
    ++storeCalls_;
    const Key key{service, account};
    if (faultLocked(key) == Fault::addFailed) return false;
    items_[key] = data;
    return true;
}

bool SimulatedSecretStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    items_.erase(Key{service, account});
    // True also when there was nothing to remove.
    return true;
}

std::optional<std::string> SimulatedSecretStore::moveAside(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(Key{service, account});
    if (it == items_.end() || faultLocked(it->first) == Fault::addFailed) return std::nullopt;
    const std::string aside = account + ".unreadable";
    // Inserting into a std::map leaves `it` valid, and an item already under the aside name is
    // overwritten. Faults stay with their key: if "a" is set to damaged, the moved item reads as
    // found under "a.unreadable" unless that key has a read fault of its own.
    items_[Key{service, aside}] = std::move(it->second);
    items_.erase(Key{service, account});
    return aside;
}

void SimulatedSecretStore::setFault(const std::string& service, const std::string& account, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[Key{service, account}] = fault;
}

void SimulatedSecretStore::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::optional<Bytes> SimulatedSecretStore::item(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(Key{service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void SimulatedSecretStore::put(const std::string& service, const std::string& account, Bytes data) {
    std::lock_guard lock(mutex_);
    items_[Key{service, account}] = std::move(data);
}

int SimulatedSecretStore::storeCalls() const {
    std::lock_guard lock(mutex_);
    return storeCalls_;
}

}  // namespace platform

/*
 * Settles the name this host shows and makes its device identity on demand, under a lock.
 */
#include "app/IdentityAssembly.h"

#include <utility>

#include "platform/HostInfo.h"

namespace assembly {

MacName MacName::from(std::optional<std::string> host) {
    // An empty name counts as none, so `host` becomes empty and `shown` falls back to "Mac".
    if (host && host->empty()) host.reset();
    std::string shown = host ? *host : std::string("Mac");
    return MacName{std::move(host), std::move(shown)};
}

MacName MacName::ofThisHost() { return from(platform::host::localizedName()); }

MacIdentity::MacIdentity(std::string defaultName, DeviceIdentity::Dependencies dependencies)
    : defaultName_(std::move(defaultName)), dependencies_(dependencies) {}

DeviceIdentity& MacIdentity::get() {
    std::lock_guard lock(lock_);
    // Made under the lock, so simultaneous first callers get the same object.
    if (!identity_) identity_ = std::make_unique<DeviceIdentity>(PeerRole::mac, defaultName_, dependencies_);
    return *identity_;
}

const DeviceIdentity* MacIdentity::existing() const {
    std::lock_guard lock(lock_);
    return identity_.get();
}

}  // namespace assembly

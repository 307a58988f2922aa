#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "trust/DeviceIdentity.h"

namespace assembly {

// The Mac's name as the system gives it, asked once by the root and handed to every user: the
// tablets' greetings, the network announcement, the menu bar and the transfers all show the
// same name, whichever of them asks first.
struct MacName {
    // The host's localized name, as the system reported it (nothing: none).
    std::optional<std::string> host;
    // That name, or "Mac" when the system reports none: the identity's default display name.
    std::string shown;

    static MacName from(std::optional<std::string> host);
    static MacName ofThisHost();
};

// The Mac's one identity, made on its first use with the name the root gave, so that no caller
// chooses the name by coming first. Any thread.
class MacIdentity {
public:
    MacIdentity(std::string defaultName, DeviceIdentity::Dependencies dependencies);
    MacIdentity(const MacIdentity&) = delete;
    MacIdentity& operator=(const MacIdentity&) = delete;

    DeviceIdentity& get();
    // The identity once made; never makes it.
    const DeviceIdentity* existing() const;

private:
    const std::string defaultName_;
    DeviceIdentity::Dependencies dependencies_;
    mutable std::mutex lock_;
    std::unique_ptr<DeviceIdentity> identity_;
};

}  // namespace assembly

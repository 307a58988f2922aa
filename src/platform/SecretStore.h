#pragma once

#include <optional>
#include <string>

#include "platform/Base64.h"

namespace platform {

// Generic-password items addressed by service and account, in place of the keychain.
class SecretStore {
public:
    enum class ReadStatus {
        found,
        // No item of that service and account exists.
        notFound,
        // An item may exist but could not be read (locked, refused, damaged, I/O error).
        // Callers must not take this for absence: replacing the item would lose it.
        readError,
        // An item is there but can never be read as one: not a plain file of this user, over
        // the size limit, or refusing this user. Waiting will not mend it; it may be moved aside.
        damaged,
    };
    struct ReadResult {
        ReadStatus status = ReadStatus::notFound;
        Bytes data;          // only for `found`; may be empty when the item is
        std::string reason;  // for `readError` and `damaged`: what failed, for one log line (never data)
    };

    virtual ~SecretStore() = default;

    virtual ReadResult read(const std::string& service, const std::string& account) = 0;
    // Creates the item or replaces its data in one step, so that a reader sees the old data or
    // the new and never a moment without the item. False when nothing was stored.
    virtual bool store(const std::string& service, const std::string& account, const Bytes& data) = 0;
    // True when no such item exists afterwards (also when there was none).
    virtual bool remove(const std::string& service, const std::string& account) = 0;
    // An item this build cannot use is kept whole under another name before a new one takes
    // its place: where it is now, for the log line, or nothing when it could not be moved
    // (then it must not be replaced either).
    virtual std::optional<std::string> moveAside(const std::string& service, const std::string& account) = 0;
};

// The user's own store of secrets on this system, kept for the life of the process.
SecretStore& systemSecretStore();

}  // namespace platform

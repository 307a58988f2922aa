#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// What one connection's requests have waiting on other queues (the main queue above all), so
// that a tablet cannot pile work up: a request of a kind that already waits for the same
// connection folds into it (an icon into one of the same app), and a connection has at most
// `kMaxWaiting` pieces of work waiting in all, whose icon IDs come to at most `kMaxKeyBytes`.
// The dispatcher asks before it queues work and notes when that work has run. Each connection
// has its own ledger, so a new connection in a slot starts at zero whatever the last one left.
class LinkWorkLedger {
public:
    enum class Work : uint8_t {
        frontmostApp,
        installedApps,
        touchBarApps,
        focusModes,
        inputSourceSwitch,
        appIcon,
        stripCommand,
    };
    enum class Admission : uint8_t { run, folded, overBound };

    // Room for a tablet that asks for the icon of every app of its strip at once.
    static constexpr size_t kMaxWaiting = 512;
    static constexpr size_t kMaxKeyBytes = 1u << 20;

    // `key`: the app of an icon. Input-source switches and strip commands never fold (each one
    // toggles or acts): they are counted.
    Admission admit(Work work, std::string_view key = {});
    // The work admitted has run (or its answer is out).
    void finish(Work work, std::string_view key = {});
    size_t waiting() const;

private:
    static bool counted(Work work) { return work == Work::inputSourceSwitch || work == Work::stripCommand; }

    mutable std::mutex lock_;
    std::array<bool, 7> kinds_{};     // a keyless kind waits, by `Work`
    std::array<size_t, 7> counts_{};  // how many of a counted kind wait
    std::set<std::string, std::less<>> icons_;
    size_t waiting_ = 0;
    size_t keyBytes_ = 0;
};

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

// What the user was asked, and what they refused, per address the asking came from, for a
// minute: a stranger that keeps greeting under a new identity costs the user one prompt a
// minute from its address, and a key the user refused there is refused again without asking.
// A request that ran out unanswered is kept two minutes (`lapse`). An entry is forgotten once
// its time is over, when the clock reads before it, or when the caller forgets it. Each kind
// holds at most `kMaxEntries` live entries: past that a new one is refused, never an entry
// inside its time dropped to make room, so the caller turns away what it could not remember.
// The empty address (unknown) is one address. Times are on a clock that does not jump (the
// uptime). Main queue only.
class PairingRequestMemory {
public:
    enum class Kind : uint8_t {
        greeting,  // the panel and the beep for a tablet never seen before
        prompt,    // the prompt for a new pairing request, by the key that made it
        refusal,   // the user refused this key's request
        lapse,     // this key's request from this address ran out unanswered, or gave way
    };
    static constexpr double kMemory = 60.0;
    static constexpr double kLapseMemory = 2 * kMemory;
    static constexpr size_t kMaxEntries = 256;
    static constexpr double lifetime(Kind kind) { return kind == Kind::lapse ? kLapseMemory : kMemory; }

    // Whether `kind` was written for `address` and `key` within its time.
    bool recent(Kind kind, const std::string& address, const std::string& key, double now);
    bool recent(Kind kind, const std::string& address, double now) { return recent(kind, address, {}, now); }
    // Whether `kind` was written for `address` with a key other than `key` within its time.
    bool recentBesides(Kind kind, const std::string& address, const std::string& key, double now);
    // How long ago `kind` was last written for `key` from any address, or for `address` with
    // any key; nothing when it holds none.
    std::optional<double> sinceKey(Kind kind, const std::string& key, double now);
    std::optional<double> sinceAddress(Kind kind, const std::string& address, double now);
    // Writes `kind` for `address` (and `key`) at `now`, in place of an earlier one for the same;
    // false, and nothing written, when the kind is full of entries inside their time.
    [[nodiscard]] bool note(Kind kind, const std::string& address, const std::string& key, double now);
    [[nodiscard]] bool note(Kind kind, const std::string& address, double now) { return note(kind, address, {}, now); }
    // Drops what `kind` holds for `address`, whatever its key.
    void forget(Kind kind, const std::string& address);
    // Entries held of `kind`, forgotten ones included until the next call forgets them.
    size_t size(Kind kind) const { return entries_[static_cast<size_t>(kind)].size(); }

private:
    struct Entry {
        std::string address;
        std::string key;
        double at = 0;
    };
    std::deque<Entry>& of(Kind kind) { return entries_[static_cast<size_t>(kind)]; }
    void forgetOld(double now);
    std::optional<double> since(Kind kind, double now, const std::function<bool(const Entry&)>& which);

    std::array<std::deque<Entry>, 4> entries_;
};

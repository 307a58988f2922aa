#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "seams/HubLinkSeams.h"

// What each link's requests have waiting on other queues (the main queue above all), so that a
// tablet cannot pile work up: a request of a kind that already waits for the same link folds into
// it (an icon into one of the same app), and a link has at most `kMaxWaiting` pieces of work
// waiting in all, whose icon IDs come to at most `kMaxKeyBytes`. The dispatcher asks before it
// queues work and notes when that work has run; the link that holds a slot owns its waiting work.
class LinkWorkLedger {
public:
    enum class Link : uint8_t { tcp, multipeer, usb, secondary };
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

    static Link linkOf(InboundTransport via, bool verifiedSecondary) {
        if (verifiedSecondary) return Link::secondary;
        switch (via) {
            case InboundTransport::tcp:
                return Link::tcp;
            case InboundTransport::multipeer:
                return Link::multipeer;
            case InboundTransport::usb:
                return Link::usb;
        }
        return Link::tcp;
    }

    // `key`: the app of an icon. Input-source switches and strip commands never fold (each one
    // toggles or acts): they are counted.
    Admission admit(Link link, Work work, std::string_view key = {});
    // The work admitted for `link` has run (or its answer is out).
    void finish(Link link, Work work, std::string_view key = {});
    size_t waiting(Link link) const;

private:
    struct PerLink {
        std::array<bool, 7> kinds{};     // a keyless kind waits, by `Work`
        std::array<size_t, 7> counts{};  // how many of a counted kind wait
        std::set<std::string, std::less<>> icons;
        size_t waiting = 0;
        size_t keyBytes = 0;
    };
    static bool counted(Work work) { return work == Work::inputSourceSwitch || work == Work::stripCommand; }
    PerLink& of(Link link) { return links_[static_cast<size_t>(link)]; }

    mutable std::mutex lock_;
    std::array<PerLink, 4> links_;
};

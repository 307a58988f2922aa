#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "net/SlotRanking.h"

// Where a tablet that dials the control port goes, decided before a byte of it is read. A free
// slot takes it; a primary whose holder never greeted (an old client, or a socket that said
// nothing) gives way to a redial of its own address, save a burst of them; a redial of a holder
// that greeted, and anyone who finds both slots taken, waits in the waiting room, where only a
// proof gives it a place. The decision is a pure function of the
// newcomer, the holders of the two slots, the slot kept for a proven tablet and the redials of
// the primary seen lately; the hub acts on it.
class Door {
public:
    // A redial of the primary's own address while the primary spoke less than this long ago is
    // a rapid redial; more than `kBurstLimit` of them within `kBurstWindow` start a cool-down.
    static constexpr double kRapidRedial = 3.0;
    static constexpr double kBurstWindow = 10.0;
    static constexpr size_t kBurstLimit = 2;
    static constexpr double kBurstCooldown = 8.0;
    // A primary that spoke less than this long ago counts as alive for the second slot.
    static constexpr double kAliveFor = 20.0;
    // A replaced holder that is told why is closed this long after it was told.
    static constexpr double kFarewell = 0.15;
    // A refused newcomer told why is closed this long after, and held no longer than `kRefusalHold`.
    static constexpr double kRefusalFarewell = 0.25;
    static constexpr double kRefusalHold = 3.0;
    // A redial turned away in a burst stays only if it greets within this: a tablet greets as
    // soon as its link is up.
    static constexpr double kProbation = 1.0;

    struct Newcomer {
        std::string address;  // empty: unknown
        bool local = false;   // from this Mac (a simulator)
    };

    // One slot's holder as the door sees it.
    struct Holder {
        bool present = false;  // a link holds the slot
        bool up = false;       // and it counts as up
        std::string address;
        SlotRanking::Rank rank = SlotRanking::Rank::free;
        bool spoke = false;    // its link delivered a message
        bool greeted = false;  // one of them was a greeting: without one it is an old client
        double heardAt = 0;    // its last message, or when it came
        bool local = false;
    };

    struct Holders {
        Holder primary;
        Holder second;
        // The address of the link that held the primary last, kept once it left.
        std::string primaryLastAddress;
        // The last message from any tablet (0: never).
        double lastActivity = 0;
    };

    enum class Slot { primary, second };
    // A slot freed for a proven tablet, waiting for its redial until `until`.
    struct Reservation {
        std::string address;
        Slot slot = Slot::primary;
        double until = 0;
        // Kept for a tablet that proved a paired key; otherwise for one that proved a key of its
        // own, and newcomers meanwhile wait in the room instead of being turned away.
        bool paired = true;
        // The slot's holder is the same tablet's older link: it gives way without a word.
        bool sameTablet = false;
    };

    // The rapid redials of the primary seen lately.
    struct RecentDials {
        std::vector<double> rapid;
        double cooldownUntil = 0;
        bool operator==(const RecentDials&) const = default;
    };

    enum class Verdict {
        primary,          // takes the primary slot; `oldPrimary` says what becomes of the holder
        second,           // the second slot, kept for it: what is left there goes first
        offerSecond,      // offered to the second slot; when that is taken, `ifOccupied`
        waitingRoom,      // greets and proves in the waiting room
        coolingDown,      // a rapid redial in the cool-down: waits in the room, the session goes on
        refuseRapid,      // the same of a holder that never greeted: closed silently unless it greets at once
        keptForAnother,   // a freed slot is kept for a proven paired tablet: cancelled
        refuseSimulator,  // from this Mac while a real tablet is served: told why and closed
    };
    enum class OldPrimary {
        none,
        cancel,  // it was not up: cancelled, nothing said
        tell,    // heard from within `SlotRanking::silentAfter`: told it was replaced, then closed
        zombie,  // silent longer: cancelled silently, its tablet redials as usual
    };

    struct Decision {
        Verdict verdict = Verdict::primary;
        Verdict ifOccupied = Verdict::waitingRoom;
        // The reservation was this newcomer's and is used up.
        bool usesReservation = false;
        RecentDials dials;
        bool operator==(const Decision&) const = default;
    };

    // Where `newcomer` goes at `now`. `reservation` is one that has not run out.
    static Decision decide(const Newcomer& newcomer, const Holders& holders,
                           const std::optional<Reservation>& reservation, const RecentDials& dials, double now);

    // What becomes of the primary's holder when a newcomer takes its place at `now`.
    static OldPrimary oldPrimary(const Holder& primary, double now);

    // The holder's own silence: it has sent nothing (since it came) for `silentAfter`.
    static bool silent(const Holder& h, double now) { return !(now - h.heardAt < SlotRanking::silentAfter); }
};

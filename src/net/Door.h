#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/accept/AcceptGuard.h"
#include "net/SlotRanking.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "platform/Network.h"

// The hub's one door: where a tablet that dials the control port goes, decided before a byte of
// it is read. A free slot takes it; a primary whose holder never greeted (an old client, or a
// socket that said nothing) gives way to a redial of its own address, save a burst of them; a
// redial of a holder that greeted, and anyone who finds both slots taken, waits in the waiting
// room, where only a proof gives it a place. Where it goes is a pure function of the newcomer,
// the holders of the two slots and the redials of the primary seen lately (`decide`); the door
// keeps those redials, what a dial may cost before it is decided on, the addresses it awaits a
// dial from, the refused links still open to hear why and its own lines, and acts on its
// verdict through the hub's slots and waiting room (`Host`). Main queue.
class Door final : public std::enable_shared_from_this<Door> {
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

    // The rapid redials of the primary seen lately.
    struct RecentDials {
        std::vector<double> rapid;
        double cooldownUntil = 0;
        bool operator==(const RecentDials&) const = default;
    };

    enum class Verdict {
        primary,          // takes the primary slot; `oldPrimary` says what becomes of the holder
        offerSecond,      // offered to the second slot; when that is taken, `ifOccupied`
        waitingRoom,      // greets and proves in the waiting room
        coolingDown,      // a rapid redial in the cool-down: waits in the room, the session goes on
        refuseRapid,      // the same of a holder that never greeted: closed silently unless it greets at once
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
        RecentDials dials;
        bool operator==(const Decision&) const = default;
    };

    // Where `newcomer` goes at `now`.
    static Decision decide(const Newcomer& newcomer, const Holders& holders, const RecentDials& dials, double now);

    // A dial from `address` at `now` is a rapid redial of the primary: its own address while its
    // holder spoke lately.
    static bool rapidRedial(const std::string& address, const Holders& holders, double now);
    // Counts a rapid redial at `now` in `dials`; more than `kBurstLimit` within the window cool
    // the guard down.
    static void countRapid(RecentDials& dials, double now);

    // What becomes of the primary's holder when a newcomer takes its place at `now`.
    static OldPrimary oldPrimary(const Holder& primary, double now);

    // The holder's own silence: it has sent nothing (since it came) for `silentAfter`.
    static bool silent(const Holder& h, double now) { return !(now - h.heardAt < SlotRanking::silentAfter); }

    // The addresses the slots have a dial awaited from.
    struct Awaited {
        // Where a paired tablet holds a place now (the primary's, then the second's).
        std::vector<std::string> provenPaired;
        // The address of the link that held the primary last, and the second slot's.
        std::string primaryLast;
        std::string second;
    };

    // What the door acts on: the hub's slots, its waiting room and its listener. Main queue.
    class Host {
    public:
        // The slots' holders as the door sees them.
        virtual Holders doorHolders() const = 0;
        virtual Awaited awaitedAddresses() const = 0;
        // From this Mac (a simulator).
        virtual bool isLocalAddress(const std::string& address) const = 0;
        // The control port's listener, told the awaited addresses; none while it is down.
        virtual platform::StreamListener* controlListener() const = 0;
        // A display request held back while the gate is shut (so for no proven tablet) goes.
        virtual void clearDeferredHandshake() = 0;
        // The second slot takes `connection` from `address`; false when it is taken.
        virtual bool attachSecond(const platform::StreamConnectionPtr& connection, const std::string& address) = 0;
        // The newcomer takes the primary slot from `old`, its holder at `at`.
        virtual void attachPrimary(platform::StreamConnectionPtr connection, const std::string& address,
                                   const Holder& old, double at) = 0;
        // Both slots are taken (or the primary's own tablet redials): the newcomer greets and
        // proves in the waiting room. `onProbation`: a redial turned away in a burst, kept only
        // when it greets at once.
        virtual void toWaitingRoom(platform::StreamConnectionPtr connection, const std::string& address, double at,
                                   bool onProbation) = 0;

    protected:
        ~Host() = default;
    };

    // `host` outlives the door.
    static std::shared_ptr<Door> make(Host& host, platform::Clock& clock, platform::Executor& executor);

    // Bounds `listener`'s waiting connections and tells it the addresses awaited.
    void guard(platform::StreamListener& listener);
    // A dial at the control port: what it may cost, then where it goes.
    void admit(const platform::StreamConnectionPtr& connection);
    // Another link bound by the same guard (`shownAs` names it in the lines: a tunnel has no address).
    void admit(const platform::StreamConnectionPtr& connection,
               const std::function<void(platform::StreamConnectionPtr)>& setUp, std::string_view shownAs);
    // Where a dial goes, and it goes there.
    void accept(platform::StreamConnectionPtr connection);

    // Tells the listener the addresses a slot or a session waits for a dial from when they
    // changed: a share of its bound is kept for them.
    void publishAwaitedHosts();
    // Tells the tablet `why` (shown there; by default that the Mac is in use) once its
    // connection is ready, and closes it.
    void rejectAsReplaced(platform::StreamConnectionPtr connection, std::optional<std::string> why = std::nullopt);

    // The rapid redials of the primary's own address seen lately.
    const RecentDials& recentDials() const { return recentDials_; }
    // A redial from `address` proved the primary's own key at `at`: whether the guard holds it off
    // and the session goes on. Only such redials count here: the dials of strangers that share the
    // tablet's address prove nothing of the tablet, and must not cool the guard down against it.
    bool holdsOffProvenRedial(const std::string& address, double at);
    // A proven redial of the primary's own tablet closed in the cool-down.
    void logRedialKept(const std::string& address);
    // A paired tablet proved itself from `address` lately: a dial from there may be its redial.
    bool pairedTabletDialsFrom(const std::string& address) const;

    // A line about a newcomer turned away or sent to wait, with a throttle for each place that
    // writes one (`site`, the caller's line): every line a stranger's dial can cause, in the
    // door, the room and the primary's link, one a second at most with a count of those left out.
    void log(std::string line, unsigned site = __builtin_LINE(), const char* file = __builtin_FILE());

private:
    Door(Host& host, platform::Clock& clock, platform::Executor& executor);

    double now() const { return clock_.uptime(); }
    platform::Queue& main() { return executor_.mainQueue(); }
    void log(std::string line, platform::LogThrottle& throttle);
    // The second slot takes the newcomer, said in one line.
    bool attachSecond(const platform::StreamConnectionPtr& connection, const std::string& address);
    // The rapid redial from `address` the guard holds off, `count` of them lately: `then` says
    // what becomes of it.
    static std::string redialLine(const std::string& address, size_t count, const char* then);

    Host& host_;
    platform::Clock& clock_;
    platform::Executor& executor_;
    RecentDials recentDials_;
    // The redials that proved the primary's own key, rapid ones only.
    RecentDials provenDials_;
    // What a newcomer costs before the door decides on it.
    std::shared_ptr<AcceptGuard> acceptGuard_;
    // The addresses awaited, as the listener was told last.
    std::vector<std::string> awaitedHosts_;
    // The addresses paired tablets proved themselves from lately, the newest first.
    static constexpr size_t kRememberedPairedAddresses = 2;
    std::vector<std::string> pairedAddresses_;
    // Refused links still open to hear why.
    static constexpr size_t kMaxRefusalsOpen = 8;
    size_t refusalsOpen_ = 0;
    // The door's lines, by the place that writes them.
    std::map<std::pair<std::string_view, unsigned>, platform::LogThrottle> doorLogs_;
    platform::LogThrottle primaryBurstLog_{2, platform::LogThrottle::Gap::moreThan};
};

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "trust/PairingRequestMemory.h"
#include "trust/PairingValues.h"

// The book of the requests that wait for the user: which new request is shown, which gives way,
// what each leaves on the address it came from, and when the user is called (the panel, the
// beep, the prompt brought forward). What it costs the user is bounded in all, not per address:
// at most `kMaxWaiting` requests wait, and the user is called at most once in `kCallGap` for
// requests and once in it for new tablets' greetings, however many addresses ask.
//
// Asking again buys no time: a key's request keeps its place and its minute however often the
// key asks. What comes back after its minute ran out unanswered, or after it gave way (from the
// key, or from the address it asked from, within two minutes), is a return: it lines up behind
// the first requests, and when the book is full the oldest return gives way to a first request.
// While the book is full, a key whose request lapsed or gave way within the minute is told to
// wait that minute. A full book with no return in it turns the newest asker away, so whoever
// asked first keeps its place.
//
// The tickets themselves are the coordinator's published list; the book reads it and keeps the
// marks. Times are the uptime. Main queue only.
class PairingRequestBook {
public:
    static constexpr size_t kMaxWaiting = 8;
    static constexpr double kCallGap = 5.0;

    enum class Admission {
        show,          // a new ticket, and the user is called for it
        showQuietly,   // its key's ticket waits: that one takes the new request ID, in its place and minute
        refused,       // the user refused this key from this address within the minute
        askedHere,     // someone else from this address was shown within the minute
        lapsed,        // the book is full, and this key's last request ran out or gave way within the minute
        displaces,     // the book is full: a new ticket, in the place of the return `givingWay` names
        full,          // no room among the waiting: nothing is kept of it, it may ask again at once
        unremembered,  // the addresses asked about this minute fill the memory: turned away
    };
    // Decides a new request of `card` from `address`, the tickets waiting now being `waiting`;
    // `show` and `displaces` mark the address for a minute.
    Admission admit(const std::vector<PairingRequestTicket>& waiting, const PairingPeerCard& card,
                    const std::string& address, double now);
    // Whether a new ticket of `card` from `address` would be a return.
    bool returning(const PairingPeerCard& card, const std::string& address, double now);
    // The return that gives way to a first request in a full book: the oldest, which has waited
    // longest and is the nearest to its end.
    static std::optional<size_t> givingWay(const std::vector<PairingRequestTicket>& waiting);
    // Where a new ticket goes in `waiting`: a first request behind the other first requests and
    // before every return, a return at the end.
    static size_t placeFor(const std::vector<PairingRequestTicket>& waiting, bool returning);
    // `ticket` ran out unanswered, or gave way: what its key or address sends next is a return.
    void lapsed(const PairingRequestTicket& ticket, double now);
    // The user allowed `ticket`: its address may ask again at once.
    void allowed(const PairingRequestTicket& ticket);
    // `key` was refused from `address`: refused again there for a minute.
    void refused(const std::string& address, const std::string& key, double now);

    // A tablet never seen before greeted from `address`: whether the user is called, once a
    // minute from an address and once in the gap from all of them.
    bool callForGreeting(const std::string& address, double now);
    // A new ticket wants the user: true when the user may be called now; else the call is owed,
    // and `owedCallDue` gives it once the gap is over.
    bool callForRequest(double now);
    bool owedCallDue(double now);
    // Nothing waits any more: no call is owed.
    void settle() { owed_ = false; }

private:
    static bool gapOver(const std::optional<double>& last, double now);

    PairingRequestMemory memory_;
    std::optional<double> lastGreetingCall_;
    std::optional<double> lastRequestCall_;
    bool owed_ = false;
};

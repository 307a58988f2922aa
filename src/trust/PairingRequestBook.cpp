#include "trust/PairingRequestBook.h"

#include <algorithm>

using Mark = PairingRequestMemory::Kind;

bool PairingRequestBook::gapOver(const std::optional<double>& last, double now) {
    // A clock that reads before the last call is no reason to stay silent for good.
    return !last || !(now - *last < kCallGap) || now < *last;
}

PairingRequestBook::Admission PairingRequestBook::admit(const std::vector<PairingRequestTicket>& waiting,
                                                        const PairingPeerCard& card, const std::string& address,
                                                        double now) {
    if (memory_.recent(Mark::refusal, address, card.fingerprint, now)) return Admission::refused;
    // A re-apply renews only a request made with the same key; the device ID alone is no proof.
    const bool renewsOwn = std::any_of(waiting.begin(), waiting.end(),
                                       [&](const PairingRequestTicket& t) { return t.card.sameKey(card); });
    // A key's own prompt at an address holds only others back: a tablet whose request ran out
    // or gave way may ask again from where it asked.
    const bool askedHere = memory_.recentBesides(Mark::prompt, address, card.fingerprint, now);
    if (renewsOwn) {
        // From a new address: that address is marked too, whether or not the memory has room.
        if (!askedHere && !memory_.recent(Mark::prompt, address, card.fingerprint, now)) {
            (void)memory_.note(Mark::prompt, address, card.fingerprint, now);
        }
        return Admission::showQuietly;
    }
    if (askedHere) return Admission::askedHere;
    bool displaces = false;
    if (waiting.size() >= kMaxWaiting) {
        // Only a full book holds a lapsed key back: a tablet that asks again on its own after
        // its minute ran out is asked about again, as a return.
        const auto lapse = memory_.sinceKey(Mark::lapse, card.fingerprint, now);
        if (lapse && *lapse < PairingRequestMemory::kMemory) return Admission::lapsed;
        // Only a first request takes a return's place: returns do not push each other out.
        displaces = !returning(card, address, now) && givingWay(waiting).has_value();
        if (!displaces) return Admission::full;
    }
    if (!memory_.note(Mark::prompt, address, card.fingerprint, now)) return Admission::unremembered;
    return displaces ? Admission::displaces : Admission::show;
}

bool PairingRequestBook::returning(const PairingPeerCard& card, const std::string& address, double now) {
    return memory_.sinceKey(Mark::lapse, card.fingerprint, now).has_value() ||
           memory_.sinceAddress(Mark::lapse, address, now).has_value();
}

std::optional<size_t> PairingRequestBook::givingWay(const std::vector<PairingRequestTicket>& waiting) {
    const auto found =
        std::find_if(waiting.begin(), waiting.end(), [](const PairingRequestTicket& t) { return t.returning; });
    if (found == waiting.end()) return std::nullopt;
    return static_cast<size_t>(found - waiting.begin());
}

size_t PairingRequestBook::placeFor(const std::vector<PairingRequestTicket>& waiting, bool returning) {
    if (returning) return waiting.size();
    return givingWay(waiting).value_or(waiting.size());
}

void PairingRequestBook::lapsed(const PairingRequestTicket& ticket, double now) {
    // Full of lapses inside their time: the key is not held back, and what it sends next is
    // bounded like any first request.
    (void)memory_.note(Mark::lapse, ticket.address, ticket.card.fingerprint, now);
}

void PairingRequestBook::allowed(const PairingRequestTicket& ticket) { memory_.forget(Mark::prompt, ticket.address); }

void PairingRequestBook::refused(const std::string& address, const std::string& key, double now) {
    // Full of refusals inside their minute: the prompt's own mark on the address still holds.
    (void)memory_.note(Mark::refusal, address, key, now);
}

bool PairingRequestBook::callForGreeting(const std::string& address, double now) {
    if (memory_.recent(Mark::greeting, address, now) || !gapOver(lastGreetingCall_, now)) return false;
    if (!memory_.note(Mark::greeting, address, now)) return false;
    lastGreetingCall_ = now;
    return true;
}

bool PairingRequestBook::callForRequest(double now) {
    if (!gapOver(lastRequestCall_, now)) {
        owed_ = true;
        return false;
    }
    lastRequestCall_ = now;
    owed_ = false;
    return true;
}

bool PairingRequestBook::owedCallDue(double now) {
    if (!owed_ || !gapOver(lastRequestCall_, now)) return false;
    lastRequestCall_ = now;
    owed_ = false;
    return true;
}

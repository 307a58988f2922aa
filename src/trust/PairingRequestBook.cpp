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
    // A re-apply replaces only a request made with the same key; the device ID alone is no proof.
    const bool replacesOwn = std::any_of(waiting.begin(), waiting.end(),
                                         [&](const PairingRequestTicket& t) { return t.card.sameKey(card); });
    const bool askedHere = memory_.recent(Mark::prompt, address, now);
    if (replacesOwn) {
        if (askedHere) return Admission::showQuietly;
        // From a new address: shown there, whether or not the memory has room for the mark.
        (void)memory_.note(Mark::prompt, address, now);
        return Admission::show;
    }
    if (askedHere) return Admission::askedHere;
    // The newest gives way, so whoever waits already keeps its place.
    if (waiting.size() >= kMaxWaiting) return Admission::full;
    if (!memory_.note(Mark::prompt, address, now)) return Admission::unremembered;
    return Admission::show;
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

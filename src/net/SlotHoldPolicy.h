#pragma once

// Which tablet keeps a slot (the primary or the second) when another one dials in while both are
// taken. A slot is held by a tablet that is paired and proved it, or that waits for the user's
// answer to its pairing request. A link that has not proved an identity within a few seconds,
// or proved a key that is not paired and asked nothing, gives way: the newcomer may greet and
// prove, and a paired one then takes that slot. Unpaired devices on the network can so take
// both slots from nobody who has a claim to them.
namespace SlotHoldPolicy {

// How long a new link has to greet and prove before it gives way.
inline constexpr double admissionGrace = 5.0;
// How long a newcomer let in beside two held slots has to prove a paired key.
inline constexpr double candidateDeadline = 5.0;
// How long the slot freed for a proven paired newcomer waits for that tablet's redial.
inline constexpr double reservation = 5.0;
// A primary link with no proven identity this long after it came up is closed, like the second
// slot's (a tablet that the pairing side let in without one keeps it).
inline constexpr double primaryHelloDeadline = 15.0;

struct Holder {
    bool proven = false;          // proved its key on this link
    bool paired = false;          // that key is trusted
    bool pendingRequest = false;  // its pairing request waits for the user
    double connectedFor = 0;      // seconds since the link was accepted
};

constexpr bool holds(const Holder& h) {
    if (h.proven && h.paired) return true;
    if (h.pendingRequest) return true;
    return !h.proven && h.connectedFor < admissionGrace;
}

}  // namespace SlotHoldPolicy

#include "net/Door.h"

#include <algorithm>

Door::OldPrimary Door::oldPrimary(const Holder& primary, double now) {
    if (!primary.present) return OldPrimary::none;
    if (!primary.up) return OldPrimary::cancel;
    // Told only when its tablet was heard lately: the reason stops that tablet's own redial, so a
    // zombie (or a socket that never said a word) is cancelled silently.
    if (primary.spoke && !silent(primary, now)) return OldPrimary::tell;
    return OldPrimary::zombie;
}

Door::Decision Door::decide(const Newcomer& newcomer, const Holders& holders,
                            const std::optional<Reservation>& reservation, const RecentDials& dials, double now) {
    using SlotRanking::Rank;
    Decision d;
    d.dials = dials;
    const Holder& primary = holders.primary;
    const bool alive = holders.lastActivity > 0 && now - holders.lastActivity < kAliveFor;
    const bool otherDevice = newcomer.address.empty() || newcomer.address != holders.primaryLastAddress;
    const bool primaryUp = primary.present && primary.up;
    const bool forThis = reservation && !newcomer.address.empty() && reservation->address == newcomer.address;
    const bool forAnother = reservation && !forThis;

    // A tablet redialling its own working session many times a second is held off. Only the
    // holder's own words count as the session being in use: a dial that took the slot says
    // nothing of itself, so a flood of silent ones never starts the cool-down against a redial.
    if (!forThis && !otherDevice && primaryUp && primary.spoke && now - primary.heardAt < kRapidRedial) {
        d.dials.rapid.push_back(now);
        std::erase_if(d.dials.rapid, [now](double at) { return now - at > kBurstWindow; });
        if (d.dials.rapid.size() > kBurstLimit) d.dials.cooldownUntil = now + kBurstCooldown;
        // A holder that greeted keeps its place in any case, and the redial may prove itself in
        // the room meanwhile. One that never greeted would be replaced: the cool-down turns the
        // redial away instead, unless it greets at once (a proof then decides, not the burst).
        if (now < d.dials.cooldownUntil) {
            d.verdict = primary.greeted ? Verdict::coolingDown : Verdict::refuseRapid;
            return d;
        }
    }

    if (forThis) {
        d.usesReservation = true;
        d.verdict = reservation->slot == Slot::second ? Verdict::second : Verdict::primary;
        return d;
    }
    if (forAnother && (reservation->slot == Slot::second ? primaryUp && otherDevice && alive : !primaryUp)) {
        d.verdict = reservation->paired ? Verdict::keptForAnother : Verdict::waitingRoom;
        return d;
    }
    if (primaryUp && otherDevice) {
        if (newcomer.local && !primary.local) {
            d.verdict = Verdict::refuseSimulator;
            return d;
        }
        // The second slot's own tablet dialling again: its place is the second slot (its old
        // link there gives way, or it proves itself in the room), never the primary.
        const Holder& second = holders.second;
        if (second.present && !newcomer.address.empty() && newcomer.address == second.address) {
            d.verdict = Verdict::offerSecond;
            d.ifOccupied = Verdict::waitingRoom;
            return d;
        }
        if (alive) {
            d.verdict = Verdict::offerSecond;
            d.ifOccupied =
                now - holders.lastActivity < SlotRanking::silentAfter ? Verdict::waitingRoom : Verdict::primary;
            return d;
        }
    }
    // The primary's own address dials again. A holder that never greeted (an old client, or a
    // socket that said nothing), or one gone silent, gives way at once; one that greeted or
    // proved a key keeps its place until the redial proved a paired key. The redial proves itself
    // in a free second slot (where it may also ask to pair), else in the room.
    if (primaryUp && !otherDevice) {
        // A link that sent no greeting cannot have proven anything on it.
        const bool givesWay = Door::silent(primary, now) || !primary.greeted || primary.rank == Rank::letIn;
        if (!givesWay) {
            d.verdict = Verdict::offerSecond;
            d.ifOccupied = Verdict::waitingRoom;
            return d;
        }
    }
    d.verdict = Verdict::primary;
    return d;
}

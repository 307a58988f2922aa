#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Who yields a tablet slot (the primary or the second) to whom. Nobody is ranked at the door:
// a newcomer that finds both slots taken waits in the waiting room, and only once it proved a
// paired key is it given a place. Two tablets that proved paired keys keep a third out; anyone
// else gives way to a proven paired one. A pending pairing request holds no slot.
namespace SlotRanking {

// How long the links of one address may wait to prove a paired key, counted from the first of
// them: a redial does not start it afresh.
inline constexpr double waitingDeadline = 5.0;
// A holder that sent nothing this long has gone: any newcomer may take its place, and it is not
// told why (its tablet redials as usual).
inline constexpr double silentAfter = 6.0;

enum class Rank {
    free,      // nobody holds the slot
    unproven,  // has proven no key on its link (yet)
    stranger,  // proved a key that is not paired
    letIn,     // let in without an identity by the user's choice for old clients
    paired,    // proved a paired key on its link
};

struct Holder {
    Rank rank = Rank::free;
    std::string key{};  // the fingerprint it proved; empty without one
    bool silent = false;
};

// A holder that gives way to a newcomer that proved a paired key.
constexpr bool yields(const Holder& h) { return h.silent || (h.rank != Rank::paired && h.rank != Rank::letIn); }

enum class Place { none, primary, second };

struct Placement {
    Place place = Place::none;
    bool displaces = false;  // the holder of that place is told and closed
    bool operator==(const Placement&) const = default;
};

// Where a waiting newcomer that proved the paired key `key` goes.
inline Placement placeProvenPaired(const Holder& primary, const Holder& second, std::string_view key) {
    // The same tablet dialled again: its redial replaces its old link.
    if (primary.rank == Rank::paired && !key.empty() && primary.key == key) return {Place::primary, true};
    if (second.rank == Rank::paired && !key.empty() && second.key == key) return {Place::second, true};
    // The primary first: it takes the place of any holder there that proved no paired key, and
    // leaves the second slot to a second paired tablet.
    if (primary.rank == Rank::free) return {Place::primary, false};
    if (yields(primary)) return {Place::primary, true};
    if (second.rank == Rank::free) return {Place::second, false};
    if (yields(second)) return {Place::second, true};
    return {};
}

// A slot came free while links wait in the room: which of them (by place, the oldest first)
// is offered it. One that proved a paired key first, else one that proved a key of its own;
// one that proved nothing waits on.
inline std::optional<size_t> offeredFreedSlot(const std::vector<Rank>& oldestFirst) {
    for (const Rank wanted : {Rank::paired, Rank::stranger}) {
        for (size_t i = 0; i < oldestFirst.size(); ++i) {
            if (oldestFirst[i] == wanted) return i;
        }
    }
    return std::nullopt;
}

}  // namespace SlotRanking

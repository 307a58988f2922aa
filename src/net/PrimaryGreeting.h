#pragma once

#include <functional>
#include <memory>
#include <string>

#include "seams/HubLinkSeams.h"
#include "trust/PrimaryTablet.h"
#include "trust/SlotGreeting.h"

// The primary tablet's greeting and proof: what the tablet showed on its links (its engine, a
// newcomer's beside it, each link's proof) and its trust side, made for each message from the
// link it came by and that link's address. The root makes both from the pairing coordinator.
struct PrimaryGreeting {
    using MakeSide = std::function<std::unique_ptr<SlotGreeting::Side>(InboundTransport via, std::string address)>;

    std::shared_ptr<PrimaryTablet> tablet{};
    MakeSide side{};

    explicit operator bool() const { return tablet && side; }

    static constexpr PrimaryLink link(InboundTransport via) { return static_cast<PrimaryLink>(via); }
    // The link `via` as a connection of the tablet's engine.
    static constexpr SlotHandshake::Tag tag(InboundTransport via) { return PrimaryTablet::tag(link(via)); }
};

static_assert(PrimaryGreeting::link(InboundTransport::tcp) == PrimaryLink::tcp);
static_assert(PrimaryGreeting::link(InboundTransport::multipeer) == PrimaryLink::multipeer);
static_assert(PrimaryGreeting::link(InboundTransport::usb) == PrimaryLink::usb);

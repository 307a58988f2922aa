#pragma once

#include <functional>
#include <memory>
#include <string>

#include "seams/HubLinkSeams.h"
#include "trust/SlotGreeting.h"
#include "trust/SlotHandshake.h"

// The primary tablet's greeting and proof: the engine all of its links share (a nonce spent on
// one is spent on all) and its trust side, made for each message from the link it came by and
// that link's address. The root makes both from the pairing coordinator.
struct PrimaryGreeting {
    using MakeSide = std::function<std::unique_ptr<SlotGreeting::Side>(InboundTransport via, std::string address)>;

    std::shared_ptr<SlotHandshake> engine{};
    MakeSide side{};

    explicit operator bool() const { return engine && side; }

    // The link `via` as a connection of the shared engine.
    static constexpr SlotHandshake::Tag tag(InboundTransport via) { return static_cast<SlotHandshake::Tag>(via); }
};

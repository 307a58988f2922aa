/*
 * Gives the transfer code its way to both peers while holding the hub only weakly. Nothing is
 * cached between calls, so answers follow the hub's present state.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "seams/HubLinkSeams.h"
#include "seams/TransferLinks.h"

class MacServerManager;

// The real links: the hub and, through its services, the second slot.
class HubTransferLinks final : public TransferLinks {
public:
    explicit HubTransferLinks(std::weak_ptr<MacServerManager> hub) : hub_(std::move(hub)) {}
    bool hubAlive() const override;
    bool primaryMayReceive() const override;
    void sendToPeer(const LumaroMessage& message) override;
    bool secondaryReady() const override;
    void sendToSecondary(const LumaroMessage& message) override;
    std::optional<std::string> secondaryModel() const override;

private:
    std::shared_ptr<MacSecondaryPeerSeam> secondary() const;
    // Weak so that whoever holds these links, such as the transfer store, does not keep the hub
    // alive.
    std::weak_ptr<MacServerManager> hub_;
};

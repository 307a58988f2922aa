/*
 * Each call locks the weak hub reference afresh, so a hub that has gone away turns sends into
 * no-ops and questions into false or empty answers.
 */
#include "app/TransferHubLinks.h"

#include "net/MacServerManager.h"

bool HubTransferLinks::hubAlive() const { return !hub_.expired(); }

bool HubTransferLinks::primaryMayReceive() const {
    const auto hub = hub_.lock();
    return hub && hub->mayDeliverUserData();
}

void HubTransferLinks::sendToPeer(const LumaroMessage& message) {
    if (const auto hub = hub_.lock()) hub->sendToPeer(message);
}

// Returns a shared reference, so the slot outlives the hub reference dropped here; null means no
// hub or no second slot.
std::shared_ptr<MacSecondaryPeerSeam> HubTransferLinks::secondary() const {
    const auto hub = hub_.lock();
    return hub ? hub->services().secondary : nullptr;
}

bool HubTransferLinks::secondaryReady() const {
    const auto slot = secondary();
    return slot && slot->isReadyForTransfer();
}

void HubTransferLinks::sendToSecondary(const LumaroMessage& message) {
    if (const auto slot = secondary()) slot->send(message);
}

// Empty for three reasons: no hub, no second device, or a device that gave no model.
std::optional<std::string> HubTransferLinks::secondaryModel() const {
    const auto hub = hub_.lock();
    if (!hub) return std::nullopt;
    const auto info = hub->secondaryDevice().get();
    return info ? info->model : std::nullopt;
}

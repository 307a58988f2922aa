#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/protocol/LumaroMessage.h"
#include "seams/HubTransferSeams.h"

// What the transfer store needs of the connection hub and the second tablet's slot. The store
// holds the hub weakly: once it is gone, nothing more goes through it.
class TransferLinks {
public:
    virtual ~TransferLinks() = default;
    virtual bool hubAlive() const = 0;
    // A link to the primary tablet is up and may carry the user's data.
    virtual bool primaryMayReceive() const = 0;
    // Through the hub, which writes it on every live link of the primary tablet.
    virtual void sendToPeer(const LumaroMessage& message) = 0;
    // The second tablet is connected, verified and paired.
    virtual bool secondaryReady() const = 0;
    virtual void sendToSecondary(const LumaroMessage& message) = 0;
    // The model the second tablet's greeting named, if any.
    virtual std::optional<std::string> secondaryModel() const = 0;
};

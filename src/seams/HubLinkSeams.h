#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/LumaroMessage.h"
#include "platform/ByteBuffer.h"
#include "platform/StreamConnection.h"
#include "seams/RememberedMacState.h"

// The links around the hub: the peer-to-peer link, the second slot, the pairing side, the cable's
// control dialer and the broadcasts that keep the tablet's picture of the Mac current. Each
// interface is shaped as its owner offers it; the hub calls it on the thread its dispatcher runs
// on (a link's queue) unless a method says otherwise, and the owner does its own locking or queue
// hand-off. The idle stand-ins are in HubServices.cpp.

// The kind of link an inbound message came by.
enum class InboundTransport { tcp, multipeer, usb };

// The peer-to-peer link.
class MacMultipeerServerSeam {
public:
    virtual ~MacMultipeerServerSeam() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Sends one encoded frame to the first connected peer; nothing without one.
    virtual void send(const platform::Bytes& frame, bool reliable) = 0;
    virtual void disconnectPeers() = 0;
    virtual bool isPeerConnected() const = 0;
};

// A tablet's connection with what it proved, moving from one place to another (the hub's).
struct MovedSession;

// The slot of a second tablet beside the primary.
class MacSecondaryPeerSeam {
public:
    enum class AttachOutcome { attached, occupied };

    // The tablet in the slot as its greeting describes it.
    struct DeviceInfo {
        std::string deviceID;
        std::string name;
        std::optional<std::string> model;
        std::string appVersion;
        std::string fingerprint;
        double connectedAt = 0;  // wall time, seconds since 1970
        bool operator==(const DeviceInfo&) const = default;
    };

    virtual ~MacSecondaryPeerSeam() = default;
    // Called on the main queue with a connection that is not started yet.
    virtual AttachOutcome attach(platform::StreamConnectionPtr connection, const std::string& address) = 0;
    virtual void close(const std::string& reason) = 0;
    // The slot's outbound filter: which of the hub's messages it mirrors. It never admits
    // `transfer` or `transferSync`: the transfer store and the hub's relay hand those to the slot
    // themselves, and each must reach the second tablet once.
    virtual bool shouldReceive(const LumaroMessage& message) const = 0;
    // Writes to a tablet that proved its identity; dropped otherwise.
    virtual void send(const LumaroMessage& message) = 0;
    // The slot has a connection whose tablet proved its identity on it and is paired, so it
    // may send transfers and see the user's data.
    virtual bool isReadyForTransfer() const = 0;
    // The address the slot's tablet connects from, empty without one; whether that tablet
    // proved its identity on the slot's connection, and whether it is paired. The display
    // service of the slot admits display connections from that address only while both hold.
    virtual std::string address() const { return {}; }
    // This computer's address on the slot's connection, empty without one.
    virtual std::string localAddress() const { return {}; }
    virtual bool isVerified() const { return false; }
    virtual bool isTrusted() const { return false; }
    // Main queue. When the slot's connection was attached, on the uptime clock; nothing while
    // the slot is free or the owner does not say (then its tablet keeps the slot).
    virtual std::optional<double> attachedAt() const { return std::nullopt; }
    // Main queue. Tells the slot's tablet `farewell` when it proved itself, and closes the
    // slot a moment later (unless another connection took it meanwhile).
    virtual void evict(const LumaroMessage& farewell, const std::string& reason) {
        (void)farewell;
        close(reason);
    }

    // Main queue. The fingerprint of the key the slot's tablet proved on its connection;
    // nothing without a proof.
    virtual std::optional<std::string> provenKey() const { return std::nullopt; }

    // Main queue. Takes in `moved`, whose tablet proved itself in another place, as if it had
    // proved itself here; the slot must be free. False: it cannot (`moved` is left as it was).
    virtual bool takeIn(MovedSession& moved) {
        (void)moved;
        return false;
    }
    // Main queue, in the turn of its tablet's proof: gives the slot's connection, with what its
    // tablet proved, to another place; nothing without a good proof.
    virtual bool moveOut(const std::function<void(MovedSession&)>& to) {
        (void)to;
        return false;
    }
    // Main queue. The slot's connection came from `address` less than `within` seconds ago and
    // has said nothing yet: it leaves the slot for another place (`to`), what it sends from now
    // on waiting for that place; false otherwise.
    virtual bool releaseUnspoken(const std::string& address, double within,
                                 const std::function<void(MovedSession&)>& to) {
        (void)address;
        (void)within;
        (void)to;
        return false;
    }
};

// The pairing side of the primary tablet: told when some link to the tablet comes up or none
// is left, handed the greeting and pairing messages, and asked whether the tablet proved itself
// on the link a message came by.
class MacPairingCoordinatorSeam {
public:
    using Reply = std::function<void(const LumaroMessage&)>;
    virtual ~MacPairingCoordinatorSeam() = default;
    // Called on the main queue; `transport` is "Wi-Fi" or "蓝牙".
    virtual void notePeerConnected(std::string_view transport) = 0;
    virtual void notePeerDisconnected() = 0;
    // Main queue: the tablet's one hello deadline passed since its link came up; one that has
    // not greeted by now is an old client.
    virtual void noteHelloDeadlinePassed() {}
    // Main queue: the second slot's connection closed or was replaced; what its tablet asked
    // for has nobody left to hear the answer.
    virtual void noteSecondaryLinkClosed() {}
    // Main queue, before the new connection delivers anything: a new USB tunnel or
    // peer-to-peer peer took the place of `via`, and starts unproven.
    virtual void noteLinkReplaced(InboundTransport via) = 0;
    // Read from any thread.
    virtual bool allowsPayload(InboundTransport via) const = 0;
    virtual bool allowsTransfer(InboundTransport via) const = 0;
    // Main queue. `secondary` is the second slot's tablet for what it passed on, else null;
    // `address` where the message's tablet dials from, empty where its link has none.
    virtual void handle(const LumaroMessage& message, InboundTransport via,
                        const MacSecondaryPeerSeam::DeviceInfo* secondary, std::string address, Reply reply) = 0;
    // The device ID that owns a display session of the primary tablet: the card of the
    // coordinator's phase, when it has one. Read from any thread.
    virtual std::optional<std::string> displayOwnerDeviceID() const = 0;
    // The primary tablet's device ID and its key's fingerprint, when the coordinator knows that
    // tablet. Main queue.
    virtual std::optional<std::string> currentDeviceID() const { return std::nullopt; }
    virtual std::optional<std::string> currentFingerprint() const { return std::nullopt; }
    // Main queue. The primary tablet proved its key (paired or not) since it last greeted.
    virtual bool primaryProved() const { return false; }
    // Main queue. The fingerprint of the key proved on the primary's link `via` (by its tablet,
    // or by a newcomer beside it); none: nothing proven there.
    virtual std::optional<std::string> provenKey(InboundTransport) const {
        return primaryProved() ? std::optional(currentFingerprint().value_or("")) : std::nullopt;
    }
    // Main queue. The primary link carried a verified proof since it came up, whatever key the
    // tablet greets with now: it has shown an identity, so no hello deadline ends it.
    virtual bool primaryLinkHasProved() const { return primaryProved(); }
};

// The dialer that opens the control tunnel to a tablet on the USB cable.
class ControlTunnelDialerSeam {
public:
    using Delivery = std::function<void(platform::StreamConnectionPtr)>;
    virtual ~ControlTunnelDialerSeam() = default;
    virtual void setOnControl(Delivery delivery) = 0;
    virtual void start() = 0;
};

// The four samplers that keep the tablet's picture of the Mac current; each start does
// nothing once its sampler runs.
class StateBroadcastsSeam {
public:
    virtual ~StateBroadcastsSeam() = default;
    virtual void startCursorBroadcast() = 0;
    virtual void startInputSourceBroadcast() = 0;
    virtual void startVolumeBroadcast() = 0;
    virtual void startModifierBroadcast() = 0;
    // A control link came up: forget what was sent, so its tablet gets current values.
    virtual void noteLinkCameUp() { remembered().forget(); }
    // Shared with the dispatcher, which answers volume and input-source requests itself.
    virtual RememberedMacState& remembered() = 0;
};

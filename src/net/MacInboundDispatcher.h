#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/LumaroMessage.h"
#include "net/InboundLink.h"
#include "net/LinkWorkLedger.h"
#include "net/RoleSession.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "seams/HubServices.h"

class MacServerManager;

// The hub's inbound dispatch behind `MacServerManager::process`: after the hub has stamped the
// link's activity and answered pings, every message passes here, through the trust gate, to
// the controller that acts on it, on the thread the route names. Greeting and pairing messages
// go to the pairing side on the main queue, one turn at a time per connection, and what the
// connection sent behind one waits until it has taken effect (`InboundLink`); a display request
// that arrives before the gate opens is held back and replayed if the gate opens within 0.4 s;
// other refused messages leave at most one log line per 5 s.
//
// Called from several link threads at once; it keeps no state but the gate's log and
// handshake times; what each connection has waiting sits with that connection, the last
// volume and input source it answered with the broadcasts.
class MacInboundDispatcher final : public std::enable_shared_from_this<MacInboundDispatcher> {
public:
    // What the dispatcher needs of the hub itself.
    class Host {
    public:
        virtual ~Host() = default;
        virtual void sendToPeer(const LumaroMessage& message) = 0;
        virtual void probeKeyLatency() = 0;
    };

    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        HubServices services;
        std::shared_ptr<Host> host;
        // Receives each debug line without its line end; null writes it to standard output.
        std::function<void(std::string_view)> debugOutput{};
        // Who answers for the tablet of each role, the hub's (`MacServerManager::roleSessions`);
        // those left unset answer from `services` alone and reach no hub.
        RoleSessions sessions{};
    };

    static constexpr double kRefusalLogInterval = 5.0;
    static constexpr double kDeferredHandshakeLifetime = 0.4;
    static constexpr double kHandshakeReplyGuard = 0.6;
    static constexpr const char* kScrollSourceTag = "触控板.scrollDelta";
    static constexpr const char* kMirrorFitSource = "设备端";
    static constexpr const char* kBootAutoLockSource = "iPad 设置";
    static constexpr const char* kGestureKeyLabel = "手势通道";

    static std::shared_ptr<MacInboundDispatcher> make(Environment environment);
    // A dispatcher over `hub`'s own services, plugged in as its inbound handler and as the
    // reset of a held display request.
    static std::shared_ptr<MacInboundDispatcher> install(const std::shared_ptr<MacServerManager>& hub,
                                                         std::function<void(std::string_view)> debugOutput = {});

    // One message of the connection `link`, after pings and pongs: the primary tablet's judged
    // in order by its session already, the second slot's judged here in their order.
    void dispatch(const LumaroMessage& message, bool debug, const std::shared_ptr<InboundLink>& link);

    // --- the deferred display handshake ---
    // Holds back a display request that came by `via` before its gate opened.
    void deferHandshakeUntilTrusted(InboundTransport via);
    // A display request is being answered: stamped by the dispatcher as it hands one on (only
    // the dispatcher hands requests to the display services, which answer each at once).
    void noteHandshakeReply();
    // The gate opened: replays a held request that is still fresh and not already answered.
    void flushDeferredHandshake();
    // A new tablet is taking a slot: forget a request of the previous one.
    void clearDeferredHandshake();

    MacDisplayServiceSeam& displayService(const SlotRole& role) const;
    const RoleSession& roleSession(const SlotRole& role) const { return *environment_.sessions[role]; }
    void sendHapticToPeer(HapticStyle style) { environment_.host->sendToPeer(LumaroMessage::haptic(style)); }

    // What the Mac last told the tablet, for the broadcasts that avoid repeating themselves.
    std::optional<VolumeState> lastSentVolume() const;
    std::optional<bool> lastSentIsChinese() const;

    // What the latest connection of a kind that asked for work has waiting, for tests; 0 when
    // none did.
    size_t waitingWork(InboundTransport via, const SlotRole& role = SlotRole::primaryTablet()) const;

private:
    // The handlers of the route table (`InboundRoutes`) act through the dispatcher's own steps.
    friend struct InboundRouteHandlers;

    explicit MacInboundDispatcher(Environment environment);

    double now() const { return environment_.clock.uptime(); }
    platform::Queue& main() const { return environment_.executor.mainQueue(); }
    platform::Queue& global() const { return environment_.executor.globalQueue(platform::Priority::userInitiated); }
    void debugLine(bool debug, const LumaroMessage& message);
    void noteUntrustedPeerDrop(const LumaroMessage& message);
    // The gate and the route of a message that no identity message is ahead of.
    void judge(const LumaroMessage& message, bool debug, const std::shared_ptr<InboundLink>& link);
    // What the connections' turns ask of their owner (`InboundLink::deliver`).
    friend class InboundLink;
    platform::Queue& mainQueue() const { return main(); }
    platform::Queue& heldQueue() const { return global(); }
    // Only the second slot's links are ordered here: their identity messages come one turn at a
    // time on the main queue, and nothing behind them is judged until they return.
    bool identityAtOnce(const InboundLink&) const { return true; }
    void judgeInTurn(const LumaroMessage& message, bool debug, bool identity, const std::shared_ptr<InboundLink>& link);
    void overBound(InboundLink::Arrival arrival, const std::shared_ptr<InboundLink>& link);
    void closeOverBound(InboundLink& link, const std::string& line);
    void handOverIdentityMessage(const LumaroMessage& message, const InboundLink& link);
    void route(const LumaroMessage& message, bool debug, const std::shared_ptr<InboundLink>& link);
    void routeTransfer(const LumaroMessage& message, bool debug, const InboundLink& link);
    void routeList(ListKind kind, const std::shared_ptr<InboundLink>& link);
    // True when work of that kind should be queued for `link` now; a request that folds into
    // waiting work is dropped, and one over the connection's bound closes it.
    bool admitWork(const std::shared_ptr<InboundLink>& link, LinkWorkLedger::Work work, std::string_view key = {});
    void routeShortcutsCenter(const ShortcutsCenterEnvelope& envelope, bool debug, const LumaroMessage& message);
    void performGestureTapWork(const GestureTap& tap);

    Environment environment_;
    const HubServices& s_;

    std::mutex untrustedDropLock_;
    platform::LogThrottle untrustedDropLog_{kRefusalLogInterval, platform::LogThrottle::Gap::moreThan};
    std::mutex deferredHandshakeLock_;
    double deferredHandshakeAt_ = 0;
    InboundTransport deferredHandshakeVia_ = InboundTransport::tcp;
    std::mutex handshakeReplyLock_;
    double lastHandshakeReplyAt_ = 0;

    // The latest connection of each kind that asked for work.
    mutable std::mutex linksLock_;
    std::array<std::weak_ptr<InboundLink>, SlotRole::kPlaces> latest_;
};

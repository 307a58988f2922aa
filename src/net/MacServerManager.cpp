/*
 * Runs the Mac's end of the tablet links: the TCP listener, the primary tablet's TCP and USB
 * slots, and the connection state derived from them. An accepted connection passes the door into a
 * slot, whose state reports return to the hub and lead to refreshState, which turns them into
 * connect and disconnect calls on the session. Inbound messages enter at process, are answered at
 * the hub or, for the primary tablet, go through the session, and reach the installed handler by
 * route. Outbound messages are copied to the links that suit them, with user data only where
 * pairing allows it. Link changes run on the main queue, while the locks cover state that sending
 * and receiving read from elsewhere.
 */
#include "net/MacServerManager.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/MessageCodec.h"
#include "l10n/LMText.h"
#include "net/HeartbeatPolicy.h"
#include "net/InboundDebugLine.h"
#include "net/InboundRoutes.h"
#include "net/UserDataPolicy.h"
#include "platform/Files.h"
#include "platform/HostInfo.h"
#include "platform/NumberText.h"
#include "platform/Runtime.h"
#include "seams/LumaroTCP.h"
#include "trust/PairingValues.h"

namespace {

using LinkState = platform::ConnectionState;  // a stream's state; ::ConnectionState is the hub's
using Kind = LumaroMessage::Kind;

// The tablet's control port that the USB dialer tunnels to.
constexpr uint16_t kTabletControlPort = 57324;

using lumaro_log::log;

// Cuts the fraction off and does not round, so 19.9 prints as 19 and a rest of 0.4 seconds reads
// 0.
std::string whole(double seconds) { return std::to_string(static_cast<long long>(seconds)); }

}  // namespace

// --------------------------------------------------------------------------------------------
// Creation

std::shared_ptr<MacServerManager> MacServerManager::make(Environment environment) {
    // The wiring below needs a weak pointer to the hub, and that exists only once a shared_ptr
    // owns it. It therefore happens here and not in the constructor, and a hub built any other way
    // would have no session or slots.
    auto hub = std::shared_ptr<MacServerManager>(new MacServerManager(std::move(environment)));
    // The session and the slots belong to the hub, so their callbacks hold it weakly. A strong
    // pointer in any of them would close a cycle, and the destructor would never run.
    std::weak_ptr<MacServerManager> weak = hub;
    PrimarySession::Environment session{hub->environment_.clock, hub->environment_.executor, hub->services_.pairing,
                                        hub->environment_.primaryGreeting};
    session.address = [weak](InboundTransport via) {
        auto self = weak.lock();
        return self ? self->roleSession(SlotRole::primaryTablet()).address(via) : std::string();
    };
    session.reply = [weak](const LumaroMessage& message) {
        if (auto self = weak.lock()) self->sendToPeer(message);
    };
    session.replyOn = [weak](InboundTransport via, const LumaroMessage& message) {
        if (auto self = weak.lock()) self->sendOnPrimaryLink(via, message);
    };
    hub->session_ = PrimarySession::make(std::move(session));
    // This pointer shares the hub's own ownership count and only views it as Places, so a weak
    // pointer taken from it expires together with the hub.
    hub->session_->setPlaces(
        std::shared_ptr<PrimarySession::Places>(hub, static_cast<PrimarySession::Places*>(hub.get())));
    hub->session_->setRoute([weak](const LumaroMessage& message, bool debug, const std::shared_ptr<InboundLink>& link) {
        if (auto self = weak.lock()) self->route(message, debug, link);
    });
    hub->primary_ = hub->makeControlSlot(InboundTransport::tcp, &MacServerManager::onPrimaryState);
    hub->usb_ = hub->makeControlSlot(InboundTransport::usb, &MacServerManager::onUSBState);
    hub->roleSessions_ = RoleSessions{}.completed(hub->services_, hub);
    return hub;
}

// The later initializers read environment_ because the parameter has been moved from. environment_
// must therefore stay declared ahead of services_, debugLogging_, waitingLinks_ and pings_ in the
// class, since members are initialized in declaration order.
MacServerManager::MacServerManager(Environment environment)
    : environment_(std::move(environment)),
      services_(environment_.services.completed()),
      debugLogging_(environment_.debugLogging),
      waitingLinks_(waitingEnvironment(environment_)),
      pings_(environment_.clock) {
    // An environment that names a home redirects both files: a home of /tmp/h gives
    // /tmp/h/Library/Application Support/Corvix/server-port. An empty one means the user's real
    // home directory.
    const std::string home = environment_.home.empty() ? platform::files::homeDirectory() : environment_.home;
    const std::string folder = platform::files::joinPath(home, "Library/Application Support/Corvix");
    platform::files::createDirectories(folder);  // a failure shows when the file is written
    serverPortFilePath_ = folder + "/server-port";
    linkedTabletFilePath_ = folder + "/linked-tablet";
}

std::optional<WaitingLink::Environment> MacServerManager::waitingEnvironment(const Environment& e) {
    // Waiting links need both a trust desk to judge a key and an identity to answer with. If
    // either is absent there is no environment for them, and the check also covers the dereference
    // of slotTrust in the next statement.
    if (!e.slotTrust || !e.identity) return std::nullopt;
    return WaitingLink::Environment{e.clock, e.executor, *e.slotTrust, e.identity, e.appVersion};
}

MacServerManager::~MacServerManager() {
    // The watch and the pending restart are stopped before the listener goes, so neither can start
    // new work on a hub that is being taken apart.
    session_->stopWatching();
    if (listenerRestart_) listenerRestart_->cancel();
    dropListener();
}

// Gives exactly one leading v: "1.4" becomes "v1.4", "v1.4" stays as it is, and a bundle without a
// version gives "v?".
std::string MacServerManager::version() const {
    std::string v = environment_.bundleShortVersion.value_or("?");
    if (v.rfind('v', 0) == 0) return v;
    return "v" + v;
}

// --------------------------------------------------------------------------------------------
// Lifecycle

void MacServerManager::start() {
    // A held listener marks the hub as started, so a second call does nothing and the services
    // below are not started twice.
    if (listener_) return;
    log("Corvix Mac " + version() + " 启动：pid=" + std::to_string(environment_.processIdentifier) +
        " 产物=" + environment_.applicationPath);
    // The delayed check captures the pointer service and not the hub, so it does not depend on the
    // hub still being there 0.8 seconds later.
    environment_.executor.globalQueue(platform::Priority::utility).asyncAfter(0.8, [pointer = services_.pointer] {
        pointer->runTouchScrollSelfCheck();
    });
    startListener();
    // What an earlier run left there names no tablet of this one.
    writeLinkedTabletFile();
    services_.multipeer->start();
    session_->watchLiveness();
    services_.broadcasts->startCursorBroadcast();
    services_.broadcasts->startInputSourceBroadcast();
    services_.broadcasts->startVolumeBroadcast();
    services_.broadcasts->startModifierBroadcast();
    services_.clipboard->start();
    if (!services_.frontmostApp->isInstalled()) services_.frontmostApp->install();
    services_.shortcutsCenter->start();
    // Installed before the dialer starts, so that a tunnel which comes up at once already finds
    // its receiver.
    services_.controlDialer->setOnControl([weak = weakSelf()](platform::StreamConnectionPtr connection) {
        if (auto self = weak.lock()) self->acceptUSBControl(std::move(connection));
    });
    services_.controlDialer->start();
}

void MacServerManager::stop() {
    // Set before anything is closed: onListenerState, a restart that is already scheduled and
    // moveSecondToPrimary all read it, and would otherwise bring up a listener or move a tablet
    // during the shutdown.
    isStopping_ = true;
    releaseTransientState();
    session_->stopWatching();
    // Taken straight from the slot and not through takePrimaryLink, so the primary's leaving does
    // not offer its place to another tablet while the app goes down.
    if (auto old = primary_->take()) old->cancel();
    services_.secondary->close("Mac 端退出");
    writeLinkedTabletFile();
    dropListener();
    if (services_.frontmostApp->isInstalled()) services_.frontmostApp->remove();
    services_.multipeer->stop();
    state_.set(::ConnectionState::idle());
}

// Replacing the inbound link makes the previous holder's link leave, so nothing still tied to that
// one can pass for the tablet now in the slot. The device and the file are updated before the move
// to the primary place is considered.
void MacServerManager::noteSecondaryConnected(const MacSecondaryPeerSeam::DeviceInfo& info) {
    makeSlotInbound(InboundTransport::tcp, SlotRole::secondTablet());
    secondaryDevice_.set(info);
    writeLinkedTabletFile();
    // Address and fingerprint are noted now and compared again in moveSecondToPrimary. By its turn
    // on the main queue the slot may be empty or hold another tablet, and that one must not be
    // moved on the strength of this proof.
    const std::string address = services_.secondary->address();
    // Once the slot is through with the proof that brought it here.
    main().async([weak = weakSelf(), address, fingerprint = info.fingerprint] {
        if (auto self = weak.lock()) self->moveSecondToPrimary(address, fingerprint);
    });
}

bool MacServerManager::primaryProvedKey(const std::string& fingerprint) const {
    const auto holder = primaryHolder(now());
    // All three must hold: the holder ranks as paired, the key is not empty, and it is equal.
    // Without the check for an empty key, a caller without a fingerprint could match a holder
    // whose key is empty too.
    return holder.rank == SlotRanking::Rank::paired && !fingerprint.empty() && holder.key == fingerprint;
}

void MacServerManager::moveSecondToPrimary(const std::string& address, const std::string& fingerprint) {
    const double t = now();
    const auto& second = *services_.secondary;
    if (isStopping_ || address.empty() || !second.isReadyForTransfer() || second.address() != address ||
        second.provenKey().value_or(fingerprint) != fingerprint)
        return;
    // A free primary place is no reason to move. The second tablet changes places only to relieve
    // a holder that SlotRanking says gives way, and otherwise it stays where it is.
    const auto primary = primaryHolder(t);
    if (primary.rank == SlotRanking::Rank::free || !SlotRanking::yields(primary)) return;
    // It moves, its link and what it proved with it: served on the link it proved itself on.
    services_.secondary->moveOut([&](MovedSession& moved) { placeInPrimary(std::move(moved), false, address); });
}

// Reached not only when the slot empties: MacSecondaryPeer also calls it when a tablet loses its
// proof or its pairing while the connection stays open. Code added here must not assume that the
// second slot has no connection.
void MacServerManager::noteSecondaryDisconnected() {
    makeSlotInbound(InboundTransport::tcp, SlotRole::secondTablet());
    secondaryDevice_.set(std::nullopt);
    writeLinkedTabletFile();
    offerFreedSlot();
}

void MacServerManager::disconnectSecondary() { services_.secondary->close("用户在面板上断开"); }

// --------------------------------------------------------------------------------------------
// Control listener

void MacServerManager::startListener() {
    // Port 0 asks the system for any free port. The number actually given is known only when the
    // listener reports ready, which is why the port file and Bonjour are served from there and not
    // from here.
    const uint16_t port = useEphemeralPortFallback_ ? 0 : environment_.controlPort;
    std::error_code error;
    auto listener = environment_.network.makeTcpListener(LumaroTCP::parameters(), port, &error);
    if (!listener) {
        if (useEphemeralPortFallback_) {
            state_.set(::ConnectionState::failed(error.message()));
            log("[链路] ⚠️ TCP 监听构造失败：" + error.message());
            scheduleListenerRestart("监听构造失败");
            return;
        }
        // The flag is set before the call, so this recursion goes one level deep at most: the
        // second attempt uses port 0 and either gets a listener or ends in the branch above, which
        // schedules a restart.
        useEphemeralPortFallback_ = true;
        startListener();
        return;
    }
    // Belongs to this one listener and is shared by its reports. It separates a fixed port that
    // could not be opened at the start, which leads to the fallback, from a listener that failed
    // after it had worked.
    auto wasReady = std::make_shared<bool>(false);
    // The listener owns its state handler, so a strong pointer to the listener inside that handler
    // would keep it alive for good.
    std::weak_ptr<platform::StreamListener> weakListener = listener;
    listener->setStateHandler(
        [weak = weakSelf(), weakListener, wasReady](platform::ListenerState state, std::error_code error) {
            auto self = weak.lock();
            auto listener = weakListener.lock();
            if (!self || !listener) return;
            if (self->debugLogging_) {
                const auto port = listener->port();
                std::printf("[Lumaro] listener state = %s, port = %s\n", platform::describe(state, error).c_str(),
                            port ? std::to_string(*port).c_str() : "nil");
                std::fflush(stdout);
            }
            // The block carries the listener strongly until it has run. onListenerState compares
            // it with listener_ by address, and a freed listener's address could by then belong to
            // its replacement.
            self->main().async([weak, listener, wasReady, state, error] {
                if (auto hub = weak.lock()) hub->onListenerState(listener, wasReady, state, error);
            });
        });
    listener->setNewConnectionHandler([weak = weakSelf()](platform::StreamConnectionPtr connection) {
        auto self = weak.lock();
        if (!self) return;
        self->door_->admit(connection);
    });
    door_->guard(*listener);
    // Started only after the handlers and the door are in place, so no connection arrives
    // unguarded. State reports hop through the main queue, so with this function running there
    // they are judged after listener_ has been set just below.
    listener->start(main());
    listener_ = std::move(listener);
}

void MacServerManager::onListenerState(const platform::StreamListenerPtr& listener,
                                       const std::shared_ptr<bool>& wasReady, platform::ListenerState state,
                                       std::error_code error) {
    if (listener != listener_) return;  // replaced meanwhile; its reports no longer count
    switch (state) {
        case platform::ListenerState::failed:
            // A listener that had been ready, or one that already uses a port of the system's
            // choice, gains nothing from the fallback, so it is rebuilt after a delay. Only a
            // first failure on the configured port switches to port 0 at once.
            if (*wasReady || useEphemeralPortFallback_) {
                bonjour_.reset();
                log("[链路] ⚠️ TCP 监听失败：" + error.message());
                state_.set(::ConnectionState::failed(error.message()));
                scheduleListenerRestart("监听失败");
            } else {
                log("[链路] 默认端口 " + std::to_string(environment_.controlPort) + " 被占用（" + error.message() +
                    "）⇒ 自动回退动态端口");
                useEphemeralPortFallback_ = true;
                // This removes the failed listener's state handler before cancelling it, so its
                // end is not taken for an unexpected cancellation that schedules a second rebuild.
                dropListener();
                startListener();
            }
            break;
        case platform::ListenerState::ready: {
            *wasReady = true;
            state_.set(::ConnectionState::discovering());
            // Asked of the listener and not of the environment, since after the fallback the two
            // differ. Without a usable number the file, the published service and listeningPort_
            // keep what they had.
            const auto port = listener->port();
            if (port && *port != 0) listeningPort_.set(*port);
            writeServerPortFile(port);
            if (port && *port != 0) publishBonjour(*port);
            break;
        }
        case platform::ListenerState::cancelled:
            // The hub's own dropListener clears the handler and listener_, so a cancellation that
            // gets this far came from elsewhere, and the listener has to be rebuilt unless the app
            // is quitting.
            if (!isStopping_) {
                log("[链路] ⚠️ TCP 监听被取消（非退出流程）");
                scheduleListenerRestart("监听被取消");
            }
            break;
        case platform::ListenerState::setup:
        case platform::ListenerState::waiting:
            break;
    }
}

// Spaces rebuilds out with a doubling delay. From a delay of 20, a failure at time 100 plans a
// rebuild for 120 and raises the delay to 40; another failure at 110 is skipped with 10 seconds
// left, because a rebuild is already pending. Further failures wait 40, 80 and 160 seconds, and
// then 300, as 320 is cut to the limit.
void MacServerManager::scheduleListenerRestart(const std::string& reason) {
    const double t = now();
    if (t < listenerRestartAt_) {
        log("[链路] 监听自愈：冷却中（还有 " + whole(listenerRestartAt_ - t) + "s），本次跳过（" + reason + "）");
        return;
    }
    const double delay = listenerRestartDelay_;
    listenerRestartAt_ = t + delay;
    listenerRestartDelay_ = std::min(2 * delay, 300.0);
    log("[链路] 监听自愈：" + whole(delay) + "s 后重建监听（原因：" + reason + "；若再失败退避到 " +
        whole(listenerRestartDelay_) + "s）");
    // The handle is kept so that the destructor can cancel the timer. stop does not cancel it, so
    // the block checks isStopping_ itself.
    listenerRestart_ = main().asyncAfter(delay, [weak = weakSelf(), reason] {
        auto self = weak.lock();
        if (!self || self->isStopping_) return;
        self->dropListener();
        self->startListener();
        log("[链路] 监听已重建（原因：" + reason + "）");
    });
}

void MacServerManager::dropListener() {
    if (listener_) {
        // The handler goes first, because cancelling makes the listener report its end, and that
        // report would otherwise ask for a restart of a listener that was dropped on purpose.
        listener_->setStateHandler(nullptr);
        listener_->cancel();
        listener_.reset();
    }
    bonjour_.reset();
}

void MacServerManager::publishBonjour(uint16_t port) {
    bonjour_.reset();
    // Each publication gets its own number, and events carry the one they were made for. If
    // publication 1 is replaced by 2 while an event of 1 is still queued, the numbers differ and
    // the event is dropped, so the log never reports the old port as current.
    const uint64_t generation = ++bonjourGeneration_;
    platform::BonjourService service;
    service.name = environment_.hostName.value_or("");
    service.type = std::string(BonjourConstants::serviceType);
    service.port = port;
    // The display hosts offered later are IPv4, and the display gate admits only the control
    // link's own address: a tablet that found the Mac by Bonjour must reach it over IPv4.
    service.ipv4Only = true;
    bonjour_ = environment_.bonjour.publish(service,
                                            [weak = weakSelf(), generation, port](const platform::BonjourEvent& event) {
                                                auto self = weak.lock();
                                                if (!self) return;
                                                self->main().async([weak, generation, port, event] {
                                                    auto hub = weak.lock();
                                                    if (hub && hub->bonjourGeneration_ == generation)
                                                        hub->onBonjourEvent(event, port);
                                                });
                                            });
}

void MacServerManager::onBonjourEvent(const platform::BonjourEvent& event, uint16_t port) {
    const std::string name = LumaroGestureLog::escaped(event.name);
    // What the detail holds depends on the kind of event: the new name after a rename, and the
    // reason when publishing is unavailable or fails. Both texts are escaped before they reach the
    // log.
    const std::string detail = LumaroGestureLog::escaped(event.detail);
    switch (event.kind) {
        case platform::BonjourEvent::Kind::registered:
            log("[链路] Bonjour 已发布「" + name + "」（" + std::string(BonjourConstants::serviceType) + "，端口 " +
                std::to_string(port) + "）");
            break;
        case platform::BonjourEvent::Kind::renamed:
            log("[链路] Bonjour 名称「" + name + "」已被占用 ⇒ 改用「" + detail + "」");
            break;
        case platform::BonjourEvent::Kind::unavailable:
            log("[链路] ⚠️ Bonjour 广播不可用（" + detail + "）⇒ iPad 只能手动输入地址连接");
            break;
        case platform::BonjourEvent::Kind::failed:
            log("[链路] ⚠️ Bonjour 发布失败（" + detail + "）");
            break;
    }
}

void MacServerManager::writeServerPortFile(std::optional<uint16_t> port) {
    // Without a usable port the file of the last good one stays untouched, as a 0 in it would lead
    // a reader nowhere.
    if (!port || *port == 0) return;
    // Cleared first so that the log line cannot blame an error left over from an unrelated call. A
    // write that fails without setting errno is reported as a general I/O error.
    errno = 0;
    if (!platform::files::atomicWrite(serverPortFilePath_, std::to_string(*port))) {
        log("[链路] ⚠️ 监听端口落盘失败：" + std::string(std::strerror(errno ? errno : EIO)));
        return;
    }
    log("[链路] 监听端口已落盘（" + std::to_string(*port) + "）⇒ 小助手可探测");
}

void MacServerManager::writeLinkedTabletFile() {
    // One line for each way a proven tablet is linked: a tablet proven on both Wi-Fi and USB gives
    // its address and then "usb". With none linked the text is empty, and writing that clears the
    // file.
    std::string text;
    for (const auto& address : trustedAudioPeerAddresses()) text += address + "\n";
    // A proven tablet over USB or the peer-to-peer link has no address the helper could match:
    // its line still says a tablet is linked. A helper that reads only addresses skips it.
    const bool usbUp = usb_->link().second;
    const auto& pairing = *services_.pairing;
    if (usbUp && isUSBFresh(true, now()) && pairing.allowsPayload(InboundTransport::usb)) text += "usb\n";
    if (services_.multipeer->isPeerConnected() && pairing.allowsPayload(InboundTransport::multipeer)) {
        text += "peer-to-peer\n";
    }
    // This runs on every watch refresh, so unchanged text ends here without touching the disk.
    // linkedTabletText_ takes the new text only after a successful write, so a failed one still
    // differs the next time and is tried again.
    if (linkedTabletText_ == text) return;
    errno = 0;
    if (!platform::files::atomicWrite(linkedTabletFilePath_, text)) {
        // Tried again on each liveness tick (a stale file could let anyone restart the app), with
        // one line until a write works again.
        if (!linkedTabletWriteFailing_) {
            log("[链路] ⚠️ 已连接设备地址落盘失败：" +
                std::string(std::strerror(errno ? errno : EIO)));
        }
        linkedTabletWriteFailing_ = true;
        return;
    }
    linkedTabletWriteFailing_ = false;
    linkedTabletText_ = std::move(text);
}

// --------------------------------------------------------------------------------------------
// Accept and arbitration

void MacServerManager::closeUnprovenControlLink() {
    logAtTheDoor("[配对] ⚠️ 主连接 " + whole(kHelloDeadline) + "s 内没表明身份 ⇒ 断开（可能是旧版 App）");
    dropPrimaryLink();
    refreshState();
    writeLinkedTabletFile();
}

void MacServerManager::notePrimaryLinkReplaced() {
    // A proof made on an earlier control link never counts for the new one. While another link
    // keeps the tablet reachable, only the control link starts afresh, with the tablet's hello
    // deadline from now: what the tablet proved on its other links stays their own. Otherwise the
    // session hears a disconnect, and the next refresh reports the new link as connected, with a
    // hello deadline of its own.
    if (services_.multipeer->isPeerConnected() || isUSBFresh(now())) {
        services_.pairing->noteLinkReplaced(InboundTransport::tcp);
        session_->controlLinkCame();
        return;
    }
    // With the snapshot back at false, the next refreshState sees a step from unreachable to
    // reachable and calls connected for the new link. Left at true, the swap would look like no
    // change at all.
    if (peerReachableSnapshot_) {
        session_->disconnected();
        peerReachableSnapshot_ = false;
    }
}

void MacServerManager::onPrimaryState(LinkState state, std::error_code error) {
    const std::string bluetooth = services_.multipeer->isPeerConnected() ? "仍连着" : "也不通";
    switch (state) {
        case LinkState::waiting:
            if (debugLogging_) {
                std::printf("[Lumaro] connection waiting: %s\n", error.message().c_str());
                std::fflush(stdout);
            }
            log("[链路] TCP waiting：" + error.message() + "；蓝牙" + bluetooth);
            // A waiting link may never come back, so whatever its tablet was holding down is let
            // go now. The link itself keeps its slot and is only marked as down, and a later ready
            // report marks it up again.
            releaseTransientState();
            primary_->setUp(false);
            refreshState();
            break;
        case LinkState::ready:
            logAtTheDoor("[链路] TCP 已连接（iPad 接上来了）");
            session_->inUse(now());
            // Also after `waiting`: a link that recovered is up again.
            primary_->setUp(true);
            refreshState();
            // A tablet got through, so the listener works, and the next failure starts again from
            // the short delay and not from where earlier failures had pushed it.
            listenerRestartDelay_ = 20.0;
            // From now on sendToPeer logs messages that find no link. Before the first TCP
            // connection that is simply the normal state.
            tcpEverConnected_ = true;
            linkCameUp();
            break;
        case LinkState::failed:
        case LinkState::cancelled: {
            std::string line = "[链路] TCP 断开（" + platform::describe(state, error) + "）；蓝牙" + bluetooth;
            // A stranger can dial and drop a link as fast as it likes; a paired tablet's loss is
            // always told.
            if (session_->admits(InboundTransport::tcp)) {
                log(line);
            } else {
                logAtTheDoor(std::move(line));
            }
        }
            releaseTransientState();
            takePrimaryLink();
            // Asked only after the link has left its slot, so the answer is about the links that
            // remain. The broadcast goes on if the peer-to-peer link or a fresh USB tunnel still
            // reaches the tablet.
            if (!isPeerReachable()) services_.touchBar->stopBroadcast();
            refreshState();
            writeLinkedTabletFile();
            break;
        case LinkState::setup:
        case LinkState::preparing:
            break;
    }
}

std::shared_ptr<TabletSlot> MacServerManager::makeControlSlot(InboundTransport via, LinkStateHandler onState) {
    std::weak_ptr<MacServerManager> weak = weakSelf();
    TabletSlot::Events events;
    events.state = [weak, onState](LinkState state, std::error_code error) {
        if (auto hub = weak.lock()) ((*hub).*onState)(state, error);
    };
    // The debug flag is copied when the slot is made and travels with each message to the handler.
    // The inbound link comes from the slot itself, so process has no need to look one up.
    events.message = [weak, via, debug = debugLogging_](const LumaroMessage& message,
                                                        const std::shared_ptr<InboundLink>& inbound) {
        if (auto hub = weak.lock()) hub->process(message, debug, via, SlotRole::primaryTablet(), inbound);
    };
    events.stale = [](const LumaroMessage& message) {
        log("[链路] 已被替换或断开的控制连接又送来 " + std::string(name(message.kind())) +
            " ⇒ 丢弃（这条连接已不代表当前的设备）");
    };
    events.close = [weak, via] {
        if (auto hub = weak.lock()) hub->closeLink(via, SlotRole::primaryTablet());
    };
    // What its tablet proved is its session's, on the engine all of the tablet's links share.
    TabletSlot::Environment slot{environment_.clock, environment_.executor, SlotRole::primaryTablet(), via};
    return TabletSlot::make(std::move(slot), std::move(events));
}

void MacServerManager::linkCameUp() {
    services_.broadcasts->noteLinkCameUp();
    sendToPeer(LumaroMessage::frontmostApp(services_.frontmostApp->currentFrontmostAppInfo()));
    services_.audioForwarder->peerBecameReachable();
    services_.touchBar->startBroadcast();
}

void MacServerManager::acceptUSBControl(platform::StreamConnectionPtr connection) {
    // The swap runs on the main queue like every other change of a slot. The inner callback
    // borrows self by reference, so it relies on admit calling it before this block returns.
    main().async([weak = weakSelf(), connection = std::move(connection)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        // A tunnel that cannot be set up is refused alone, as a link at the control port is.
        self->door_->admit(
            connection,
            [&self](platform::StreamConnectionPtr tunnel) {
                if (auto old = self->usb_->connection()) old->cancel();
                // The tablet at the end of the new tunnel may be another one: it proves itself
                // anew, and is heard only once it is in the slot.
                self->services_.pairing->noteLinkReplaced(InboundTransport::usb);
                // The tunnel stays up through the swap: the new one's ready report is not a new link.
                self->usb_->attach(std::move(tunnel), {}, self->usb_->isUp());
                // Set before the connection starts, so not even its first frame is read under a
                // limit meant for another tablet. The old tunnel's proof was withdrawn just
                // before, and the limit follows what the session admits now.
                self->usb_->applyFrameLimit(self->session_->admits(InboundTransport::usb));
                self->usb_->connection()->start();
                self->refreshState();
            },
            "USB");
    });
}

void MacServerManager::onUSBState(LinkState state, std::error_code error) {
    switch (state) {
        case LinkState::waiting:
            log("[链路] USB 控制隧道 waiting：" + error.message());
            releaseTransientState();
            // Unlike a waiting TCP link, a waiting tunnel is given up: it leaves the slot and the
            // dialer looks for a new one.
            usb_->take();
            refreshState();
            services_.controlDialer->start();
            break;
        case LinkState::ready: {
            // acceptUSBControl hands the old tunnel's up state to its replacement, so true here
            // means a swap, which gets no log line. linkCameUp still runs, because the tablet at
            // the new end has received nothing yet.
            const bool wasUp = usb_->isUp();
            usb_->setUp(true);
            if (!wasUp) log("[链路] USB 控制隧道已连接（iPad " + std::to_string(kTabletControlPort) + "）");
            refreshState();
            linkCameUp();
            break;
        }
        case LinkState::failed:
        case LinkState::cancelled:
            log("[链路] USB 控制隧道断开（" + platform::describe(state, error) + "）");
            releaseTransientState();
            usb_->take();
            refreshState();
            if (!isPeerReachable()) services_.touchBar->stopBroadcast();
            services_.controlDialer->start();
            break;
        case LinkState::setup:
        case LinkState::preparing:
            break;
    }
}

std::string MacServerManager::primaryAddress() const { return primary_->address(); }

std::string MacServerManager::peerAddress(const platform::StreamConnection& connection) {
    return connection.remoteHost();
}

bool MacServerManager::isLocalAddress(const std::string& address) const {
    // An unknown address counts as not local. Loopback is answered without reading the interfaces,
    // and the prefix test also covers forms such as 127.0.1.1.
    if (address.empty()) return false;
    if (address == "127.0.0.1" || address == "::1" || address.rfind("127.", 0) == 0) return true;
    return hostIPv4Addresses().count(address) != 0;
}

std::set<std::string> MacServerManager::hostIPv4Addresses() const {
    // Loopback is put in up front, so the set is never empty, even when the interface list cannot
    // be read.
    std::set<std::string> out{"127.0.0.1"};
    if (const auto list = environment_.interfaces.addresses()) {
        for (const auto& entry : *list) {
            if (entry.isIPv4) out.insert(entry.address);
        }
    }
    return out;
}

void MacServerManager::dropStalePrimaryForDeviceReconnect() {
    if (!primary_->isOccupied()) return;
    // Zero means that nothing was ever heard, which counts as endlessly old. Last heard at 100, a
    // link is spared at 102.5, being 2.5 seconds old, and dropped at 103.5: the limit of 3 seconds
    // keeps a live primary from losing its place to a redial.
    const double activity = session_->heardAt();
    const double age = activity > 0 ? now() - activity : DBL_MAX;
    if (activity > 0 && age <= 3) return;
    log("[链路] 主设备换地址重连 ⇒ 主连接已 " + platform::fixedText(age, 1) + "s 无上行，判定僵尸，拆掉让位");
    dropPrimaryLink();
    refreshState();
}

// Empties the slot and offers the place on, but only if a link was there, so a repeated call
// offers nothing. The link is returned uncancelled: callers that end it must cancel it themselves,
// while onPrimaryState ignores it because it has already ended.
std::shared_ptr<TCPConnection> MacServerManager::takePrimaryLink() {
    auto old = primary_->take();
    if (old) offerFreedSlot();
    return old;
}

void MacServerManager::dropPrimaryLink() {
    // The link leaves the slot before it is cancelled, so anything that looks in between finds a
    // free place and not a dying link. With no link there is nothing to release either.
    if (auto old = takePrimaryLink()) {
        // Whatever its tablet held down must not stay pressed.
        releaseTransientState();
        old->cancel();
    }
}

void MacServerManager::clearDeferredHandshake() {
    if (deferredHandshakeReset_) deferredHandshakeReset_();
}

void MacServerManager::setDeferredHandshakeReset(std::function<void()> reset) {
    deferredHandshakeReset_ = std::move(reset);
}

DirectConnectPolicy::ClassifiedAddresses MacServerManager::currentConnectableAddresses() const {
    const auto list = environment_.interfaces.addresses();
    if (!list) return {};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& entry : *list) {
        // Keeps the addresses another device could reach: IPv4, on an interface that is up and
        // running, and not loopback.
        if (entry.isIPv4 && entry.up && entry.running && !entry.loopback) pairs.emplace_back(entry.name, entry.address);
    }
    // Uses the port the listener really got, which after the fallback is not the configured one.
    return DirectConnectPolicy::classifyMacAddresses(pairs, listeningPort_.get());
}

// --------------------------------------------------------------------------------------------
// Liveness and reachability

bool MacServerManager::refreshForWatch() {
    // USB freshness runs out with time alone and sends no state report. Without this repeated
    // refresh a tunnel that fell silent would keep the hub shown as connected.
    refreshState();
    refreshFrameLimits();
    writeLinkedTabletFile();
    return state_.get().kind() == ::ConnectionState::Case::connected;
}

void MacServerManager::dropSilentControlLink() {
    // Done before the link is looked for, and even if there is none, unlike in dropPrimaryLink: a
    // tablet that fell silent may have left a key or button down.
    releaseTransientState();
    if (auto old = takePrimaryLink()) old->cancel();
    refreshState();
}

bool MacServerManager::isUSBFresh(double at) const { return isUSBFresh(usb_->isUp(), at); }

// Takes the up flag as an argument so that callers who read link() once judge the connection and
// its state from the same moment.
bool MacServerManager::isUSBFresh(bool up, double at) const {
    return up && HeartbeatPolicy::isFresh(session_->heardAt(InboundTransport::usb), at);
}

// A tunnel counts only while its tablet is being heard, as it can stay open with nobody at the
// other end. refreshState works out the same three conditions from values it has already read, so
// a change here has to be made there too.
bool MacServerManager::isPeerReachable() const {
    if (primary_->isUp()) return true;
    if (services_.multipeer->isPeerConnected()) return true;
    return isUSBFresh(now());
}

// One link that is both up and proven is enough, but each is judged by its own proof. With Wi-Fi
// up and unproven and USB fresh and proven the answer is true, yet sendToPeer still keeps user
// data off Wi-Fi. The second tablet does not count here.
bool MacServerManager::mayDeliverUserData() const {
    const bool primaryUp = primary_->link().second;
    const bool usbUp = usb_->link().second;
    const auto& pairing = *services_.pairing;
    if (primaryUp && pairing.allowsPayload(InboundTransport::tcp)) return true;
    if (services_.multipeer->isPeerConnected() && pairing.allowsPayload(InboundTransport::multipeer)) {
        return true;
    }
    return usbUp && isUSBFresh(true, now()) && pairing.allowsPayload(InboundTransport::usb);
}

void MacServerManager::refreshState() {
    const bool fresh = isUSBFresh(now());
    const bool up = primary_->isUp();
    {
        // sendToPeer reads this copy under the same lock, so it can choose its links without
        // asking for the state of the tunnel's heartbeat again.
        std::lock_guard lock(linkLock_);
        usbUpSnapshot_ = fresh;
    }
    // `isPeerReachable`, from what was just read.
    const bool reachable = up || services_.multipeer->isPeerConnected() || fresh;
    state_.set(reachable ? ::ConnectionState::connected() : ::ConnectionState::disconnected());
    // The session arms the tablet's hello deadline from each connect and drops it at each
    // disconnect.
    if (reachable && !peerReachableSnapshot_) {
        session_->connected(up ? "Wi-Fi" : "蓝牙");
    } else if (!reachable && peerReachableSnapshot_) {
        session_->disconnected();
    }
    // Updated only after both comparisons, so the session hears changes and not states: false to
    // true calls connected once, and refreshes that find true again call nothing.
    peerReachableSnapshot_ = reachable;
    publishAwaitedHosts();
}

void MacServerManager::updateStateFromMultipeer(const ::ConnectionState& state, bool firstPeerChanged) {
    const bool connected = state.kind() == ::ConnectionState::Case::connected;
    // Another peer carries the link now: any proof made over the peer-to-peer link before no
    // longer counts. A peer joining behind the first one changes nothing of that.
    if (connected && firstPeerChanged) {
        // Withdrawn before refreshState and the audio forwarder hear of the link, so nothing goes
        // to the new peer on the strength of the former peer's proof.
        services_.pairing->noteLinkReplaced(InboundTransport::multipeer);
        makeSlotInbound(InboundTransport::multipeer, SlotRole::primaryTablet());
    }
    {
        std::lock_guard lock(linkLock_);
        mcUpSnapshot_ = connected;
    }
    if (connected) services_.broadcasts->noteLinkCameUp();
    refreshState();
    if (connected) services_.audioForwarder->peerBecameReachable();
}

// Asks only whether a channel exists: a tunnel that is up counts even when nothing is heard on it,
// so this can be true while isPeerReachable is false.
bool MacServerManager::hasAnyControlChannel() const {
    if (primary_->link().second || usb_->isUp()) return true;
    std::lock_guard lock(linkLock_);
    return mcUpSnapshot_;
}

std::string MacServerManager::currentTransportLabel() const {
    const bool tcp = primary_->isUp();
    const bool usb = usb_->isUp();
    const bool peer = services_.multipeer->isPeerConnected();
    const double t = now();
    // Two rounds: first the links heard lately, in the order USB, Wi-Fi, Bluetooth, and then those
    // that are merely connected. With Wi-Fi up but silent and Bluetooth fresh the label is
    // Bluetooth; with both silent it is Wi-Fi. A silent USB tunnel alone gives an empty label.
    const auto fresh = [&](InboundTransport via) { return HeartbeatPolicy::isFresh(session_->heardAt(via), t); };
    if (usb && fresh(InboundTransport::usb)) return "USB";
    if (tcp && fresh(InboundTransport::tcp)) return "Wi-Fi";
    if (peer && fresh(InboundTransport::multipeer)) return LMText("蓝牙");
    if (tcp) return "Wi-Fi";
    if (peer) return LMText("蓝牙");
    return "";
}

uint32_t MacServerManager::sendTimedPing() {
    const uint32_t seq = pings_.nextTimedPing();
    sendToPeer(LumaroMessage::ping(seq));
    return seq;
}

void MacServerManager::notePongRTT(uint32_t sequence) { pings_.notePong(sequence); }

void MacServerManager::probeKeyLatency() {
    // pings_ decides whether a probe may go out now; without a number from it nothing is sent.
    if (const auto seq = pings_.nextKeyProbe()) sendToPeer(LumaroMessage::ping(*seq));
}

std::vector<double> MacServerManager::takePingRTTMillis() { return pings_.takeMillis(); }

// --------------------------------------------------------------------------------------------
// Outbound

void MacServerManager::sendToPeer(const LumaroMessage& message) {
    // Each slot gives its connection and its up flag in one reading, so a swap on the main queue
    // cannot pair the new link with the old one's state while this runs on another thread.
    const auto [primary, up] = primary_->link();
    const auto [usb, usbUp] = usb_->link();
    bool mcUp = false, usbSnapshot = false;
    {
        std::lock_guard lock(linkLock_);
        mcUp = mcUpSnapshot_;
        usbSnapshot = usbUpSnapshot_;
    }
    const double t = now();
    // Only speaks when no link of the primary tablet is left, and at a limited rate. The throttle
    // has its own lock because messages may be sent from several threads at once.
    if (tcpEverConnected_ && !(mcUp || usbSnapshot || (primary && up))) {
        std::lock_guard lock(dropLogLock_);
        if (dropLog_.allow(t)) {
            log("[链路] TCP 不可用 → " + std::string(name(message.kind())) +
                " 未走 TCP（若蓝牙也没连上，这条就是丢的）");
        }
    }
    const bool userData = UserDataPolicy::carriesUserData(message.kind());
    bool heldBack = false;
    if (primary && mayCarry(userData, InboundTransport::tcp, heldBack)) primary->send(message);
    // The second tablet has two tests of its own: its filter turns away kinds meant for the
    // primary slot, and user data also needs a tablet that is proven and paired.
    if (services_.secondary->shouldReceive(message) && (!userData || services_.secondary->isReadyForTransfer())) {
        services_.secondary->send(message);
    }
    // Realtime messages skip the peer-to-peer link while Wi-Fi or USB can carry them, so they do
    // not crowd the slower path. Other messages go out on each usable link, so the tablet may
    // receive the same one more than once.
    const bool fast = (primary && up) || usbSnapshot;
    const bool realtime = message.isRealtimeStream();
    if (!(realtime && fast) && services_.multipeer->isPeerConnected() &&
        mayCarry(userData, InboundTransport::multipeer, heldBack)) {
        services_.multipeer->send(MessageCodec::encode(message), !realtime);
    }
    if (usb && isUSBFresh(usbUp, t) && mayCarry(userData, InboundTransport::usb, heldBack)) {
        usb->send(message);
    }
    if (heldBack) logUserDataHeldBack(message);
}

// The flag only ever turns true, so one variable gathers the verdicts of several links. Callers
// put this test last, behind the link's own checks, so a link that does not exist never marks a
// message as held back.
bool MacServerManager::mayCarry(bool userData, InboundTransport via, bool& heldBack) const {
    const bool may = !userData || services_.pairing->allowsPayload(via);
    heldBack = heldBack || !may;
    return may;
}

void MacServerManager::logUserDataHeldBack(const LumaroMessage& message) {
    const double t = now();
    std::lock_guard lock(dropLogLock_);
    if (!userDataLog_.allow(t)) return;
    log("[链路] 🔒 对端尚未证明身份 ⇒ " + std::string(name(message.kind())) + " 带有用户数据，不发送");
}

void MacServerManager::sendToPrimaryOnly(const LumaroMessage& message) {
    // Leaves out both the second tablet and the peer-to-peer link. With neither TCP nor a fresh
    // tunnel the message goes nowhere, and no line is written.
    const auto primary = primary_->connection();
    const auto [usb, usbUp] = usb_->link();
    const bool userData = UserDataPolicy::carriesUserData(message.kind());
    bool heldBack = false;
    if (primary && mayCarry(userData, InboundTransport::tcp, heldBack)) primary->send(message);
    if (usb && isUSBFresh(usbUp, now()) && mayCarry(userData, InboundTransport::usb, heldBack)) {
        usb->send(message);
    }
    if (heldBack) logUserDataHeldBack(message);
}

void MacServerManager::terminateSession(SessionTerminationReason reason, const std::string& message) {
    sendToPeer(LumaroMessage::sessionTerminated({reason, message}));
    log("[配对] 主动结束会话：" + std::string(caseName(reason)) + "（" + message + "）");
    // The links are closed 0.15 seconds later, so the message with the reason can leave before
    // they go.
    main().asyncAfter(0.15, [weak = weakSelf()] {
        if (auto self = weak.lock()) self->closePeerConnections();
    });
}

void MacServerManager::closePeerConnections() {
    // Ends the TCP and peer-to-peer links only; the USB tunnel and the second slot stay as they
    // are.
    dropPrimaryLink();
    services_.multipeer->disconnectPeers();
    refreshState();
}

void MacServerManager::closeSecondSlot(const std::string& reason) {
    // Always a later turn of the main queue, even for callers already on it, so they finish their
    // own work before the slot changes under them.
    main().async([weak = weakSelf(), reason] {
        if (auto self = weak.lock()) self->services_.secondary->close(reason);
    });
}

void MacServerManager::closePrimaryLink(InboundTransport via) {
    main().async([weak = weakSelf(), via] {
        auto self = weak.lock();
        if (!self) return;
        switch (via) {
            case InboundTransport::tcp:
                self->dropPrimaryLink();
                self->refreshState();
                break;
            case InboundTransport::usb: {
                // Its cancelled state lets the tunnel go and dials anew.
                if (auto tunnel = self->usb_->connection()) tunnel->cancel();
                break;
            }
            case InboundTransport::multipeer:
                self->services_.multipeer->disconnectPeers();
                break;
        }
    });
}

void MacServerManager::announceHostQuitting() {
    // With nobody to tell, quitting skips the message and the short wait as well.
    if (!isPeerReachable()) return;
    sendToPeer(LumaroMessage::sessionTerminated({SessionTerminationReason::hostQuitting, LMText("Mac 端正在退出")}));
    log("[配对] 退出前告知对端：hostQuitting（不禁止自动重连）", true);
    // Lets the message leave before stop() cancels the links.
    environment_.sleep(0.05);
}

// Runs on the ways a primary link is lost and also in stop, often with nothing held, so each of
// these calls has to cope with having nothing to release. Anything new that a tablet can hold down
// belongs here.
void MacServerManager::releaseTransientState() {
    services_.pointer->releaseAll();
    services_.keyboard->releaseAll();
    services_.windowDrag->end();
    services_.systemShortcuts->endVolumeHold();
    services_.spectrumTap->stop();
}

// --------------------------------------------------------------------------------------------
// Inbound

void MacServerManager::process(const LumaroMessage& message, bool debug, InboundTransport via, const SlotRole& role,
                               std::shared_ptr<InboundLink> link) {
    // Every message tells the watch that the tablet side was heard, the second slot's (which come
    // as `tcp`) included: the heartbeat watch measures the silence of the whole tablet side. The
    // primary tablet's session judges its links' messages in their order.
    const bool primary = role.session == SlotRole::Session::pairingSide;
    session_->heard(via, now());
    // Kinds with an answer of the hub's own end here, before the session judges anything, so they
    // are answered whether or not the tablet has proved itself. A handler added to that column
    // must not rely on a proof.
    if (const auto answer = InboundRoutes::row(message.kind()).atHub) {
        answer({*this, message, debug});
        return;
    }
    // The primary's slots pass their own link; messages of the second slot come without one and
    // get the link currently kept for their place.
    if (!link) link = slotInbound(via, role);
    if (primary) {
        session_->take(message, debug, link);
        return;
    }
    route(message, debug, link);
}

void MacServerManager::route(const LumaroMessage& message, bool debug, const std::shared_ptr<InboundLink>& link) {
    std::shared_ptr<const LinkInboundHandler> handler;
    {
        // Only the pointer is copied under the lock and the call happens outside it. The handler
        // can thus install another one without a deadlock, and stays alive through its own call
        // even if it is replaced meanwhile. Without a handler the message is dropped.
        std::lock_guard lock(handlerLock_);
        handler = inboundHandler_;
    }
    if (handler) (*handler)(message, debug, link->via(), link->role(), link);
}

std::shared_ptr<InboundLink> MacServerManager::makeSlotInbound(InboundTransport via, const SlotRole& role) {
    InboundLink::Parts parts;
    parts.via = via;
    // The role is kept by address here and by reference in the close callback, so callers must
    // pass one that outlives the link, never a temporary.
    parts.role = &role;
    parts.close = [weak = weakSelf(), via, &role] {
        if (auto hub = weak.lock()) hub->closeLink(via, role);
    };
    auto fresh = std::make_shared<InboundLink>(std::move(parts));
    std::shared_ptr<InboundLink> old;
    {
        std::lock_guard lock(handlerLock_);
        // The new link takes the place in one step under the lock, and the old one is told to
        // leave only after the lock is released, so whatever its leaving sets off may use the
        // handler lock itself.
        old = std::exchange(slotInbound_[role.place(via)], fresh);
    }
    if (old) old->leave();
    return fresh;
}

std::shared_ptr<InboundLink> MacServerManager::slotInbound(InboundTransport via, const SlotRole& role) {
    {
        // The inner braces end the lock before makeSlotInbound, which takes the same lock and
        // would otherwise wait for itself.
        std::lock_guard lock(handlerLock_);
        if (const auto& held = slotInbound_[role.place(via)]) return held;
    }
    return makeSlotInbound(via, role);
}

void MacServerManager::answerPing(const LumaroMessage& ping, bool debug) {
    session_->notePing();
    if (debug) {
        if (const auto line = InboundDebugLine::describe(ping)) std::printf("%s\n", line->c_str());
        std::fflush(stdout);
    }
    // A ping without a number gets no pong. The answer goes out by sendToPeer, so it is not tied
    // to the link the ping came on.
    if (const auto* seq = ping.as<uint32_t>()) sendToPeer(LumaroMessage::pong(*seq));
}

void MacServerManager::processFromSecondary(const LumaroMessage& message) {
    // Marked as TCP like the primary's control link; the role is what tells the two tablets apart.
    // MacSecondaryPeer has already judged the message, so process passes it to route without the
    // primary's session.
    process(message, debugLogging_, InboundTransport::tcp, SlotRole::secondTablet());
}

void MacServerManager::setInboundHandler(InboundHandler handler) {
    // An empty handler must not be wrapped: the wrapper would itself count as set, and the first
    // message would call an empty function and throw.
    if (!handler) return setInboundHandler(LinkInboundHandler{});
    setInboundHandler(
        LinkInboundHandler([handler = std::move(handler)](
                               const LumaroMessage& message, bool debug, InboundTransport via, const SlotRole& role,
                               const std::shared_ptr<InboundLink>&) { handler(message, debug, via, role); }));
}

void MacServerManager::setInboundHandler(LinkInboundHandler handler) {
    // Built before the lock is taken, so only the swap happens under it. An empty handler becomes
    // a null pointer, which route takes as having none.
    auto shared = handler ? std::make_shared<const LinkInboundHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(handlerLock_);
    inboundHandler_ = std::move(shared);
}

void MacServerManager::refreshFrameLimits() {
    // A proof can come or go while a link stays up, so each limit is set again from what the
    // session admits at that moment.
    primary_->applyFrameLimit(session_->admits(InboundTransport::tcp));
    usb_->applyFrameLimit(session_->admits(InboundTransport::usb));
}

std::vector<std::string> MacServerManager::trustedAudioPeerAddresses() const {
    // At most two entries, the primary first. A link counts by its proof and not by its up flag,
    // so a proven link that is waiting is still listed, while one without a known address is left
    // out.
    const auto primary = primary_->connection();
    std::vector<std::string> out;
    if (primary && session_->admits(InboundTransport::tcp)) {
        if (auto host = primary->remoteHost(); !host.empty()) out.push_back(host);
    }
    if (services_.secondary->isReadyForTransfer()) {
        if (auto second = services_.secondary->address(); !second.empty()) out.push_back(second);
    }
    return out;
}

void MacServerManager::noteTabletProvedItself() {
    // linkCameUp made this call when the link appeared, but before the proof. It is repeated
    // because only now may user data reach the tablet.
    services_.audioForwarder->peerBecameReachable();
    // The app in front is user data: what was sent at link-up was held back until now.
    sendToPeer(LumaroMessage::frontmostApp(services_.frontmostApp->currentFrontmostAppInfo()));
    // The strip's snapshot sent at link-up was held back too: a proven tablet gets one now.
    main().async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        self->services_.touchBar->startBroadcast();
        self->writeLinkedTabletFile();
        // Where it proved itself from is awaited from now, not only from the next refresh: a
        // tablet that leaves within the second keeps its address's share and its time in the room.
        self->publishAwaitedHosts();
    });
}

// --------------------------------------------------------------------------------------------

MacServerManager::LinkSnapshot MacServerManager::linkSnapshot() const {
    LinkSnapshot s;
    // Each link's two values come from one reading and so fit together. hasPrimary can be true
    // with tcpUp false, namely while a link is waiting to recover.
    const auto [primary, tcpUp] = primary_->link();
    const auto [tunnel, usbUp] = usb_->link();
    s.hasPrimary = primary != nullptr;
    s.tcpUp = tcpUp;
    s.hasUSBTunnel = tunnel != nullptr;
    s.usbControlUp = usbUp;
    s.currentPeerAddress = primary_->lastAddress();
    s.lastPeerActivityAt = session_->heardAt();
    s.sawHeartbeat = session_->hasPinged();
    s.tcpEverConnected = tcpEverConnected_.load();
    s.listening = static_cast<bool>(listener_);
    s.useEphemeralPortFallback = useEphemeralPortFallback_;
    s.listenerRestartAt = listenerRestartAt_;
    s.listenerRestartDelay = listenerRestartDelay_;
    s.livenessSuspectAt = session_->suspectSince();
    s.primaryBurstAccepts = door_->recentDials().rapid.size();
    s.primaryBurstCooldownUntil = door_->recentDials().cooldownUntil;
    return s;
}

// The returned pointer keeps the connection object alive after it has left the slot, so holding
// one does not mean that it is still the current link.
std::shared_ptr<TCPConnection> MacServerManager::primaryConnection() const { return primary_->connection(); }

std::shared_ptr<TCPConnection> MacServerManager::usbControlConnection() const { return usb_->connection(); }

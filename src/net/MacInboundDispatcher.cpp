/*
 * Takes each inbound message, decides whether its link may have it acted on, and runs the handler
 * for its kind. Messages pass through judge, the trust gate, and then route, which looks the
 * handler up in a table; identity messages go to the session instead. Requests that queue slow
 * work are booked in the link's ledger by admitWork and released when the work has run. A
 * handshake request that comes before trust is held as a time and a transport, and
 * flushDeferredHandshake answers it later if it is still wanted.
 */
#include "net/MacInboundDispatcher.h"

#include <cstdio>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/GestureTapTarget.h"
#include "net/InboundDebugLine.h"
#include "net/InboundRoutes.h"
#include "net/MacServerManager.h"
#include "net/TrustGatePolicy.h"
#include "trust/MacPairingCoordinator.h"

namespace {

using Kind = LumaroMessage::Kind;

using lumaro_log::log;
std::string peerText(std::string_view text) { return LumaroGestureLog::escaped(text); }

// The hub, held weakly: a dispatcher outliving its hub sends nothing.
class HubHost final : public MacInboundDispatcher::Host {
public:
    explicit HubHost(std::weak_ptr<MacServerManager> hub) : hub_(std::move(hub)) {}
    void sendToPeer(const LumaroMessage& message) override {
        if (auto hub = hub_.lock()) hub->sendToPeer(message);
    }
    void probeKeyLatency() override {
        if (auto hub = hub_.lock()) hub->probeKeyLatency();
    }

private:
    std::weak_ptr<MacServerManager> hub_;
};

}  // namespace

std::shared_ptr<MacInboundDispatcher> MacInboundDispatcher::make(Environment environment) {
    return std::shared_ptr<MacInboundDispatcher>(new MacInboundDispatcher(std::move(environment)));
}

MacInboundDispatcher::MacInboundDispatcher(Environment environment)
    : environment_(std::move(environment)), s_(environment_.services) {
    environment_.services = environment_.services.completed();
    // The sessions are completed from the services, so the services have to be completed first.
    environment_.sessions = environment_.sessions.completed(environment_.services);
}

std::shared_ptr<MacInboundDispatcher> MacInboundDispatcher::install(const std::shared_ptr<MacServerManager>& hub,
                                                                    std::function<void(std::string_view)> debugOutput) {
    // The hub's handlers hold the dispatcher weakly and the dispatcher's host holds the hub
    // weakly, so neither keeps the other alive. The caller has to keep the returned pointer; once
    // the dispatcher is gone, inbound messages do nothing.
    auto dispatcher = make({hub->clock(), hub->executor(), hub->services(), std::make_shared<HubHost>(hub),
                            std::move(debugOutput), hub->roleSessions()});
    std::weak_ptr<MacInboundDispatcher> weak = dispatcher;
    hub->setInboundHandler(
        MacServerManager::LinkInboundHandler([weak](const LumaroMessage& message, bool debug, InboundTransport,
                                                    const SlotRole&, const std::shared_ptr<InboundLink>& link) {
            if (auto self = weak.lock()) self->dispatch(message, debug, link);
        }));
    hub->setDeferredHandshakeReset([weak] {
        if (auto self = weak.lock()) self->clearDeferredHandshake();
    });
    return dispatcher;
}

MacDisplayServiceSeam& MacInboundDispatcher::displayService(const SlotRole& role) const {
    return role.display == SlotRole::Display::own ? *s_.secondDisplay : *s_.display;
}

std::optional<VolumeState> MacInboundDispatcher::lastSentVolume() const { return s_.broadcasts->remembered().volume(); }

std::optional<bool> MacInboundDispatcher::lastSentIsChinese() const { return s_.broadcasts->remembered().isChinese(); }

void MacInboundDispatcher::debugLine(bool debug, const LumaroMessage& message) {
    if (!debug) return;
    // The accessibility check is made only for a touch delta on a debug link, because the `&&`
    // stops before it for other kinds.
    const bool trusted = message.kind() == Kind::touchDelta && s_.accessibility->isProcessTrusted();
    const auto line = InboundDebugLine::describe(message, trusted);
    if (!line) return;
    if (environment_.debugOutput) {
        environment_.debugOutput(*line);
    } else {
        std::printf("%s\n", line->c_str());
        // Flushed line by line, so the output shows at once even when stdout is a pipe or a file.
        std::fflush(stdout);
    }
}

// --------------------------------------------------------------------------------------------
// Gate

size_t MacInboundDispatcher::waitingWork(InboundTransport via, const SlotRole& role) const {
    std::lock_guard lock(linksLock_);
    // Only a link that has asked for queued work is entered here, and it is held weakly, so a
    // place with no such link, or whose link is gone, counts as zero.
    const auto link = latest_[role.place(via)].lock();
    return link ? link->work().waiting() : 0;
}

void MacInboundDispatcher::dispatch(const LumaroMessage& message, bool debug,
                                    const std::shared_ptr<InboundLink>& link) {
    // The primary tablet's session hands on its links' messages in their order, once what came
    // before each took effect: they are judged as they come.
    if (link->role().session == SlotRole::Session::pairingSide) return judge(message, debug, link);
    // Other sessions' messages go by way of the link, which gets a shared pointer to this
    // dispatcher.
    InboundLink::deliver(shared_from_this(), link, message, debug);
}

void MacInboundDispatcher::judgeInTurn(const LumaroMessage& message, bool debug, bool identity,
                                       const std::shared_ptr<InboundLink>& link) {
    // Identity messages do not pass the trust gate, since a peer that is not yet trusted must be
    // able to send its proof.
    if (identity) {
        handOverIdentityMessage(message, *link);
    } else {
        judge(message, debug, link);
    }
}

void MacInboundDispatcher::overBound(InboundLink::Arrival arrival, const std::shared_ptr<InboundLink>& link) {
    link->refuseOverBound(arrival, now());
}

void MacInboundDispatcher::closeOverBound(InboundLink& link, const std::string& line) {
    // The connection keeps sending until the close lands: one line and one close a second.
    if (!link.allowOverBoundLine(now())) return;
    log(line);
    link.close();
}

void MacInboundDispatcher::judge(const LumaroMessage& message, bool debug, const std::shared_ptr<InboundLink>& link) {
    const InboundTransport via = link->via();
    // The gate is read before the kind, so a trusted link pays one lock and nothing else.
    const bool admitted =
        roleSession(link->role()).allowsPayload(via) || !TrustGatePolicy::needsTrustedPeer(message.kind());
    if (!admitted) {
        // A display request refused here is held, because the tablet may ask before its proof has
        // been accepted. Other refused messages are dropped.
        if (message.kind() == Kind::displayRequest) {
            deferHandshakeUntilTrusted(via);
        } else {
            noteUntrustedPeerDrop(message);
        }
        return;
    }
    route(message, debug, link);
}

void MacInboundDispatcher::handOverIdentityMessage(const LumaroMessage& message, const InboundLink& link) {
    roleSession(link.role())
        .handOverIdentity(message, link.via(),
                          [host = environment_.host](const LumaroMessage& reply) { host->sendToPeer(reply); });
}

void MacInboundDispatcher::noteUntrustedPeerDrop(const LumaroMessage& message) {
    {
        std::lock_guard lock(untrustedDropLock_);
        const double t = now();
        if (!untrustedDropLog_.allow(t)) return;
    }
    log("[配对] 🔒 未通过验证的对端 → " + std::string(name(message.kind())) + " 已被丢弃" + "（完成配对后自动恢复）");
}

void MacInboundDispatcher::deferHandshakeUntilTrusted(InboundTransport via) {
    double previous = 0;
    {
        std::lock_guard lock(deferredHandshakeLock_);
        previous = deferredHandshakeAt_;
        deferredHandshakeAt_ = now();
        deferredHandshakeVia_ = via;
    }
    if (previous <= 0) log("[配对] ⏳ 握手请求早于身份证明（门还没开）⇒ 先扣住，验证通过后立刻补发");
}

void MacInboundDispatcher::noteHandshakeReply() {
    std::lock_guard lock(handshakeReplyLock_);
    lastHandshakeReplyAt_ = now();
}

void MacInboundDispatcher::clearDeferredHandshake() {
    std::lock_guard lock(deferredHandshakeLock_);
    deferredHandshakeAt_ = 0;
}

void MacInboundDispatcher::flushDeferredHandshake() {
    double held = 0;
    InboundTransport via = InboundTransport::tcp;
    {
        std::lock_guard lock(deferredHandshakeLock_);
        held = deferredHandshakeAt_;
        via = deferredHandshakeVia_;
        deferredHandshakeAt_ = 0;
    }
    if (held <= 0) return;
    // Only the link that asked must have opened: a request from a link still shut is forgotten.
    if (!s_.pairing->allowsPayload(via)) return;
    if (now() - held > kDeferredHandshakeLifetime) {
        log("[配对] ⌛️ "
            "扣住的握手请求已过期（对端应该自己重发过了），不再补发");
        return;
    }
    double sinceReply = -1;
    {
        std::lock_guard lock(handshakeReplyLock_);
        const double t = now();
        if (lastHandshakeReplyAt_ > 0 && t - lastHandshakeReplyAt_ < kHandshakeReplyGuard) {
            sinceReply = t - lastHandshakeReplyAt_;
        }
    }
    if (sinceReply >= 0) {
        log("[配对] 🚫 扣住的握手不再补发" + std::string("（") +
            std::to_string(static_cast<long long>(sinceReply * 1000)) +
            "ms 前已经回过一次，再回会让 iPad 开两条连接）");
        return;
    }
    log("[配对] 📨 身份证明已通过 ⇒ 补发刚才那条握手请求");
    noteHandshakeReply();
    s_.display->handleHandshakeRequest(std::nullopt);
}

// --------------------------------------------------------------------------------------------
// Routes

bool MacInboundDispatcher::admitWork(const std::shared_ptr<InboundLink>& link, LinkWorkLedger::Work work,
                                     std::string_view key) {
    {
        // Off the way of pointer and key input: only requests that queue work pass here.
        std::lock_guard lock(linksLock_);
        auto& latest = latest_[link->role().place(link->via())];
        if (latest.lock() != link) latest = link;
    }
    switch (link->work().admit(work, key)) {
        case LinkWorkLedger::Admission::run:
            return true;
        case LinkWorkLedger::Admission::folded:
            return false;
        case LinkWorkLedger::Admission::overBound:
            break;
    }
    closeOverBound(*link, "[链路] ⛔️ 对端排队待办的请求已到上限（" +
                              std::to_string(link->work().waiting()) + " 件）⇒ 断开这条连接");
    return false;
}

void MacInboundDispatcher::route(const LumaroMessage& m, bool debug, const std::shared_ptr<InboundLink>& link) {
    // Kinds answered before the route, and those only the Mac sends, have no handler.
    const InboundRoutes::Row& row = InboundRoutes::row(m.kind());
    if (row.handle) row.handle({*this, row, m, debug, link});
}

void MacInboundDispatcher::routeTransfer(const LumaroMessage& m, bool debug, const InboundLink& link) {
    const SlotRole& role = link.role();
    const RoleSession& from = roleSession(role);
    const bool permitted = from.allowsTransfer(link.via());
    const auto side = role.transferSide;
    if (const auto* transfer = m.as<TransferMessage>()) {
        if (!permitted) {
            log("[传输] ⛔️ 未配对的设备试图传输（op=" +
                std::string(InboundDebugLine::caseName(transfer->packet.op)) + "）⇒ 已丢弃");
            noteUntrustedPeerDrop(m);
            return;
        }
        debugLine(debug, m);
        // On to the other tablet unchanged, whatever its step, before the store takes it.
        if (s_.transferStore->takesTransfers()) from.relayToOther(m);
        s_.transferStore->receive(transfer->packet, transfer->body, side);
    } else if (const auto* sync = m.as<TransferSyncPacket>()) {
        if (!permitted) {
            noteUntrustedPeerDrop(m);
            return;
        }
        s_.transferStore->handleSync(*sync, side);
    }
}

void MacInboundDispatcher::routeList(ListKind kind, const std::shared_ptr<InboundLink>& link) {
    using Work = LinkWorkLedger::Work;
    auto host = environment_.host;
    switch (kind) {
        case ListKind::switchableApps:
            host->sendToPeer(LumaroMessage::listPayload(kind, s_.appLists->switchableAppList()));
            break;
        case ListKind::clipboard:
            host->sendToPeer(LumaroMessage::listPayload(kind, s_.clipboard->previewItems()));
            break;
        case ListKind::installedApps:
            if (!admitWork(link, Work::installedApps)) break;
            s_.appLists->installedAppListAsync([weak = weak_from_this(), link](std::vector<std::string> list) {
                auto self = weak.lock();
                if (!self) return;
                link->work().finish(Work::installedApps);
                self->environment_.host->sendToPeer(
                    LumaroMessage::listPayload(ListKind::installedApps, std::move(list)));
            });
            break;
        case ListKind::touchBarApps:
            if (!admitWork(link, Work::touchBarApps)) break;
            s_.appLists->touchBarAppListAsync([weak = weak_from_this(), link](std::vector<std::string> list) {
                auto self = weak.lock();
                if (!self) return;
                link->work().finish(Work::touchBarApps);
                self->environment_.host->sendToPeer(
                    LumaroMessage::listPayload(ListKind::touchBarApps, std::move(list)));
            });
            break;
        case ListKind::focusModes:
            // The focus-mode service is slow; the answer goes out from the main queue.
            if (!admitWork(link, Work::focusModes)) break;
            global().async([self = shared_from_this(), link] {
                auto lines = self->s_.touchBar->focusModeLines();
                self->main().async([self, link, lines = std::move(lines)] {
                    link->work().finish(Work::focusModes);
                    self->environment_.host->sendToPeer(LumaroMessage::listPayload(ListKind::focusModes, lines));
                });
            });
            break;
    }
}

void MacInboundDispatcher::routeShortcutsCenter(const ShortcutsCenterEnvelope& envelope, bool debug,
                                                const LumaroMessage& m) {
    std::string line = "快捷指令中心：收到 op=" + peerText(envelope.op);
    if (envelope.id) line += " id=" + peerText(*envelope.id);
    if (envelope.item) line += " item=" + peerText(envelope.item->name);
    log(line);
    debugLine(debug, m);
    if (envelope.op == "list" || envelope.op == "padProbe") {
        s_.shortcutsCenter->handle(envelope);
    } else {
        s_.shortcutsWork->enqueueShortcutsWork(envelope);
    }
}

void MacInboundDispatcher::performGestureTapWork(const GestureTap& tap) {
    if (tap.target.empty()) {
        log("手势轻点：gesture=" + std::to_string(platform::rawValue(tap.gesture)) + " 没有绑定目标，走原生行为");
        return;
    }
    global().async([self = shared_from_this(), target = tap.target] {
        const GestureTapTarget parsed = GestureTapTarget::parse(target);
        if (const auto* key = parsed.key()) {
            self->s_.systemShortcuts->press(key->code, key->flags, kGestureKeyLabel);
        } else if (const auto* shortcut = parsed.shortcut()) {
            const std::string result = self->s_.shortcutsCenter->runGestureShortcut(shortcut->name);
            log("手势轻点：" + peerText(shortcut->name) + " → " + (result.empty() ? "（已执行）" : result));
        } else {
            log("手势轻点：target「" + peerText(target) + "」认不出来，这一下不做任何事");
        }
    });
}

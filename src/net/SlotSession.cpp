/*
 * Turns the events of one tablet's slot into replies, log lines and calls on the owner. State
 * changes reach onState, which starts the timers or ends the session; messages go through
 * InboundLink::deliver and return in handle, which runs the route table's slot call or offers the
 * message to the owner. The owner and the delayed callbacks are reached through weak pointers, so
 * each use locks first and does nothing once the target is gone.
 */
#include "net/SlotSession.h"

#include "core/log/LumaroGestureLog.h"
#include "platform/NumberText.h"
#include "trust/PairingValues.h"

namespace {

using Kind = LumaroMessage::Kind;

// A tablet's own text, safe for one log line.
std::string shown(std::string_view peerText) { return LumaroGestureLog::escaped(peerText); }

// Takes the route table's word first, then the kind's own name, then a general word, so the
// dropped-message line is never left with a gap.
std::string droppedWord(Kind kind) {
    const std::string_view word = InboundRoutes::columns(kind).droppedWord;
    if (!word.empty()) return std::string(word);
    std::string named(name(kind));
    return named.empty() ? "消息" : named;
}

}  // namespace

std::shared_ptr<SlotSession> SlotSession::make(Environment environment, std::weak_ptr<Owner> owner) {
    auto session = std::shared_ptr<SlotSession>(new SlotSession(std::move(environment), owner));
    // The session owns the slot and the slot keeps these callbacks; a strong pointer in them would
    // close a cycle and neither would be freed.
    std::weak_ptr<SlotSession> weak = session;
    TabletSlot::Events events;
    events.state = [weak](platform::ConnectionState state, std::error_code error) {
        if (auto self = weak.lock()) self->onState(state, error);
    };
    events.message = [weak](const LumaroMessage& message, const std::shared_ptr<InboundLink>& inbound) {
        auto self = weak.lock();
        if (!self) return;
        InboundLink::deliver(self, inbound, message, false);
    };
    const auto& e = session->env_;
    // The slot gets the same owner as its SlotTrust, so verdicts on greetings and proofs go from
    // the slot to the owner without passing through this class.
    session->slot_ = TabletSlot::make(
        {e.clock, e.executor, e.role, InboundTransport::tcp, e.identity, e.appVersion, std::weak_ptr<SlotTrust>(owner)},
        std::move(events));
    return session;
}

SlotSession::SlotSession(Environment environment, std::weak_ptr<Owner> owner)
    : env_(std::move(environment)), owner_(std::move(owner)) {}

// The default arguments in the declaration are filled in at the call, so site and file name the
// caller's place, not this function.
void SlotSession::say(std::string line, unsigned site, const char* file) {
    if (auto owner = owner_.lock()) owner->say(std::move(line), site, file);
}

void SlotSession::endSoon(const std::string& reason) {
    std::weak_ptr<SlotSession> weak = weak_from_this();
    // Remembers which connection is to go. If the tablet redials within the 0.2 s, the slot holds
    // another object by then and the close is skipped. The null test below matters too: an empty
    // slot and an expired pointer would otherwise compare equal.
    std::weak_ptr<TCPConnection> meant = slot_->connection();
    main().asyncAfter(kFailedProofCloseDelay, [weak, meant, reason] {
        auto self = weak.lock();
        // Only the connection it was meant for: a tablet that came back meanwhile keeps its slot.
        if (self && self->slot_->connection() && self->slot_->connection() == meant.lock()) self->end(reason);
    });
}

std::string SlotSession::readyLine(const SlotTrust::DeviceInfo& card) {
    return "🖥 ✅ 第二台设备已就绪：" + shown(card.name) + "（机型 " +
           (card.model && !card.model->empty() ? shown(*card.model) : std::string("未知")) + " · v" +
           shown(card.appVersion) + "）" + " ⇒ 两台设备同时在线";
}

std::string SlotSession::leftLine(const std::string& name, const std::string& reason) {
    return "🖥 第二台设备「" + shown(name) + "」断开（" + reason + "）";
}

std::string SlotSession::untrustedLine(const std::string& name) {
    return "🖥 第二台设备「" + shown(name) + "」已不在信任库里 ⇒ 保留连接，只放行心跳";
}

// The false asks for the close at once; the delay of endSoon has already passed when it gets here.
void SlotSession::end(const std::string& reason) {
    if (auto owner = owner_.lock()) owner->end(reason, false);
}

// The slot must hold the connection before it starts, because the ready line reads the address
// from the slot.
void SlotSession::attach(platform::StreamConnectionPtr connection, const std::string& address) {
    slot_->attach(std::move(connection), address, true);
    slot_->connection()->start();
}

void SlotSession::takeIn(MovedSession moved) {
    // Whatever connection the slot held before comes back from moveIn and is cancelled here.
    if (auto old = slot_->moveIn(std::move(moved), true)) old->cancel();
    // Up and proven already: only the silence watch of a connection that came up.
    watchSilence();
}

void SlotSession::watchSilence() {
    std::weak_ptr<SlotSession> weak = weak_from_this();
    slot_->watchSilence(kLivenessInterval, kSilenceLimit, [weak](double idle) {
        auto self = weak.lock();
        if (!self) return;
        self->say("🖥 第二台设备 " + platform::fixedText(idle, 1) + "s 没有任何上行 ⇒ 判定已离开");
        self->end("心跳超时");
    });
}

void SlotSession::send(const LumaroMessage& message) {
    if (auto link = slot_->provenConnection()) link->send(message);
}

// Used for pongs and pairing answers, which a tablet needs before it is admitted; send would drop
// them without a proof.
void SlotSession::write(const LumaroMessage& message) {
    if (auto link = slot_->connection()) link->send(message);
}

// --------------------------------------------------------------------------------------------
// The connection

void SlotSession::onState(platform::ConnectionState state, std::error_code error) {
    switch (state) {
        case platform::ConnectionState::ready: {
            // Ready means only that the socket is up. The silence watch catches a tablet that
            // stops sending, the hello deadline one that keeps sending but never proves a key.
            say("🖥 第二台设备接入（" + slot_->currentAddressForLog() + "），等待身份");
            watchSilence();
            armHelloDeadline();
            break;
        }
        case platform::ConnectionState::failed:
        case platform::ConnectionState::cancelled:
            end("socket " + platform::describe(state, error));
            break;
        default:
            break;
    }
}

void SlotSession::armHelloDeadline() {
    std::weak_ptr<SlotSession> weak = weak_from_this();
    slot_->armHelloDeadline([weak] {
        auto self = weak.lock();
        // Proof is read when the timer fires, so a tablet that proved itself in time is left alone
        // even if it is not paired.
        if (!self || self->slot_->identity().proven) return;
        self->say("🖥 第二台设备 " + std::to_string(static_cast<long long>(kHelloDeadline)) +
                  "s 内没表明身份 ⇒ 断开" + "（可能是旧版 App）");
        self->end("没收到 hello");
    });
}

void SlotSession::overBound(InboundLink::Arrival arrival, const std::shared_ptr<InboundLink>& inbound) {
    // An identity message out of turn gets its own line; any other arrival over the bound is
    // reported with the number of messages held.
    if (arrival == InboundLink::Arrival::outOfTurn) {
        closeOverBound(
            inbound, slot_->connection(),
            "🖥 ⛔️ 第二台设备的身份消息还在排队，又隔着别的消息发来同类的一条 ⇒ 断开",
            "身份消息过多");
        return;
    }
    closeOverBound(inbound, slot_->connection(),
                   "🖥 ⛔️ 第二台设备在身份消息生效前又塞来太多消息（已排着 " +
                       std::to_string(inbound->held()) + " 条）⇒ 断开",
                   "消息过多");
}

void SlotSession::closeOverBound(const std::shared_ptr<InboundLink>& inbound, const std::weak_ptr<TCPConnection>& link,
                                 std::string line, std::string reason) {
    // The tablet keeps sending until the close lands: one line and one close a second.
    if (!inbound->allowOverBoundLine(now())) return;
    // By the time this runs on the main queue the slot may hold a new connection, so the link is
    // compared again before the close. The line was built before the hop and keeps the count from
    // the moment of the overflow.
    main().async([weak = weak_from_this(), link, line = std::move(line), reason = std::move(reason)] {
        auto self = weak.lock();
        auto l = link.lock();
        if (!self || !l || self->slot_->connection() != l) return;
        self->say(line);
        self->end(reason);
    });
}

// --------------------------------------------------------------------------------------------
// Inbound

void SlotSession::handle(const LumaroMessage& m, bool identity) {
    // Kinds without a slot call fall through to the owner. The identity flag is not handed to a
    // slot call, which is why takeRevocation passes true itself.
    if (const auto own = InboundRoutes::row(m.kind()).atSlot) return own({*this, m});
    passOnAdmitted(m, identity);
}

void SlotSession::passOnAdmitted(const LumaroMessage& m, bool identity) {
    // Judged on the connection's queue unless it is a pairing message: a transfer's
    // back-pressure holds this reader, and the main queue never waits for the disk.
    auto owner = owner_.lock();
    // The order of the tests matters: passOn is reached only for an admitted tablet with a living
    // owner, and its false also ends in the dropped line.
    if (!slot_->identity().admitted || !owner || !owner->passOn(m, identity)) noteDropped(m);
}

void SlotSession::noteDropped(const LumaroMessage& m) {
    const double t = now();
    {
        std::lock_guard lock(dropLogLock_);
        // Returning here skips the line; otherwise the lock is released before say, so the owner's
        // code never runs under it.
        if (!dropLog_.allow(t)) return;
    }
    say("🖥 ⛔️ 第二台设备未通过身份验证 ⇒ 丢弃 " + droppedWord(m.kind()) + "（只放行心跳）");
}

void SlotSession::answerPing(const LumaroMessage& ping) {
    if (const auto* seq = ping.as<uint32_t>()) write(LumaroMessage::pong(*seq));
}

void SlotSession::takeGreeting(const LumaroMessage& m) {
    if (const auto* h = m.as<IdentityHello>()) slot_->takeGreeting(*h);
}

void SlotSession::takeProof(const LumaroMessage& m) {
    if (const auto* p = m.as<IdentityProof>()) slot_->takeProof(*p);
}

void SlotSession::takePairingApply(const LumaroMessage& m) { handToPairing(m, slot_->identity().proven); }

void SlotSession::takeOldCodeRequest(const LumaroMessage& m) { handToPairing(m, slot_->identity().admitted); }

// The card is copied and its address is lent for the handle call. The answer callback holds the
// session weakly, so a pending request does not keep a closed session alive.
void SlotSession::handToPairing(const LumaroMessage& m, bool heard) {
    auto owner = owner_.lock();
    auto pairing = owner ? owner->pairing() : nullptr;
    if (!heard || !slot_->card() || !pairing) return noteDropped(m);
    std::weak_ptr<SlotSession> weak = weak_from_this();
    const SlotTrust::DeviceInfo card = *slot_->card();
    pairing->handle(m, InboundTransport::tcp, &card, slot_->address(), [weak](const LumaroMessage& answer) {
        if (auto self = weak.lock()) self->write(answer);
    });
}

void SlotSession::takeSessionEnd(const LumaroMessage& m) {
    // A message without a readable payload still ends the session; its reason is logged as a
    // question mark.
    const auto* t = m.as<SessionTermination>();
    say("🖥 第二台设备结束会话：" + std::string(t ? caseName(t->reason) : std::string_view("?")));
    end("对端结束会话");
}

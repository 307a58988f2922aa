/*
 * Holds at most one tablet connection at a time and runs its greeting, proof, deadline and silence
 * watch. A connection comes in by `attach`, or by `moveIn` from another slot, and leaves by
 * `take`, `close`, `release` or `moveOut`. `wire` installs its handlers: frames go to the message
 * event with their inbound side, states hop to the main queue first. The connection, its inbound
 * side, address, up flag and identity change together under `lock_`; the card, greeting, proofs
 * and engine are kept outside that lock. After `moveIn` the connection's frames wait in a
 * `Handover` until `resumeFrames` lets them through.
 */
#include "net/TabletSlot.h"

#include <algorithm>
#include <deque>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/MessageAccumulator.h"
#include "trust/PairingValues.h"

// The slot has to be owned by a shared_ptr before it is used: `wire`, `whileHeld` and
// `watchSilence` take `weak_from_this()`, which would otherwise be empty, and their callbacks
// would do nothing.
std::shared_ptr<TabletSlot> TabletSlot::make(Environment environment, Events events) {
    return std::shared_ptr<TabletSlot>(new TabletSlot(std::move(environment), std::move(events)));
}

TabletSlot::TabletSlot(Environment environment, Events events)
    : env_(std::move(environment)), events_(std::move(events)) {
    // Without an identity there is no engine, and `takeGreeting`, `takeProof` and `moveOut` then
    // return without doing anything.
    if (env_.identity)
        handshake_.emplace(SlotHandshake::Environment{env_.clock, env_.identity, env_.appVersion, env_.role.handshake});
}

TabletSlot::~TabletSlot() {
    stopTimers();
    if (conn_) {
        // The message handler carries its own copy of the message event, so left in place it would
        // go on calling that event for a slot that no longer exists.
        conn_->setOnMessage(nullptr);
        conn_->setOnStateChange(nullptr);
        conn_->cancel();
    }
}

// The frames a moving connection read before its new place took it in, then what it reads
// meanwhile, in their order: everything but `fill` and `setTarget` runs on the connection's queue.
class TabletSlot::Handover {
public:
    using Target = std::function<void(const LumaroMessage&)>;
    std::mutex& lock() { return lock_; }
    // Under `lock()`.
    void fillLocked(std::deque<InboundLink::Held> held) {
        // The cost of frames held before the move is counted by the same measure `push` uses, so
        // they use up part of its bounds.
        for (auto& h : held) {
            heldBytes_ += InboundLink::cost(h.message);
            queue_.push_back(std::move(h.message));
        }
    }
    void setTarget(Target target) {
        std::lock_guard lock(lock_);
        target_ = std::move(target);
    }
    // True while even one frame is queued, not just until a target is set: a frame just read must
    // go behind the queued ones or it would overtake them.
    bool waiting() {
        std::lock_guard lock(lock_);
        return !target_ || !queue_.empty();
    }
    // The connection whose frames wait here: closed when they pass a waiting link's bounds.
    // Under `lock()`.
    void watchLocked(const std::shared_ptr<TCPConnection>& link) { link_ = link; }
    void push(const LumaroMessage& message) {
        std::shared_ptr<TCPConnection> over;
        {
            std::lock_guard lock(lock_);
            // After an overflow the queue has been thrown away, so later frames are dropped too;
            // delivering them would hand on a stream with a gap.
            if (overflowed_) return;
            const size_t bytes = InboundLink::cost(message);
            // The count test refuses the frame that would make the queue longer than `kMaxHeld`,
            // while a total of exactly `kMaxHeldBytes` still fits.
            if (queue_.size() >= InboundLink::kMaxHeld || heldBytes_ + bytes > InboundLink::kMaxHeldBytes) {
                overflowed_ = true;
                queue_.clear();
                heldBytes_ = 0;
                // Only a strong reference is taken here. The log line and the cancel come after
                // the lock is released, so nothing they set off can meet this non-recursive mutex
                // while it is held.
                over = link_.lock();
            } else {
                queue_.push_back(message);
                heldBytes_ += bytes;
            }
        }
        if (over) {
            LumaroGestureLog::writeThrottled(
                "slot.handover",
                "[链路] ⚠️ 换位置途中对端写得太多，超出等候的上限 ⇒ 断开这条连接");
            over->cancel();
            return;
        }
        drain();
    }
    // Delivers one frame per round and calls the target outside the lock, so the target may take
    // its time or come back here. Before `setTarget` it returns at once, which is why `push` can
    // call it every time.
    void drain() {
        for (;;) {
            Target to;
            std::optional<LumaroMessage> next;
            {
                std::lock_guard lock(lock_);
                if (!target_ || queue_.empty()) return;
                next = std::move(queue_.front());
                queue_.pop_front();
                // The size is unsigned, so the subtraction is capped at what is left and cannot
                // wrap round to a huge total that would refuse the next frame.
                heldBytes_ -= std::min(heldBytes_, InboundLink::cost(*next));
                to = target_;
            }
            to(*next);
        }
    }

private:
    std::mutex lock_;
    std::deque<LumaroMessage> queue_;
    Target target_;
    std::weak_ptr<TCPConnection> link_;
    size_t heldBytes_ = 0;
    bool overflowed_ = false;
};

// Builds the inbound side and sets the handlers, but does not put the connection in the slot;
// `attach` and `moveIn` do that under `lock_`. The handlers refer to the slot and the connection
// weakly, since the connection owns its handlers and a strong reference to it would keep it alive
// for good.
std::shared_ptr<InboundLink> TabletSlot::wire(const std::shared_ptr<TCPConnection>& link,
                                              const std::shared_ptr<Handover>& handover) {
    std::weak_ptr<TabletSlot> weak = weak_from_this();
    std::weak_ptr<TCPConnection> weakLink = link;

    InboundLink::Parts parts;
    parts.via = env_.via;
    parts.role = &env_.role;
    parts.ownQueue = link->queue();
    // Each connection's inbound side leaves in the same step that takes the connection out.
    if (events_.close) {
        parts.close = [weak, weakLink] {
            auto self = weak.lock();
            auto l = weakLink.lock();
            if (!self || !l) return;
            // Only this connection: one that took the slot meanwhile is not closed for it.
            if (self->holds(*l)) {
                self->events_.close();
            } else {
                l->cancel();
            }
        };
    }
    auto inbound = std::make_shared<InboundLink>(std::move(parts));

    link->setOnStateChange([weak, weakLink](platform::ConnectionState state, std::error_code error) {
        auto self = weak.lock();
        if (!self) return;
        // States arrive on the connection's queue. Whether it still holds the slot is asked again
        // on the main queue, because another connection may have taken its place while the task
        // waited; a replaced connection's `cancelled` then does not reach the owner as the new
        // one's.
        self->main().async([weak, weakLink, state, error] {
            auto self = weak.lock();
            auto l = weakLink.lock();
            if (self && l && self->holds(*l) && self->events_.state) self->events_.state(state, error);
        });
    });
    auto deliver = [weak, inbound, onMessage = events_.message, stale = events_.stale,
                    noted = std::make_shared<std::atomic<bool>>(false)](const LumaroMessage& message) {
        if (!inbound->isCurrent()) {
            // It moved on with its tablet: the new place takes it.
            if (inbound->forward(message)) return;
            if (stale && !noted->exchange(true)) stale(message);
            return;
        }
        // Its silence counts from what it sent last, judged yet or not.
        if (auto self = weak.lock()) {
            self->lastInboundAt_ = self->now();
            self->spoke_ = true;
            if (message.kind() == LumaroMessage::Kind::identityHello && !self->greeted_.load()) {
                // Only the first hello of a connection sets the time, and the time is written
                // before the flag, so whoever sees the flag set finds the time in place.
                self->greetedAt_ = self->now();
                self->greeted_ = true;
            }
        }
        if (onMessage) onMessage(message, inbound);
    };
    if (!handover) {
        // A moved-in connection that was replaced before `resumeFrames` may have left its frames
        // and target here; they must not be resumed for this one.
        heldFrames_.reset();
        heldTarget_ = nullptr;
        link->setOnMessage(std::move(deliver));
        return inbound;
    }
    // Its frames wait until the new place acted on the proof (`resumeFrames`).
    heldFrames_ = handover;
    heldTarget_ = deliver;
    // The check and the push both run on the connection's queue, so no other frame of this
    // connection can slip in between. Once the queue has run dry with a target set, frames go
    // straight through.
    link->setOnMessage([handover, deliver](const LumaroMessage& message) {
        if (handover->waiting()) {
            handover->push(message);
        } else {
            deliver(message);
        }
    });
    return inbound;
}

// Puts a new connection in the slot and returns the one it replaced, which is not cancelled here.
// The new one is not started here either. Deadlines and the silence watch are to be armed after
// this call, since it stops the timers and they bind to the connection held when they are armed.
std::shared_ptr<TCPConnection> TabletSlot::attach(platform::StreamConnectionPtr connection, std::string address,
                                                  bool up) {
    auto link = TCPConnection::make(std::move(connection), env_.executor);
    auto inbound = wire(link, nullptr);
    std::shared_ptr<TCPConnection> old;
    {
        std::lock_guard lock(lock_);
        old = std::exchange(conn_, link);
        // The old inbound side leaves in the same locked step as the swap, so no reader finds the
        // new connection paired with the old side.
        if (inbound_) inbound_->leave();
        inbound_ = inbound;
        address_ = std::move(address);
        up_ = up;
        identity_ = {};
        attachedAt_ = now();
    }
    // Silence counts from the attach, so a tablet that never sends anything is caught as well.
    lastInboundAt_ = attachedAt_;
    spoke_ = false;
    greeted_ = false;
    stopTimers();
    // What the tablet greeted and proved belongs to the connection it came by.
    forgetTablet();
    return old;
}

// Lets a moved-in connection's held frames through, once; a second call finds nothing to resume.
// The drain is posted to the connection's queue to keep the order. Say A and B are held and C is
// read after `setTarget` but before the posted drain: `waiting` is still true, so `push` queues C
// and delivers A, B, C, and the posted drain finds the queue empty.
void TabletSlot::resumeFrames() {
    auto frames = std::exchange(heldFrames_, nullptr);
    auto target = std::exchange(heldTarget_, nullptr);
    const auto link = connection();
    if (!frames || !target || !link) return;
    frames->setTarget(std::move(target));
    link->queue()->async([frames] { frames->drain(); });
}

// Gives up the connection together with what its tablet has proved. Without an engine, card,
// greeting and good proof it returns nothing and leaves the slot as it was.
std::optional<TabletSlot::Moved> TabletSlot::moveOut() {
    if (!handshake_ || !card_ || !greeting_ || !goodProof_) return std::nullopt;
    // Everything is copied before `release`, which calls `forgetTablet` and so clears these
    // members and resets the engine.
    const IdentityHello greeting = *greeting_;
    const IdentityProof proof = *goodProof_;
    const SlotTrust::DeviceInfo card = *card_;
    const bool trustedAtGreeting = trustedAtGreeting_;
    const SlotHandshake engine(*handshake_);
    auto moved = release();
    if (!moved) return std::nullopt;
    moved->greeting = greeting;
    moved->proof = proof;
    moved->card = card;
    moved->trustedAtGreeting = trustedAtGreeting;
    moved->engine.emplace(engine);
    return moved;
}

// Gives up the connection alone, without card, proof or engine; the slot that takes it in then
// starts with an empty identity. It is neither cancelled nor stripped of its handlers.
std::optional<TabletSlot::Moved> TabletSlot::release() {
    Moved moved;
    moved.handover = std::make_shared<Handover>();
    {
        std::lock_guard lock(lock_);
        if (!conn_) return std::nullopt;
        // What the connection writes from here waits in the hand-over, behind what waited here.
        std::lock_guard order(moved.handover->lock());
        if (inbound_) {
            // The hand-over's lock is held from before the forwarding is set until the queue is
            // filled, so a frame forwarded meanwhile blocks in `push` and lands behind the older
            // ones. The lock order is the slot's, then the hand-over's; `push` and `drain` call
            // out only after letting go of theirs, so it is not reversed.
            moved.handover->fillLocked(inbound_->handOver(
                [handover = moved.handover](const LumaroMessage& message) { handover->push(message); }));
        }
        moved.link = std::exchange(conn_, nullptr);
        moved.handover->watchLocked(moved.link);
        inbound_ = nullptr;
        moved.address = address_;
        moved.identity = std::exchange(identity_, {});
        up_ = false;
    }
    spoke_ = false;
    stopTimers();
    forgetTablet();
    return moved;
}

// Takes in what another slot's `moveOut` or `release` gave up and returns the connection it
// replaced, uncancelled. Frames stay held until the caller calls `resumeFrames`.
std::shared_ptr<TCPConnection> TabletSlot::moveIn(Moved moved, bool up) {
    auto link = moved.link;
    auto inbound = wire(link, moved.handover);
    std::shared_ptr<TCPConnection> old;
    stopTimers();
    forgetTablet();
    // The proof carries over only if this slot runs an engine and the tablet brought one. After
    // `moveOut` it arrives proven; after a plain `release`, `engine` is empty and so is the
    // identity set below.
    const bool ownEngine = handshake_ && moved.engine;
    {
        std::lock_guard lock(lock_);
        old = std::exchange(conn_, link);
        if (inbound_) inbound_->leave();
        inbound_ = inbound;
        address_ = moved.address;
        up_ = up;
        identity_ = ownEngine ? moved.identity : Identity{};
        attachedAt_ = now();
    }
    lastInboundAt_ = attachedAt_;
    // It has spoken: its greeting and proof.
    spoke_ = true;
    if (ownEngine) {
        // The copied engine and the members below put this slot where the old one was, so a later
        // `moveOut` from here works too.
        handshake_.emplace(*moved.engine);
        card_ = moved.card;
        greeting_ = moved.greeting;
        goodProof_ = moved.proof;
        trustedAtGreeting_ = moved.trustedAtGreeting;
    }
    return old;
}

// Empties the slot and returns its connection with handlers still set. `address_` is left alone:
// `address()` turns empty, while `lastAddress()` still tells where the last connection came from.
std::shared_ptr<TCPConnection> TabletSlot::take() {
    std::shared_ptr<TCPConnection> old;
    {
        std::lock_guard lock(lock_);
        old = std::exchange(conn_, nullptr);
        if (inbound_) inbound_->leave();
        inbound_ = nullptr;
        up_ = false;
        identity_ = {};
    }
    spoke_ = false;
    greeted_ = false;
    stopTimers();
    forgetTablet();
    return old;
}

void TabletSlot::close() {
    if (auto old = take()) {
        // Clearing the handlers first means the owner does not hear `cancelled` for a close it
        // asked for itself.
        old->setOnMessage(nullptr);
        old->setOnStateChange(nullptr);
        old->cancel();
    }
}

void TabletSlot::setUp(bool up) {
    std::lock_guard lock(lock_);
    // Ignored on an empty slot, which keeps the rule that an up slot has a connection.
    if (conn_) up_ = up;
}

void TabletSlot::stopTimers() {
    deadline_.clear();
    if (silenceTimer_) silenceTimer_->cancel();
    silenceTimer_.reset();
}

std::shared_ptr<TCPConnection> TabletSlot::connection() const {
    std::lock_guard lock(lock_);
    return conn_;
}

// Proof and connection are read under one lock, so the result cannot be a new connection judged by
// the old one's proof.
std::shared_ptr<TCPConnection> TabletSlot::provenConnection() const {
    std::lock_guard lock(lock_);
    return identity_.proven ? conn_ : nullptr;
}

// Compares addresses only. The callers here hold a strong reference to `link`, so its address
// cannot have been reused by a newer connection.
bool TabletSlot::holds(const TCPConnection& link) const {
    std::lock_guard lock(lock_);
    return conn_.get() == &link;
}

bool TabletSlot::isOccupied() const {
    std::lock_guard lock(lock_);
    return conn_ != nullptr;
}

bool TabletSlot::isUp() const {
    std::lock_guard lock(lock_);
    return up_;
}

std::pair<std::shared_ptr<TCPConnection>, bool> TabletSlot::link() const {
    std::lock_guard lock(lock_);
    return {conn_, up_};
}

std::string TabletSlot::address() const {
    std::lock_guard lock(lock_);
    return conn_ ? address_ : std::string();
}

std::string TabletSlot::currentAddressForLog() const {
    std::lock_guard lock(lock_);
    if (!conn_) return "空";
    return address_.empty() ? "未知地址" : address_;
}

std::string TabletSlot::lastAddress() const {
    std::lock_guard lock(lock_);
    return address_;
}

std::optional<double> TabletSlot::attachedAt() const {
    std::lock_guard lock(lock_);
    if (!conn_) return std::nullopt;
    return attachedAt_;
}

std::shared_ptr<InboundLink> TabletSlot::inbound() const {
    std::lock_guard lock(lock_);
    return inbound_;
}

TabletSlot::Identity TabletSlot::identity() const {
    std::lock_guard lock(lock_);
    return identity_;
}

void TabletSlot::setIdentity(Identity identity) {
    std::lock_guard lock(lock_);
    // An empty slot keeps its empty identity, so a verdict that comes after the connection has
    // left does not stay behind.
    if (conn_) identity_ = std::move(identity);
}

SlotRanking::Holder TabletSlot::holder(bool silent) const { return holder(identity(), silent); }

SlotRanking::Holder TabletSlot::holder(const Identity& shown, bool silent) const {
    using SlotRanking::Rank;
    // A connection that is not up counts as no holder at all, whatever it has proved.
    if (!link().second) return {};
    SlotRanking::Holder h;
    h.silent = silent;
    // Being admitted and being proven are judged separately: proven but not admitted is
    // `stranger`, admitted but not proven is `letIn`.
    h.rank =
        shown.admitted ? (shown.proven ? Rank::paired : Rank::letIn) : (shown.proven ? Rank::stranger : Rank::unproven);
    // The key is passed on only when proven; until then it would be no more than a claim.
    if (shown.proven) h.key = shown.key;
    return h;
}

void TabletSlot::applyFrameLimit() const { applyFrameLimit(identity().admitted); }

void TabletSlot::applyFrameLimit(bool admitted) const {
    const auto link = connection();
    if (!link) return;
    // Being admitted decides, not being proven: a proven stranger keeps the 64 KiB frame cap and
    // the 4 MiB unsent bound. The call also lowers both again when a tablet loses its admission.
    link->setMaxFrameLength(admitted ? MessageAccumulator::kMaxFrameLength : TCPConnection::kUnprovenFrameLimit);
    link->setMaxUnsentBytes(admitted ? TCPConnection::kProvenUnsentLimit : TCPConnection::kUnprovenUnsentLimit);
}

// Each passes only while the connection it was armed for still holds the slot.
std::function<void()> TabletSlot::whileHeld(std::function<void()> passed) {
    // The connection is noted when the timer is armed, not when it fires. Armed on an empty slot,
    // the callback never passes.
    return [weak = weak_from_this(), meant = std::weak_ptr<TCPConnection>(connection()), passed = std::move(passed)] {
        auto self = weak.lock();
        const auto link = meant.lock();
        if (self && link && self->holds(*link)) passed();
    };
}

void TabletSlot::armDeadline(double seconds, std::function<void()> passed) {
    deadline_.armIn(seconds, whileHeld(std::move(passed)));
}

void TabletSlot::armHelloDeadline(std::function<void()> passed) { deadline_.arm(whileHeld(std::move(passed))); }

// Checks every `every` seconds and replaces an earlier watch. With `every` 5, `limit` 15 and the
// last frame at 100, the check at 115 sees exactly 15 and stays quiet, and the one at 120 calls
// `silent(20)`. It calls again at each later check until a frame comes or the timer is stopped.
void TabletSlot::watchSilence(double every, double limit, std::function<void(double idle)> silent) {
    if (silenceTimer_) silenceTimer_->cancel();
    std::weak_ptr<TabletSlot> weak = weak_from_this();
    std::weak_ptr<TCPConnection> meant = connection();
    silenceTimer_ = main().repeating(every, [weak, meant, limit, silent = std::move(silent)] {
        auto self = weak.lock();
        const auto link = meant.lock();
        if (!self || !link || !self->holds(*link)) return;
        const double idle = self->now() - self->lastInboundAt_.load();
        if (idle > limit) silent(idle);
    });
}

// --------------------------------------------------------------------------------------------
// Greeting and proof

void TabletSlot::forgetTablet() {
    card_.reset();
    if (handshake_) handshake_->reset();
    trustedAtGreeting_ = false;
    adoptAfterProof_ = false;
    claimsPrimaryID_ = false;
    greeting_.reset();
    lastProof_.reset();
    goodProof_.reset();
}

void TabletSlot::write(const LumaroMessage& message) {
    // Goes to whichever connection holds the slot at this moment; on an empty slot the message is
    // dropped.
    if (auto link = connection()) link->send(message);
}

void TabletSlot::say(std::string line, unsigned site, const char* file) {
    if (auto trust = env_.trust.lock()) trust->say(std::move(line), site, file);
}

// The side of a slot that proves its own tablet: its lines, its card, and the trust side's word.
class TabletSlot::OwnSide final : public SlotGreeting::Side {
public:
    // Made for a single call. The reference to the trust side holds because `takeGreeting` and
    // `takeProof` keep a shared_ptr to it until they return.
    OwnSide(TabletSlot& slot, SlotTrust& trust) : s_(slot), trust_(trust) {}

    void badGreeting(const IdentityHello&, bool closes) override {
        s_.say("🖥 ⚠️ 第二台设备的 hello 自签名无效 ⇒ 断开");
        if (closes) trust_.end("hello 签名无效", false);
    }
    void repeatedGreeting() override {
        s_.say(
            "🖥 收到重复的 hello（同 deviceID + 同 nonce）⇒ 原样重发上次的回复，不换 nonce");
    }
    bool greeted(const IdentityHello& h, const std::string& fp) override {
        // Trust is decided now and written down only after the proof. A claim of the primary's
        // device ID counts only once the primary's key is proven here.
        const SlotTrust::Greeted greeted = trust_.greeted(h, fp);
        s_.greeting_ = h;
        // An earlier proof belongs to the earlier greeting; kept, it would let `moveOut` hand on
        // the two as a pair.
        s_.goodProof_.reset();
        s_.claimsPrimaryID_ = greeted.claimsPrimaryID;
        s_.adoptAfterProof_ = greeted.adoptAfterProof;

        const std::string name = boundedPeerText(h.displayName.empty() ? displayName(h.role) : h.displayName);
        // Read before the identity is cleared, so the trust side can be told below what this
        // greeting undid.
        const Identity before = s_.identity();
        // A new greeting needs a new proof: a proven connection must not take on another tablet's
        // identity by replaying that tablet's greeting.
        s_.setIdentity({});
        s_.trustedAtGreeting_ = greeted.trusted;
        // The model is stored once the key is proven, and cut like the name.
        s_.card_ =
            SlotTrust::DeviceInfo{h.deviceID,   name, h.model ? std::optional(boundedPeerText(*h.model)) : std::nullopt,
                                  h.appVersion, fp,   s_.env_.clock.wallTime()};
        // The identity has just been cleared, so a tablet that was admitted drops back to the
        // unproven limits here.
        s_.applyFrameLimit();
        if (before.proven || before.admitted) trust_.greetingUndid(before.proven, before.admitted);
        return greeted.trusted;
    }
    bool noNonce() override { return true; }
    void signFailed() override {
        s_.say("🖥 ⚠️ 第二台设备：本机签名失败（Keychain 私钥不可用）");
    }
    void answered(const IdentityHello&, bool trusted) override {
        // Relies on `greeted` having filled `card_` for this same greeting.
        const std::string name = LumaroGestureLog::escaped(s_.card_->name);
        const std::string& fp = s_.card_->fingerprint;
        if (trusted) {
            s_.say("🖥 第二台设备已配对：" + name + "（" + fp + "）⇒ 等它证明私钥");
        } else {
            s_.say("🖥 第二台设备「" + name + "」（" + fp + "）还没配对" +
                   " ⇒ 保留连接，等它在设备上点「请求匹配」");
        }
    }

    void proofWithoutContext() override {
        s_.say("🖥 收到第二台设备的证明，但没有会话上下文 ⇒ 忽略");
    }
    void proofGood() override {
        // A copy, not a reference: `primaryRedialled` may move the connection out of this slot,
        // and that resets `card_`.
        const auto card = *s_.card_;
        // Set before the trust side is asked, because `moveOut` refuses a tablet that has no good
        // proof.
        s_.goodProof_ = s_.lastProof_;
        // The primary's own tablet only when the primary's link proved that very key: the card the
        // pairing side remembers of an earlier link says nothing of who holds the primary now. A
        // paired key is asked about whatever device ID it greets with: one key holds one place.
        if ((s_.claimsPrimaryID_ || s_.trustedAtGreeting_) && trust_.primaryRedialled(card.fingerprint)) {
            // Its connection moved on to the primary's place: nothing here to close.
            if (!s_.isOccupied()) return;
            s_.say("🖥 第二条连接其实是主设备自己（deviceID 相同）⇒ 关闭这条重复连接");
            trust_.end("与主设备重复", false);
            return;
        }
        const bool trusted = s_.trustedAtGreeting_;
        s_.setIdentity({true, trusted, card.fingerprint});
        // A proven but unpaired tablet keeps its connection and ranks as `stranger` until
        // `retrust` admits it.
        if (!trusted) {
            s_.say(provenUnpairedLine(card.name));
            return;
        }
        // The flag is cleared as it is passed on, so a second good proof after the same greeting
        // does not ask for the adoption again.
        trust_.proofHeld(card, std::exchange(s_.adoptAfterProof_, false));
    }
    void proofWrong(int failures) override {
        s_.say("🖥 第二台设备「" + LumaroGestureLog::escaped(s_.card_->name) + "」的证明对不上" + "（第 " +
               std::to_string(failures) + " 次）⇒ 先不断开，等它重发");
    }
    // The second slot's rules re-issue no greeting.
    bool trustsNow() override { return s_.trustedAtGreeting_; }
    void reissued(int) override {}
    void proofsFailed(int failures, const SlotGreeting::Write& reply) override {
        s_.say("🖥 ⚠️ 第二台设备「" + LumaroGestureLog::escaped(s_.card_->name) + "」连续 " +
               std::to_string(failures) + " 次证明验不过 ⇒ 断开");
        // The reason is sent before the trust side ends the session, while there is still a
        // connection to carry it.
        reply(LumaroMessage::sessionTerminated({SessionTerminationReason::unverifiedPeer, "身份证明验证失败"}));
        trust_.end("证明失败", true);
    }

private:
    TabletSlot& s_;
    SlotTrust& trust_;
};

void TabletSlot::takeGreeting(const IdentityHello& h) {
    const auto trust = env_.trust.lock();
    if (!handshake_ || !trust) return;
    OwnSide side(*this, *trust);
    SlotGreeting::takeGreeting(*handshake_, 0, h, side, [this](const LumaroMessage& m) { write(m); });
}

void TabletSlot::takeProof(const IdentityProof& p) {
    const auto trust = env_.trust.lock();
    if (!handshake_ || !trust) return;
    OwnSide side(*this, *trust);
    // Kept before the check runs: `proofGood` is not given the proof and copies it from here.
    lastProof_ = p;
    SlotGreeting::takeProof(*handshake_, 0, p, side, [this](const LumaroMessage& m) { write(m); });
}

std::string TabletSlot::provenUnpairedLine(const std::string& name) {
    return "🖥 ⏳ 第二台设备「" + LumaroGestureLog::escaped(name) + "」已证明私钥，" +
           "但还没配对 ⇒ 保持连接，等 Mac 上允许「请求匹配」";
}

// Applies a pairing decision made after the greeting, either way, without a new handshake. It
// marks the tablet as proven by itself, so it is meant only for one whose proof has held.
// `retrust(true)` turns a `stranger` into `paired` and raises its limits; `retrust(false)` does
// the reverse. Without a card nothing happens.
void TabletSlot::retrust(bool trusted) {
    if (!card_) return;
    // Updated along with the identity, because `proofGood` and `trustsNow` go by this flag and
    // would otherwise bring the old decision back at the next proof.
    trustedAtGreeting_ = trusted;
    setIdentity({true, trusted, card_->fingerprint});
    applyFrameLimit();
}

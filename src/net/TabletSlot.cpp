#include "net/TabletSlot.h"

#include "core/protocol/MessageAccumulator.h"

std::shared_ptr<TabletSlot> TabletSlot::make(Environment environment, Events events) {
    return std::shared_ptr<TabletSlot>(new TabletSlot(std::move(environment), std::move(events)));
}

TabletSlot::TabletSlot(Environment environment, Events events)
    : env_(std::move(environment)), events_(std::move(events)) {
    if (env_.identity)
        handshake_.emplace(SlotHandshake::Environment{env_.clock, env_.identity, env_.appVersion, env_.role.handshake});
}

TabletSlot::~TabletSlot() {
    stopTimers();
    if (conn_) {
        conn_->setOnMessage(nullptr);
        conn_->setOnStateChange(nullptr);
        conn_->cancel();
    }
}

std::shared_ptr<TCPConnection> TabletSlot::attach(platform::StreamConnectionPtr connection, std::string address,
                                                  bool up) {
    auto link = TCPConnection::make(std::move(connection), env_.executor);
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
        self->main().async([weak, weakLink, state, error] {
            auto self = weak.lock();
            auto l = weakLink.lock();
            if (self && l && self->holds(*l) && self->events_.state) self->events_.state(state, error);
        });
    });
    link->setOnMessage([weak, inbound, onMessage = events_.message, stale = events_.stale,
                        noted = std::make_shared<std::atomic<bool>>(false)](const LumaroMessage& message) {
        if (!inbound->isCurrent()) {
            if (stale && !noted->exchange(true)) stale(message);
            return;
        }
        // Its silence counts from what it sent last, judged yet or not.
        if (auto self = weak.lock()) {
            self->lastInboundAt_ = self->now();
            self->spoke_ = true;
        }
        if (onMessage) onMessage(message, inbound);
    });

    std::shared_ptr<TCPConnection> old;
    {
        std::lock_guard lock(lock_);
        old = std::exchange(conn_, link);
        if (inbound_) inbound_->leave();
        inbound_ = inbound;
        address_ = std::move(address);
        up_ = up;
        identity_ = {};
        attachedAt_ = now();
    }
    lastInboundAt_ = attachedAt_;
    spoke_ = false;
    stopTimers();
    // What the tablet greeted and proved belongs to the connection it came by.
    if (handshake_) handshake_->reset();
    return old;
}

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
    stopTimers();
    if (handshake_) handshake_->reset();
    return old;
}

void TabletSlot::close() {
    if (auto old = take()) {
        old->setOnMessage(nullptr);
        old->setOnStateChange(nullptr);
        old->cancel();
    }
}

void TabletSlot::setUp(bool up) {
    std::lock_guard lock(lock_);
    if (conn_) up_ = up;
}

void TabletSlot::stopTimers() {
    ++deadlineToken_;
    deadlineArmed_ = false;
    if (silenceTimer_) silenceTimer_->cancel();
    silenceTimer_.reset();
}

std::shared_ptr<TCPConnection> TabletSlot::connection() const {
    std::lock_guard lock(lock_);
    return conn_;
}

std::shared_ptr<TCPConnection> TabletSlot::provenConnection() const {
    std::lock_guard lock(lock_);
    return identity_.proven ? conn_ : nullptr;
}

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
    if (events_.vouch) {
        if (!isOccupied()) return {};
        return events_.vouch();
    }
    std::lock_guard lock(lock_);
    return identity_;
}

void TabletSlot::setIdentity(Identity identity) {
    std::lock_guard lock(lock_);
    if (conn_) identity_ = std::move(identity);
}

SlotRanking::Holder TabletSlot::holder(bool silent) const {
    using SlotRanking::Rank;
    if (!link().second) return {};
    const Identity shown = identity();
    SlotRanking::Holder h;
    h.silent = silent;
    h.rank =
        shown.admitted ? (shown.proven ? Rank::paired : Rank::letIn) : (shown.proven ? Rank::stranger : Rank::unproven);
    if (shown.proven) h.key = shown.key;
    return h;
}

void TabletSlot::applyFrameLimit() const {
    const auto link = connection();
    if (!link) return;
    const bool admitted = identity().admitted;
    link->setMaxFrameLength(admitted ? MessageAccumulator::kMaxFrameLength : TCPConnection::kUnprovenFrameLimit);
    link->setMaxUnsentBytes(admitted ? TCPConnection::kProvenUnsentLimit : TCPConnection::kUnprovenUnsentLimit);
}

void TabletSlot::armDeadline(double seconds, std::function<void()> passed) {
    const uint64_t token = ++deadlineToken_;
    deadlineArmed_ = true;
    std::weak_ptr<TabletSlot> weak = weak_from_this();
    std::weak_ptr<TCPConnection> meant = connection();
    main().asyncAfter(seconds, [weak, meant, token, passed = std::move(passed)] {
        auto self = weak.lock();
        if (!self || self->deadlineToken_ != token) return;
        self->deadlineArmed_ = false;
        const auto link = meant.lock();
        if (link && self->holds(*link)) passed();
    });
}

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

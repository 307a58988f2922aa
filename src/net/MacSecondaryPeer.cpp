#include "net/MacSecondaryPeer.h"

#include <cmath>

#include "core/log/LumaroGestureLog.h"
#include "net/MacServerManager.h"
#include "trust/MacPairingCoordinator.h"

namespace {

using Kind = LumaroMessage::Kind;

using lumaro_log::log;

// A tablet's own text, safe for one log line.
std::string shown(std::string_view peerText) { return LumaroGestureLog::escaped(peerText); }

}  // namespace

// --------------------------------------------------------------------------------------------
// The hub's side

void HubSecondaryLink::noteSecondaryConnected(const MacSecondaryPeerSeam::DeviceInfo& info) {
    if (auto hub = hub_.lock()) hub->noteSecondaryConnected(info);
}
void HubSecondaryLink::noteSecondaryDisconnected() {
    if (auto hub = hub_.lock()) hub->noteSecondaryDisconnected();
}
void HubSecondaryLink::dropStalePrimaryForDeviceReconnect() {
    if (auto hub = hub_.lock()) hub->dropStalePrimaryForDeviceReconnect();
}
bool HubSecondaryLink::primaryProvedKey(const std::string& fingerprint) {
    auto hub = hub_.lock();
    return hub && hub->primaryProvedKey(fingerprint);
}
bool HubSecondaryLink::primaryRedialledHere() {
    auto hub = hub_.lock();
    return hub && hub->takeSecondAsPrimaryRedial();
}
void HubSecondaryLink::processFromSecondary(const LumaroMessage& message) {
    if (auto hub = hub_.lock()) hub->processFromSecondary(message);
}
FrontmostAppInfo HubSecondaryLink::currentFrontmostAppInfo() {
    if (auto hub = hub_.lock()) return hub->services().frontmostApp->currentFrontmostAppInfo();
    return {};
}
std::shared_ptr<MacPairingCoordinatorSeam> HubSecondaryLink::pairing() {
    if (auto hub = hub_.lock()) return hub->services().pairing;
    return nullptr;
}
std::shared_ptr<MacDisplayServiceSeam> HubSecondaryLink::secondDisplay() {
    if (auto hub = hub_.lock()) return hub->services().secondDisplay;
    return nullptr;
}

// --------------------------------------------------------------------------------------------
// Slot

std::shared_ptr<MacSecondaryPeer> MacSecondaryPeer::make(Environment environment) {
    auto peer = std::shared_ptr<MacSecondaryPeer>(new MacSecondaryPeer(std::move(environment)));
    peer->session_ = SlotSession::make(
        {peer->env_.clock, peer->env_.executor, SlotRole::secondTablet(), peer->env_.identity, peer->appVersion_},
        std::weak_ptr<SlotSession::Owner>(peer));
    peer->slot_ = &peer->session_->slot();
    return peer;
}

MacSecondaryPeer::MacSecondaryPeer(Environment environment)
    : env_(std::move(environment)),
      appVersion_(env_.appVersion ? *env_.appVersion : MacPairingCoordinator::appVersion()) {}

MacSecondaryPeer::~MacSecondaryPeer() = default;

void MacSecondaryPeer::connect(std::shared_ptr<SecondaryHubSeam> hub) { hub_ = std::move(hub); }

bool MacSecondaryPeer::admits(Kind kind) { return SlotRole::secondTablet().forwards(kind); }

std::optional<MacSecondaryPeerSeam::DeviceInfo> MacSecondaryPeer::info() const { return slot_->card(); }

bool MacSecondaryPeer::isOccupied() const { return slot_->isOccupied(); }

bool MacSecondaryPeer::isVerified() const { return slot_->identity().proven; }

// The slot forgets what its tablet proved the moment its connection leaves it.
bool MacSecondaryPeer::isTrusted() const { return slot_->identity().admitted; }

bool MacSecondaryPeer::isReadyForTransfer() const { return isTrusted(); }

std::optional<double> MacSecondaryPeer::attachedAt() const { return slot_->attachedAt(); }

void MacSecondaryPeer::evict(const LumaroMessage& farewell, const std::string& reason) {
    if (!isOccupied()) return;
    send(farewell);  // only a tablet that proved itself hears why
    session_->endSoon(reason);
}

void MacSecondaryPeer::say(std::string line, unsigned site, const char* file) {
    if (auto out = lineLogs_.pass(file, site, now(), std::move(line))) log(*out);
}

std::optional<std::string> MacSecondaryPeer::provenKey() const {
    const auto& card = slot_->card();
    if (!isVerified() || !card) return std::nullopt;
    return card->fingerprint;
}

bool MacSecondaryPeer::holdsProvenKey(const std::string& deviceID, const std::string& fingerprint) const {
    const auto& card = slot_->card();
    return isVerified() && card && card->deviceID == deviceID && card->fingerprint == fingerprint;
}

std::string MacSecondaryPeer::address() const { return slot_->address(); }

std::string MacSecondaryPeer::localAddress() const {
    const auto link = connection();
    if (!link) return {};
    const auto path = link->path();
    return path && path->local ? path->local->host : std::string();
}

std::shared_ptr<TCPConnection> MacSecondaryPeer::connection() const { return slot_->connection(); }

void MacSecondaryPeer::send(const LumaroMessage& message) { session_->send(message); }

// --------------------------------------------------------------------------------------------
// Attach

MacSecondaryPeerSeam::AttachOutcome MacSecondaryPeer::attach(platform::StreamConnectionPtr nw, const std::string& a) {
    if (isOccupied()) {
        const double idle = now() - slot_->lastInboundAt();
        const bool proven = isTrusted();
        const std::string current = address();
        // Only a silent holder, or one of the same address that proved no paired key, gives way
        // at once; everyone else waits for a place with a proof.
        if (idle > SlotRanking::silentAfter) {
            say("🖥 第二台设备重连（旧连接已 " + std::to_string(static_cast<long long>(idle)) +
                "s 无上行）⇒ 让它接替");
            close("旧连接已成僵尸");
        } else if (a == current && !proven) {
            say("🖥 第二台设备重连（同地址换 socket）⇒ 让它接替");
            close("被同一台设备的新连接接替");
        } else {
            return AttachOutcome::occupied;
        }
    }

    session_->attach(std::move(nw), a);
    return AttachOutcome::attached;
}

// --------------------------------------------------------------------------------------------
// A tablet that proved itself elsewhere moves in, or this one moves on

bool MacSecondaryPeer::takeIn(MovedSession& moved) {
    if (isOccupied() || !moved.link || !moved.engine) return false;
    const DeviceInfo card = moved.card;
    const bool admitted = moved.identity.admitted;
    const bool adopt = moved.adopt;
    session_->takeIn(std::move(moved));
    if (admitted) {
        proofHeld(card, adopt);
    } else {
        say(TabletSlot::provenUnpairedLine(card.name));
    }
    slot_->resumeFrames();
    return true;
}

bool MacSecondaryPeer::moveOut(const std::function<void(MovedSession&)>& to) { return leave(slot_->moveOut(), to); }

bool MacSecondaryPeer::releaseUnspoken(const std::string& address, double within,
                                       const std::function<void(MovedSession&)>& to) {
    const auto since = slot_->attachedAt();
    if (!since || address.empty() || slot_->address() != address || slot_->hasSpoken()) return false;
    if (!(now() - *since < within)) return false;
    return leave(slot_->release(), to);
}

bool MacSecondaryPeer::leave(std::optional<MovedSession> moved, const std::function<void(MovedSession&)>& to) {
    if (!moved) return false;
    // The slot is free: its display session and the hub hear it as a close, with no line.
    if (hub_) {
        if (auto display = hub_->secondDisplay()) display->handleDisplayClosed();
        hub_->noteSecondaryDisconnected();
        if (auto pairing = hub_->pairing()) pairing->noteSecondaryLinkClosed();
    }
    to(*moved);
    return true;
}

// --------------------------------------------------------------------------------------------
// Inbound

bool MacSecondaryPeer::passOn(const LumaroMessage& m, bool identity) {
    if (!hub_) return false;
    hub_->processFromSecondary(m);
    // A pairing message took effect before the next message of the connection is judged.
    if (identity) recheckTrust();
    return true;
}

std::shared_ptr<MacPairingCoordinatorSeam> MacSecondaryPeer::pairing() { return hub_ ? hub_->pairing() : nullptr; }

void MacSecondaryPeer::recheckTrust() {
    if (!isTrusted()) return;
    const auto card = slot_->card();
    if (!card || env_.trust.isTrusted(*card)) return;
    slot_->retrust(false);
    if (hub_) hub_->noteSecondaryDisconnected();
    say(SlotSession::untrustedLine(card->name));
}

// --------------------------------------------------------------------------------------------
// What the slot's tablet is worth

SlotTrust::Greeted MacSecondaryPeer::greeted(const IdentityHello& h, const std::string& fp) {
    auto pairing = hub_ ? hub_->pairing() : nullptr;
    return env_.trust.greeted(h, fp, pairing ? pairing->currentDeviceID() : std::nullopt);
}

void MacSecondaryPeer::greetingUndid(bool wasProven, bool wasAdmitted) {
    // Unproven again, so it gets the same 15 s as a new connection: without a deadline it could
    // hold the slot unproven for as long as it pings. Only a cleared proof re-arms it; greetings
    // of a still unproven connection never push its deadline out.
    if (wasProven) session_->armHelloDeadline();
    if (wasAdmitted && hub_) hub_->noteSecondaryDisconnected();
}

bool MacSecondaryPeer::primaryRedialled(const std::string& fingerprint) {
    if (!hub_ || !hub_->primaryProvedKey(fingerprint)) return false;
    // The hub moves this connection to the primary's place, or keeps the session there and
    // closes this one; without a hub that can, the stale primary goes and this one closes.
    if (hub_->primaryRedialledHere()) return true;
    hub_->dropStalePrimaryForDeviceReconnect();
    return true;
}

void MacSecondaryPeer::proofHeld(const DeviceInfo& card, bool adopt) {
    // A waiting link only shows what it is: the slot it then takes writes its records.
    if (slot_->role().recordsProvenTablet) {
        storeModel();
        recordProvenTrust(card, adopt);
    }
    becameReady();
    say(SlotSession::readyLine(card));
    if (hub_ && slot_->role().recordsProvenTablet) {
        session_->write(LumaroMessage::frontmostApp(hub_->currentFrontmostAppInfo()));
    }
}

void MacSecondaryPeer::end(const std::string& reason, bool soon) {
    if (soon) return session_->endSoon(reason);
    close(reason);
}

void MacSecondaryPeer::storeModel() {
    // The panel shows it for the paired tablet only: a stranger's key, proven or not, writes
    // nothing to the defaults.
    if (!isTrusted()) return;
    const auto& card = slot_->card();
    if (!card || !card->model || card->model->empty()) return;
    // Only what changed is written: each proof of the same tablet would rewrite the defaults.
    if (env_.settings.string(modelKey) == *card->model) return;
    env_.settings.set(modelKey, *card->model);
}

void MacSecondaryPeer::recordProvenTrust(const DeviceInfo& card, bool adopt) {
    if (auto adoption = env_.trust.record(card, adopt)) {
        say("🖥 🔁 第二台设备换了设备 ID（" + shown(adoption->oldDeviceID) + " → " +
            shown(adoption->newDeviceID) + "），公钥指纹未变 ⇒ 判定为同一台");
    }
}

void MacSecondaryPeer::becameReady() {
    applyFrameLimit();
    if (hub_ && slot_->card()) hub_->noteSecondaryConnected(*slot_->card());
}

void MacSecondaryPeer::applyFrameLimit() { slot_->applyFrameLimit(); }

void MacSecondaryPeer::refreshTrust() {
    const auto card = slot_->card();
    if (!isVerified() || isTrusted() || !card) return;
    if (!env_.trust.isTrusted(*card)) return;
    slot_->retrust(true);
    env_.trust.record(*card, false);
    storeModel();
    becameReady();
    say("🖥 ✅ 第二台设备已获信任：" + shown(card->name) + "（" + card->fingerprint + "）⇒ 正式就绪");
}

// --------------------------------------------------------------------------------------------
// Close

void MacSecondaryPeer::close(const std::string& reason) {
    if (!isOccupied()) return;
    const std::optional<std::string> name = slot_->card() ? std::optional(slot_->card()->name) : std::nullopt;
    slot_->close();

    if (hub_) {
        if (auto display = hub_->secondDisplay()) display->handleDisplayClosed();
        hub_->noteSecondaryDisconnected();
    }
    if (name) say(SlotSession::leftLine(*name, reason));
    // Its pending pairing request would otherwise wait out its minute with nobody to answer,
    // and keep the same device ID's request on the primary link from being taken.
    if (hub_) {
        if (auto pairing = hub_->pairing()) pairing->noteSecondaryLinkClosed();
    }
}

/*
 * Takes a tablet from its first greeting to an open input gate, and keeps the pairing requests
 * that wait for the user. A greeting sets the card and, from the trust store, the phase; a good
 * proof marks its link; updateGate then opens a link only while the phase is trusted for the
 * current card and that link proved the tablet's key. A request to pair becomes a ticket in
 * pendingRequests_, which leaves by the user's answer, by running out, by giving way or by a
 * change of trust. Setting the phase does not recompute the gate, so refreshGate follows where
 * trust is gained or lost.
 */
#include "trust/MacPairingCoordinator.h"

#include <algorithm>
#include <cmath>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/HostInfo.h"
#include "platform/UnicodeText.h"
#include "trust/MacPairingPromptController.h"

namespace {

using Kind = LumaroMessage::Kind;
using platform::Bytes;

// Pairing lines are never forced: they appear only while diagnostic logging is on.
using lumaro_log::log;
// A text the tablet chose (device IDs, names, reasons), made safe for one log line.
std::string peerText(std::string_view text) { return LumaroGestureLog::escaped(text); }
// A tablet's name as the panel shows it in a line: no reordering, no line breaks.
std::string shown(std::string_view name) { return platform::shownName(name); }

// Puts together the answers to pairing requests. The request ID is echoed so the tablet can tell
// which of its requests is meant. expiresIn is passed only with pending answers, as the whole
// seconds the ticket has left; for the others it stays 0.
LumaroMessage decision(PairingDecisionStatus status, const Bytes& requestID, std::string message,
                       uint16_t expiresIn = 0) {
    PairingDecision d;
    d.status = status;
    d.requestID = requestID;
    d.message = std::move(message);
    d.expiresIn = expiresIn;
    return LumaroMessage::pairingDecision(std::move(d));
}

// Gives the link's name for log lines. The switch has no default, so a compiler that checks enum
// switches can point here when a link is added; the last return is reached only by a value outside
// the three cases.
constexpr const char* linkName(MacPairingCoordinator::Link link) {
    switch (link) {
        case MacPairingCoordinator::Link::tcp:
            return "TCP";
        case MacPairingCoordinator::Link::multipeer:
            return "蓝牙";
        case MacPairingCoordinator::Link::usb:
            return "USB";
    }
    return "TCP";
}

// The texts the tablet shows for a decision; sent as written.
constexpr const char* kPendingText = "已送达，等待 Mac 上确认";
constexpr const char* kMismatchText = "设备身份对不上，请重连后再试";
// Sent to a new request that finds the list full, to one whose address can no longer be
// remembered, and to a waiting request that gives way to a new one.
constexpr const char* kTooManyRequestsText = "Mac 上等待确认的请求太多，请稍后再试";
constexpr const char* kPromptedRecentlyText = "Mac 刚收到过这个地址的配对请求，请一分钟后再试";
// The wait after a lapse is kept per key, whatever address the tablet asks from now.
constexpr const char* kLapsedWhileFullText = "Mac 上等待确认的请求太多，这台设备的上一条请求刚作废，请一分钟后再试";
// Goes with the denied status, be it the user's own no, a key refused at that address within the
// last minute, or another key asking under a paired device ID. The tablet reads the same text in
// these cases; the log line tells them apart.
constexpr const char* kDeniedText = "配对请求被 Mac 拒绝";

}  // namespace

// --------------------------------------------------------------------------------------------
// Value types

std::string boundedPeerText(std::string_view text) {
    // The bound on characters comes first and the one on bytes second, because a single character
    // can carry many combining marks and so be long in bytes.
    std::string_view kept = platform::prefixOfCharacters(text, kMaxPeerTextCharacters);
    if (kept.size() > kMaxPeerTextBytes) {
        // Steps back to the start of a character so the cut never splits one. If the limit falls
        // on the last byte of E4 B8 AD, the loop passes AD and B8, stops on E4, and all three
        // bytes are left out. Indexing at end is valid because kept is longer than the limit here.
        size_t end = kMaxPeerTextBytes;
        while (end > 0 && (static_cast<unsigned char>(kept[end]) & 0xC0) == 0x80) --end;
        kept = kept.substr(0, end);
    }
    return std::string(kept);
}

// Falls back to the role's name when the model is missing or empty. A model "iPad Pro" with
// version "3.1" gives "iPad Pro · v3.1"; an empty version adds nothing.
std::string MacPairingCoordinator::PeerCard::subtitle() const {
    std::string out = model && !model->empty() ? *model : displayName(role);
    if (!appVersion.empty()) out += " · v" + appVersion;
    return out;
}

int MacPairingCoordinator::PairingRequestTicket::remainingSeconds(double now) const {
    const double left = std::round(expiresAt - now);
    return left > 0 ? static_cast<int>(left) : 0;
}

// These strings are the stored form of the policy. Changing one makes a value saved earlier
// unreadable to legacyPolicyFromRaw, and the user's choice then falls back to prompt.
std::string_view MacPairingCoordinator::rawValue(LegacyPolicy policy) {
    switch (policy) {
        case LegacyPolicy::prompt:
            return "prompt";
        case LegacyPolicy::deny:
            return "deny";
        case LegacyPolicy::allow:
            return "allow";
    }
    return "prompt";
}

// Compares against rawValue so both directions share one table. An empty or unknown string gives
// nullopt, which legacyPolicy turns into prompt.
std::optional<MacPairingCoordinator::LegacyPolicy> MacPairingCoordinator::legacyPolicyFromRaw(std::string_view raw) {
    for (LegacyPolicy p : allLegacyPolicies()) {
        if (rawValue(p) == raw) return p;
    }
    return std::nullopt;
}

// A policy missing from this list cannot be read back from the settings, because
// legacyPolicyFromRaw searches nothing else. The vector is built on the first call and lives until
// the program ends, so the returned reference stays valid.
const std::vector<MacPairingCoordinator::LegacyPolicy>& MacPairingCoordinator::allLegacyPolicies() {
    static const std::vector<LegacyPolicy> all{LegacyPolicy::prompt, LegacyPolicy::deny, LegacyPolicy::allow};
    return all;
}

std::string MacPairingCoordinator::title(LegacyPolicy policy) {
    switch (policy) {
        case LegacyPolicy::prompt:
            return LMText("询问");
        case LegacyPolicy::deny:
            return LMText("拒绝");
        case LegacyPolicy::allow:
            return LMText("放行");
    }
    return {};
}

std::string MacPairingCoordinator::detail(LegacyPolicy policy) {
    switch (policy) {
        case LegacyPolicy::prompt:
            return LMText("拦下旧版客户端，并在面板上说明原因（推荐）");
        case LegacyPolicy::deny:
            return LMText("只拦下输入、不断开连接（对端补上身份就自动恢复）");
        case LegacyPolicy::allow:
            return LMText("一律放行（任何设备都能连，最不安全）");
    }
    return {};
}

// --------------------------------------------------------------------------------------------
// Creation

std::shared_ptr<MacPairingCoordinator> MacPairingCoordinator::make(Environment environment) {
    // The observers are attached after construction because they use weak_from_this. Inside the
    // constructor no shared_ptr owns the object yet, so the weak pointers would be empty and the
    // callbacks would do nothing.
    std::shared_ptr<MacPairingCoordinator> made(new MacPairingCoordinator(std::move(environment)));
    made->observeTrustStore();
    made->observePendingRequests();
    return made;
}

// The parameter is moved into environment_ first and the later members read environment_, not the
// parameter. Members are initialised in the order the class declares them, so environment_ must be
// declared before the others, and clock_ before prompt_.
MacPairingCoordinator::MacPairingCoordinator(Environment environment)
    : environment_(std::move(environment)),
      clock_(environment_.clock),
      services_(environment_.services.completed()),
      prompt_(environment_.prompt ? environment_.prompt : MacPairingPromptController::windowless(clock_)),
      tablet_(environment_.tablet) {
    // Seeds the observable with the stored policy, so whoever reads it before the first change
    // sees the policy in force.
    legacyPolicyChanges_.set(legacyPolicy());
}

// Acts on an exact "deny" alone; a missing value or another policy stays as it is stored.
void MacPairingCoordinator::migrateStoredLegacyPolicy(platform::Settings& settings) {
    // "deny" used to close the link, which left the tablet never reconnecting; it is asked
    // again instead.
    if (settings.string(kLegacyPolicyKey) == std::optional<std::string>("deny")) {
        settings.setString(kLegacyPolicyKey, "prompt");
        log("[配对] 旧策略「拒绝」已迁移为「询问」（拒绝=断线=iPad 永久停连，用户从没想要这个）");
    }
}

// The callback holds a weak pointer because the coordinator owns the observation: a strong one
// would keep the coordinator alive through its own member. The revision is a plain counter that
// says that something in the store changed, not what, so a reader has to ask the store again.
void MacPairingCoordinator::observeTrustStore() {
    std::weak_ptr<MacPairingCoordinator> weak = weak_from_this();
    trustStoreObservation_ = environment_.notifications.addObserver(
        TrustStore::didChangeNotification, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->trustRevision_.set(self->trustRevision_.get() + 1);
        });
}

void MacPairingCoordinator::observePendingRequests() {
    // The prompt shows what the list holds now, not what it held at the window's last rebuild.
    std::weak_ptr<MacPairingCoordinator> weak = weak_from_this();
    // A change to the list reaches the prompt through this one subscription. The methods below
    // therefore edit a copy and set it once, so the prompt is not refreshed from a half-edited
    // list.
    pendingObservation_ = pendingRequests_.subscribe([weak](const std::vector<PairingRequestTicket>&) {
        if (auto self = weak.lock()) self->prompt().refresh();
    });
}

// A timer that still fires finds its weak pointer empty and does nothing; cancelling keeps the
// one-second timer from repeating on the main queue for an object that is gone.
MacPairingCoordinator::~MacPairingCoordinator() {
    if (requestTimer_) requestTimer_->cancel();
    if (expiryTimer_) expiryTimer_->cancel();
}

std::string MacPairingCoordinator::appVersion() { return platform::host::shortVersion().value_or(""); }

std::optional<std::string> MacPairingCoordinator::lastPeerModel() const {
    return environment_.settings.string(lastPeerModelKey);
}

// The card on the link comes first and the last paired tablet second, so a paired tablet can still
// be named while it is away. With neither there is no value. The fingerprint and name getters
// below follow the same order.
std::optional<std::string> MacPairingCoordinator::currentDeviceID() const {
    if (peer()) return peer()->deviceID;
    if (lastTrustedCard_) return lastTrustedCard_->deviceID;
    return std::nullopt;
}

std::optional<std::string> MacPairingCoordinator::currentFingerprint() const {
    if (peer()) return peer()->fingerprint;
    if (lastTrustedCard_) return lastTrustedCard_->fingerprint;
    return std::nullopt;
}

std::optional<std::string> MacPairingCoordinator::currentPeerName() const {
    if (peer()) return peer()->name;
    if (lastTrustedCard_) return lastTrustedCard_->name;
    return std::nullopt;
}

void MacPairingCoordinator::hidePrompt() { prompt().hide(); }

// --------------------------------------------------------------------------------------------
// Greeting

// The primary tablet's side of one greeting or proof on `via`: its lines, its card and phase,
// the gate and the records.
class MacPairingCoordinator::PrimarySide final : public SlotGreeting::Side {
public:
    // Whether this is a newcomer is read once, here, so one greeting or proof is handled in a
    // single role from start to end. The link's newcomer state must be set before this object is
    // made.
    PrimarySide(MacPairingCoordinator& coordinator, Link via, std::string address)
        : c_(coordinator), via_(via), address_(std::move(address)), newcomer_(c_.tablet_->hasNewcomer(via)) {}

    // A greeting with a bad signature leaves the card, the phase and earlier proofs untouched. Its
    // device ID is unproven text from the peer, so it goes to the log in escaped form.
    void badGreeting(const IdentityHello& hello, bool) override {
        c_.lastEvent_.set(LMText("收到一条签名无效的身份声明（已忽略）"));
        c_.say("[配对] ⚠️ 收到签名无效的 hello（deviceID=" + peerText(hello.deviceID) + "），已忽略");
    }
    // A peer with a newer protocol is not turned away; the greeting goes on under the rules of
    // this version and the difference is only logged.
    void verifiedGreeting(const IdentityHello& hello) override {
        if (hello.protocolVersion > IdentityHello::currentProtocolVersion) {
            c_.say("[配对] 对端协议版本 " + std::to_string(hello.protocolVersion) + " 比本机新，" +
                   "按当前版本处理（可能缺少新字段）");
        }
    }
    void repeatedGreeting() override {
        c_.say("[配对] 收到重复的 hello（同 deviceID + 同 nonce）⇒ 原样重发上次的回复，不换 nonce");
    }
    bool greeted(const IdentityHello& hello, const std::string& fingerprint) override;
    bool noNonce() override {
        c_.noNonce();
        return false;
    }
    void signFailed() override {
        log("[配对] ⚠️ 本机签名失败（Keychain 里的私钥不可用），对端将无法验证这台 "
            "Mac");
    }
    // The phase must be decided before the gate is recomputed, since updateGate reads the trusted
    // card from the phase. In the other order a tablet that lost its trust would be judged by the
    // old phase.
    void answered(const IdentityHello& hello, bool trusted) override {
        c_.decideTrust(hello, card_, trusted, address_, newcomer_);
        c_.refreshGate();
    }

    void proofWithoutContext() override { c_.say("[配对] 收到 identityProof 但没有可用的会话上下文，已忽略"); }
    void proofCopied() override {
        // A copy of the good proof (another link, or a replay): it proves nothing now, and it is
        // no wrong proof either.
        log("[配对] 收到一条签在已用过的 nonce 上的 identityProof ⇒ 不作数（不开门禁，也不算验不过）");
    }
    void proofGood() override;
    // Every failed proof shuts the gate of its link until a proof verifies there again, also
    // after a good one.
    void proofWrong(int) override {
        c_.tablet_->unprove(via_);
        c_.refreshGate();
    }
    // Asks the store at this moment instead of reusing the greeting's result, because the user may
    // have allowed or revoked the tablet between greeting and proof. The device ID and the key
    // must match together; with no card on the link the answer is false.
    bool trustsNow() override {
        const auto& card = c_.tablet_->cardOn(via_);
        return card && c_.environment_.trustStore.isTrusted(card->deviceID, card->fingerprint);
    }
    // The tablet's new greeting goes to it on the hub's way, not back on the link; a newcomer's
    // goes back on its own link alone.
    void resend(const LumaroMessage& message, const SlotGreeting::Write& reply) override {
        if (newcomer_) return reply(message);
        c_.services_.hub->sendToPeer(message);
    }
    void reissued(int count) override;
    void proofsFailed(int count, const SlotGreeting::Write&) override {
        c_.say("[配对] ⚠️ " + name() + " 连续 " + std::to_string(count) + " 次身份证明验不过" +
               " ⇒ 主动断开，让两端从头握手（热循环保护 v3.108.286）");
        // A newcomer's link goes alone: the tablet it is not stays on its own.
        if (newcomer_) return c_.services_.hub->closeLink(via_);
        c_.services_.hub->closePeerConnections();
    }

private:
    // Already escaped, so it belongs in log lines; panel texts use shown() on the raw name
    // instead. It is empty when the link has no card.
    std::string name() const {
        const auto& card = c_.tablet_->cardOn(via_);
        return card ? peerText(card->name) : std::string();
    }

    // A reference, not ownership: this object must not outlive the coordinator that made it.
    MacPairingCoordinator& c_;
    Link via_;
    std::string address_;
    // The greeting or proof came on an engine of its link's own.
    bool newcomer_;
    // Filled by greeted and read by answered, so both have to run on the same object and in that
    // order.
    PeerCard card_;
};

std::unique_ptr<SlotGreeting::Side> MacPairingCoordinator::primarySide(Link via, std::string address) {
    return std::make_unique<PrimarySide>(*this, via, std::move(address));
}

// The peer's proof is a signature over a nonce sent from here. With a predictable nonce a
// signature could be gathered ahead of time, so with no secure random bytes it is better to send
// no greeting at all.
void MacPairingCoordinator::noNonce() {
    log("[配对] ⚠️ 取不到安全随机数 ⇒ 这次不发 hello（绝不用可预测的 "
        "nonce）");
}

// Builds the card, drops the old proof of this link, then files the card under the link for a
// newcomer or as the current peer for the tablet. The result says whether device ID and key are
// trusted together: a known ID with a new key gives false, and decideTrust tells that case from a
// stranger.
bool MacPairingCoordinator::PrimarySide::greeted(const IdentityHello& hello, const std::string& fingerprint) {
    // Nothing of a greeting is written before its key is proven (`recordProvenPeer`): a stranger
    // repeating greetings costs no disk writes. What is kept and shown is cut to a small bound.
    card_.deviceID = hello.deviceID;
    // An empty display name is replaced by the role's name before the cut, so the panel and the
    // log always have something to call the device.
    card_.name = boundedPeerText(hello.displayName.empty() ? displayName(hello.role) : hello.displayName);
    card_.fingerprint = fingerprint;
    card_.role = hello.role;
    card_.appVersion = hello.appVersion;
    if (hello.model) card_.model = boundedPeerText(*hello.model);

    auto& tablet = *c_.tablet_;
    // A fresh greeting asks its link for a proof of its own; what another link proved stays.
    tablet.unprove(via_);
    if (newcomer_) {
        // Someone else beside the tablet: its card is its link's, the tablet's session stays.
        tablet.setNewcomerCard(via_, card_);
        // Leaves before the current card, its address and the legacy flags are touched; those
        // describe the tablet being served, not the device beside it.
        return c_.environment_.trustStore.isTrusted(hello.deviceID, fingerprint);
    }
    tablet.setCard(card_);
    c_.peerAddress_ = address_;
    // A client that greets is not a legacy client, whatever the policy let through before.
    c_.legacyDetected_.set(false);
    c_.legacyAllowedThisRun_ = false;
    // A link proved with another key no longer speaks for this tablet.
    tablet.unproveOtherKeys(hello.publicKey);

    // A pending request of this key stays answerable: a tablet that redials greets again, and
    // its request waits for the user until it expires.
    return c_.environment_.trustStore.isTrusted(hello.deviceID, fingerprint);
}

// Sorts a greeting into three cases: unknown device, known device ID with another key, and paired.
// A newcomer gets its log lines, and the panel may be raised for it, but it never moves phase_ or
// lastTrustedCard_, which belong to the tablet being served.
void MacPairingCoordinator::decideTrust(const IdentityHello& hello, const PeerCard& card, bool trusted,
                                        const std::string& address, bool newcomer) {
    const std::string name = peerText(card.name);
    if (!trusted) {
        // Looked up by device ID alone, unlike the trust question, which also takes the key. Say
        // the store holds ID A with fingerprint 11 and a greeting brings A with 22: it is not
        // trusted, yet a record is found, so it is reported as a changed key and not as a new
        // device.
        const auto stored = environment_.trustStore.peer(hello.deviceID);
        if (!newcomer) phase_.set(Phase::untrusted(card));
        if (!stored) {
            lastEvent_.set(LMFormat("新设备请求配对：%@", {shown(card.name)}));
            say("[配对] 新设备接入但未配对：" + name + "（" + card.fingerprint + "）" +
                " ⇒ 等它在 iPad 上点「请求匹配」，之后由本机的人点「允许」");
            // A stranger greeting as someone new again and again calls the user once a minute
            // from its address, and all of them together once in a short while.
            if (book_.callForGreeting(address, clock_.uptime())) {
                services_.menuBar->showPanelIfNeeded();
                services_.beep->beep();
            }
            // The pairing prompt goes to the tablet's links, never for a newcomer beside it.
            if (!newcomer) sendPairingPromptIfNeeded();
        } else {
            lastEvent_.set(LMFormat("「%@」的密钥变了（重装过？），需要重新匹配", {shown(card.name)}));
            say("[配对] ⚠️ " + name + " 的指纹变了" + "（原 " + stored->fingerprint + " → 现 " +
                card.fingerprint + "），要求重新请求匹配");
        }
        return;
    }
    if (newcomer) {
        // Another paired tablet beside the one served: it is told where it stands once it proved.
        say("[配对] ✅ 已配对设备接入：" + name + "（" + card.fingerprint + "）");
        return;
    }
    // lastTrustedCard_ is what notePeerDisconnected later uses to keep the paired state. Requests
    // of this key have nothing left to ask and go before hideIfIdle, so the prompt judges the
    // shortened list.
    phase_.set(Phase::trusted(card));
    lastTrustedCard_ = card;
    removePendingRequestsOfKey(hello.deviceID, card.fingerprint);
    prompt().hideIfIdle(*this);
    // Pairing mode has reached its goal without a request. The flag and the nonce are cleared
    // together, as sendPairingPromptIfNeeded needs both to send anything.
    if (pairingModeActive_.get()) {
        pairingModeActive_.set(false);
        pairingPromptNonce_.reset();
        lastEvent_.set(LMFormat("「%@」已经在信任库里，无需重新配对", {shown(card.name)}));
        log("[配对] 用户发起配对，但 " + name + " 已在信任库 ⇒ 无需重新配对");
    } else {
        lastEvent_.set(LMFormat("%@ 已验证（已配对）", {shown(card.name)}));
    }
    say("[配对] ✅ 已配对设备接入：" + name + "（" + card.fingerprint + "）");
}

// --------------------------------------------------------------------------------------------
// Proof

std::optional<std::string> MacPairingCoordinator::provenKeyOn(Link via) const {
    // No value means either that no one greeted on the link or that the one who did has not proved
    // its key; a caller cannot tell the two apart.
    const auto& card = tablet_->cardOn(via);
    if (!card || !tablet_->provedItsKey(via)) return std::nullopt;
    return card->fingerprint;
}

bool MacPairingCoordinator::tabletProven() const {
    // Links that hold a newcomer are passed over: the proof there is another device's and says
    // nothing about the tablet. One proven link is enough.
    for (const Link link : PrimaryTablet::kLinks) {
        if (!tablet_->hasNewcomer(link) && tablet_->provedItsKey(link)) return true;
    }
    return false;
}

// Must run only after the engine has verified the signature, as peerKey is dereferenced without a
// check. A newcomer's proof is marked on its own link, and the hub hears of it only if that device
// is paired. The tablet's proof also drops links proved with another key, opens the gate and
// writes the record.
void MacPairingCoordinator::PrimarySide::proofGood() {
    auto& tablet = *c_.tablet_;
    const platform::Bytes key = *tablet.proofEngine(via_).peerKey();
    tablet.proved(via_, key);
    if (newcomer_) {
        log("[配对] ✅ " + name() + " 通过身份证明（签名验证通过）");
        c_.refreshGate();
        const auto& card = tablet.newcomerCard(via_);
        if (card && c_.environment_.trustStore.isTrusted(card->deviceID, card->fingerprint)) {
            c_.services_.hub->newcomerProvedPaired(via_);
        }
        return;
    }
    tablet.unproveOtherKeys(key);
    // The gate opens before the line says so: whoever reads the line (the tablet's side in a
    // test, a person at the log) may act on it at once.
    const bool opened = c_.updateGate();
    log("[配对] ✅ " + name() + " 通过身份证明（签名验证通过）");
    c_.recordProvenPeer();
    // The held-back handshake goes last, after recordProvenPeer has stored the tablet's model, so
    // what the handshake sets off finds the current value. That is why updateGate is called above
    // instead of refreshGate, which would flush at once.
    if (opened) c_.services_.hub->flushDeferredHandshake();
}

void MacPairingCoordinator::PrimarySide::reissued(int count) {
    c_.tablet_->unprove(via_);
    if (const auto& card = c_.tablet_->cardOn(via_); card && !newcomer_) {
        c_.lastEvent_.set(
            LMFormat("身份证明还没对上，已换新 nonce 等 %@ 再签一次（第 %@ 次）", {shown(card->name), count}));
    }
    // Logs counts 1, 2 and 3, then each tenth: 10, 20, 30. A tablet that keeps missing the nonce
    // stays visible without filling the log.
    if (count < 4 || count % 10 == 0) {
        c_.say("[配对] ⚠️ " + name() + " 的身份证明没对上任何一个在等的 nonce" + "（第 " + std::to_string(count) +
               " 次）⇒ 换新 nonce 再等，**不断线**");
    }
    c_.refreshGate();
}

void MacPairingCoordinator::recordProvenPeer() {
    if (!peer()) return;
    const PeerCard card = *peer();
    // A key that proved itself but is not paired writes nothing: anyone may make a key, and the
    // model it names would be what the virtual display is called.
    const Phase phase = phase_.get();
    // The card check is needed besides the phase: after a disconnect the phase can stay trusted
    // for the tablet that left, while the current card is by then another device's.
    if (phase.kind() != Phase::Case::trusted || !phase.card() || !isCurrentPeer(*phase.card())) return;
    // Only what changed is written: a tablet that proves itself again costs no rewrite.
    if (card.model && !card.model->empty() && environment_.settings.string(lastPeerModelKey) != *card.model) {
        environment_.settings.setString(lastPeerModelKey, *card.model);
    }
    const double at = now();
    // A result means the same key was known under another device ID and its record now stands
    // under the new one. touch follows, so it works on the record under the ID in use.
    if (auto adoption = environment_.trustStore.adopt(card.deviceID, card.fingerprint, card.name, at)) {
        log("[配对] 🔁 " + peerText(adoption->displayName) + " 换了设备 ID" + "（" + peerText(adoption->oldDeviceID) +
            " → " + peerText(adoption->newDeviceID) + "），" + "公钥指纹未变 ⇒ 判定为同一台设备，直接放行");
    }
    environment_.trustStore.touch(card.deviceID, card.name, at);
}

// --------------------------------------------------------------------------------------------
// Gate

bool MacPairingCoordinator::isCurrentPeer(const PeerCard& card) const { return peer() && peer()->sameKey(card); }

// Used wherever trust, a card or a proof changed. The deferred handshake is sent only when
// updateGate reports that the gate opened; a recomputation that closes links sends nothing.
void MacPairingCoordinator::refreshGate() {
    if (updateGate()) services_.hub->flushDeferredHandshake();
}

// Computes the set of open links and hands it to the tablet, but sends nothing itself. The result
// tells the caller whether the held-back handshake is due, which lets proofGood put other work in
// between.
bool MacPairingCoordinator::updateGate() {
    // Trust is the trusted card's, so it opens only for the tablet that card describes.
    // Each link by its own proof: a greeting on another link, the tablet's again or a newcomer's,
    // takes nothing from it.
    const Phase phase = phase_.get();
    const auto& key = tablet_->engine().peerKey();
    // A trusted phase outlives its link, since notePeerDisconnected keeps it for a paired tablet.
    // Without the comparison with the current card, another device greeting next would be measured
    // by that old trust.
    const bool trusted = phase.kind() == Phase::Case::trusted && phase.card() && isCurrentPeer(*phase.card());
    // Starts from no links on each run, so a condition that no longer holds closes its link
    // instead of leaving an old bit set. If TCP proved the key, USB holds a newcomer and Bluetooth
    // proved nothing, the mask has the TCP bit alone.
    uint8_t links = 0;
    if (trusted && key) {
        for (const Link link : PrimaryTablet::kLinks) {
            if (!tablet_->hasNewcomer(link) && tablet_->provedOn(link, *key)) links |= PrimaryTablet::bit(link);
        }
    }
    // The legacy allowance never opens the gate: a client that never greets proves nothing,
    // and a proven key that is not paired is still a stranger.
    return tablet_->setGate(links);
}

// Payload and transfers ask the same gate. The forms with a link answer for that link alone, while
// the forms without one are true as soon as any link is open, so they cannot tell whether a given
// message came by an admitted link.
bool MacPairingCoordinator::allowsPayload(Link via) const { return tablet_->admits(via); }

bool MacPairingCoordinator::allowsTransfer(Link via) const { return tablet_->admits(via); }

bool MacPairingCoordinator::allowsPayload() const { return tablet_->admitsAny(); }

bool MacPairingCoordinator::allowsTransfer() const { return tablet_->admitsAny(); }

// --------------------------------------------------------------------------------------------
// Revocation by the tablet, and the old code-based request

void MacPairingCoordinator::handleRevocation(const TrustRevocation& revocation, const Source& source, Link via) {
    const std::string target = peerText(revocation.targetDeviceID);
    // A tablet may withdraw only itself, and only once it has shown who it is.
    const bool ownSlot = source.slot->provesOwnTablet;
    // The second slot brings its own card and counts as proven by itself; elsewhere the card and
    // the proof both come from the link the message arrived on. The target must equal that card's
    // device ID, so a proven tablet cannot withdraw another one.
    const std::optional<PeerCard>& self = ownSlot ? source.card : tablet_->cardOn(via);
    const bool proven = ownSlot || provedOn(via);
    if (!proven || !self || self->deviceID != revocation.targetDeviceID) {
        log("[配对] ⚠️ 忽略撤销信任（target=" + target + "）：只有已通过身份证明的设备能撤销它自己");
        return;
    }
    // The device ID is no secret: the record goes only for the key that proved itself here.
    const auto stored = environment_.trustStore.peer(revocation.targetDeviceID);
    if (stored && stored->fingerprint != self->fingerprint) {
        log("[配对] ⚠️ 忽略撤销信任（target=" + target + "）：信任库里这台设备的指纹（" +
            stored->fingerprint + "）不是这条连接证明过的（" + self->fingerprint + "）");
        return;
    }
    log("[配对] 对端撤销信任（target=" + target + "，" + "原因：" + peerText(revocation.reason) + "）");
    environment_.trustStore.revoke(revocation.targetDeviceID);
    removePendingRequestsOfKey(revocation.targetDeviceID, self->fingerprint);
    // A newcomer beside the tablet withdrew itself: the tablet's session goes on.
    if (!source.slot->movesPrimaryPhase || (!ownSlot && tablet_->hasNewcomer(via))) return;
    // Cleared before the session ends. notePeerDisconnected returns to the trusted phase as long
    // as this card is set, so leaving it would show the tablet as paired again after its trust was
    // withdrawn.
    lastTrustedCard_.reset();
    phase_.set(Phase::rejected(*peer(), LMText("对端撤销了信任")));
    refreshGate();
    services_.hub->terminateSession(SessionTerminationReason::trustRevoked, "对方撤销了信任");
}

void MacPairingCoordinator::handleSessionEnd(const SessionTermination& end) {
    say("[配对] 对端告知结束会话：" + std::string(caseName(end.reason)) + "（" + peerText(end.message) + "）");
}

void MacPairingCoordinator::handleOldCodeRequest(const PairingRequest& request, const Reply& reply) {
    PairingResult result;
    result.status = PairingStatus::rejected;
    // No attempts left, together with the rejected status and the echoed nonce, gives an older
    // client a complete answer to its own request in the format it knows.
    result.attemptsLeft = 0;
    result.requestNonce = request.requestNonce;
    result.message = "这台 Mac 已改用「请求匹配」：请在 iPad 上更新 Corvx 后点「请求匹配」";
    reply(LumaroMessage::pairingResult(std::move(result)));
    log("[配对] 收到旧版「提交配对码」请求 ⇒ 已告知对方改用请求匹配");
}

// --------------------------------------------------------------------------------------------
// Connection tracking and legacy clients

void MacPairingCoordinator::say(std::string line, unsigned site, const char* file) {
    // Throttled by the place in the code that calls it, so one chatty message does not silence the
    // others. It suits events a peer can repeat at will; log is used directly where a line should
    // not be dropped by this limit.
    if (auto out = sayLogs_.pass(file, site, clock_.uptime(), std::move(line))) log(*out);
}

// Only the idle phase moves on to waiting for an identity. A second link, or the return of a
// paired tablet whose trusted phase was kept, must not put the phase back.
void MacPairingCoordinator::notePeerConnected(std::string_view transport) {
    if (phase_.get().kind() != Phase::Case::idle) return;
    phase_.set(Phase::awaitingIdentity());
    lastEvent_.set(LMFormat("%@ 已建立，等待对方表明身份", {transport}));
    say("[配对] " + std::string(transport) + " 已建立，等待对端身份");
}

void MacPairingCoordinator::noteLinkReplaced(Link via) {
    // Read before forget, which drops what the link had proved. A link that had proved nothing was
    // not open, so in that case neither the line nor a new look at the gate is needed.
    const bool proven = tablet_->provenKey(via).has_value();
    tablet_->forget(via);
    if (!proven) return;
    say("[配对] " + std::string(linkName(via)) + " 换了一条新连接 ⇒ 上一条的身份证明不再作数，新连接要自己证明");
    refreshGate();
}

// Does nothing if a greeting has moved the phase on in the meantime, or if the client was already
// judged a legacy one, so the policy is applied at most once per detection.
void MacPairingCoordinator::helloDeadlinePassed() {
    if (phase_.get().kind() != Phase::Case::awaitingIdentity || legacyDetected_.get()) return;
    legacyDetected_.set(true);
    lastEvent_.set(LMText("对端没有表明身份（可能是旧版客户端）"));
    const LegacyPolicy policy = legacyPolicy();
    say("[配对] ⚠️ " + std::to_string(static_cast<long long>(kHelloDeadline)) +
        "s 内没收到对端 hello —— 判定为旧版客户端，" + "按策略「" + title(policy) + "」处理");
    applyLegacyPolicy(policy);
}

// Runs when the greeting deadline passes and again when the user changes the policy while a legacy
// client is on the link. None of the cases ends the connection; prompt and deny differ in the text
// and in the beep.
void MacPairingCoordinator::applyLegacyPolicy(LegacyPolicy policy) {
    switch (policy) {
        case LegacyPolicy::prompt:
            lastEvent_.set(LMText("旧版客户端被拦下 —— 可在下方放行，或在设置里改策略"));
            services_.menuBar->showPanelIfNeeded();
            services_.beep->beep();
            break;
        case LegacyPolicy::deny:
            lastEvent_.set(LMText("对端未表明身份 ⇒ 已拦下（不注入任何输入）"));
            log("[配对] 策略「拒绝」只关输入门禁，不断开连接（断线会让 iPad 永久停连 —— 见 "
                "v3.108.104 注释）");
            services_.menuBar->showPanelIfNeeded();
            break;
        case LegacyPolicy::allow:
            legacyAllowedThisRun_ = true;
            lastEvent_.set(LMText("旧版客户端已按策略放行（未验证身份）"));
            log("[配对] ⚠️ 已放行未验证的旧版客户端（策略 = 放行）");
            refreshGate();
            break;
    }
}

// Read from the settings on each call, so there is no second copy to keep in step. A missing or
// unknown value counts as prompt.
MacPairingCoordinator::LegacyPolicy MacPairingCoordinator::legacyPolicy() const {
    return legacyPolicyFromRaw(environment_.settings.string(kLegacyPolicyKey).value_or(""))
        .value_or(LegacyPolicy::prompt);
}

// The setting is written before the change is published, because an observer that calls
// legacyPolicy() reads the settings. A legacy client already detected gets the new policy at once
// instead of at its next connection.
void MacPairingCoordinator::setLegacyPolicy(LegacyPolicy policy) {
    environment_.settings.setString(kLegacyPolicyKey, std::string(rawValue(policy)));
    legacyPolicyChanges_.set(policy);
    if (legacyDetected_.get()) applyLegacyPolicy(policy);
}

// Works only while a legacy client is detected. The flag is kept in memory and not in the
// settings; the tablet's next greeting or a link reset clears it, so the next connection is judged
// anew.
void MacPairingCoordinator::allowLegacyThisRun() {
    if (!legacyDetected_.get()) return;
    legacyAllowedThisRun_ = true;
    lastEvent_.set(LMText("已放行本次连接（未验证身份，下次连接会重新询问）"));
    log("[配对] 用户手动放行了未验证的旧版客户端（仅本次）");
    refreshGate();
}

// Clears what belongs to one connection. The phase, lastTrustedCard_ and the pending requests are
// left alone, since they may outlive the link and the caller decides about them.
void MacPairingCoordinator::resetLinkState() {
    peerAddress_.clear();
    tablet_->reset();
    legacyDetected_.set(false);
    legacyAllowedThisRun_ = false;
}

// With a paired tablet on record the phase goes back to trusted for it; otherwise it becomes idle.
// In the idle phase the call returns at once, so a second report of the same disconnect from there
// changes nothing.
void MacPairingCoordinator::notePeerDisconnected() {
    const Phase phase = phase_.get();
    if (phase.kind() == Phase::Case::idle) return;
    const std::string name = peer() ? peerText(peer()->name) : "对端";
    std::string phaseText;
    switch (phase.kind()) {
        case Phase::Case::untrusted:
            phaseText = "阶段=等对方请求匹配(" + peerText(phase.card()->name) + ")";
            break;
        case Phase::Case::trusted:
            phaseText = "阶段=已配对(" + peerText(phase.card()->name) + ")";
            break;
        case Phase::Case::rejected:
            phaseText = "阶段=已拒绝(" + peerText(phase.card()->name) + "：" + phase.reason() + ")";
            break;
        case Phase::Case::awaitingIdentity:
            phaseText = "阶段=等身份";
            break;
        case Phase::Case::idle:
            break;
    }
    // Kept for handleApply, which may receive a request just after its link ended. This has to
    // come before resetLinkState, because tabletProven reads the proofs that the reset clears.
    if (peer()) {
        lastEndedCard_ = peer();
        lastEndedProved_ = tabletProven();
        lastEndedAt_ = now();
    }
    // The trusted phase is kept for display and a quick return, not as a permit: the gate also
    // asks for a current card and a proof on a link, and both have to be given again after a
    // reconnect.
    if (lastTrustedCard_) {
        resetLinkState();
        phase_.set(Phase::trusted(*lastTrustedCard_));
        refreshGate();
        lastEvent_.set(LMFormat("%@ 断开了，正在自动重连…", {shown(lastTrustedCard_->name)}));
        say("[配对] " + peerText(lastTrustedCard_->name) + " 断开（断开时 " + phaseText + "）" +
            " ⇒ 保留「已配对」状态（重连后不必重新配对）");
        return;
    }
    phase_.set(Phase::idle());
    resetLinkState();
    refreshGate();
    std::string line = "[配对] " + name + " 已断开（断开时 " + phaseText + "），握手状态复位";
    if (const size_t pending = pendingRequests_.get().size()) {
        line += "（仍有 " + std::to_string(pending) + " 条请求等待确认）";
    }
    // Its request, if any, stays answerable until it expires: allowing it trusts the key, which
    // the tablet proves on its next dial.
    log(line);
}

// The second device's card is set when it asks to pair. Dropping it here makes askerIsOnItsLink
// answer false, so a decision made later is not sent to whoever takes that slot next.
void MacPairingCoordinator::noteSecondaryLinkClosed() { ownSlotCard_.reset(); }

// Compares the ticket's key with whoever is on the asker's kind of link now. The second slot
// leaves the switch by break and is judged by its own card below.
bool MacPairingCoordinator::askerIsOnItsLink(const PairingRequestTicket& ticket) const {
    switch (ticket.slot->answerBy) {
        case PairingSlot::AnswerBy::primaryLink:
            return isCurrentPeer(ticket.card);
        case PairingSlot::AnswerBy::newcomerLink:
            return newcomerLinkOf(ticket.card).has_value();
        case PairingSlot::AnswerBy::secondSlot:
            break;
    }
    return ownSlotCard_ && ownSlotCard_->sameKey(ticket.card);
}

// The link must be held by a newcomer and its card must have the same key. A device on two links
// is reported at the first match in the order of kLinks.
std::optional<MacPairingCoordinator::Link> MacPairingCoordinator::newcomerLinkOf(const PeerCard& card) const {
    for (const Link link : PrimaryTablet::kLinks) {
        const auto& there = tablet_->newcomerCard(link);
        if (tablet_->hasNewcomer(link) && there && there->sameKey(card)) return link;
    }
    return std::nullopt;
}

// Ends the session but writes nothing to the trust store and keeps lastTrustedCard_, so a paired
// tablet is still paired when it connects again. Use revoke to end the pairing itself.
void MacPairingCoordinator::disconnectCurrentPeer() {
    if (!peer()) return;
    lastEvent_.set(LMFormat("已断开 %@", {shown(peer()->name)}));
    log("[配对] 用户主动断开 " + peerText(peer()->name));
    services_.hub->terminateSession(SessionTerminationReason::kickedByHost, "Mac 主动断开了连接");
}

void MacPairingCoordinator::setPairingMode(bool on) {
    if (on) {
        beginPairing();
    } else {
        cancelPairingMode();
    }
}

// --------------------------------------------------------------------------------------------
// Pairing requests

std::string MacPairingCoordinator::approvalText() const { return LMFormat("已与「%@」配对", {macDisplayName()}); }

// Finds out who is asking from the link, not from the request: first the second slot's card, then
// the card that greeted on this link, last the card of a connection that has just ended. The
// request's own device ID and fingerprint are only compared with that card, and the ticket is
// built from the card.
void MacPairingCoordinator::handleApply(const PairingApply& apply, const Source& source, Link via, const Reply& reply) {
    // A request may leave the fingerprint out. Then the device ID alone is compared, and the
    // ticket still carries the fingerprint of the link's card, which is what the user sees and
    // what gets trusted.
    const auto fingerprintMatches = [&](const PeerCard& card) {
        return apply.fingerprint.empty() || apply.fingerprint == card.fingerprint;
    };
    if (source.slot->provesOwnTablet) {
        if (!source.card) return;
        const PeerCard& card = *source.card;
        ownSlotCard_ = card;
        if (apply.deviceID == card.deviceID && fingerprintMatches(card)) {
            submitTicket(apply, card, *source.slot, source.address, reply);
            return;
        }
        log("[配对] ⚠️ 第二台设备的申请身份对不上" + std::string("（申请 ") +
            peerText(apply.deviceID) + " / 连接 " + peerText(card.deviceID) + "）⇒ 驳回");
        reply(decision(PairingDecisionStatus::rejected, apply.requestID, kMismatchText));
        return;
    }
    // The tablet that greeted on `via` (a newcomer beside the tablet asks with its own card).
    if (const auto& asker = tablet_->cardOn(via)) {
        // The request must come by a link on which this tablet proved its key.
        if (!provedOn(via)) {
            log("[配对] 收到「请求匹配」，但对方还没通过身份证明 ⇒ 驳回");
            reply(decision(PairingDecisionStatus::rejected, apply.requestID, "身份证明还没完成，请稍候再试"));
            return;
        }
        if (apply.deviceID != asker->deviceID) {
            log("[配对] ⚠️ 申请里的 deviceID（" + peerText(apply.deviceID) + "）" + "与当前连接（" +
                peerText(asker->deviceID) + "）不一致 ⇒ 驳回（可能是冒充）");
            reply(decision(PairingDecisionStatus::rejected, apply.requestID, kMismatchText));
            return;
        }
        if (!fingerprintMatches(*asker)) {
            log("[配对] ⚠️ 申请里的指纹（" + peerText(apply.fingerprint) + "）" + "与当前连接（" +
                asker->fingerprint + "）不一致 ⇒ 驳回");
            reply(decision(PairingDecisionStatus::rejected, apply.requestID, "公钥指纹对不上，请重连后再试"));
            return;
        }
        // A newcomer beside the tablet asks for itself: the tablet's phase stays.
        const auto& slot = tablet_->hasNewcomer(via) ? PairingSlot::besideTablet() : *source.slot;
        submitTicket(apply, *asker, slot, source.address, reply);
        return;
    }
    // Covers a request that arrives after its own disconnect. The ended connection must have
    // proved its key, and the time must lie inside the window; a clock set back gives a negative
    // delay and is turned down. Ended at 100.00 and asked at 100.25 is logged as 250 ms.
    const double delay = now() - lastEndedAt_;
    if (lastEndedCard_ && lastEndedProved_ && delay >= 0 && delay <= kLateApplyWindow &&
        apply.deviceID == lastEndedCard_->deviceID && fingerprintMatches(*lastEndedCard_)) {
        log("[配对] 申请比断线晚到 " + std::to_string(std::llround(delay * 1000)) + "ms ⇒ 用刚结束那条连接的身份继续" +
            "（这一轮验明过 · deviceID 与指纹都对得上）");
        submitTicket(apply, *lastEndedCard_, *source.slot, source.address, reply);
        return;
    }
    log("[配对] 收到「请求匹配」，但这台 Mac 还没收到对方的 hello ⇒ 驳回");
    reply(decision(PairingDecisionStatus::rejected, apply.requestID, "这台 Mac 还没收到你的身份信息，请重连后再试"));
}

// The checks run from cheapest answer to a new ticket: an already trusted key is approved without
// a prompt, a repeated request ID gets its receipt again, and a key beside a live paired one is
// denied. What remains goes to the request book, which decides whether it may be shown.
void MacPairingCoordinator::submitTicket(const PairingApply& apply, const PeerCard& card, const PairingSlot& slot,
                                         const std::string& address, const Reply& reply) {
    const std::string name = peerText(card.name);
    if (environment_.trustStore.isTrusted(card.deviceID, card.fingerprint)) {
        environment_.trustStore.touch(card.deviceID, card.name, now());
        removePendingRequestsOfKey(card.deviceID, card.fingerprint);
        if (slot.movesPrimaryPhase) {
            phase_.set(Phase::trusted(card));
            lastTrustedCard_ = card;
            pairingModeActive_.set(false);
            pairingPromptNonce_.reset();
            refreshGate();
        }
        lastEvent_.set(LMFormat("「%@」已在信任库，直接放行", {shown(card.name)}));
        log("[配对] " + name + " 请求匹配 ⇒ 已在信任库，直接批准（无需弹窗）" + slot.trustedLine);
        reply(decision(PairingDecisionStatus::approved, apply.requestID, approvalText()));
        if (slot.movesPrimaryPhase) prompt().hideIfIdle(*this);
        return;
    }
    // A resent request adds no second ticket and gains no time. With expiry at 160 and the clock
    // at 118.2, the receipt says 42 seconds.
    for (const auto& ticket : pendingRequests_.get()) {
        if (ticket.requestID == apply.requestID) {
            log("[配对] 收到重复的「请求匹配」（同 requestID）⇒ 只补回执");
            reply(decision(PairingDecisionStatus::pending, apply.requestID, kPendingText,
                           static_cast<uint16_t>(ticket.remainingSeconds(now()))));
            return;
        }
    }
    // One trusted key per device ID: while the paired key proves itself on a live link, another
    // key asking under its ID is not the tablet, and the user is not asked to choose.
    if (livePairedKeyBesides(card)) {
        answerWithoutPrompt(apply, card, address, Unshown::livePairedKey, reply);
        return;
    }
    // Tickets whose time is up leave before the book counts the list; otherwise one of them could
    // make the list look full and turn this request away.
    sweepRunOutRequests();
    // Another key's request under the same device ID waits beside this one, for the user to tell
    // apart by its fingerprint: whoever asked first keeps nobody else from asking.
    const auto admission = book_.admit(pendingRequests_.get(), card, address, clock_.uptime());
    // Five of the results answer at once without a ticket. showQuietly updates the ticket this key
    // already has, while show and displaces continue below, the second after making room.
    switch (admission) {
        case PairingRequestBook::Admission::refused:
            return answerWithoutPrompt(apply, card, address, Unshown::refused, reply);
        case PairingRequestBook::Admission::askedHere:
            return answerWithoutPrompt(apply, card, address, Unshown::askedHere, reply);
        case PairingRequestBook::Admission::lapsed:
            return answerWithoutPrompt(apply, card, address, Unshown::lapsed, reply);
        case PairingRequestBook::Admission::full:
            return answerWithoutPrompt(apply, card, address, Unshown::full, reply);
        case PairingRequestBook::Admission::unremembered:
            return answerWithoutPrompt(apply, card, address, Unshown::unremembered, reply);
        case PairingRequestBook::Admission::showQuietly:
            return renewTicket(apply, card, slot, address, reply);
        case PairingRequestBook::Admission::show:
        case PairingRequestBook::Admission::displaces:
            break;
    }
    auto tickets = pendingRequests_.get();
    // Asked before the ticket is added. It decides the new ticket's place in the list and is
    // stored with it.
    const bool returning = book_.returning(card, address, clock_.uptime());
    std::optional<PairingRequestTicket> gaveWay;
    if (admission == PairingRequestBook::Admission::displaces) {
        // The index is worked out on the very copy that is edited, so it fits that list. The
        // ticket is copied out before the erase, because giveWay still needs it to tell the tablet
        // that lost its place.
        const size_t at = PairingRequestBook::givingWay(tickets).value_or(0);
        gaveWay = tickets[at];
        tickets.erase(tickets.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const double received = now();
    // The ticket keeps a pointer to the slot, not a copy, so a slot object has to live as long as
    // the tickets that name it. placeFor also works on this copy, after any ticket that gave way
    // is gone.
    tickets.insert(
        tickets.begin() + static_cast<std::ptrdiff_t>(PairingRequestBook::placeFor(tickets, returning)),
        PairingRequestTicket{apply.requestID, card, received, received + kTicketLifetime, &slot, address, returning});
    pendingRequests_.set(std::move(tickets));
    if (gaveWay) giveWay(*gaveWay, card);
    if (slot.movesPrimaryPhase) phase_.set(Phase::untrusted(card));
    lastEvent_.set(LMFormat("%@ 请求匹配 —— 等你点「允许」", {shown(card.name)}));
    // Says whether the user may be called right now. A request inside the quiet gap is still
    // listed and answered as pending; tickRequests makes the owed call when the gap is over.
    const bool callNow = book_.callForRequest(clock_.uptime());
    // Adds a note when allowing this request would replace a key already paired under the same
    // device ID. It stays empty when the ID is free.
    const std::string replaces = [&]() -> std::string {
        const auto paired = pairedUnderOtherKey(card);
        if (!paired) return {};
        return "（deviceID 已配对给「" + peerText(paired->displayName) + "」（" + paired->fingerprint +
               "）⇒ 确认框注明允许会替换它的密钥）";
    }();
    const std::string line = "[配对] " + name + "（" + card.fingerprint + "）请求匹配" + slot.requestLine;
    if (callNow) {
        log(line + " ⇒ 已弹确认框（" + std::string("60") + "s 内有效）" + replaces);
    } else {
        // Requests inside the gap may come from any number of addresses: one line a second.
        say(line + " ⇒ 已排进确认框（" + std::string("60") + "s 内有效；刚提醒过，" +
            std::to_string(static_cast<int>(PairingRequestBook::kCallGap)) + "s 内再提醒一次）" + replaces);
    }
    // The pending answer goes out before the prompt appears, so the user's decision cannot reach
    // the tablet ahead of it.
    reply(decision(PairingDecisionStatus::pending, apply.requestID, kPendingText,
                   static_cast<uint16_t>(kTicketLifetime)));
    if (callNow) callUserForRequests();
    startRequestTimerIfNeeded();
}

void MacPairingCoordinator::renewTicket(const PairingApply& apply, const PeerCard& card, const PairingSlot& slot,
                                        const std::string& address, const Reply& reply) {
    // Asking again buys no time: the request keeps its place and its minute, and takes the new
    // request ID, the slot and the address the tablet asks by now, so the answer reaches it.
    auto tickets = pendingRequests_.get();
    const auto found = std::find_if(tickets.begin(), tickets.end(),
                                    [&](const PairingRequestTicket& t) { return t.card.sameKey(card); });
    if (found == tickets.end()) return;
    found->requestID = apply.requestID;
    found->card = card;
    found->slot = &slot;
    found->address = address;
    // Read before the list is moved away, since found points into it. The answer gives the time
    // left on the first request: asked again 20 seconds before the end, the tablet is told 20.
    const int left = found->remainingSeconds(now());
    pendingRequests_.set(std::move(tickets));
    if (slot.movesPrimaryPhase) phase_.set(Phase::untrusted(card));
    lastEvent_.set(LMFormat("%@ 请求匹配 —— 等你点「允许」", {shown(card.name)}));
    say("[配对] " + peerText(card.name) + "（" + card.fingerprint + "）又请求匹配" + slot.requestLine +
        "（同一台设备重新发起）⇒ 换成新的 requestID，仍排在原位，还剩 " + std::to_string(left) + "s（不再弹窗）");
    reply(decision(PairingDecisionStatus::pending, apply.requestID, kPendingText, static_cast<uint16_t>(left)));
    startRequestTimerIfNeeded();
}

// Giving way is booked as a lapse and answered as rejected, not denied, because the user never
// refused this key. The caller has already set the list without the ticket, so nothing here
// removes it.
void MacPairingCoordinator::giveWay(const PairingRequestTicket& ticket, const PeerCard& newcomer) {
    book_.lapsed(ticket, clock_.uptime());
    say("[配对] ⚠️ 待确认请求已有 " + std::to_string(kMaxPendingRequests) + " 条 ⇒ " +
        peerText(ticket.card.name) + "（" + ticket.card.fingerprint + "）让位给新的请求：" + peerText(newcomer.name) +
        "（" + newcomer.fingerprint + "）（它超时过又来请求；请求仍满时，一分钟内这把密钥再请求会被驳回）");
    sendDecisionAfterUserAction(ticket,
                                decision(PairingDecisionStatus::rejected, ticket.requestID, kTooManyRequestsText));
}

void MacPairingCoordinator::callUserForRequests() {
    services_.menuBar->showPanelIfNeeded();
    services_.beep->beep();
    prompt().show(*this);
}

// No value both when the device ID is free and when it is paired with this very key; a value means
// that trusting the card would replace a key.
std::optional<TrustedPeer> MacPairingCoordinator::pairedUnderOtherKey(const PeerCard& card) const {
    auto stored = environment_.trustStore.peer(card.deviceID);
    if (!stored || stored->fingerprint == card.fingerprint) return std::nullopt;
    return stored;
}

// Live means proved now, not just recorded: either the current peer holds the paired key and has a
// proven link, or the second slot holds it. The current peer's fingerprint is compared with the
// record because that peer may itself be the one with the new key.
std::optional<TrustedPeer> MacPairingCoordinator::livePairedKeyBesides(const PeerCard& card) const {
    auto paired = pairedUnderOtherKey(card);
    if (!paired) return std::nullopt;
    const bool onPrimary =
        peer() && tabletProven() && peer()->deviceID == card.deviceID && peer()->fingerprint == paired->fingerprint;
    if (onPrimary || services_.secondary->holdsProvenKey(card.deviceID, paired->fingerprint)) return paired;
    return std::nullopt;
}

// Turns a request down without a ticket or a prompt. Refused and livePairedKey are answered as
// denied, the others as rejected with a text that says when asking again makes sense.
void MacPairingCoordinator::answerWithoutPrompt(const PairingApply& apply, const PeerCard& card,
                                                const std::string& address, Unshown why, const Reply& reply) {
    const std::string where = address.empty() ? std::string("未知地址") : peerText(address);
    const std::string who = peerText(card.name) + "（" + card.fingerprint + "）";
    // A separate throttle per kind keeps a flood of one from hiding the first line of another.
    // Full and unremembered share the last one.
    platform::LogThrottle& throttle = why == Unshown::refused         ? refusedLog_
                                      : why == Unshown::livePairedKey ? livePairedKeyLog_
                                      : why == Unshown::askedHere     ? unshownLog_
                                      : why == Unshown::lapsed        ? lapsedLog_
                                                                      : fullLog_;
    if (throttle.allow(clock_.uptime())) {
        std::string line;
        switch (why) {
            case Unshown::refused:
                line = "[配对] " + who + "在 " + where + " 一分钟内被拒绝过 ⇒ 这次「请求匹配」直接拒绝，不弹窗";
                break;
            case Unshown::askedHere:
                line = "[配对] " + where + " 一分钟内已弹过一次确认框 ⇒ " + who + "的「请求匹配」不弹窗，驳回";
                break;
            case Unshown::lapsed:
                line = "[配对] ⚠️ 待确认请求已有 " + std::to_string(kMaxPendingRequests) + " 条，" + who +
                       "的上一条「请求匹配」一分钟内刚超时或让过位 ⇒ 这次不弹窗，驳回（满一分钟后可再请求）";
                break;
            case Unshown::full:
                line = "[配对] ⚠️ 待确认请求已有 " + std::to_string(kMaxPendingRequests) +
                       " 条 ⇒ 驳回这条新的：" + who + "（不记这个地址，它随时可以再请求）";
                break;
            case Unshown::unremembered:
                line = "[配对] ⚠️ 一分钟内问过的地址已记满 " +
                       std::to_string(PairingRequestMemory::kMaxEntries) + " 个 ⇒ " + where + " 上 " + who +
                       "的「请求匹配」不弹窗，驳回";
                break;
            case Unshown::livePairedKey:
                line = "[配对] ⚠️ " + who + "用已配对设备的 deviceID（" + peerText(card.deviceID) +
                       "）请求匹配，而那台设备正用已配对的密钥在线 ⇒ 直接拒绝，不弹窗";
                break;
        }
        // The lines held back are counted on the next one let through: after 12 dropped ones it
        // ends by saying that 12 more of the kind were not logged.
        if (const uint64_t held = throttle.takeHeldBack()) line += "（另有 " + std::to_string(held) + " 条同类没记）";
        log(line);
    }
    // The throttle above limits the log alone; the tablet gets its answer each time.
    switch (why) {
        case Unshown::refused:
        case Unshown::livePairedKey:
            return reply(decision(PairingDecisionStatus::denied, apply.requestID, kDeniedText));
        case Unshown::askedHere:
            return reply(decision(PairingDecisionStatus::rejected, apply.requestID, kPromptedRecentlyText));
        case Unshown::lapsed:
            return reply(decision(PairingDecisionStatus::rejected, apply.requestID, kLapsedWhileFullText));
        case Unshown::full:
        case Unshown::unremembered:
            return reply(decision(PairingDecisionStatus::rejected, apply.requestID, kTooManyRequestsText));
    }
}

// Two timers watch the tickets: this one steps each second and the one from armExpiry fires when
// the earliest ticket runs out. armExpiry comes before the early return because the earliest
// expiry can change while the repeating timer already runs.
void MacPairingCoordinator::startRequestTimerIfNeeded() {
    armExpiry();
    if (requestTimer_) return;
    std::weak_ptr<MacPairingCoordinator> weak = weak_from_this();
    requestTimer_ = environment_.executor.mainQueue().repeating(1.0, [weak] {
        if (auto self = weak.lock()) self->tickRequests();
    });
}

// Both timers run only while a ticket waits, so whatever empties the list has to end up here. With
// tickets left the call does nothing.
void MacPairingCoordinator::stopRequestTimerIfIdle() {
    if (!pendingRequests_.get().empty()) return;
    book_.settle();
    if (expiryTimer_) {
        expiryTimer_->cancel();
        expiryTimer_.reset();
    }
    if (!requestTimer_) return;
    requestTimer_->cancel();
    requestTimer_.reset();
}

void MacPairingCoordinator::armExpiry() {
    // The 1 s step alone let a request stay on the prompt for up to a second past its minute.
    const auto tickets = pendingRequests_.get();
    if (tickets.empty()) return;
    // Searches the whole list, since the front ticket need not be the one that runs out first:
    // places are not given by time alone. With expiries at 172 and 160 the timer is set for 160.
    double soonest = tickets.front().expiresAt;
    for (const auto& t : tickets) soonest = std::min(soonest, t.expiresAt);
    // Exact comparison is right here, because expiryDue_ is a copy of a ticket's own expiresAt and
    // not a computed value. The running timer is kept when the earliest expiry is unchanged.
    if (expiryTimer_ && expiryDue_ == soonest) return;
    if (expiryTimer_) expiryTimer_->cancel();
    expiryDue_ = soonest;
    std::weak_ptr<MacPairingCoordinator> weak = weak_from_this();
    // A ticket already past its time gives a delay of 0 instead of a negative one and is dealt
    // with on the next turn of the queue.
    expiryTimer_ = environment_.executor.mainQueue().asyncAfter(std::max(0.0, soonest - now()), [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the step, because tickRequests may call armExpiry again. If the timer
        // fired slightly early, the same expiry would still be the soonest, and armExpiry would
        // take this spent timer for a running one and return.
        self->expiryTimer_.reset();
        self->tickRequests();
    });
}

void MacPairingCoordinator::sendDecisionAfterUserAction(const PairingRequestTicket& ticket,
                                                        const LumaroMessage& message) {
    // A request outlives its link: the answer goes to the tablet that asked, never to another
    // one that is on that link now. The asker learns it from the Mac's greeting on its next dial.
    if (!askerIsOnItsLink(ticket)) {
        log("[配对] " + peerText(ticket.card.name) + " 已不在它的连接上 ⇒ 结果只记在本机，不发给现在连着的设备");
        return;
    }
    switch (ticket.slot->answerBy) {
        case PairingSlot::AnswerBy::secondSlot:
            services_.secondary->send(message);
            break;
        case PairingSlot::AnswerBy::primaryLink:
            services_.hub->sendToPeer(message);
            break;
        case PairingSlot::AnswerBy::newcomerLink:
            // The link can be dereferenced because askerIsOnItsLink has just found it for the same
            // card.
            services_.hub->sendOn(*newcomerLinkOf(ticket.card), message);
            break;
    }
}

// Finding and removing are one step, so a ticket can be answered once: a second click on the same
// request gets no value. The ticket is moved out before the erase, which would destroy it.
std::optional<MacPairingCoordinator::PairingRequestTicket> MacPairingCoordinator::takeTicket(const Bytes& requestID) {
    auto tickets = pendingRequests_.get();
    const auto found = std::find_if(tickets.begin(), tickets.end(),
                                    [&](const PairingRequestTicket& t) { return t.requestID == requestID; });
    if (found == tickets.end()) return std::nullopt;
    PairingRequestTicket ticket = std::move(*found);
    tickets.erase(found);
    pendingRequests_.set(std::move(tickets));
    return ticket;
}

// Run after each decision of the user. The timers are stopped first if nothing is left; then the
// prompt turns to the next request or closes.
void MacPairingCoordinator::promptForNextRequest() {
    stopRequestTimerIfIdle();
    if (!pendingRequests_.get().empty()) {
        prompt().show(*this);
    } else {
        hidePrompt();
    }
}

// Calls tickRequests only if a ticket has really run out, as that method may also call the user
// again, which a plain click or a new request should not cause.
void MacPairingCoordinator::sweepRunOutRequests() {
    // The clock may pass a request's minute between two expiry steps (it jumped): what is decided
    // now is decided as the prompt shows it, without the request.
    const double at = now();
    const auto& tickets = pendingRequests_.get();
    if (std::any_of(tickets.begin(), tickets.end(), [at](const auto& t) { return t.expiresAt <= at; })) {
        tickRequests();
    }
}

// Has three outcomes: the ticket is gone and nothing changes, it is refused in spite of the click
// because the paired key is live, or the key is trusted. The ticket is taken out before trust is
// written, so the list no longer offers a request that is being settled.
void MacPairingCoordinator::approve(const Bytes& requestID) {
    sweepRunOutRequests();
    const auto taken = takeTicket(requestID);
    if (!taken) {
        log("[配对] 收到「允许」但找不到对应请求（可能已过期），已忽略");
        return;
    }
    const PairingRequestTicket& ticket = *taken;
    const PeerCard& card = ticket.card;
    // The paired key of this device ID came back on a live link while the request waited: the
    // request is not that tablet's, and allowing it would shut the tablet out.
    if (const auto live = livePairedKeyBesides(card)) {
        lastEvent_.set(LMFormat("已拒绝「%@」的匹配请求", {shown(card.name)}));
        refuseTicket(ticket, "[配对] ⚠️ 用户点了「允许」，但 " + peerText(card.name) + "（" +
                                 card.fingerprint + "）的 deviceID 已配对给「" + peerText(live->displayName) +
                                 "」，那台设备正用它的密钥在线" +
                                 " ⇒ 不替换，拒绝这条请求（这个地址一分钟内再用这把密钥请求会直接拒绝）");
        promptForNextRequest();
        return;
    }
    // Must be read before trust() below, which puts the new key under this device ID; afterwards
    // the old key could not be named in the log.
    const auto replaced = pairedUnderOtherKey(card);
    environment_.trustStore.trust(card.deviceID, card.name, card.fingerprint, card.role);
    environment_.trustStore.touch(card.deviceID, card.name, now());
    book_.allowed(ticket);
    // The ticket may belong to a tablet that has left while another one greeted meanwhile:
    // the approval is recorded for the one who asked, and the one on the link stays as it is.
    if (ticket.slot->movesPrimaryPhase && (!peer() || isCurrentPeer(card))) {
        phase_.set(Phase::trusted(card));
        lastTrustedCard_ = card;
        pairingModeActive_.set(false);
        pairingPromptNonce_.reset();
    }
    lastEvent_.set(LMFormat("已允许「%@」", {shown(card.name)}));
    log("[配对] ✅ 用户点了「允许」⇒ 已写入信任库：" + peerText(card.name) + "（" + card.fingerprint + "）" +
        (replaced ? "，替换了「" + peerText(replaced->displayName) + "」原来的密钥（" + replaced->fingerprint + "）"
                  : "") +
        ticket.slot->requestLine);
    // One key per device ID: the others asking under it are refused.
    refuseOtherKeys(card.deviceID, card.fingerprint);
    // Trust takes effect before the approval is sent, so a tablet that has proved its key and acts
    // on the answer at once already finds itself admitted. The second slot keeps its own trust
    // state and is refreshed in place of the gate.
    if (ticket.slot->provesOwnTablet) {
        services_.secondary->refreshTrust();
    } else {
        refreshGate();
    }
    sendDecisionAfterUserAction(ticket, decision(PairingDecisionStatus::approved, ticket.requestID, approvalText()));
    // A newcomer beside the tablet that is paired now goes where a paired tablet goes.
    if (const auto link = newcomerLinkOf(card); link && tablet_->provedItsKey(*link)) {
        services_.hub->newcomerProvedPaired(*link);
    }
    promptForNextRequest();
}

// The caller must have taken the ticket out of the list already. The refusal is remembered for the
// address and the key together, so the same key asking from there again within a minute is denied
// without a prompt.
void MacPairingCoordinator::refuseTicket(const PairingRequestTicket& ticket, const std::string& line) {
    book_.refused(ticket.address, ticket.card.fingerprint, clock_.uptime());
    log(line);
    sendDecisionAfterUserAction(ticket, decision(PairingDecisionStatus::denied, ticket.requestID, kDeniedText));
}

// With requests under one device ID from keys 11, 22 and 33, allowing 22 denies 11 and 33.
// Requests under other device IDs are skipped.
void MacPairingCoordinator::refuseOtherKeys(const std::string& deviceID, const std::string& fingerprint) {
    for (const auto& ticket : pendingRequests_.get()) {
        if (ticket.card.deviceID != deviceID || ticket.card.fingerprint == fingerprint) continue;
        if (!takeTicket(ticket.requestID)) continue;
        refuseTicket(ticket, "[配对] 这个 deviceID 已允许另一把密钥 ⇒ 拒绝 " + peerText(ticket.card.name) + "（" +
                                 ticket.card.fingerprint + "）的请求（这个地址一分钟内再用这把密钥请求会直接拒绝）");
    }
}

// Repeated on each step because the paired tablet may prove its key at any time while a request
// under its device ID waits. submitTicket makes the same check, but only at the moment the request
// arrives.
void MacPairingCoordinator::refuseRequestsBesideLivePairedKeys() {
    bool any = false;
    for (const auto& ticket : pendingRequests_.get()) {
        const auto live = livePairedKeyBesides(ticket.card);
        if (!live || !takeTicket(ticket.requestID)) continue;
        any = true;
        refuseTicket(ticket, "[配对] ⚠️ 「" + peerText(live->displayName) +
                                 "」用已配对的密钥在线了 ⇒ 拒绝用它的 deviceID 请求的 " + peerText(ticket.card.name) +
                                 "（" + ticket.card.fingerprint + "）");
    }
    // The tablet proving itself is no reason to bring the prompt forward again.
    if (any && pendingRequests_.get().empty()) hidePrompt();
}

// Refuses one request and writes nothing to the trust store, so a device that is already paired
// stays paired. A ticket that has run out by now is answered as expired by the sweep and not as
// denied.
void MacPairingCoordinator::deny(const Bytes& requestID) {
    sweepRunOutRequests();
    const auto taken = takeTicket(requestID);
    if (!taken) return;
    const PairingRequestTicket& ticket = *taken;
    lastEvent_.set(LMFormat("已拒绝「%@」的匹配请求", {shown(ticket.card.name)}));
    refuseTicket(ticket, "[配对] 用户点了「不允许」：" + peerText(ticket.card.name) +
                             "（不写信任库；这个地址一分钟内再用这把密钥请求会直接拒绝）" + ticket.slot->requestLine);
    // A phase of trusted or untrusted already describes the tablet on the link and stays. From any
    // other phase a tablet that has greeted is shown as unpaired, so it can ask again.
    if (ticket.slot->movesPrimaryPhase) {
        const auto kind = phase_.get().kind();
        if (kind != Phase::Case::trusted && kind != Phase::Case::untrusted && peer()) {
            phase_.set(Phase::untrusted(*peer()));
        }
    }
    promptForNextRequest();
}

// The list is a copy, so the ID passed by reference stays valid while approve removes the ticket.
// If the sweep in approve expires that ticket first, its ID is simply not found, and the next
// request is not allowed by mistake.
void MacPairingCoordinator::approveFrontRequest() {
    const auto tickets = pendingRequests_.get();
    if (!tickets.empty()) approve(tickets.front().requestID);
}

void MacPairingCoordinator::denyFrontRequest() {
    const auto tickets = pendingRequests_.get();
    if (!tickets.empty()) deny(tickets.front().requestID);
}

std::optional<int> MacPairingCoordinator::frontRequestRemainingSeconds() const {
    const auto tickets = pendingRequests_.get();
    if (tickets.empty()) return std::nullopt;
    return tickets.front().remainingSeconds(now());
}

// One step of the waiting list: refuse what a live paired key rules out, expire what has run out,
// then make an owed call. It is reached from both timers and from the sweep before a decision, so
// it must give the right result at any moment and not just once a second.
void MacPairingCoordinator::tickRequests() {
    refuseRequestsBesideLivePairedKeys();
    auto tickets = pendingRequests_.get();
    if (tickets.empty()) {
        stopRequestTimerIfIdle();
        return;
    }
    const double at = now();
    std::vector<PairingRequestTicket> expired;
    std::vector<PairingRequestTicket> kept;
    // Splits the list and keeps the order on both sides. A ticket whose time is exactly now counts
    // as expired: at 160, one with expiry 160 goes and one with 161 stays.
    for (auto& ticket : tickets) (ticket.expiresAt <= at ? expired : kept).push_back(std::move(ticket));
    if (!expired.empty()) {
        // The list is set without the expired tickets before they are answered, so the prompt
        // stops offering them first.
        pendingRequests_.set(kept);
        for (const auto& ticket : expired) {
            // Its key waits a minute before it may ask again, and what comes back is a return.
            book_.lapsed(ticket, clock_.uptime());
            log("[配对] " + peerText(ticket.card.name) + " 的「请求匹配」超时" + "（" + "60" +
                "s 无人处理）⇒ 作废并告知对方");
            sendDecisionAfterUserAction(
                ticket, decision(PairingDecisionStatus::expired, ticket.requestID, "配对请求超时，请重试"));
        }
        if (kept.empty()) {
            lastEvent_.set(LMText("请求匹配已超时作废"));
            hidePrompt();
            // The last request ran out and its tablet is no longer on the link, so there is nobody
            // left whom an untrusted phase could describe.
            if (phase_.get().kind() == Phase::Case::untrusted && !peer()) phase_.set(Phase::idle());
        }
        stopRequestTimerIfIdle();
    }
    if (kept.empty()) return;
    // Requests that came while the user had just been called are called for once the gap is over.
    if (book_.owedCallDue(clock_.uptime())) {
        log("[配对] 有 " + std::to_string(kept.size()) + " 条请求在等确认 ⇒ 再弹一次确认框");
        callUserForRequests();
    }
    // Sets the one-shot timer for the earliest ticket that remains, since the one that led here
    // may have been used up or may belong to an expired ticket.
    armExpiry();
}

// Only prepares this side: the tablet still has to send the request and the user still has to
// allow it. If a tablet is connected, the prompt goes out now; if an unknown one greets later,
// decideTrust sends it while the mode is on.
void MacPairingCoordinator::beginPairing() {
    pairingModeActive_.set(true);
    pairingPromptNonce_ = DeviceIdentity::makeNonce(kPairingPromptNonceBytes);
    lastEvent_.set(peer() ? LMText("已准备好：请在 iPad 上点「请求匹配」，之后在这台 Mac 上点「允许」")
                          : LMText("已准备好：请在 iPad 上点「请求匹配」（若 iPad "
                                   "显示「自动重连已暂停」，请在那里点「重新连接」）"));
    log("[配对] 用户点了「匹配」⇒ 等待对端发起「请求匹配」（旧版「Mac 出码」已停用）");
    sendPairingPromptIfNeeded();
    services_.menuBar->showPanelIfNeeded();
}

// Ends the manual round alone. Requests already waiting, their timers and the phase stay, so a
// ticket on the prompt can still be allowed.
void MacPairingCoordinator::cancelPairingMode() {
    pairingModeActive_.set(false);
    pairingPromptNonce_.reset();
    lastEvent_.set(phase_.get().kind() == Phase::Case::untrusted ? LMText("已退出手动匹配（自动流程继续）")
                                                                 : LMText("已取消本轮匹配"));
    log("[配对] 用户取消了本轮匹配");
}

void MacPairingCoordinator::sendPairingPromptIfNeeded() {
    // Both values are checked because decideTrust calls this for each unknown tablet that greets,
    // also when the user has not started a round.
    if (!pairingModeActive_.get() || !pairingPromptNonce_) return;
    PairingPrompt prompt;
    prompt.nonce = *pairingPromptNonce_;
    prompt.hostName = macDisplayName();
    services_.hub->sendToPeer(LumaroMessage::pairingPrompt(std::move(prompt)));
    log("[配对] 已通知 iPad 把「请求匹配」摆出来");
}

// Refuses the device on the link together with its waiting requests. The card is copied first,
// because the steps below change the phase and end the session while still using it.
void MacPairingCoordinator::rejectCurrentPeer() {
    if (!peer()) return;
    const PeerCard card = *peer();
    const double at = clock_.uptime();
    book_.refused(peerAddress_, card.fingerprint, at);
    // Only this key's requests go: another key asking under the same device ID is someone else.
    for (const auto& ticket : pendingRequests_.get()) {
        if (!ticket.card.sameKey(card)) continue;
        // A ticket may have been sent from an address other than the current one, so the refusal
        // is booked for both. The key would otherwise be asked about again when it comes from the
        // ticket's address.
        book_.refused(ticket.address, card.fingerprint, at);
        services_.hub->sendToPeer(decision(PairingDecisionStatus::denied, ticket.requestID, "Mac 拒绝了这台设备"));
    }
    removePendingRequestsOfKey(card.deviceID, card.fingerprint);
    phase_.set(Phase::rejected(card, LMText("你在 Mac 上拒绝了这台设备")));
    lastEvent_.set(LMFormat("已拒绝 %@", {shown(card.name)}));
    log("[配对] 用户拒绝了 " + peerText(card.name) + "（" + card.fingerprint + "）");
    refreshGate();
    // Comes last, so the denials above are handed to the hub while the session still exists.
    services_.hub->terminateSession(SessionTerminationReason::unverifiedPeer, "Mac 拒绝了这台设备");
}

void MacPairingCoordinator::revoke(const std::string& deviceID) {
    environment_.trustStore.revoke(deviceID);
    removePendingRequests(deviceID);
    log("[配对] 已撤销信任：" + peerText(deviceID));
    if (!peer() || peer()->deviceID != deviceID) return;
    // Cleared so that the disconnect that follows does not bring back the trusted phase from this
    // card. This part concerns the current peer; for a device that is not on the link, the record
    // and its requests are already gone.
    lastTrustedCard_.reset();
    phase_.set(Phase::rejected(*peer(), LMText("信任已被撤销")));
    lastEvent_.set(LMFormat("已撤销 %@ 的信任", {shown(peer()->name)}));
    refreshGate();
    services_.hub->terminateSession(SessionTerminationReason::trustRevoked, "Mac 撤销了对这台设备的信任");
}

// Clears trust, requests and pairing mode whether or not a tablet is connected. With one on the
// link the phase turns to rejected before the gate is recomputed, so the gate closes before the
// session is ended.
void MacPairingCoordinator::revokeAll() {
    environment_.trustStore.revokeAll();
    pendingRequests_.set({});
    pairingPromptNonce_.reset();
    pairingModeActive_.set(false);
    lastTrustedCard_.reset();
    stopRequestTimerIfIdle();
    hidePrompt();
    log("[配对] 已清空全部信任（" + (peer() ? peerText(peer()->name) : std::string("无连接")) + " 若在线将断开）");
    lastEvent_.set(LMText("已清空全部信任"));
    if (peer()) {
        phase_.set(Phase::rejected(*peer(), LMText("信任已被清空")));
        refreshGate();
        services_.hub->terminateSession(SessionTerminationReason::trustRevoked, "Mac 清空了信任列表");
    } else {
        refreshGate();
    }
}

// Drops the requests of all keys under this device ID, which fits a revoked device. Use
// removePendingRequestsOfKey where another key asking under the same ID must keep its ticket.
void MacPairingCoordinator::removePendingRequests(const std::string& deviceID) {
    auto tickets = pendingRequests_.get();
    std::erase_if(tickets, [&](const PairingRequestTicket& t) { return t.card.deviceID == deviceID; });
    pendingRequests_.set(std::move(tickets));
    stopRequestTimerIfIdle();
}

// Used where one key is settled, by trust or by refusal. The fingerprint is part of the match, so
// a request from another key under the same device ID goes on waiting for the user.
void MacPairingCoordinator::removePendingRequestsOfKey(const std::string& deviceID, const std::string& fingerprint,
                                                       const std::optional<std::string>& reason) {
    dropTickets(
        [&](const PairingRequestTicket& t) { return t.card.deviceID == deviceID && t.card.fingerprint == fingerprint; },
        reason);
}

// If nothing matches, the list is not set and its subscribers are not woken. The predicate is
// asked twice per ticket, once to find and log and once to erase, so it has to give the same
// answer both times. Without a reason no line is logged.
void MacPairingCoordinator::dropTickets(const std::function<bool(const PairingRequestTicket&)>& which,
                                        const std::optional<std::string>& reason) {
    auto tickets = pendingRequests_.get();
    bool any = false;
    for (const auto& ticket : tickets) {
        if (!which(ticket)) continue;
        any = true;
        if (reason) log("[配对] 作废 " + peerText(ticket.card.deviceID) + " 的待确认请求（" + *reason + "）");
    }
    if (!any) return;
    std::erase_if(tickets, which);
    pendingRequests_.set(std::move(tickets));
    stopRequestTimerIfIdle();
}

// Logs one line for the device, however many tickets it has, and only if there is at least one;
// the removal itself is left to the form without a reason.
void MacPairingCoordinator::removePendingRequests(const std::string& deviceID, const std::string& reason) {
    const auto tickets = pendingRequests_.get();
    const bool has = std::any_of(tickets.begin(), tickets.end(),
                                 [&](const PairingRequestTicket& t) { return t.card.deviceID == deviceID; });
    if (!has) return;
    log("[配对] 作废 " + peerText(deviceID) + " 的待确认请求（" + reason + "）");
    removePendingRequests(deviceID);
}

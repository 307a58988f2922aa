/*
 * Runs one display slot: it opens a video and a cursor listener, tells the tablet their ports and
 * the Mac's addresses, and keeps at most one session. Connections come from a listener or from the
 * USB dialer, pass a trust check, and are then admitted, swapped for the old session or cancelled.
 * One lock guards the session, the listeners, the waiting cursor connection and the reply flag. It
 * is released before a session is started or ended, because an ending session calls back into code
 * that takes it again.
 */
#include "display/service/MacDisplayService.h"

#include <algorithm>
#include <cstdio>

#include "core/log/LumaroGestureLog.h"
#include "display/settings/MacDisplayChannel.h"
#include "l10n/LMText.h"
#include "seams/LumaroTCP.h"

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string portText(std::optional<uint16_t> port) { return std::to_string(port.value_or(0)); }

// Port 0 counts as unknown: it is what the listeners are asked to bind to so that the system
// chooses, and no tablet could connect to it.
bool known(std::optional<uint16_t> port) { return port && *port != 0; }

}  // namespace

// --- the Wi-Fi names ---

void DisplayWifiNames::startMonitorOnce() {
    // This lock makes the test and the setting of started_ one step, so services that share the
    // object start one monitor. The names have a lock of their own, so an update that arrives
    // while start() is still running does not wait for this one. Without a monitor the set stays
    // empty.
    std::lock_guard monitorLock(monitorLock_);
    if (started_ || !monitor_) return;
    started_ = true;
    queue_ = executor_.makeSerialQueue("com.lumaro.display.path", platform::Priority::utility);
    monitor_->start(queue_, [this](std::set<std::string> names) {
        std::lock_guard lock(lock_);
        names_ = std::move(names);
    });
}

std::set<std::string> DisplayWifiNames::names() const {
    std::lock_guard lock(lock_);
    return names_;
}

// --- the service object ---

std::shared_ptr<MacDisplayService> MacDisplayService::make(Environment environment) {
    // The service must be owned by a shared_ptr before it opens listeners or dials, because those
    // callbacks are built from weak_from_this().
    return std::shared_ptr<MacDisplayService>(new MacDisplayService(std::move(environment)));
}

MacDisplayService::MacDisplayService(Environment e)
    : role_(e.role),
      clock_(e.clock),
      executor_(e.executor),
      settings_(e.settings),
      network_(e.network),
      interfaces_(e.interfaces),
      wifiNames_(std::move(e.wifiNames)),
      teardownQueue_(std::move(e.teardownQueue)),
      hub_(e.hub ? std::move(e.hub) : IdleDisplayNeighbours::hub()),
      usbDialer_(e.usbDialer ? std::move(e.usbDialer) : IdleDisplayNeighbours::usbDialer()),
      virtualDisplay_(e.virtualDisplay ? std::move(e.virtualDisplay) : IdleDisplayNeighbours::virtualDisplay()),
      makeSession_(std::move(e.makeSession)),
      menuBar_(e.menuBar ? std::move(e.menuBar) : IdleDisplayNeighbours::menuBar()),
      wake_(e.wake ? std::move(e.wake) : IdleDisplayNeighbours::wake()),
      screenCapture_(e.screenCapture ? std::move(e.screenCapture)
                                     : std::make_shared<platform::GrantedScreenCapturePermission>()),
      accessibility_(std::move(e.accessibility)) {
    if (!teardownQueue_) {
        teardownQueue_ =
            executor_.makeSerialQueue("com.lumaro.display.preemption.teardown", platform::Priority::userInitiated);
    }
    listenerQueue_ = executor_.makeSerialQueue("com.lumaro.display.listener", platform::Priority::userInitiated);
    cursorQueue_ = executor_.makeSerialQueue("com.lumaro.display.cursor", platform::Priority::userInteractive);
    const std::string opening = "🖥 显示器" + std::string(tag(role_)) + "：";
    videoGuard_ = AcceptGuard::make(clock_, kListenerBounds, opening + "视频监听 ");
    cursorGuard_ = AcceptGuard::make(clock_, kListenerBounds, opening + "光标监听 ");
    if (wifiNames_) wifiNames_->startMonitorOnce();
}

void MacDisplayService::log(std::string_view text) const { LumaroGestureLog::write(text); }

void MacDisplayService::send(const LumaroMessage& message) {
    if (isPrimary()) {
        hub_->sendToPrimaryOnly(message);
    } else {
        hub_->sendToSecondary(message);
    }
}

void MacDisplayService::noteOwner(const std::optional<std::string>& deviceID) {
    // A request without an id keeps the last known owner instead of clearing it.
    if (!deviceID || deviceID->empty()) return;
    std::lock_guard lock(lock_);
    ownerDeviceID_ = deviceID;
}

std::optional<std::string> MacDisplayService::ownerDeviceID() const {
    std::lock_guard lock(lock_);
    return ownerDeviceID_;
}

uint32_t MacDisplayService::virtualDisplayID() const { return virtualDisplay_->displayID(); }

bool MacDisplayService::hasActiveSession() const {
    std::lock_guard lock(lock_);
    return session_ != nullptr;
}

// --- request and reply ---

void MacDisplayService::handleHandshakeRequest(const std::optional<std::string>& ownerDeviceID) {
    noteOwner(ownerDeviceID);
    const std::string tagText(tag(role_));
    log("🖥 显示器" + tagText + "：收到设备 " + (isPrimary() ? "iPad" : "手机") + " 的握手请求");
    wake_->noteRemoteInput();
    wake_->wakeForDisplaySession("收到显示器握手", true);

    // Permission comes before the listeners: without it the tablet gets the hint as a status and
    // no ports, and the reply flag stays as it was. A later handshake is needed once access has
    // been granted.
    if (screenCapture_->isGranted()) {
        const bool trusted = accessibility_ && accessibility_->isProcessTrusted();
        log(std::string("🖥 显示器：辅助功能授权 ") + (trusted ? "已有" : "缺失"));
        {
            // The flag is set before the listeners start, since a listener may become ready on its
            // own queue at once. Were it set later, that ready event would find nobody waiting and
            // send no reply.
            std::lock_guard lock(lock_);
            awaitingHandshakeReply_ = true;
        }
        ensureListener();
        // Covers listeners that were ready before this request and will not report it again. It
        // also catches a ready event that ran before ensureListener had stored the listener and so
        // saw no port.
        maybeReplyHandshake();
        if (isPrimary()) {
            if (transport() != DisplayTransport::wifi) startUSBDialing();
            usbDialer_->startPresenceMonitor();
        }
        return;
    }
    screenCapture_->request();
    log("🖥 显示器" + tagText + "：" + kScreenCaptureDeniedHint);
    send(LumaroMessage::displayStatus(kScreenCaptureDeniedHint));
}

void MacDisplayService::ensureListener() {
    // Opens whichever of the two listeners is missing, with the member to fill given as a pointer
    // so that one loop serves both. One that cannot be built is logged and left null, the other is
    // still tried, and the next handshake tries again.
    std::weak_ptr<MacDisplayService> weak = weak_from_this();
    struct Spec {
        platform::StreamListenerPtr MacDisplayService::*field;
        platform::TcpParameters parameters;
        const char* cannotBuild;
        const char* failed;
        Channel channel;
        platform::Queue* queue;
        AcceptGuard* guard;
    };
    platform::TcpParameters video;
    video.noDelay = true;
    video.tls = false;
    const Spec specs[] = {
        {&MacDisplayService::listener_, video, "🖥 显示器：无法建立视频监听 ",
         "🖥 显示器：视频监听失败 ", Channel::video, listenerQueue_.get(), videoGuard_.get()},
        {&MacDisplayService::cursorListener_, LumaroTCP::parameters(), "🖥 显示器：无法建立光标监听 ",
         "🖥 显示器：光标监听失败 ", Channel::cursor, cursorQueue_.get(), cursorGuard_.get()},
    };
    for (const auto& spec : specs) {
        {
            std::lock_guard lock(lock_);
            if (this->*spec.field) continue;
        }
        std::error_code error;
        // Port 0 lets the system pick a free port, so the number has to be read back from the
        // listener before it can be sent to the tablet.
        auto listener = network_.makeTcpListener(spec.parameters, 0, &error);
        if (!listener) {
            log(spec.cannotBuild + error.message());
            continue;
        }
        // The listener owns this handler, so a strong pointer to the listener inside it would keep
        // the listener alive for good.
        std::weak_ptr<platform::StreamListener> weakListener = listener;
        listener->setStateHandler([weak, weakListener, field = spec.field, failed = spec.failed](
                                      platform::ListenerState state, std::error_code error) {
            auto self = weak.lock();
            if (!self) return;
            if (state == platform::ListenerState::failed) {
                self->log(failed + error.message());
                auto failedListener = weakListener.lock();
                std::lock_guard lock(self->lock_);
                // The comparison keeps a late failure of an old listener from clearing its
                // replacement. The emptied member makes ensureListener open a new one at the next
                // handshake.
                if (failedListener && self.get()->*field == failedListener) (self.get()->*field).reset();
            } else if (state == platform::ListenerState::ready) {
                // Both listeners report here. The first to be ready normally finds the other port
                // unknown, and the second one then sends the reply.
                self->maybeReplyHandshake();
            }
        });
        listener->setNewConnectionHandler([weak, channel = spec.channel](platform::StreamConnectionPtr connection) {
            auto self = weak.lock();
            if (!self || !connection) return;
            // A connection whose session cannot be set up is refused alone.
            auto& guard = channel == Channel::video ? *self->videoGuard_ : *self->cursorGuard_;
            guard.admit(connection,
                        [&](platform::StreamConnectionPtr c) { self->acceptFromListener(std::move(c), channel); });
        });
        spec.guard->bound(*listener);
        listener->start(*spec.queue);
        std::lock_guard lock(lock_);
        this->*spec.field = std::move(listener);
    }
}

// The caller must hold lock_, since the listener handlers reset these members from their own
// queues.
std::optional<uint16_t> MacDisplayService::portLocked(const platform::StreamListenerPtr& listener) const {
    if (!listener) return std::nullopt;
    return listener->port();
}

std::optional<uint16_t> MacDisplayService::videoPort() const {
    std::lock_guard lock(lock_);
    return portLocked(listener_);
}

std::optional<uint16_t> MacDisplayService::cursorPort() const {
    std::lock_guard lock(lock_);
    return portLocked(cursorListener_);
}

// Replies once a handshake is waiting and both ports are known. The flag is tested and cleared
// under one lock, so when two ready events race, one of them replies. With the video port at 50001
// and no cursor port yet, it logs "50001/0" and returns with the flag still set, leaving the reply
// to a later call.
void MacDisplayService::maybeReplyHandshake() {
    std::optional<uint16_t> v, c;
    bool waiting = false;
    bool reply = false;
    {
        std::lock_guard lock(lock_);
        v = portLocked(listener_);
        c = portLocked(cursorListener_);
        waiting = awaitingHandshakeReply_;
        if (waiting && known(v) && known(c)) {
            awaitingHandshakeReply_ = false;
            reply = true;
        }
    }
    const std::string tagText(tag(role_));
    if (!reply) {
        if (!waiting) return;
        log("🖥 显示器" + tagText + "：监听器还没就绪（端口 " + portText(v) + "/" + portText(c) +
            "），握手回报推迟到 .ready");
        return;
    }
    const auto hosts = replyHosts();
    if (hosts.empty()) {
        // Having no address does not stop the reply by itself, because a tablet reached over USB
        // needs the ports alone. With no control channel either, the request is dropped; its flag
        // is already cleared, so the tablet has to ask again.
        if (!hub_->hasAnyControlChannel()) {
            log("🖥 显示器" + tagText + "：本机没有可用的 IPv4 地址，" +
                "而且一条控制通道都没连上 ⇒ 这次握手无处可回，放弃");
            return;
        }
        log("🖥 显示器" + tagText + "：本机没有 IPv4 地址（Wi-Fi 关着？）" + "⇒ 照常回报端口 " + portText(v) +
            "/" + portText(c) + "，候选留空：" + "设备走 USB 拨入即可，不需要地址");
    }
    send(LumaroMessage::displayService(*v, hosts));
    send(LumaroMessage::displayCursorChannel(*c));
    std::vector<std::string> details;
    for (const auto& [name, address] : allIPv4()) details.push_back(name + "=" + address);
    log("🖥 显示器" + tagText + "：已回报视频端口 " + portText(v) + "、光标端口 " + portText(c) + "，" +
        "候选地址 " + joined(hosts, ", ") + "；接口明细 " + joined(details, ", "));
}

std::vector<std::pair<std::string, std::string>> MacDisplayService::allIPv4() const {
    // Names are matched by prefix: "utun" leaves out utun0 and utun3, while en0 passes. A failed
    // interface query gives an empty list, which callers cannot tell from a Mac without addresses.
    static constexpr std::string_view skipped[] = {"utun", "ipsec", "gif",    "stf",   "awdl",
                                                   "llw",  "lo",    "pdp_ip", "bridge"};
    std::vector<std::pair<std::string, std::string>> out;
    const auto list = interfaces_.addresses();
    if (!list) return out;
    for (const auto& entry : *list) {
        if (!entry.up || !entry.running || entry.loopback || !entry.isIPv4) continue;
        const bool skip = std::any_of(std::begin(skipped), std::end(skipped),
                                      [&](std::string_view p) { return entry.name.starts_with(p); });
        if (skip || entry.address.empty()) continue;
        out.emplace_back(entry.name, entry.address);
    }
    return out;
}

std::vector<std::string> MacDisplayService::candidateHosts() const {
    auto all = allIPv4();
    const auto wifi = wifiNames_ ? wifiNames_->names() : std::set<std::string>{};
    // Under the Wi-Fi preference the other interfaces are removed. Until the monitor has delivered
    // its names the set is empty, so this removes every entry and the caller gets no hosts.
    if (transport() == DisplayTransport::wifi) {
        std::erase_if(all, [&](const auto& entry) { return !wifi.contains(entry.first); });
    }
    // Puts interfaces not known as Wi-Fi first and keeps the system's order within both halves.
    // With en0 as Wi-Fi, the list en0, en5, en7 becomes en5, en7, en0.
    std::stable_partition(all.begin(), all.end(), [&](const auto& entry) { return !wifi.contains(entry.first); });
    std::vector<std::string> hosts;
    for (auto& entry : all) hosts.push_back(std::move(entry.second));
    return hosts;
}

namespace {

// Cuts off an IPv6 scope, so "fe80::1%en0" becomes "fe80::1". Without a "%" find returns npos and
// the whole text is kept.
std::string withoutScope(std::string_view address) { return std::string(address.substr(0, address.find('%'))); }

bool isIPv6Text(std::string_view address) { return address.find(':') != std::string_view::npos; }

bool isLinkLocalIPv6(std::string_view address) {
    if (address.size() < 4) return false;
    // Lowered before the comparison, because hex digits in an address may come in either case.
    std::string head(address.substr(0, 4));
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return head == "fe80";
}

}  // namespace

std::vector<std::string> MacDisplayService::replyHosts() const {
    // The address family follows the trusted control link, because acceptFromListener compares a
    // newcomer with that link's remote address. If the link runs over IPv6 and the tablet were
    // given IPv4 hosts, it would arrive from another address and be refused. So with an IPv6 link
    // whose local end is unknown the list stays empty and does not fall back to IPv4.
    const auto remote = isPrimary() ? hub_->trustedPrimaryAddress() : hub_->trustedSecondaryAddress();
    if (!remote || !isIPv6Text(unwrappedAddress(*remote))) return candidateHosts();
    const auto local = isPrimary() ? hub_->trustedPrimaryLocalAddress() : hub_->trustedSecondaryLocalAddress();
    if (!local || !isIPv6Text(unwrappedAddress(*local))) return {};
    return sameLinkIPv6(*local);
}

std::vector<std::string> MacDisplayService::sameLinkIPv6(const std::string& local) const {
    const std::string own = withoutScope(local);
    // The link's own local address always leads the list, and it is the whole answer when the
    // interfaces cannot be read or none of them carries it.
    std::vector<std::string> hosts{own};
    const auto list = interfaces_.addresses();
    if (!list) return hosts;
    // The interface: the exact address with its scope first, as a link-local one may sit on
    // several.
    std::optional<std::string> name;
    for (const auto& entry : *list) {
        if (entry.address == local) name = entry.name;
    }
    // Second try without the scope, for a listing that writes the address differently from the
    // connection. It changes nothing when the exact pass found a name.
    for (const auto& entry : *list) {
        if (!name && withoutScope(entry.address) == own) name = entry.name;
    }
    if (!name) return hosts;
    // Link-local neighbours are added only when the link itself is link-local. For a link on a
    // global address an fe80 entry of the same interface is left out; for a link on an fe80
    // address both kinds are taken.
    const bool linkLocal = isLinkLocalIPv6(own);
    for (const auto& entry : *list) {
        if (entry.name != *name || entry.isIPv4 || !entry.up || !entry.running) continue;
        const std::string address = withoutScope(entry.address);
        if (address.empty() || !isIPv6Text(address) || (!linkLocal && isLinkLocalIPv6(address))) continue;
        if (std::find(hosts.begin(), hosts.end(), address) == hosts.end()) hosts.push_back(address);
    }
    return hosts;
}

// --- the gate ---

std::string MacDisplayService::unwrappedAddress(std::string_view address) {
    static constexpr std::string_view mapped = "::ffff:";
    if (address.size() > mapped.size()) {
        std::string lower(address.substr(0, mapped.size()));
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        const auto rest = address.substr(mapped.size());
        if (lower == mapped && rest.find(':') == std::string_view::npos && rest.find('.') != std::string_view::npos) {
            return std::string(rest);
        }
    }
    return std::string(address);
}

void MacDisplayService::acceptFromListener(platform::StreamConnectionPtr connection, Channel channel) {
    if (!connection) return;
    const std::string address = unwrappedAddress(connection->remoteHost());
    const auto trusted = isPrimary() ? hub_->trustedPrimaryAddress() : hub_->trustedSecondaryAddress();
    // The peer must be the very tablet that holds this slot's trusted control link. Both sides are
    // unwrapped, so a mapped and a plain IPv4 text match; an empty address is refused even before
    // the comparison.
    if (address.empty() || !trusted || unwrappedAddress(*trusted) != address) {
        refuse(std::move(connection), channel, "不是本槽已验证的设备", address);
        return;
    }
    if (channel == Channel::video) {
        acceptVideo(std::move(connection));
    } else {
        acceptCursor(std::move(connection));
    }
}

void MacDisplayService::acceptDialed(platform::StreamConnectionPtr connection, Channel channel) {
    if (!connection) return;
    // A tunnel that this Mac dialled has no tablet address to compare, so it is taken on the
    // ground that some link of the primary tablet passes the gate. The second slot takes no
    // dialled connections.
    if (!isPrimary() || !hub_->primaryTabletIsTrusted()) {
        refuse(connection, channel, "主设备还没有通过验证的链路", "USB");
        // The dialer counts it as a session that ended at once, so keep-alive backs off.
        if (channel == Channel::video && isPrimary()) usbDialer_->sessionEnded();
        return;
    }
    if (channel == Channel::video) {
        acceptVideo(std::move(connection));
    } else {
        acceptCursor(std::move(connection));
    }
}

void MacDisplayService::refuse(platform::StreamConnectionPtr connection, Channel channel, std::string_view why,
                               const std::string& address) {
    // The handler goes first, so that the cancellation does not report to code that no longer owns
    // the connection. All this happens before the log limit is asked: a refusal that is not logged
    // has still closed its connection.
    connection->setStateHandler(nullptr);
    connection->cancel();
    connection.reset();
    uint64_t heldBack = 0;
    {
        std::lock_guard lock(refusalLock_);
        const double now = clock_.uptime();
        if (!refusalLog_.allow(now)) return;
        // Refusals that the limit kept out of the log are added to the next line written, so their
        // number is not lost.
        heldBack = refusalLog_.takeHeldBack();
    }
    std::string line = "🖥 显示器" + std::string(tag(role_)) + "：拒绝来自 " +
                       LumaroGestureLog::escaped(address.empty() ? "?" : address) + " 的" +
                       (channel == Channel::video ? "视频" : "光标") + "连接（" + std::string(why) + "）";
    if (heldBack > 0) line += "；此前另有 " + std::to_string(heldBack) + " 个连接被拒，未逐条记录";
    log(line);
}

// --- admission ---

void MacDisplayService::acceptVideo(platform::StreamConnectionPtr connection) {
    menuBar_->enterRemoteDisplayMode();
    // An empty slot admits the connection. An old session that is not ready, is ending or has gone
    // silent is replaced. A working one stays, unless it runs on the wrong transport and the
    // newcomer on the right one.
    std::unique_lock lock(lock_);
    MacDisplaySessionPtr existing = session_;
    if (!existing) {
        lock.unlock();
        admit(std::move(connection));
        return;
    }
    // These values are read together under the lock, and the decision below uses the copies,
    // because the lock has to be released before either session is touched.
    const bool ready = existing->videoConnectionIsReady();
    const bool ending = ready && existing->isTerminating();
    const std::string stateText = existing->videoConnectionStateText();
    const double silent = existing->secondsSincePeerActivity();
    const std::string oldLabel = existing->transportLabel();
    lock.unlock();

    const std::string tagText(tag(role_));
    if (!ready || ending) {
        log("🖥 显示器" + tagText + "：新视频连接到达，而旧会话的连接已不在就绪态" + "（" + stateText +
            "）⇒ 抢占：拆掉旧会话，接纳新连接");
        preemptAndAccept(existing, std::move(connection));
        return;
    }
    // A ready state is not proof of a live peer: TCP reports no error while a vanished peer simply
    // sends nothing. Silence of kPreemptSilenceSeconds or more therefore counts as gone, or a dead
    // session would block the tablet's reconnects.
    if (silent >= kPreemptSilenceSeconds) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", silent);
        log("🖥 显示器" + tagText + "：旧会话的连接虽报 ready，但已经 " + seconds + "s 没收到任何上行" +
            "（对端早就不在了）⇒ 抢占：拆掉旧会话，接纳新连接");
        preemptAndAccept(existing, std::move(connection));
        return;
    }
    DisplayTransport preference = transport();
    // In automatic mode a plugged cable makes wired the wanted transport, so a USB newcomer can
    // take over from a session on Wi-Fi.
    if (preference == DisplayTransport::auto_ && usbDialer_->isUSBPresent()) {
        preference = DisplayTransport::wired;
    }
    const MacDisplayChannel newcomer = MacDisplayChannel::of(*connection);
    // A switch needs both halves: the old session misses the preference and the newcomer meets it.
    // With wired wanted and the old session on Wi-Fi, a USB connection takes over and a second
    // Wi-Fi one is cancelled. Without the second test, connections on the wrong transport would
    // keep replacing one another.
    if (MacDisplayChannel::matches(oldLabel, preference) || !newcomer.matches(preference)) {
        log("🖥 显示器：已有会话仍在服务，新的视频连接被取消（first-claim-wins。若 iPad "
            "反复重连却总连不上，看这一行）");
        connection->cancel();
        return;
    }
    log("🖥 显示器：旧会话走「" + oldLabel + "」" + "与偏好「" + preference.displayName() +
        "」不符，新连接走" + "「" + newcomer.label() + "」相符 ⇒ 抢占切换");
    // Here the termination callback stays in place, and onSessionTerminated is what empties the
    // slot. The slot is checked afterwards; if it is still taken, the newcomer is cancelled, which
    // also keeps acceptVideo from calling itself again and again.
    existing->terminateFromPreemption();
    bool freed = false;
    {
        std::lock_guard relock(lock_);
        freed = session_ == nullptr;
    }
    if (freed) {
        acceptVideo(std::move(connection));
        return;
    }
    log("🖥 显示器：旧会话拆除后坑位仍未释放（时序异常）⇒ 本次连接取消，等 iPad 重连");
    connection->cancel();
}

void MacDisplayService::preemptAndAccept(const MacDisplaySessionPtr& existing,
                                         platform::StreamConnectionPtr connection) {
    {
        std::lock_guard lock(lock_);
        // Emptied before the teardown so that the newcomer need not wait for it. The comparison
        // spares a session that another thread has put there meanwhile.
        if (session_ == existing) session_.reset();
    }
    // The slot is already given away, so the old session must not report its end later. The dialer
    // is told in the next step instead, once for this session.
    existing->setOnTerminated(nullptr);
    if (isPrimary()) usbDialer_->sessionEnded();
    // Runs on its own queue because ending a dead link may take time. The captured pointer keeps
    // the old session alive until that is done.
    teardownQueue_->async([existing] { existing->terminateFromPreemption(); });
    acceptVideo(std::move(connection));
}

void MacDisplayService::admit(platform::StreamConnectionPtr connection) {
    // Storing a setting may write a file: decided here, stored once the session is admitted
    // and before it starts and reads it.
    std::optional<DisplayQuality> previousQuality;
    // Holds a value only when a USB link reaches the primary slot and the quality is not yet
    // extreme. It doubles as the signal to store the new quality and as the old name for the log.
    if (isPrimary() && MacDisplayChannel::of(*connection) == MacDisplayChannel::usb) {
        const auto current = DisplayQuality::current(settings_);
        if (current != DisplayQuality::extreme) previousQuality = current;
    }
    MacDisplaySessionPtr session = makeSession_ ? makeSession_(connection, virtualDisplay_, !isPrimary()) : nullptr;
    if (!session) {
        connection->cancel();
        return;
    }
    // The service owns the session and the session owns this callback, so a strong pointer here
    // would keep both alive in a circle.
    std::weak_ptr<MacDisplayService> weak = weak_from_this();
    session->setOnTerminated([weak](MacDisplaySessionSeam& ended) {
        if (auto self = weak.lock()) self->onSessionTerminated(ended);
    });
    platform::StreamConnectionPtr pendingCursor;
    bool taken = false;
    {
        // The slot is checked again because the lock was free while the session was made. The
        // waiting cursor connection is taken in the same step, so acceptCursor either left it here
        // in time or already finds the new session.
        std::lock_guard lock(lock_);
        taken = session_ != nullptr;
        if (!taken) {
            session_ = session;
            pendingCursor = std::move(pendingCursorConnection_);
            pendingCursorConnection_.reset();
        }
    }
    if (taken) {
        // Another connection took the slot while this session was made: the unstarted one is
        // dropped and the connection meets the rules for a newcomer.
        session->setOnTerminated(nullptr);
        session.reset();
        acceptVideo(std::move(connection));
        return;
    }

    if (previousQuality) {
        DisplayQuality::set(settings_, DisplayQuality::extreme);
        log("🖥 显示器：USB 链路 ⇒ 画质默认切到「极致」" + std::string("（") +
            previousQuality->displayName() + " → 极致）");
    }
    if (!isPrimary()) {
        // A 32-bit serial has at most eight hex digits, so the buffer has room for it and the
        // terminator.
        char serial[16];
        std::snprintf(serial, sizeof serial, "%X", virtualDisplay_->serialNumberForLog());
        log(std::string("🖥 显示器[第二屏]：第二台设备 ⇒ 采") + "「" +
            DisplayCaptureMode::currentSecondary(settings_).displayName() + "」" + "（serial " + serial + "）");
    }
    // The session starts before the cursor connection is handed over, and both calls run without
    // the lock.
    session->start();
    if (pendingCursor) session->attachCursorChannel(std::move(pendingCursor));
    log("🖥 显示器" + std::string(tag(role_)) + "：" + (isPrimary() ? "iPad" : "第二台设备") + " 已连上视频通道" +
        (isPrimary() ? "" : "（第二块屏，与第一路并行）"));
}

void MacDisplayService::onSessionTerminated(MacDisplaySessionSeam& ended) {
    {
        std::lock_guard lock(lock_);
        // A session that ends late must not clear its successor, hence the comparison. The dialer
        // hears of the end in either case.
        if (session_.get() == &ended) session_.reset();
    }
    if (isPrimary()) usbDialer_->sessionEnded();
}

void MacDisplayService::acceptCursor(platform::StreamConnectionPtr connection) {
    std::unique_lock lock(lock_);
    // The pointer is copied so that the session outlives the unlock, even if another thread
    // empties the slot before the channel is attached.
    if (auto session = session_) {
        lock.unlock();
        session->attachCursorChannel(std::move(connection));
        return;
    }
    // The cursor connection may arrive before the video one, so it waits here until admit collects
    // it. One place is kept: a newer connection replaces the older, which is cancelled after the
    // lock is released.
    auto previous = std::move(pendingCursorConnection_);
    pendingCursorConnection_ = std::move(connection);
    lock.unlock();
    if (previous) previous->cancel();
}

// --- USB ---

void MacDisplayService::installUSBDialerCallbacks() {
    // The callbacks hold the service weakly because the service owns the dialer. Both the
    // keep-alive and the dialling path set them, so either may come first.
    std::weak_ptr<MacDisplayService> weak = weak_from_this();
    // A tunnel whose session cannot be set up is refused alone, as a listener's connection is.
    usbDialer_->setOnVideo([weak](platform::StreamConnectionPtr connection) {
        auto self = weak.lock();
        if (!self || !connection) return;
        self->videoGuard_->admit(
            connection, [&](platform::StreamConnectionPtr c) { self->acceptDialed(std::move(c), Channel::video); },
            "USB");
    });
    usbDialer_->setOnCursor([weak](platform::StreamConnectionPtr connection) {
        auto self = weak.lock();
        if (!self || !connection) return;
        self->cursorGuard_->admit(
            connection, [&](platform::StreamConnectionPtr c) { self->acceptDialed(std::move(c), Channel::cursor); },
            "USB");
    });
    usbDialer_->setOnPresenceChanged([weak](bool present) {
        if (auto self = weak.lock()) self->handlePresenceChanged(present);
    });
}

void MacDisplayService::startUSBDialing() {
    if (!isPrimary()) return;
    // Handlers go in before start(), otherwise a tunnel that opens at once would have nobody to
    // take it.
    installUSBDialerCallbacks();
    usbDialer_->setKeepAlive(transport() != DisplayTransport::wifi);
    usbDialer_->start();
}

void MacDisplayService::startUSBKeepAlive() {
    if (!isPrimary()) return;
    installUSBDialerCallbacks();
    const bool keepAlive = transport() != DisplayTransport::wifi;
    usbDialer_->setKeepAlive(keepAlive);
    // Presence is watched even under the Wi-Fi preference, where no dialling follows:
    // handlePresenceChanged ignores a cable being plugged in but still handles its removal.
    usbDialer_->startPresenceMonitor();
    if (!keepAlive) return;
    // A cable that is already there is dialled now. One plugged in later reaches startUSBDialing
    // through handlePresenceChanged.
    if (usbDialer_->isUSBPresent()) {
        log("🖥 显示器：启动时常驻拨号已开启（USB 已在位 ⇒ 立刻拨一轮，无需 iPad 握手）");
        startUSBDialing();
    } else {
        log("🖥 显示器：启动时常驻拨号已开启（USB 尚未插入 ⇒ 探测中，插上即拨）");
    }
}

void MacDisplayService::handlePresenceChanged(bool present) {
    if (!isPrimary()) return;
    if (present) {
        if (transport() == DisplayTransport::wifi) return;
        log("🖥 显示器：检测到 USB 有线连接 ⇒ 立刻拨号（自动模式下有线优先；页面开着与否都拨）");
        startUSBDialing();
        return;
    }
    // The dialer is stopped before the listener endpoints are sent again, so the tablet is pointed
    // at the network once the cable path is closed.
    usbDialer_->stop(true);
    handleDisplayUSBDropped();
}

void MacDisplayService::handleDisplayUSBDropped() {
    MacDisplaySessionPtr session;
    std::optional<uint16_t> v, c;
    bool wasUSB = false;
    {
        std::lock_guard lock(lock_);
        session = session_;
        v = portLocked(listener_);
        c = portLocked(cursorListener_);
        // Read under the same lock as the session, so wasUSB being true also means that the
        // session pointer is set when it is used below.
        wasUSB = session && session->transportLabel() == "USB";
    }
    if (!known(v)) {
        log("🖥 显示器：USB 断开，但视频监听器尚未就绪 ⇒ 这次不推端点（iPad 会自行重连）");
        return;
    }
    const auto hosts = replyHosts();
    if (hosts.empty()) {
        log("🖥 显示器：USB 断开，但本机没有可用的 IPv4 地址 ⇒ 无法切 Wi-Fi");
        return;
    }
    log("🖥 显示器：USB 断开 ⇒ 立刻重推 Wi-Fi 端点" + std::string("（视频 ") + portText(v) + "，候选 " +
        joined(hosts, ", ") + "）" + (wasUSB ? "，并收掉跑在 USB 上的旧会话" : ""));
    // The endpoints go out before the USB session is stopped, so the tablet has somewhere to
    // reconnect when its stream ends. The cursor port is sent only if known; a missing video port
    // or an empty host list has already ended the method, with the old session left alone.
    send(LumaroMessage::displayService(*v, hosts));
    if (known(c)) send(LumaroMessage::displayCursorChannel(*c));
    if (wasUSB) session->stop("USB 线已断开：立刻切回 Wi-Fi");
}

void MacDisplayService::setTransportPreference(DisplayTransport preference,
                                               std::optional<DisplayTransport> previousOverride) {
    if (!isPrimary()) return;
    // A caller may pass the old value itself. If the new one is already stored, transport() would
    // return it, the two would look equal and the change would be ignored.
    const DisplayTransport previous = previousOverride.value_or(transport());
    if (preference == previous) return;
    DisplayTransport::set(settings_, preference);
    log("🖥 显示器：传输通道偏好「" + previous.displayName() + " → " + preference.displayName() + "」");
    MacDisplaySessionPtr session;
    {
        std::lock_guard lock(lock_);
        session = session_;
    }
    if (preference != DisplayTransport::wifi) {
        usbDialer_->setKeepAlive(true);
        startUSBDialing();
    } else {
        usbDialer_->setKeepAlive(false);
        usbDialer_->stop(true);
    }
    // Automatic accepts whatever link the session has, so nothing is cut. Without a session the
    // stored preference is enough for the next connection.
    if (!session || preference == DisplayTransport::auto_) return;
    const std::string label = session->transportLabel();
    // A wired session may carry either of two labels. With wired wanted, "USB" and "有线" stay and
    // "Wi-Fi" is stopped, so that the tablet reconnects on the wanted transport.
    const bool matches = preference == DisplayTransport::wired ? (label == "USB" || label == "有线") : label == "Wi-Fi";
    if (matches) return;
    const std::string wanted = preference == DisplayTransport::wired ? LMText("有线（USB）通道") : LMText("Wi-Fi 通道");
    log("🖥 显示器：当前走「" + label + "」通道，" + "与「" + wanted +
        "」不符 → 断开重连（iPad 约 "
        "1.2 秒后自动重连）");
    session->stop("传输通道切换：断开以落到「" + wanted + "」");
}

void MacDisplayService::handleDisplayClosed() {
    // The second slot closes its page with every link that leaves it, a stranger's too.
    std::optional<std::string> line;
    {
        // The log limit has its own lock, and the line is written after it is released.
        std::lock_guard lock(refusalLock_);
        line = lumaro_log::throttled(closedLog_, clock_.uptime(),
                                     "🖥 显示器" + std::string(tag(role_)) + "：设备已关闭显示器页面",
                                     "条同类记录未逐条写出");
    }
    if (line) log(*line);
    MacDisplaySessionPtr session;
    {
        std::lock_guard lock(lock_);
        session = session_;
    }
    if (isPrimary()) usbDialer_->stop(false);
    if (session) session->terminateFromPageClosed();
}

// --- settings ---

void MacDisplayService::handleCaptureModeChange(DisplayWire::CaptureMode mode) {
    applyCaptureMode(DisplayCaptureMode(mode), "iPad 端");
}

void MacDisplayService::applyCaptureMode(DisplayCaptureMode mode, std::string_view source) {
    // Each slot stores its own mode, and stores it before the session is looked at, so the choice
    // lasts even when nothing is streaming.
    if (isPrimary()) {
        DisplayCaptureMode::set(settings_, mode);
    } else {
        DisplayCaptureMode::setSecondary(settings_, mode);
    }
    MacDisplaySessionPtr session;
    {
        std::lock_guard lock(lock_);
        session = session_;
    }
    const std::string opening = "🖥 显示器" + std::string(tag(role_)) + "：" + std::string(source) +
                                "把采集模式设为「" + mode.displayName();
    if (!session) {
        log(opening + "」" + "（当前没在推流，已落盘，下次打开外接显示器时生效）");
    } else if (session->currentCaptureMode() == mode) {
        log(opening + "」（与当前一致，无需切换）");
    } else {
        session->switchCaptureMode(mode);
    }
}

void MacDisplayService::applyMirrorFit(DisplayMirrorFit fit, std::string_view source) {
    if (isPrimary()) {
        DisplayMirrorFit::set(settings_, fit);
    } else {
        DisplayMirrorFit::setSecondary(settings_, fit);
    }
    MacDisplaySessionPtr session;
    {
        std::lock_guard lock(lock_);
        session = session_;
    }
    const std::string head = "🖥 显示器：" + std::string(source);
    const std::string t = std::string(tag(role_)) + "把镜像画面设为「" + fit.displayName() + "」";
    if (!session) {
        // The fit matters to a mirror session alone. A restart happens only if that session
        // already streams with another fit; before streaming, or in the extended mode, the stored
        // value waits for its next use.
        log(head + t + "（当前没在推流，已落盘，下次打开外接显示器时生效）");
    } else if (session->currentCaptureMode() == DisplayCaptureMode::mirror) {
        if (!session->hasStartedStreaming()) {
            log(head + t + "（镜像还没开始推流，已落盘）");
        } else if (session->currentMirrorFit() != fit) {
            session->restartStreamingForCapturePreferenceChange("镜像画面切到「" + fit.displayName() + "」");
        } else {
            log(head + t + "（与当前一致，无需切换）");
        }
    } else {
        log(head + t + "（当前是拓展屏 —— 该档位对拓展屏不生效，已落盘备用）");
    }
}

void MacDisplayService::applyQuality(DisplayQuality quality, std::string_view source) {
    // Unlike the capture mode and the mirror fit, quality is one setting for both roles. Only this
    // service's own session is restarted here.
    DisplayQuality::set(settings_, quality);
    MacDisplaySessionPtr session;
    {
        std::lock_guard lock(lock_);
        session = session_;
    }
    const std::string head = "🖥 显示器：" + std::string(source);
    const std::string t = "把画质设为「" + quality.displayName() + "」";
    if (!session) {
        log(head + t + "（当前没在推流，已落盘，下次打开外接显示器时生效）");
    } else if (!session->hasStartedStreaming()) {
        // A session that has not begun streaming is left to start by itself; restarting it would
        // gain nothing.
        log(head + t + "（还没开始推流，已落盘）");
    } else if (session->currentQuality() == quality) {
        log(head + t + "（与当前一致，无需切换）");
    } else {
        session->restartStreamingForCapturePreferenceChange("画质切到「" + quality.displayName() + "」");
    }
}

void MacDisplayService::applyDisplaySize(DisplaySize size, std::string_view source) {
    if (!isPrimary()) return;
    DisplaySize::set(settings_, size);
    // Called with or without a session, so that the virtual display knows the size early. Its
    // answer decides below whether a running extended display must restart: setting the same size
    // twice restarts nothing the second time.
    const bool changed = virtualDisplay_->applyDisplaySize(size);
    MacDisplaySessionPtr session;
    {
        std::lock_guard lock(lock_);
        session = session_;
    }
    const std::string head = "🖥 显示器：" + std::string(source);
    const std::string t = "把画面尺寸设为「" + size.title() + "」";
    if (!session) {
        log(head + t + "（当前没在推流，已落盘，下次打开外接显示器时生效）");
    } else if (!session->hasStartedStreaming()) {
        log(head + t + "（还没开始推流，已落盘）");
    } else if (session->currentCaptureMode() == DisplayCaptureMode::virtual_) {
        if (changed) session->restartStreamingForCapturePreferenceChange("画面尺寸切到「" + size.title() + "」");
    } else {
        log(head + t + "（当前是镜像档，画面尺寸只对拓展屏生效，已落盘）");
    }
}

std::pair<bool, std::string> MacDisplayService::displayLinkStatus() const {
    // The lock covers both the test and the label, so the session cannot leave the slot between
    // them.
    std::lock_guard lock(lock_);
    if (session_) return {true, session_->transportLabel()};
    return {false, "未连接"};
}

/*
 * Sends the Mac's sound to the tablet over one TCP connection and receives the tablet's microphone
 * over the same one. Two switches, enabled_ and micWanted_, decide whether that channel exists;
 * calls from outside flip them under lock_ and post the work to the queue. A connection comes from
 * the listener (Wi-Fi) or the dialer (USB) and goes through accept; once it is ready, capture
 * starts after a short delay, the format is announced and PCM blocks follow, limited by the number
 * in flight. A ticker and a health check watch for a link or a capture that has stopped working
 * and rebuild it.
 */
#include "audio/MacAudioForwarder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/wire/AudioSamples.h"
#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"

namespace {

// "%@" filled with the argument: the Chinese text the log shows.
std::string filled(const char* format, const std::string& arg) {
    // Replaces the first placeholder only; a text without one comes back unchanged and the
    // argument is ignored.
    std::string text = format;
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, arg);
    return text;
}

// "::ffff:192.168.1.10" and "192.168.1.10" are the same peer.
std::string normalisedHost(std::string host) {
    // The prefix is matched in upper or lower case and removed only when something follows it.
    static const std::string mapped = "::ffff:";
    if (host.size() > mapped.size() && std::equal(mapped.begin(), mapped.end(), host.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        host.erase(0, mapped.size());
    }
    return host;
}

// Compared with the start of an interface name in candidateHosts, so "utun" covers utun0 and utun3
// alike, and "lo" covers whatever begins with those two letters.
const char* const kSkippedPrefixes[] = {"utun", "ipsec", "gif", "stf", "awdl", "llw", "lo", "pdp_ip", "bridge"};

}  // namespace

// Does nothing on purpose: the constructor puts it in place of a null monitor, so the microphone
// path can call micMonitor without checking.
std::shared_ptr<MacMicMonitorSeam> MacMicMonitorSeam::idle() {
    struct Idle final : MacMicMonitorSeam {
        void handleFormat(uint32_t, uint8_t) override {}
        void handlePCM(const std::vector<uint8_t>&, uint64_t) override {}
        void stop() override {}
    };
    return std::make_shared<Idle>();
}

std::shared_ptr<MacAudioForwarder> MacAudioForwarder::make(Environment environment) {
    return std::shared_ptr<MacAudioForwarder>(new MacAudioForwarder(std::move(environment)));
}

MacAudioForwarder::MacAudioForwarder(Environment environment)
    : env_(std::move(environment)), statusFormat_(LMShown("等待 iPad 接入…")) {
    if (!env_.micMonitor) env_.micMonitor = MacMicMonitorSeam::idle();
    listenerGuard_ = AcceptGuard::make(env_.clock, listenerBounds, "🔊 音频转发：音频监听 ");
}

// Posts work that runs only if the forwarder still exists, and keeps it alive while the work runs.
// Other queued work may change the state first, which is why the lambdas passed in check the
// switches or the connection again.
template <typename F>
void MacAudioForwarder::onQueue(F work) {
    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    env_.queue->async([weak, work = std::move(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

void MacAudioForwarder::log(const std::string& text) const { LumaroGestureLog::write(text, false); }

std::string MacAudioForwarder::transportText(std::optional<AudioTransport> t) const { return t ? rawValue(*t) : "?"; }

// --- public operations ----------------------------------------------------------------------

void MacAudioForwarder::setEnabled(bool on) {
    bool old = false;
    bool mic = false;
    {
        std::unique_lock lock(lock_);
        // The microphone wins over forwarding. The refusal returns before the setting is stored,
        // so the remembered choice stays as it was.
        if (on && micWanted_) {
            enabled_ = false;
            lock.unlock();
            log("🔊 音频转发：iPad 麦克风正在使用 ⇒ **拒绝开启**（全局 tap 会把 Mac 输出静音，你就听不到麦克风了）");
            return;
        }
        old = enabled_;
        mic = micWanted_;
        enabled_ = on;
    }
    // Stored ahead of the comparison below, so the choice is written even when the switch already
    // stood that way.
    env_.settings.setBool(defaultsKey, on);
    if (old == on) return;
    if (on) {
        log("🔊 音频转发：用户打开开关 —— 先建通道，等 iPad 接上才静音 Mac");
        // This opens the channel without capturing anything; capture is armed by
        // handleConnectionReady, so the Mac keeps its sound until a tablet is connected.
        onQueue([](MacAudioForwarder& f) {
            f.checkSoundServer();
            f.startChannel();
        });
        return;
    }
    log(std::string("🔊 音频转发：用户关闭开关") + (mic ? "（iPad 麦克风还开着 ⇒ 通道保留，只停 Mac 侧采集）" : ""));
    setStatus(LMShown("已关闭"), "", false);
    onQueue([](MacAudioForwarder& f) {
        // On the queue, after any question asked while the switch was on.
        f.soundServerMissing_ = false;
        // Read again on the queue because the microphone may have been switched since the call. If
        // it is on, the connection must stay for the incoming sound and only the capture ends.
        bool micNow = false;
        {
            std::lock_guard lock(f.lock_);
            micNow = f.micWanted_;
        }
        if (micNow) {
            if (f.tapArmWork_) f.tapArmWork_->cancel();
            f.tapArmWork_.reset();
            f.teardownTap();
        } else {
            f.stopChannel();
        }
    });
}

bool MacAudioForwarder::isEnabled() const {
    std::lock_guard lock(lock_);
    return enabled_;
}

bool MacAudioForwarder::isMicInUse() const {
    std::lock_guard lock(lock_);
    return micWanted_;
}

std::pair<std::string, bool> MacAudioForwarder::liveStatus() const {
    std::lock_guard lock(lock_);
    // The text is put together on each call from the stored format and argument, not at the time
    // the status was set.
    return {LMFormat(statusFormat_, {statusArg_}), statusWarn_};
}

bool MacAudioForwarder::rememberedEnabled() const { return env_.settings.boolValue(defaultsKey); }

void MacAudioForwarder::restoreRememberedState() {
    if (!rememberedEnabled()) return;
    log("🔊 音频转发：按上次的选择自动开启（只建通道；iPad 接上后才静音 Mac）");
    // Going through setEnabled means that a microphone in use refuses this start just as it
    // refuses one by hand.
    setEnabled(true);
}

void MacAudioForwarder::setStatus(const char* format, std::string arg, bool warn) {
    {
        std::lock_guard lock(lock_);
        // An unchanged status is neither stored nor logged, so paths that set the same one
        // repeatedly do not fill the log.
        if (std::string_view(format) == statusFormat_ && arg == statusArg_ && warn == statusWarn_) return;
        statusFormat_ = format;
        statusArg_ = arg;
        statusWarn_ = warn;
    }
    log(std::string("🔊 音频转发：状态 → ") + (warn ? "⚠️ " : "") + filled(format, arg));
}

void MacAudioForwarder::peerBecameReachable() {
    onQueue([](MacAudioForwarder& f) {
        if (!f.enabled_) return;
        // Whatever waits were built up while the peer was away no longer apply, so the next redial
        // begins at the first step.
        f.dialBackoffIndex_ = 0;
        f.ensureListener();
        // A listener without a port yet is left alone: it announces itself through its ready
        // report.
        if (f.listener_ && f.listener_->port().value_or(0) != 0) {
            f.log("🔊 音频转发：对端刚就绪 ⇒ 补报一次音频端口（修「开关开着却不生效、要关掉再打开」）");
            f.replyPort(false);
        }
    });
}

std::optional<uint16_t> MacAudioForwarder::listenerPortForTesting() const {
    if (!listener_) return std::nullopt;
    return listener_->port();
}

// --- channel --------------------------------------------------------------------------------

bool MacAudioForwarder::usbWanted() const { return !env_.displayTransportIsWifi() && env_.isUSBPresent(); }

void MacAudioForwarder::applyDialRule() {
    // A ready link that has completed a write within serveWindow is not dialled against; accept
    // would turn the new tunnel away for the same reason.
    if (connectionReady_) {
        if (now() - lastWriteOkAt_ > serveWindow) env_.dialer.start();
    } else {
        env_.dialer.start();
    }
}

void MacAudioForwarder::startChannel() {
    // A pause or stall count from an earlier run must not hold back the new one.
    dialBackoffIndex_ = 0;
    stallAbandonCount_ = 0;
    stallAbandonWindowStart_ = 0;
    stallHoldUntil_ = 0;
    setStatus(LMShown("等待 iPad 接入…"), "", false);
    env_.startPresenceMonitor();
    startTransportTicker();
    ensureListener();
    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    // The handler is set before dialling begins, so a tunnel that opens at once has somewhere to
    // go. If the forwarder is gone by then, the tunnel is cancelled and not left open.
    env_.dialer.setOnAudio([weak](platform::StreamConnectionPtr connection) {
        auto self = weak.lock();
        if (!self) {
            if (connection) connection->cancel();
            return;
        }
        if (!connection) return;
        // A tunnel that cannot be set up is refused alone, as a listener's connection is.
        self->onQueue([connection](MacAudioForwarder& f) {
            // accept gets false for needsStart here: it does not start the tunnel but asks for its
            // state at the end.
            f.listenerGuard_->admit(
                connection,
                [&](platform::StreamConnectionPtr c) { f.accept(std::move(c), false, AudioTransport::usb); }, "USB");
        });
    });
    if (usbWanted()) applyDialRule();
}

void MacAudioForwarder::stopChannel() {
    // The dialer stops first, so that it opens no new tunnel while the rest is being taken down.
    env_.dialer.stop();
    cancelWork(tapArmWork_);
    cancelWork(healthWork_);
    cancelWork(transportTimer_);
    stallAbandonCount_ = 0;
    stallAbandonWindowStart_ = 0;
    stallHoldUntil_ = 0;
    teardownTap();
    micAccumulator_.reset();
    micLastRecvAt_ = 0;
    micFramesReceived_ = 0;
    env_.micMonitor->stop();
    // connection_ is emptied before the cancel. The cancelled report then finds no match and does
    // not set off the reconnecting in handleConnectionDown.
    if (auto c = std::exchange(connection_, nullptr)) c->cancel();
    connectionReady_ = false;
    currentTransport_.reset();
    pendingTransport_.reset();
    pendingSends_ = 0;
    if (auto l = std::exchange(listener_, nullptr)) l->cancel();
    // With true this sends port 0 and no hosts, which tells the tablet that the channel is closed.
    replyPort(true);
    log("🔊 音频转发：通道已拆除（listener/拨号/连接全部停止）");
}

// A failed attempt leaves listener_ empty, so a later call tries again.
void MacAudioForwarder::ensureListener() {
    if (listener_) return;
    platform::TcpParameters parameters;
    // Switches off the collecting of small writes in TCP, which would hold audio blocks back.
    parameters.noDelay = true;
    parameters.serviceClass = platform::TcpParameters::ServiceClass::responsiveData;
    std::error_code error;
    // Port 0 lets the system choose a free port; replyPort tells the tablet which one it became.
    auto listener = env_.network.makeTcpListener(parameters, 0, &error);
    if (!listener) {
        log("🔊 音频转发：无法建立音频监听 " + error.message());
        return;
    }
    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    // Used for comparison only and never dereferenced: a late report from a replaced listener must
    // not clear the new one.
    platform::StreamListener* raw = listener.get();
    listener->setStateHandler([weak, raw](platform::ListenerState state, std::error_code e) {
        auto self = weak.lock();
        if (!self) return;
        if (state == platform::ListenerState::failed) {
            self->log("🔊 音频转发：音频监听失败 " + e.message());
            self->onQueue([raw](MacAudioForwarder& f) {
                if (f.listener_.get() == raw) f.listener_.reset();
            });
        } else if (state == platform::ListenerState::ready) {
            // Handlers run on the queue; a listener replaced meanwhile announces nothing.
            if (self->listener_.get() == raw) self->replyPort(false);
        }
    });
    listener->setNewConnectionHandler([weak](platform::StreamConnectionPtr connection) {
        auto self = weak.lock();
        if (!self) {
            if (connection) connection->cancel();
            return;
        }
        if (!connection) return;
        // A connection that cannot be set up is refused alone; the channel goes on.
        self->listenerGuard_->admit(connection, [&](platform::StreamConnectionPtr c) {
            self->accept(std::move(c), true, AudioTransport::wifi);
        });
    });
    listenerGuard_->bound(*listener);
    // Must come before start. The ready report is compared with listener_, and if that were still
    // empty the port would not be announced.
    listener_ = listener;
    listener->start(*env_.queue);
}

void MacAudioForwarder::replyPort(bool closed) {
    uint16_t port = 0;
    std::vector<std::string> hosts;
    if (!closed && listener_) {
        // A listener that has no port yet is reported like a closed one, with port 0 and an empty
        // list.
        if (auto p = listener_->port(); p && *p != 0) {
            port = *p;
            hosts = candidateHosts();
        }
    }
    env_.sendToPeer(LumaroMessage::audioChannel(port, hosts));
    if (port == 0) return;
    std::string text = "🔊 音频转发：已回报音频端口 " + std::to_string(port);
    if (hosts.empty()) {
        text += "（⚠️ 本机没有可用的 IPv4 地址）";
    } else {
        text += "，候选地址 ";
        for (size_t i = 0; i < hosts.size(); ++i) text += (i ? ", " : "") + hosts[i];
    }
    log(text);
}

std::vector<std::string> MacAudioForwarder::candidateHosts() const {
    auto list = env_.interfaces.addresses();
    // A failed query gives an empty list; the port is still announced, and the log line says that
    // no address was found.
    if (!list) return {};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& a : *list) {
        if (!a.up || !a.running || a.loopback || !a.isIPv4 || a.address.empty()) continue;
        const bool skipped = std::any_of(std::begin(kSkippedPrefixes), std::end(kSkippedPrefixes),
                                         [&](const char* p) { return a.name.rfind(p, 0) == 0; });
        if (skipped) continue;
        pairs.emplace_back(a.name, a.address);
    }
    if (pairs.empty()) return {};
    const auto wifi = env_.wifi.names();
    // Wi-Fi interfaces go last, and within both groups the order found is kept: with en0 as Wi-Fi,
    // the list en0, en5, en7 becomes en5, en7, en0.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&](const auto& x, const auto& y) { return !wifi.count(x.first) && wifi.count(y.first); });
    std::vector<std::string> out;
    for (auto& p : pairs) out.push_back(std::move(p.second));
    return out;
}

bool MacAudioForwarder::isTrustedPeer(const std::string& host) const {
    // Both sides are brought to the same form, so a mapped IPv4 address equals its plain spelling.
    // An empty host is refused before the comparison and cannot match an empty entry.
    const std::string peer = normalisedHost(host);
    if (peer.empty()) return false;
    for (const auto& trusted : env_.trustedPeerAddresses()) {
        if (normalisedHost(trusted) == peer) return true;
    }
    return false;
}

void MacAudioForwarder::logRefusal(std::string line) {
    // Repeated refusals are throttled; when the throttle returns nothing, no line is written.
    if (auto out = lumaro_log::throttled(refusalLog_, now(), std::move(line), "个连接被拒，未逐条记录")) log(*out);
}

void MacAudioForwarder::accept(platform::StreamConnectionPtr incoming, bool needsStart, AudioTransport transport) {
    if (!incoming) return;
    // Only a tablet that proved itself on a control link from the same address may take the
    // channel; a tunnel the Mac dialled itself needs no such check.
    if (transport == AudioTransport::wifi && !isTrustedPeer(incoming->remoteHost())) {
        logRefusal("🔊 音频转发：拒绝未验证设备的音频连接（" + LumaroGestureLog::escaped(incoming->remoteHost()) +
                   "，不是已验证的 iPad 控制连接的地址）");
        incoming->cancel();
        return;
    }
    if (connection_) {
        // The serving connection keeps its place while a write succeeded within serveWindow, 4 s
        // by the log text. With the last success 3 s ago the newcomer is cancelled; with 5 s it
        // takes over.
        if (connectionReady_ && now() - lastWriteOkAt_ <= serveWindow) {
            logRefusal(std::string("🔊 音频转发：已有音频连接在服务，新的连接被取消") + "（当前 " +
                       transportText(currentTransport_) + "，来的是 " + rawValue(transport) + "）");
            incoming->cancel();
            return;
        }
        if (connectionReady_) {
            log(std::string("🔊 音频转发：当前连接已探活失败（") + "4" + "s 内没有一次写成功）" + " ⇒ 抢占，改用 " +
                rawValue(transport));
        }
        log("🔊 音频转发：旧音频连接已不就绪 ⇒ 抢占，接纳新连接");
        connection_->cancel();
        // The capture run belonged to the old connection: the new one arms its own and so
        // announces its format first, or it would never receive a block.
        if (tapArmWork_) tapArmWork_->cancel();
        tapArmWork_.reset();
        teardownTap();
    }
    // Set before the connection is started, because the handler below ignores reports from a
    // connection that is not the current one.
    connection_ = incoming;
    connectionReady_ = false;
    pendingTransport_ = transport;
    // A replaced connection's handler was left in place; its reports are ignored by identity.
    pendingSends_ = 0;

    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    // A weak reference, as the handler is stored in the connection itself; a strong one would keep
    // the connection alive for good.
    std::weak_ptr<platform::StreamConnection> weakConn = incoming;
    incoming->setStateHandler([weak, weakConn](platform::ConnectionState state, std::error_code e) {
        auto self = weak.lock();
        if (!self) return;
        self->onQueue([weakConn, state, e](MacAudioForwarder& f) {
            auto conn = weakConn.lock();
            if (!conn || conn != f.connection_) return;
            switch (state) {
                case platform::ConnectionState::waiting:
                    f.log("🔊 音频转发：音频连接进入等待态 ⇒ 主动终止，等 iPad 重连");
                    // Waiting is treated as lost instead of being sat out. handleConnectionDown
                    // empties connection_, so the cancelled report that follows is ignored.
                    conn->cancel();
                    f.handleConnectionDown();
                    break;
                case platform::ConnectionState::failed:
                    f.log("🔊 音频转发：音频连接失败 " + e.message());
                    f.handleConnectionDown();
                    break;
                case platform::ConnectionState::ready:
                    f.handleConnectionReady();
                    break;
                case platform::ConnectionState::cancelled:
                    f.handleConnectionDown();
                    break;
                default:
                    break;
            }
        });
    });
    if (needsStart) incoming->start(env_.queue);
    // A tunnel may have been ready before the handler was set, and then its change to ready went
    // unseen. Should a report come as well, connectionReady_ turns the second call away.
    if (incoming->state() == platform::ConnectionState::ready) handleConnectionReady();
}

void MacAudioForwarder::handleConnectionReady() {
    // Both switches may have gone off while the connection was being set up; a second ready report
    // ends here too.
    if (!(enabled_ || micWanted_) || connectionReady_) return;
    connectionReady_ = true;
    currentTransport_ = pendingTransport_;
    // The equal start gives a new link the full time before it counts as stalled. Later,
    // lastPCMAt_ > readyAt_ tells reliabilityTick that at least one block has been captured on
    // this link.
    readyAt_ = lastWriteOkAt_ = lastPCMAt_ = now();
    sentSinceReady_ = 0;
    lastFormatSentAt_ = 0;
    dialBackoffIndex_ = 0;
    pendingSends_ = 0;
    pcmSeq_ = 0;
    micLastRecvAt_ = 0;
    micFramesReceived_ = 0;
    // sendPCM holds blocks back until a format has been sent on this connection.
    formatSent_ = false;
    // Half a frame left over from the last connection must not be joined to the first bytes of
    // this one.
    micAccumulator_.reset();
    const std::string transport = transportText(currentTransport_);
    std::string line = "🔊 音频转发：iPad 已接上音频通道（" + transport + "）";
    if (enabled_) line += std::string("，") + "250" + "ms 后开始采集";
    if (micWanted_) line += "（麦克风模式：不采集、不静音 Mac）";
    log(line);
    if (enabled_) {
        setStatus(LMShown("iPad 已接上（%@），正在转发声音"), transport, false);
    } else {
        setStatus(LMShown("iPad 已接上（麦克风模式，不转发声音）"), "", false);
    }
    if (enabled_) {
        if (tapArmWork_) tapArmWork_->cancel();
        std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
        // handleConnectionDown cancels this token, so a connection that breaks within the delay
        // starts no capture and the Mac is not muted for it.
        tapArmWork_ = env_.queue->asyncAfter(armDelay, [weak] {
            if (auto self = weak.lock()) self->armTapIfStillHealthy();
        });
    }
    // Reading starts in forwarding mode as well, because an incoming microphone frame can itself
    // switch the microphone on, in handleMic.
    if (connection_) receiveMic(connection_);
    scheduleHealthCheck();
}

void MacAudioForwarder::handleConnectionDown() {
    // Transport and lifetime are taken before the fields are cleared; the log line and the USB
    // count below need them. Callers compare the connection first, and clearing it here keeps the
    // same loss from being handled twice.
    const auto transport = currentTransport_;
    const bool wasReady = connectionReady_;
    const double lifetime = wasReady ? now() - readyAt_ : 0;
    connectionReady_ = false;
    connection_.reset();
    currentTransport_.reset();
    pendingTransport_.reset();
    pendingSends_ = 0;
    cancelWork(tapArmWork_);
    cancelWork(healthWork_);
    teardownTap();
    micAccumulator_.reset();
    micLastRecvAt_ = 0;
    micFramesReceived_ = 0;
    env_.micMonitor->stop();
    if (wasReady) {
        log("🔊 音频转发：音频连接断开（" + transportText(transport) + "，" + "存活 " +
            std::to_string(static_cast<int64_t>(lifetime * 1000.0)) + "ms）⇒ 已停止采集（Mac 扬声器恢复）");
        setStatus(LMShown("音频通道断开，正在重连…"), "", false);
    }
    if (transport == AudioTransport::usb) noteUsbLifetime(lifetime);
    // Two ways back are tried together: the tablet is told the Wi-Fi port again, and the dialer is
    // started after a wait if USB is wanted.
    if (enabled_ || micWanted_) nudgePeerToReconnect();
    rearmDialerIfNeeded();
}

// --- supervision ----------------------------------------------------------------------------

void MacAudioForwarder::cancelWork(std::optional<platform::CancelToken>& work) {
    if (work) work->cancel();
    // Emptying matters as much as cancelling: startTransportTicker takes a token that is present
    // as a ticker that is running.
    work.reset();
}

// Unlike handleConnectionDown, this neither reconnects nor counts the USB lifetime; the callers
// choose what comes next.
void MacAudioForwarder::dropConnection() {
    auto dropped = std::exchange(connection_, nullptr);
    connectionReady_ = false;
    currentTransport_.reset();
    pendingTransport_.reset();
    pendingSends_ = 0;
    // Its cancelled report finds another connection current and is ignored.
    if (dropped) dropped->cancel();
}

void MacAudioForwarder::startTransportTicker() {
    if (transportTimer_) return;
    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    transportTimer_ = env_.queue->repeating(
        tickInterval,
        [weak] {
            if (auto self = weak.lock()) {
                // While the sound server is missing it is asked for again on each tick, so its
                // return is noticed; once found, the question is no longer repeated here.
                if (self->soundServerMissing_) self->checkSoundServer();
                // Runs first, so that a link dropped here is already gone when tickTransport
                // decides about dialling.
                self->reliabilityTick();
                self->tickTransport();
            }
        },
        tickInterval);
}

void MacAudioForwarder::checkSoundServer() {
    const bool missing = enabled_ && env_.systemAudio.serverMissing();
    // The exchange returns the earlier answer, so a line is logged only when the answer changes.
    if (soundServerMissing_.exchange(missing) == missing) return;
    log(missing ? "🔊 音频转发：没有声音服务在跑（PulseAudio 连不上）⇒ 开关开着也转发不了，面板里已说明"
                : "🔊 音频转发：声音服务回来了");
}

bool MacAudioForwarder::isAnythingPlaying() {
    // The last answer is reused for playingReuse seconds, so the system is not asked on each tick.
    if (now() - audibleCacheAt_ < playingReuse) return audibleCache_;
    audibleCacheAt_ = now();
    // A system that cannot tell declares no capture stall.
    audibleCache_ = env_.systemAudio.isAnythingPlaying().value_or(false);
    return audibleCache_;
}

void MacAudioForwarder::reliabilityTick() {
    if (!enabled_ || !connectionReady_ || !tap_) return;
    const double t = now();
    // An idle link completes no writes and must not pass for a stalled one. It counts as moving
    // when sends are outstanding, or when a block was captured on this connection within
    // movingWindow.
    const bool moving = pendingSends_ > 0 || (lastPCMAt_ > readyAt_ && t - lastPCMAt_ < movingWindow);
    if (moving && t - lastWriteOkAt_ > stallAfter) {
        abandonStalledAudio("正在发音频，但 " + std::to_string(static_cast<int64_t>(t - lastWriteOkAt_)) + "s 内" +
                                "没有一次写成功（对端没在读，或隧道已经僵死）",
                            false);
        return;
    }
    // The reverse case: no blocks arrive from the tap. A quiet Mac looks the same, so the system
    // is asked whether something is playing before the tap is given up.
    if (t - lastPCMAt_ > stallAfter && isAnythingPlaying()) {
        abandonStalledAudio("系统在出声，但进程 tap 已 " + std::to_string(static_cast<int64_t>(t - lastPCMAt_)) +
                                "s 一帧都没采到（tap 失效）",
                            true);
        return;
    }
    reportDiagnosticsIfNeeded();
}

void MacAudioForwarder::tickTransport() {
    if (!enabled_) return;
    const auto preferred = usbWanted() ? AudioTransport::usb : AudioTransport::wifi;
    const double t = now();
    if (connectionReady_ && currentTransport_) {
        // A switch waits until the captured sound has been quiet for quietBeforeSwitch, so that it
        // does not cut into something being heard, and keeps switchSpacing from the last one.
        if (preferred != *currentTransport_ && t - lastAudibleAt_ >= quietBeforeSwitch &&
            t - lastSwitchAt_ >= switchSpacing && t >= usbSuspendedUntil_) {
            // Noted before the call, so an attempt that merely brings up a second link is spaced
            // out too.
            lastSwitchAt_ = t;
            switchTransport(preferred,
                            std::string("链路偏好变为 ") + rawValue(preferred) + "，且已安静 " + "1" + "s 以上");
        }
        return;
    }
    // Wi-Fi needs nothing: the listener stays open and the tablet connects to it.
    if (preferred == AudioTransport::usb && t >= usbSuspendedUntil_) applyDialRule();
}

void MacAudioForwarder::switchTransport(AudioTransport target, const std::string& reason) {
    // A link older than overlapAge stays up while the other is started beside it; a younger one is
    // taken down first, further below.
    if (connectionReady_ && currentTransport_ && *currentTransport_ != target && now() - readyAt_ >= overlapAge) {
        // tickTransport comes back here as long as the preference differs, so the line is logged
        // once per target.
        if (lastNotedPreference_ != target) {
            lastNotedPreference_ = target;
            log(std::string("🔊 音频转发：通道偏好变为 ") + rawValue(target) + "（" + reason + "）" + " —— 现有 " +
                rawValue(*currentTransport_) + " 连接健康，先并行拉起目标链路，" +
                "拨通后由抢占逻辑接管（不拆现有的）");
        }
        // The current link keeps serving; a newcomer takes over only once it stops writing.
        if (target == AudioTransport::wifi) {
            nudgePeerToReconnect();
        } else {
            // The failure streak and the pause are cleared so that dialling may begin at once;
            // usbFuseLevel_ stays, and the next pause is as long as it would have been.
            usbFailStreak_ = 0;
            usbSuspendedUntil_ = 0;
            applyDialRule();
        }
        return;
    }
    lastNotedPreference_.reset();
    log(std::string("🔊 音频转发：切换通道 ⇒ ") + rawValue(target) + "（" + reason + "）");
    cancelWork(tapArmWork_);
    cancelWork(healthWork_);
    teardownTap();
    dropConnection();
    if (target == AudioTransport::wifi) {
        nudgePeerToReconnect();
    } else {
        usbFailStreak_ = 0;
        usbSuspendedUntil_ = 0;
        applyDialRule();
    }
}

void MacAudioForwarder::armTapIfStillHealthy() {
    tapArmWork_.reset();
    // The switch, the connection and the capture are checked again, since the delay leaves time
    // for each of them to change.
    if (!enabled_ || !connectionReady_ || tap_) return;
    const double t = now();
    if (t >= stallHoldUntil_) {
        startTap();
        return;
    }
    const double r = stallHoldUntil_ - t;
    log("🔊 音频转发：仍在停滞冷却期内" + std::string("（还有 ") + std::to_string(static_cast<int64_t>(r)) + "s）" +
        " ⇒ 暂不重新采集，Mac 保持正常出声");
    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    // Asks again a little after the pause has run out: with 12 s left, the wait is 12 s plus
    // rearmAfterHold.
    tapArmWork_ = env_.queue->asyncAfter(r + rearmAfterHold, [weak] {
        if (auto self = weak.lock()) self->armTapIfStillHealthy();
    });
}

// Runs as a chain of single timers. A recent write schedules the next check, and an old one leads
// to a probe, which schedules it on success. The chain ends when the connection is gone or the
// microphone is in use; handleConnectionReady begins a new one.
void MacAudioForwarder::scheduleHealthCheck() {
    cancelWork(healthWork_);
    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    healthWork_ = env_.queue->asyncAfter(healthDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->healthWork_.reset();
        if (!self->connectionReady_ || self->micWanted_) return;
        if (self->now() - self->lastWriteOkAt_ >= probeAfter) {
            self->probeLinkThenRecover();
        } else {
            self->scheduleHealthCheck();
        }
    });
}

// A quiet link has nothing to write, so the age of the last write cannot tell idle from dead.
// Completing a small frame does.
void MacAudioForwarder::probeLinkThenRecover() {
    if (!connectionReady_ || !connection_) return;
    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    std::weak_ptr<platform::StreamConnection> probed = connection_;
    // An empty PCM frame repeating the last sequence number: the tablet plays nothing.
    connection_->send(AudioWire::pcmFrame(nullptr, 0, pcmSeq_), [weak, probed](std::error_code e) {
        auto self = weak.lock();
        if (!self) return;
        self->onQueue([probed, e](MacAudioForwarder& f) {
            const auto conn = probed.lock();
            if (!conn || conn != f.connection_) return;
            if (!e) {
                // Counting the probe as a write also keeps accept from handing an idle but working
                // link's place to a newcomer.
                f.lastWriteOkAt_ = f.now();
                f.scheduleHealthCheck();
                return;
            }
            f.log("🔊 音频转发：静音探活失败（" + e.message() + "）" + " ⇒ 判为废连接，主动断开");
            conn->cancel();
            f.handleConnectionDown();
        });
    });
}

void MacAudioForwarder::nudgePeerToReconnect() {
    if (!(enabled_ || micWanted_) || !listener_) return;
    const uint16_t port = listener_->port().value_or(0);
    // Without a port there is nothing to offer yet; the listener's ready report will announce it.
    if (port == 0) return;
    env_.sendToPeer(LumaroMessage::audioChannel(port, candidateHosts()));
    log("🔊 音频转发：已提示 iPad 重连 Wi-Fi 音频（端口 " + std::to_string(port) + "）");
}

void MacAudioForwarder::rearmDialerIfNeeded() {
    // Microphone mode alone does not re-dial.
    if (!enabled_ || !usbWanted() || now() < usbSuspendedUntil_) return;
    // Successive losses move along the table of waits and then stay on its last entry. A ready
    // connection sets the index back to the start.
    const double delay = dialBackoffSteps[std::min(dialBackoffIndex_, dialBackoffLast)];
    dialBackoffIndex_ = std::min(dialBackoffIndex_ + 1, dialBackoffLast);
    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    env_.queue->asyncAfter(delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Checked again because the wait can outlast the switch, the USB link or the lack of a
        // connection.
        if (self->enabled_ && !self->connectionReady_ && self->usbWanted() && self->now() >= self->usbSuspendedUntil_) {
            self->env_.dialer.start();
        }
    });
}

void MacAudioForwarder::abandonStalledAudio(const std::string& reason, bool captureStall) {
    const double t = now();
    // The window opens with its first stall. By the times in the log texts, stalls at 100, 120 and
    // 140 s count 1, 2, 3 and the third pauses forwarding until 170 s; had it come at 165 s, it
    // would have opened a new window as number 1.
    if (stallAbandonWindowStart_ == 0 || t - stallAbandonWindowStart_ > stallWindow) {
        stallAbandonWindowStart_ = t;
        stallAbandonCount_ = 0;
    }
    const int count = ++stallAbandonCount_;
    log("🔊 音频转发：⚠️ " + reason + " ⇒ 立刻停止采集（Mac 扬声器恢复出声）并重建链路" + "（第 " +
        std::to_string(count) + " 次 / 60s）");
    setStatus(LMShown("iPad 端暂未出声 —— 已让 Mac 恢复出声，正在自动重试"), "", true);
    cancelWork(tapArmWork_);
    cancelWork(healthWork_);
    // Capture ends before anything else is tried, because the running tap is what keeps the Mac
    // silent.
    teardownTap();
    if (captureStall && count >= 2) {
        setStatus(LMShown("进程 tap 采不到声音 ⇒ 改用屏幕录制音频采集（Mac 会同时出声）"), "", true);
        log("🔊 音频转发：进程 tap 连续 " + std::to_string(count) + " 次采不到声音" +
            " ⇒ 改用屏幕录制音频采集（Mac 会同时出声）");
        // The connection is kept, as it was the capture that failed. teardownTap has just emptied
        // tap_, so the fallback must be told to start without one.
        startSCKFallback(true);
        dialBackoffIndex_ = 0;
        return;
    }
    dropConnection();
    formatSent_ = false;
    if (count < 3) {
        dialBackoffIndex_ = 0;
        if (usbWanted()) applyDialRule();
        nudgePeerToReconnect();
        return;
    }
    // The pause delays capture and not the connection: a tablet may connect meanwhile, and
    // armTapIfStillHealthy then waits out the rest.
    stallHoldUntil_ = t + stallHold;
    log("🔊 音频转发：⚠️ 60 秒内连续 " + std::to_string(count) + " 次停滞" +
        " ⇒ 暂停转发 30 秒（期间 Mac 正常出声）。" + "请检查 iPad 端 App 是否在前台、链路是否正常");
    setStatus(LMShown("已暂停转发 30 秒（Mac 正常出声），稍后自动重试"), "", true);
    dialBackoffIndex_ = 0;
}

// Works as a fuse for USB. Connections shorter than usbQuickDeath build up a streak that leads to
// a pause; a longer one clears the streak, and only one that lasted usbStable also resets the
// length of the pauses.
void MacAudioForwarder::noteUsbLifetime(double lifetime) {
    if (lifetime < usbQuickDeath) {
        if (++usbFailStreak_ < usbFuseTrip) return;
        usbFailStreak_ = 0;
        // The pause doubles with the level: 30, 60, 120 and 240 s, then 300 s, because the 480 s
        // of level 4 are capped.
        const double pause = std::min(30.0 * std::pow(2.0, std::min(usbFuseLevel_, 4)), 300.0);
        usbSuspendedUntil_ = now() + pause;
        ++usbFuseLevel_;
        log("🔊 音频转发：USB 音频管道连续秒断 ⇒ 暂停拨号 " + std::to_string(static_cast<int64_t>(pause)) + "s（第 " +
            std::to_string(usbFuseLevel_) + " 级），改让 Wi-Fi 接管");
        return;
    }
    usbFailStreak_ = 0;
    if (lifetime >= usbStable && usbFuseLevel_ > 0) {
        usbFuseLevel_ = 0;
        log("🔊 音频转发：USB 音频链路已稳定 30s ⇒ 熔断等级清零");
    }
}

void MacAudioForwarder::reportDiagnosticsIfNeeded() {
    const double t = now();
    // Both the ticker and sendPCM call this and share one interval, so whichever comes first after
    // it has passed writes the line.
    if (lastDiagnosticAt_ == 0) lastDiagnosticAt_ = t;
    if (t - lastDiagnosticAt_ < diagnosticInterval) return;
    char since[32];
    std::snprintf(since, sizeof since, "%.1f", t - lastWriteOkAt_);
    log("🔊 音频转发：发送 " + std::to_string(sentFrames_) + " 段 / 采集 " + std::to_string(capturedFrames_) + " 帧" +
        " · 背压丢 " + std::to_string(droppedFrames_) + " 段 · 在途 " + std::to_string(pendingSends_) + " · " +
        std::to_string(sampleRate_) + "Hz" + " · 距上次写成功 " + since + "s");
    sentFrames_ = 0;
    droppedFrames_ = 0;
    capturedFrames_ = 0;
    lastDiagnosticAt_ = t;
}

// --- PCM pipeline ---------------------------------------------------------------------------

void MacAudioForwarder::startTap() {
    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    auto tap =
        MacSystemAudioTap::make(env_.queue, env_.systemAudio,
                                [weak, run = captureRun_](std::vector<uint8_t> pcm, size_t frames, uint32_t rate) {
                                    auto self = weak.lock();
                                    // A block still queued from a capture that was torn down meanwhile is not sent.
                                    if (!self || self->captureRun_ != run) return;
                                    self->sampleRate_ = rate;
                                    self->onCapturedBlock(pcm, frames);
                                });
    tap->onFailed = [weak](const std::string& failure) {
        auto self = weak.lock();
        if (!self) return;
        self->log("🔊 音频转发：进程 tap 不可用（" + failure + "）⇒ 回退到屏幕录制音频" +
                  "（注意：回退模式下 Mac 会同时出声，不会静音）");
        self->startSCKFallback(false);
    };
    // The format goes out as soon as the tap knows its rate; blocks that arrive earlier are turned
    // away in sendPCM.
    tap->onReady = [weak](uint32_t rate, uint8_t channels) {
        if (auto self = weak.lock()) self->sendFormat(rate, channels, false);
    };
    // Set before start, because startSCKFallback(false) requires tap_: a failure reported from
    // within start would otherwise bring no fallback.
    tap_ = tap;
    tap->start();
}

void MacAudioForwarder::onCapturedBlock(const std::vector<uint8_t>& pcm, size_t frames) {
    capturedFrames_ += static_cast<int64_t>(frames);
    lastPCMAt_ = now();
    // Measured before the volume is applied, so sound playing with the volume at 0 still puts off
    // a change of transport.
    noteAudioEnergy(pcm);
    sendPCM(applyVolumeGain(pcm));
}

void MacAudioForwarder::teardownTap() {
    // The new number makes blocks that are already queued from the old capture fail their
    // comparison. Calling this with nothing running does no harm.
    ++captureRun_;
    if (auto t = std::exchange(tap_, nullptr)) t->stop();
    if (auto f = std::exchange(sckFallback_, nullptr)) f->stop();
}

void MacAudioForwarder::startSCKFallback(bool allowWithoutTap) {
    if (!enabled_ || !connectionReady_ || sckFallback_ || !(tap_ || allowWithoutTap)) return;
    sampleRate_ = 48000;
    // Forced, since the tap may have announced another rate and formatSent_ would then suppress
    // this one. It has to precede the fallback's first block.
    sendFormat(48000, 2, true);
    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    auto fallback = MacSCKAudioFallback::make(env_.queue, env_.systemAudio,
                                              [weak, run = captureRun_](std::vector<uint8_t> pcm, size_t frames) {
                                                  auto self = weak.lock();
                                                  if (self && self->captureRun_ == run)
                                                      self->onCapturedBlock(pcm, frames);
                                              });
    fallback->onFailed = [weak](const std::string& failure) {
        if (auto self = weak.lock()) self->log("🔊 音频转发：SCK 音频回退也失败（" + failure + "）—— 本次转发无法出声");
    };
    sckFallback_ = fallback;
    fallback->start();
}

void MacAudioForwarder::sendFormat(uint32_t sampleRate, uint8_t channels, bool force) {
    if (!enabled_ || !connectionReady_ || !connection_ || (!force && formatSent_)) return;
    // Marks the format as handed over, not as delivered: a failed send is merely logged, and
    // sendPCM repeats the format later.
    formatSent_ = true;
    lastFormatSentAt_ = now();
    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    connection_->send(
        AudioWire::frame(AudioWire::Frame::format, AudioWire::formatPayload(sampleRate, channels, 16)),
        [weak](std::error_code e) {
            if (!e) return;
            if (auto self = weak.lock()) {
                self->onQueue([e](MacAudioForwarder& f) { f.log("🔊 音频转发：发送格式帧失败 " + e.message()); });
            }
        });
    // A repeat's line waits out the interval since the last format line, repeated or not.
    if (force && !formatRepeatLog_.allow(now())) return;
    if (!force) formatRepeatLog_.reset(now());
    log("🔊 音频转发：已下发音频格式" + std::string("（") + std::to_string(sampleRate) + "Hz / " +
        std::to_string(channels) + "ch / 16bit）" + (force ? "（周期重发：iPad 侧可能没收到上一份）" : ""));
}

void MacAudioForwarder::sendPCM(const std::vector<uint8_t>& pcm) {
    reportDiagnosticsIfNeeded();
    if (!enabled_ || !connectionReady_ || !formatSent_ || !connection_) return;
    // A tablet that takes nothing is not sent a repeat every 2 s on top of a full window.
    if (pendingSends_ < maxInFlight && now() - lastFormatSentAt_ >= formatRepeat) sendFormat(sampleRate_, 2, true);
    // A dropped block uses up a number too, so the loss shows as a gap: after 7 is sent and 8
    // dropped, the next block sent is 9.
    const uint64_t seq = ++pcmSeq_;
    if (pendingSends_ < maxInFlight) {
        ++pendingSends_;
        ++sentSinceReady_;
        std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
        std::weak_ptr<platform::StreamConnection> sentOn = connection_;
        connection_->send(AudioWire::pcmFrame(pcm.data(), pcm.size(), seq), [weak, sentOn](std::error_code e) {
            auto self = weak.lock();
            if (!self) return;
            self->onQueue([sentOn, e](MacAudioForwarder& f) {
                // Only the current connection's completions count; a replaced one's change
                // nothing, its in-flight count included.
                const auto conn = sentOn.lock();
                const bool current = conn && conn == f.connection_;
                if (!current) return;
                f.pendingSends_ = std::max(0, f.pendingSends_ - 1);
                if (!e) {
                    f.lastWriteOkAt_ = f.now();
                    return;
                }
                f.log("🔊 音频转发：发送失败 " + e.message());
                f.handleConnectionDown();
            });
        });
        ++sentFrames_;
        return;
    }
    // With the window full the newest block is thrown away and not queued, so the delay cannot
    // grow while the tablet is slow.
    ++droppedFrames_;
    if (backpressureLog_.allow(now())) {
        log("🔊 音频转发：⚠️ 在途已满（" + std::to_string(pendingSends_) + "/" + "48" +
            "）⇒ 正在丢音频段" + " —— 对端没在读，或隧道已经僵死");
    }
}

std::vector<uint8_t> MacAudioForwarder::applyVolumeGain(const std::vector<uint8_t>& pcm) {
    if (pcm.empty()) return pcm;
    // If the volume cannot be read, the last gain stays in use.
    float g = forwardGain_;
    if (auto v = env_.volume ? env_.volume() : std::nullopt) {
        // NaN is replaced before the clamp, which would let it through; like mute, it gives
        // silence.
        g = v->muted ? 0.0f : std::clamp(std::isnan(v->level) ? 0.0f : v->level, 0.0f, 1.0f);
        forwardGain_ = g;
    }
    if (g >= 0.999f) return pcm;
    // Silence keeps the block's length, so the stream goes on at its normal pace.
    if (g <= 0.0001f) return std::vector<uint8_t>(pcm.size(), 0);
    return AudioSamples::scaled(pcm.data(), pcm.size(), g);
}

void MacAudioForwarder::noteAudioEnergy(const std::vector<uint8_t>& pcm) {
    if (pcm.empty()) return;
    // tickTransport measures its quiet time from here; blocks at or below this level do not count
    // as sound.
    if (AudioSamples::rmsLevel(pcm.data(), pcm.size()) > 0.0001) lastAudibleAt_ = now();
}

// --- microphone path ------------------------------------------------------------------------

void MacAudioForwarder::setMicWanted(bool on) {
    bool old = false;
    bool forwarding = false;
    {
        // The old values are read under the same lock as the change, so two calls at once cannot
        // both take themselves for the one that switched.
        std::lock_guard lock(lock_);
        old = micWanted_;
        forwarding = enabled_;
        micWanted_ = on;
    }
    if (old == on) return;
    if (!on) {
        log(std::string("🎤 麦克风：iPad 关闭了「给 Mac 用」") +
            (forwarding ? "（音频转发还开着 ⇒ 通道保留）" : "⇒ 拆通道"));
        env_.micMonitor->stop();
        onQueue([forwarding](MacAudioForwarder& f) {
            f.micAccumulator_.reset();
            f.micLastRecvAt_ = 0;
            f.micFramesReceived_ = 0;
            // Without forwarding nobody needs the channel any more; with it, only the microphone's
            // own state is cleared.
            if (!forwarding) f.stopChannel();
        });
        return;
    }
    log("🎤 麦克风：iPad 打开了「给 Mac 用」⇒ 准备接收麦克风（不动 Mac 本地声音，也不静音）");
    onQueue([](MacAudioForwarder& f) {
        bool was = false;
        {
            std::lock_guard lock(f.lock_);
            was = f.enabled_;
            // Both modes are not to run together. micWanted_ was set before this work was queued,
            // so setEnabled(true) is already being refused by now.
            f.enabled_ = false;
        }
        if (was) {
            if (f.tapArmWork_) f.tapArmWork_->cancel();
            f.tapArmWork_.reset();
            f.teardownTap();
            // Stored as off too, so that restoreRememberedState does not bring forwarding back at
            // the next launch.
            f.env_.settings.setBool(defaultsKey, false);
            f.log(
                "🎤 麦克风：『音频转发』正在把 Mac 全局输出静音（.mutedWhenTapped 是全局的，你自己播的声音同样被静音） ⇒ "
                "已自动暂停转发，Mac 扬声器恢复出声");
        }
        // An open channel serves the microphone as it is; it is built here only if there is no
        // listener.
        if (!f.listener_) f.startChannel();
    });
}

void MacAudioForwarder::receiveMic(platform::StreamConnectionPtr connection) {
    std::weak_ptr<MacAudioForwarder> weak = weak_from_this();
    std::weak_ptr<platform::StreamConnection> weakConn = connection;
    // Completes with 1 to micReceiveMax bytes. The next read is asked for after these have been
    // handled, so there is one at a time and the order of the bytes is kept.
    connection->receive(1, micReceiveMax, [weak, weakConn](platform::Bytes data, bool isComplete, std::error_code e) {
        auto self = weak.lock();
        if (!self) return;
        self->onQueue([weakConn, data = std::move(data), isComplete, e](MacAudioForwarder& f) {
            auto conn = weakConn.lock();
            if (!conn || conn != f.connection_) return;
            if (!data.empty()) {
                // A read can end in the middle of a frame; the accumulator returns the complete
                // ones and holds the rest for the next read.
                for (const auto& [type, payload] : f.micAccumulator_.ingest(data)) {
                    f.handleMic(type, payload);
                    // A frame may have ended this connection's turn.
                    if (conn != f.connection_) return;
                }
            }
            // The end of the stream or an error stops the reading; taking the connection down is
            // left to its state handler.
            if (!isComplete && !e) f.receiveMic(conn);
        });
    });
}

void MacAudioForwarder::handleMic(AudioWire::Frame type, const std::vector<uint8_t>& payload) {
    micLastRecvAt_ = now();
    // Incoming frames count as a request for the microphone, in case they arrive before the switch
    // was set. The rest of that change is queued, while this frame goes on to the monitor at once.
    if (!micWanted_) setMicWanted(true);
    // With forwarding off no audio is written, so an empty frame goes out now and then to keep
    // something moving towards the tablet.
    if (!enabled_ && now() - micKeepaliveAt_ > micKeepaliveInterval) {
        micKeepaliveAt_ = now();
        if (connection_) connection_->send(AudioWire::pcmFrame(nullptr, 0, 0), [](std::error_code) {});
    }
    if (type == AudioWire::Frame::pcm) {
        if (auto p = AudioWire::parsePCMPayload(payload)) {
            ++micFramesReceived_;
            env_.micMonitor->handlePCM(p->pcm, p->seq);
        }
        return;
    }
    // Whatever is not PCM is read as a format frame, and a payload too short for one is logged and
    // dropped.
    auto format = AudioWire::parseFormatPayload(payload);
    if (!format) {
        log("🎤 麦克风：格式帧太短（" + std::to_string(payload.size()) + " 字节）⇒ 丢弃");
        return;
    }
    log("🎤 麦克风：iPad 上报采集格式 " + std::to_string(format->sampleRate) + "Hz / " +
        std::to_string(format->channels) + "ch");
    env_.micMonitor->handleFormat(format->sampleRate, format->channels);
}

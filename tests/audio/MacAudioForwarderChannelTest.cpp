/*
 * Tests how the forwarder opens, announces, guards and closes its audio channel. Switching it on
 * opens a listener and sends the tablet an announcement of port and hosts; incoming connections
 * then pass a bound on waiting ones, a trust check and a check against the connection already in
 * service. USB tunnels come in through the dialler's callback instead. Many checks count log
 * lines, since throttling and the wording of a refusal are part of the behaviour under test. Time
 * is virtual, so the limits in seconds are hit exactly by advancing the executor.
 */
#include <algorithm>
#include <new>

#include "ForwarderFixture.h"
#include "audio/MacAudioForwarder.h"

namespace {

using platform::ConnectionState;

// Adds the USB route to the fixture, which by itself connects over the simulated network.
class ForwarderChannelTest : public ForwarderFixture {
protected:
    // The dialler hands over a ready tunnel; the Mac's end is kept while the test runs.
    void handOverUsbTunnel() {
        auto [mac, tabletSide] = platform::MemoryConnection::makePair("", "");
        // The tunnel is started and run before the handover, so the forwarder gets a connection
        // that is already ready and has to serve it without waiting for a state change.
        mac->start(executor.makeSerialQueue("com.lumaro.audio.usbmux"));
        run();
        onAudio(mac);
        run();
        tunnels.push_back(mac);
    }
    std::vector<platform::StreamConnectionPtr> tunnels;
};

TEST_F(ForwarderChannelTest, enablingAnnouncesEthernetBeforeWifiAndSkipsTunnelsAndLoopback) {
    // The tunnel, awdl0 and the bridge carry the same flags as en0, so the flags alone cannot keep
    // them out of the announcement.
    interfaces.list.push_back({"utun3", "10.8.0.2", true, true, true, false});
    interfaces.list.push_back({"awdl0", "169.254.3.3", true, true, true, false});
    interfaces.list.push_back({"bridge100", "192.168.64.1", true, true, true, false});
    interfaces.list.push_back({"en5", "172.16.0.9", true, false, true, false});  // down
    interfaces.list.push_back({"en6", "fe80::1%en6", false, true, true, false});
    // The system lists the Wi-Fi interface first; it still goes last.
    std::rotate(interfaces.list.begin(), interfaces.list.begin() + 2, interfaces.list.begin() + 3);
    wifi.set({"en1"});
    forwarder->setEnabled(true);
    run();
    const auto* a = lastAnnouncement();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->port, 0);
    EXPECT_EQ(a->hosts, (std::vector<std::string>{"192.168.1.2", "10.0.0.5"}));
    EXPECT_TRUE(settings.boolValue("lm.audioForward"));
    EXPECT_EQ(network.lastListener()->parameters().noDelay, true);
}

// No sound server at all: the switch stays on with the channel up, and the forwarder says the
// server is missing, with one line, until one answers (asked every second) or the switch goes off.
TEST_F(ForwarderChannelTest, withoutASoundServerItSaysSoUntilOneAnswersOrItIsSwitchedOff) {
    audio.missingServer = true;
    forwarder->setEnabled(true);
    run();
    EXPECT_TRUE(forwarder->isEnabled());
    EXPECT_NE(lastAnnouncement(), nullptr);
    EXPECT_TRUE(forwarder->soundServerMissing());
    EXPECT_EQ(logs.countContaining("没有声音服务在跑"), 1u) << logs.dump();
    // Three seconds cover several of the one-second questions, and the count must still be 1
    // because an unchanged answer is not logged again.
    executor.advance(3.0);
    EXPECT_TRUE(forwarder->soundServerMissing());
    EXPECT_EQ(logs.countContaining("没有声音服务在跑"), 1u);
    audio.missingServer = false;
    executor.advance(1.0);
    EXPECT_FALSE(forwarder->soundServerMissing());
    EXPECT_EQ(logs.countContaining("声音服务回来了"), 1u);

    // In this second round no server ever answers, so it is the switch going off that has to clear
    // the flag.
    audio.missingServer = true;
    forwarder->setEnabled(false);
    run();
    forwarder->setEnabled(true);
    run();
    EXPECT_TRUE(forwarder->soundServerMissing());
    forwarder->setEnabled(false);
    run();
    EXPECT_FALSE(forwarder->soundServerMissing());
}

// The switch goes off while the question of the server is out: the answer that comes back
// after leaves nothing said of the server once the switch is off.
TEST_F(ForwarderChannelTest, switchedOffWhileTheServerIsAskedForItSaysNothingMissing) {
    audio.missingServer = true;
    audio.whileAsked = [&] {
        audio.whileAsked = nullptr;
        forwarder->setEnabled(false);
    };
    forwarder->setEnabled(true);
    run();
    EXPECT_FALSE(forwarder->isEnabled());
    EXPECT_FALSE(forwarder->soundServerMissing());
    // If a repeating question had outlived the switch, it would ask again within these seconds and
    // could set the flag once more.
    executor.advance(3.0);
    EXPECT_FALSE(forwarder->soundServerMissing());
    EXPECT_EQ(logs.countContaining("声音服务回来了"), 0u) << logs.dump();
}

// A closed channel is announced as port 0 with no hosts, so the tablet learns of it by the same
// kind of message that opened it. The listener, the connection, the capture and the dialler each
// have to end too, and the setting is stored as off.
TEST_F(ForwarderChannelTest, disablingTellsTheTabletThePortIsClosedAndStopsEverything) {
    auto tablet = connectForwarding();
    ASSERT_TRUE(forwarder->isConnectionReadyForTesting());
    forwarder->setEnabled(false);
    run();
    const auto* a = lastAnnouncement();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->port, 0);
    EXPECT_TRUE(a->hosts.empty());
    EXPECT_FALSE(forwarder->hasConnectionForTesting());
    EXPECT_TRUE(network.lastListener()->isCancelled());
    EXPECT_TRUE(tablet->peerEnded());
    EXPECT_FALSE(audio.running());
    // Checked as a lower bound because stopping the dialler more than once does no harm here.
    EXPECT_GE(dialerStops, 1);
    EXPECT_EQ(forwarder->liveStatus().first, "已关闭");
    EXPECT_FALSE(settings.boolValue("lm.audioForward"));
}

// Forwarding and the microphone exclude each other. The wish for the microphone is queued first
// and run, so the later request to forward meets it and is refused before the setting is written.
TEST_F(ForwarderChannelTest, enablingWhileTheMicrophoneIsInUseIsRefusedAndLeavesTheSetting) {
    settings.setBool("lm.audioForward", false);
    forwarder->setMicWanted(true);
    run();
    forwarder->setEnabled(true);
    run();
    EXPECT_FALSE(forwarder->isEnabled());
    EXPECT_FALSE(settings.boolValue("lm.audioForward"));
    EXPECT_EQ(logs.countContaining("iPad 麦克风正在使用 ⇒ **拒绝开启**"), 1u);
}

TEST_F(ForwarderChannelTest, aNewcomerIsCancelledWhileTheCurrentOneWritesAndPreemptsAfterFourSeconds) {
    auto first = connectForwarding();
    ASSERT_TRUE(forwarder->isConnectionReadyForTesting());
    // The tablet stops reading: no write, the health probe's included, completes.
    first->peer()->holdSendCompletions(true);
    // Three seconds without a finished write is still inside the 4 s limit, so the newcomer is the
    // one that goes. The 2 s added below make it 5 s, and the same dial then replaces the old
    // connection.
    executor.advance(3.0);
    auto second = network.connect("192.168.1.10");
    run();
    EXPECT_TRUE(second->peerEnded());
    EXPECT_FALSE(first->peerEnded());
    EXPECT_EQ(logs.countContaining("已有音频连接在服务，新的连接被取消（当前 Wi-Fi，来的是 Wi-Fi）"), 1u);

    executor.advance(2.0);  // 5 s after the last successful write
    auto third = network.connect("192.168.1.10");
    run();
    EXPECT_TRUE(first->peerEnded());
    EXPECT_FALSE(third->peerEnded());
    EXPECT_TRUE(forwarder->isConnectionReadyForTesting());
    EXPECT_EQ(logs.countContaining("当前连接已探活失败（4s 内没有一次写成功） ⇒ 抢占，改用 Wi-Fi"), 1u);
    EXPECT_EQ(logs.countContaining("旧音频连接已不就绪 ⇒ 抢占，接纳新连接"), 1u);
}

TEST_F(ForwarderChannelTest, aReplacedConnectionsLateReportsChangeNothing) {
    auto first = connectForwarding();
    auto firstMac = first->peer();
    firstMac->holdSendCompletions(true);
    // This block's send stays in flight because completions are held, so the old connection has
    // something to report after it has been replaced.
    ASSERT_TRUE(audio.playInterleaved(stereo(256, 0.1f, 0.1f)));
    run();
    ASSERT_EQ(forwarder->pendingSendsForTesting(), 1);
    // Five seconds is past the 4 s limit, which lets the next dial take over.
    executor.advance(5.0);
    auto second = network.connect("192.168.1.10");
    run();
    ASSERT_TRUE(forwarder->isConnectionReadyForTesting());
    executor.advance(MacAudioForwarder::armDelay);
    second->peer()->holdSendCompletions(true);
    ASSERT_TRUE(audio.playInterleaved(stereo(256, 0.1f, 0.1f)));
    run();
    // Each connection now has one send outstanding. If the old one's late completion were counted
    // against the new one, the count would fall from 1 to 0; if its cancelled report were
    // believed, the new connection would lose its ready state and a disconnect would be logged.
    ASSERT_EQ(forwarder->pendingSendsForTesting(), 1);
    // The old one's completion and its cancelled report arrive late.
    firstMac->releaseSendCompletions();
    firstMac->report(ConnectionState::cancelled);
    run();
    EXPECT_TRUE(forwarder->isConnectionReadyForTesting());
    EXPECT_EQ(forwarder->pendingSendsForTesting(), 1);
    EXPECT_EQ(logs.countContaining("音频连接断开"), 0u);
    EXPECT_FALSE(second->peerEnded());
}

TEST_F(ForwarderChannelTest, anUntrustedAddressIsCancelledBeforeAByteAndNeverPreempts) {
    auto tablet = connectForwarding();
    tablet->peer()->holdSendCompletions(true);
    executor.advance(10.0);  // the current one would be pre-emptable
    // With the current connection stalled for 10 s, the address is what keeps this dial out, so
    // trust has to be decided before pre-emption is considered.
    auto stranger = network.connect("::ffff:192.168.1.77");
    run();
    EXPECT_TRUE(stranger->peerEnded());
    EXPECT_TRUE(stranger->takeReceived().empty());
    EXPECT_FALSE(tablet->peerEnded());
    EXPECT_EQ(logs.countContaining("拒绝未验证设备的音频连接（::ffff:192.168.1.77"), 1u);
    // The trusted tablet's mapped form is the same peer.
    auto mapped = network.connect("::ffff:192.168.1.10");
    // The mapped address gets in by replacing the stalled connection, since nothing has been
    // written successfully in the meantime. A healthy one would have caused a refusal even for a
    // trusted peer.
    run();
    EXPECT_FALSE(mapped->peerEnded());
}

// Anyone may dial the listener: a flood of refused connections writes one line a second, the
// next one counting those held back.
TEST_F(ForwarderChannelTest, refusalLinesAreThrottledAndCountWhatTheyHeldBack) {
    // A connection in service is needed so that the trusted duplicates dialled later are refused
    // as well.
    auto tablet = connectForwarding();
    for (int i = 0; i < 50; ++i) {
        auto stranger = network.connect("::ffff:192.168.1.77");
        run();
        EXPECT_TRUE(stranger->peerEnded());
    }
    EXPECT_EQ(logs.countContaining("拒绝未验证设备的音频连接"), 1u);
    for (int i = 0; i < 20; ++i) {
        auto duplicate = network.connect("192.168.1.10");
        run();
        EXPECT_TRUE(duplicate->peerEnded());
    }
    // Refusals of both sorts share one throttle, so the duplicates get no line of their own within
    // the same second.
    EXPECT_EQ(logs.countContaining("已有音频连接在服务"), 0u);
    executor.advance(1.0);
    auto stranger = network.connect("::ffff:192.168.1.78");
    run();
    EXPECT_EQ(logs.countContaining("拒绝未验证设备的音频连接（::ffff:192.168.1.78"), 1u);
    // Of the 50 strangers the first was logged and 49 were held back; with the 20 duplicates that
    // makes 69.
    EXPECT_EQ(logs.countContaining("；此前另有 69 个连接被拒，未逐条记录"), 1u);
    EXPECT_FALSE(tablet->peerEnded());
}

// Before the trust check sees them, what waits for the queue is bounded in all and per address,
// with one line a second for what is closed at once.
TEST_F(ForwarderChannelTest, whatWaitsForTheQueueIsBoundedInAllAndPerAddress) {
    struct Row {
        const char* what;
        bool oneAddress;
        size_t waiting;
        std::string line;  // the second counts what the first held back
    };
    const Row rows[] = {
        {"one address", true, MacAudioForwarder::listenerBounds.pendingPerHost,
         "🔊 音频转发：音频监听 ⛔️ 同一地址（10.9.9.9）待处理的新连接已有 2 条 ⇒ 立即关掉这条"},
        {"an address each", false, MacAudioForwarder::listenerBounds.pending,
         "🔊 音频转发：音频监听 ⛔️ 待处理的新连接已有 4 条（10.0.0.5）⇒ 立即关掉这条；此前另有 7 条未逐条记录"},
    };
    forwarder->setEnabled(true);
    run();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        logs.clear();
        std::vector<std::shared_ptr<platform::MemoryConnection>> dials;
        for (size_t i = 0; i < 10; ++i) {
            // The executor is not run between dials, so the queue cannot take any of them and they
            // pile up against the bounds.
            dials.push_back(network.connect(row.oneAddress ? "10.9.9.9" : "10.0.0." + std::to_string(1 + i)));
        }
        EXPECT_EQ(network.lastListener()->pendingCount(), row.waiting);
        const auto closed = [&] {
            return static_cast<size_t>(
                std::count_if(dials.begin(), dials.end(), [](const auto& d) { return d->peerEnded(); }));
        };
        // The surplus is closed at the dial itself, before the queue has run.
        EXPECT_EQ(closed(), dials.size() - row.waiting);
        run();
        EXPECT_EQ(network.lastListener()->pendingCount(), 0u);
        EXPECT_EQ(closed(), dials.size()) << "the trust check closed the strangers that waited";
        EXPECT_EQ(logs.countContaining("待处理的新连接已有"), 1u) << logs.dump();
        EXPECT_EQ(logs.count(row.line), 1u) << logs.dump();
        // Lets the one-second throttle expire so that the next row's first closed dial is logged.
        executor.advance(1.0);
    }
}

TEST_F(ForwarderChannelTest, aConnectionThatCannotBeSetUpIsRefusedAloneAndTheNextIsServed) {
    forwarder->setEnabled(true);
    run();
    // The lookup of trusted addresses throws for the first dial, in the middle of taking the
    // connection on. The error has to stay with that dial: the connection is closed, and the
    // listener goes on to serve the next.
    trustLookupFailures = 1;
    auto failed = network.connect("192.168.1.10");
    run();
    EXPECT_TRUE(failed->peerEnded());
    EXPECT_FALSE(forwarder->isConnectionReadyForTesting());
    EXPECT_EQ(logs.countContaining("建立失败"), 1u) << logs.dump();
    // Compares the whole line, while the count above makes sure that no differently worded failure
    // was logged beside it.
    EXPECT_EQ(
        logs.count(
            "🔊 音频转发：音频监听 ⚠️ 新连接（192.168.1.10）建立失败（内存不足）⇒ 拒绝这条，其余照常"),
        1u)
        << logs.dump();

    auto tablet = network.connect("192.168.1.10");
    run();
    EXPECT_FALSE(tablet->peerEnded());
    EXPECT_TRUE(forwarder->isConnectionReadyForTesting());
}

TEST_F(ForwarderChannelTest, aDroppedConnectionIsLoggedWithItsLifetimeAndTheTabletIsNudged) {
    auto tablet = connectForwarding();
    // connectForwarding() has already used up armDelay, so taking it off makes the connection's
    // age 1.2349 s. The log must say 1234 ms, which shows the lifetime is cut down to whole
    // milliseconds, as rounding would give 1235.
    executor.advance(1.2349 - MacAudioForwarder::armDelay);
    // Drops the announcement made when forwarding was switched on, so the one found below must
    // have been sent because of the disconnect.
    toPeer.clear();
    tablet->peer()->report(ConnectionState::failed, std::make_error_code(std::errc::connection_reset));
    run();
    EXPECT_EQ(logs.countContaining("音频连接断开（Wi-Fi，存活 1234ms）⇒ 已停止采集（Mac 扬声器恢复）"), 1u)
        << logs.dump();
    EXPECT_FALSE(forwarder->hasTapForTesting());
    EXPECT_FALSE(audio.running());
    ASSERT_NE(lastAnnouncement(), nullptr);
    EXPECT_NE(lastAnnouncement()->port, 0);
    EXPECT_EQ(forwarder->liveStatus().first, "音频通道断开，正在重连…");
}

TEST_F(ForwarderChannelTest, peerBecameReachableReannouncesOnlyWhileForwarding) {
    forwarder->peerBecameReachable();
    run();
    EXPECT_TRUE(toPeer.empty());
    forwarder->setEnabled(true);
    run();
    // Without this the announcement from switching on would be counted along with the new one.
    toPeer.clear();
    forwarder->peerBecameReachable();
    run();
    ASSERT_EQ(toPeer.size(), 1u);
    EXPECT_NE(lastAnnouncement()->port, 0);
}

TEST_F(ForwarderChannelTest, aReadyUsbTunnelIsServedAtOnceAndDialledOnlyWhenWanted) {
    // Set before switching on, because the forwarder asks about USB then to decide whether the
    // dialler should start.
    usbPresent = true;
    forwarder->setEnabled(true);
    run();
    EXPECT_EQ(dialerStarts, 1);
    // The forwarder registers this callback through the dialler's setOnAudio; without it there
    // would be nowhere to hand a tunnel to.
    ASSERT_TRUE(onAudio);
    handOverUsbTunnel();
    EXPECT_TRUE(forwarder->isConnectionReadyForTesting());
    EXPECT_EQ(logs.countContaining("iPad 已接上音频通道（USB）"), 1u);
}

// A tunnel whose first handler cannot be set (no memory), as the forwarder takes it on.
class TunnelThatCannotBeSetUp final : public platform::StreamConnection {
public:
    explicit TunnelThatCannotBeSetUp(platform::StreamConnectionPtr inner) : inner_(std::move(inner)) {}
    // The one call that fails; the rest go to the real connection, so the refusal can be traced to
    // this step alone.
    void setStateHandler(StateHandler) override { throw std::bad_alloc(); }
    void start(platform::QueuePtr queue) override { inner_->start(std::move(queue)); }
    void receive(size_t minimum, size_t maximum, ReceiveHandler handler) override {
        inner_->receive(minimum, maximum, std::move(handler));
    }
    void send(platform::Bytes data, SendCompletion completion) override {
        inner_->send(std::move(data), std::move(completion));
    }
    void finishSending(SendCompletion completion) override { inner_->finishSending(std::move(completion)); }
    void cancel() override {
        // Kept so that a test can tell that the forwarder itself cancelled the tunnel it could not
        // take on.
        cancelled = true;
        inner_->cancel();
    }
    platform::ConnectionState state() const override { return inner_->state(); }
    std::string remoteHost() const override { return inner_->remoteHost(); }
    bool cancelled = false;

private:
    platform::StreamConnectionPtr inner_;
};

// The USB counterpart of the failed network dial: the exception comes from the connection rather
// than the trust lookup, and the log names USB where an address would stand. The second tunnel
// shows that the callback still works after the failure.
TEST_F(ForwarderChannelTest, aUsbTunnelThatCannotBeSetUpIsRefusedAloneAndTheNextIsServed) {
    usbPresent = true;
    forwarder->setEnabled(true);
    run();
    ASSERT_TRUE(onAudio);
    auto [broken, brokenTablet] = platform::MemoryConnection::makePair("", "");
    auto failed = std::make_shared<TunnelThatCannotBeSetUp>(broken);
    onAudio(failed);
    run();
    EXPECT_TRUE(failed->cancelled);
    EXPECT_FALSE(forwarder->isConnectionReadyForTesting());
    EXPECT_EQ(
        logs.count(
            "🔊 音频转发：音频监听 ⚠️ 新连接（USB）建立失败（内存不足）⇒ 拒绝这条，其余照常"),
        1u)
        << logs.dump();

    handOverUsbTunnel();
    EXPECT_TRUE(forwarder->isConnectionReadyForTesting());
    EXPECT_EQ(logs.countContaining("iPad 已接上音频通道（USB）"), 1u) << logs.dump();
}

TEST_F(ForwarderChannelTest, restoreRememberedStateOpensTheChannelOnlyWhenStored) {
    // Nothing is stored yet, so restoring must not even open a listener.
    forwarder->restoreRememberedState();
    run();
    EXPECT_TRUE(network.listeners().empty());
    settings.setBool("lm.audioForward", true);
    forwarder->restoreRememberedState();
    run();
    EXPECT_TRUE(forwarder->isEnabled());
    EXPECT_EQ(network.listeners().size(), 1u);
}

}  // namespace

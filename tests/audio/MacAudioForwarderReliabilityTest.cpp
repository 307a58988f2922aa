// The channel's supervision on the virtual clock: stalls, the hold, transport switches, the
// re-dial back-off and the USB fuse. The channel opens at t0, so the 1 s ticker fires at t0 + 1,
// t0 + 2, ...; the tests place their events between ticks.
#include <cmath>

#include "ForwarderFixture.h"
#include "support/HexBytes.h"

namespace {

using platform::ConnectionState;
using platform::MemoryConnection;
using Transport = MacAudioForwarder::AudioTransport;

// Events are placed at offsets from t0 on a clock that moves when the executor is advanced, so a
// test can stop just before a tick, check that nothing happened, then step onto the tick. The
// helpers drain the queues after each step, which lets an assertion see the finished result of
// everything due so far.
class ForwarderReliabilityTest : public ForwarderFixture {
protected:
    double t0 = 0;

    void SetUp() override {
        ForwarderFixture::SetUp();
        t0 = clock.uptime();
    }

    // The offset counts from t0 and is not an increment, so the calls in one test read as a rising
    // timeline.
    void at(double offset) {
        executor.advanceTo(t0 + offset);
        run();
    }

    void open() {
        forwarder->setEnabled(true);
        run();
    }

    // A tablet dialling the listener at `offset`; capture is armed 0.25 s later.
    std::shared_ptr<MemoryConnection> tabletAt(double offset) {
        at(offset);
        auto tablet = network.connect("192.168.1.10");
        run();
        // The helper returns once capture is armed, not at `offset`: tabletAt(0.5) leaves the
        // clock at t0 + 0.75, and a block played next is sent at that time.
        at(offset + MacAudioForwarder::armDelay);
        return tablet;
    }

    // A tunnel the dialer hands over, already ready.
    std::shared_ptr<MemoryConnection> usbTunnel() {
        // The Mac end is started and drained before the hand-over, so the forwarder receives a
        // connection that is already ready. The tablet's end goes into `tunnels`, which keeps it
        // for the whole test instead of letting it go when this helper returns.
        auto [mac, tabletSide] = MemoryConnection::makePair("", "");
        mac->start(usbQueue);
        run();
        onAudio(mac);
        run();
        tunnels.push_back(tabletSide);
        return mac;
    }

    size_t announcements() const {
        size_t n = 0;
        // This counts every announcement since toPeer was last cleared, so a test that wants those
        // of one step clears the list first or compares with an earlier count.
        for (const auto& m : toPeer) n += m.kind() == LumaroMessage::Kind::audioChannel;
        return n;
    }

    void playBlock(float level = 0.5f) {
        // ASSERT in a void helper returns from the helper alone; the calling test carries on after
        // the failure is recorded.
        ASSERT_TRUE(audio.playInterleaved(stereo(256, level, level)));
        run();
    }

    platform::QueuePtr usbQueue = executor.makeSerialQueue("com.lumaro.audio.usbmux");
    std::vector<std::shared_ptr<MemoryConnection>> tunnels;
};

TEST_F(ForwarderReliabilityTest, aWriteStallWithSendsInFlightAbandonsAndRebuilds) {
    open();
    auto tablet = tabletAt(0.5);
    // tablet->peer() is the Mac's end of the pair. Its sends are accepted but not reported as
    // complete, which is how a tablet that has stopped reading looks to the forwarder.
    tablet->peer()->holdSendCompletions(true);
    playBlock();
    ASSERT_EQ(forwarder->pendingSendsForTesting(), 1);
    toPeer.clear();
    // The last tick before this point ran at t0 + 3, when the link was 2.5 s old and the 3 s limit
    // had not passed. The limit is crossed between ticks, so it is noticed at t0 + 4.
    at(3.9);
    EXPECT_EQ(forwarder->stallAbandonCountForTesting(), 0);
    at(4.0);  // 3.5 s without a successful write
    EXPECT_EQ(
        logs.countContaining(
            "🔊 音频转发：⚠️ 正在发音频，但 3s 内没有一次写成功（对端没在读，或隧道已经僵死） ⇒ "
            "立刻停止采集（Mac 扬声器恢复出声）并重建链路（第 1 次 / 60s）"),
        1u)
        << logs.dump();
    EXPECT_EQ(forwarder->stallAbandonCountForTesting(), 1);
    EXPECT_TRUE(tablet->peerEnded());
    EXPECT_FALSE(forwarder->hasConnectionForTesting());
    EXPECT_FALSE(audio.running());  // the Mac plays its own sound again
    EXPECT_EQ(announcements(), 1u);
    EXPECT_EQ(forwarder->liveStatus(),
              std::make_pair(std::string("iPad 端暂未出声 —— 已让 Mac 恢复出声，正在自动重试"), true));
    // The down path did not run: no drop line.
    EXPECT_EQ(logs.countContaining("音频连接断开"), 0u);
}

TEST_F(ForwarderReliabilityTest, twoCaptureStallsWhilePlayingRebuildThenFallBackKeepingTheLink) {
    // The system claims to be playing while no block is delivered, which is the mark of a dead
    // tap. With `playing` false the same silence is normal.
    audio.playing = true;
    open();
    auto first = tabletAt(0.5);
    at(3.9);
    EXPECT_EQ(audio.playingQueries(), 0);  // not asked within 3 s of the last block
    at(4.0);
    EXPECT_EQ(logs.countContaining("系统在出声，但进程 tap 已 3s 一帧都没采到（tap 失效） ⇒ 立刻停止采集"), 1u)
        << logs.dump();
    EXPECT_TRUE(first->peerEnded());

    // The second link is ready at 4.5. At t0 + 7 it has gone 2.5 s without a block and at t0 + 8
    // it has gone 3.5 s, so the second stall falls on the latter tick.
    auto second = tabletAt(4.5);
    ASSERT_TRUE(forwarder->hasTapForTesting());
    at(8.0);
    EXPECT_EQ(forwarder->stallAbandonCountForTesting(), 2);
    EXPECT_TRUE(forwarder->hasFallbackForTesting());
    EXPECT_FALSE(forwarder->hasTapForTesting());
    // The second capture stall points at the tap and not at the link, so the connection stays up
    // and the source behind it is exchanged. The first stall, by contrast, closed its connection.
    EXPECT_TRUE(forwarder->isConnectionReadyForTesting());
    EXPECT_FALSE(second->peerEnded());
    EXPECT_EQ(audio.modes().back(), platform::SystemAudioMode::monitor);
    EXPECT_EQ(logs.countContaining("🔊 音频转发：进程 tap 连续 2 次采不到声音 ⇒ 改用屏幕录制音频采集（Mac 会同时出声）"),
              1u);
    EXPECT_EQ(forwarder->liveStatus().first, "进程 tap 采不到声音 ⇒ 改用屏幕录制音频采集（Mac 会同时出声）");
    // With the tap gone the tick watches nothing more.
    at(20.0);
    EXPECT_EQ(forwarder->stallAbandonCountForTesting(), 2);
}

TEST_F(ForwarderReliabilityTest, silenceWhileNothingPlaysIsNoStallAndTheDiagnosticLineStillComes) {
    audio.playing = false;
    open();
    auto tablet = tabletAt(0.5);
    at(5.5);
    EXPECT_EQ(forwarder->stallAbandonCountForTesting(), 0);
    EXPECT_TRUE(forwarder->isConnectionReadyForTesting());
    // Asked at most once a second: the ticks at 4 and 5.
    EXPECT_EQ(audio.playingQueries(), 2);
    // The first passed tick (t0 + 1) started the interval; the line comes 5 s later.
    EXPECT_EQ(logs.countContaining("🔊 音频转发：发送 "), 0u);
    at(6.0);
    // The sent count is 0 even though the idle link is probed, so probes are not counted as
    // segments. The match stops before the age of the last write.
    EXPECT_EQ(
        logs.countContaining("🔊 音频转发：发送 0 段 / 采集 0 帧 · 背压丢 0 段 · 在途 0 · 48000Hz · 距上次写成功 "), 1u)
        << logs.dump();
    // The diagnostic line has a period of 5 s: one at t0 + 6, the next at t0 + 11, and none on the
    // ticks between.
    at(10.9);
    EXPECT_EQ(logs.countContaining("🔊 音频转发：发送 "), 1u);
    at(11.0);
    EXPECT_EQ(logs.countContaining("🔊 音频转发：发送 "), 2u);
}

TEST_F(ForwarderReliabilityTest, aThirdWriteStallHoldsCaptureForThirtySeconds) {
    open();
    for (int i = 0; i < 3; ++i) {
        // The links start at 0.5, 4.5 and 8.5 and each stalls 3.5 s later, so the abandons fall on
        // the ticks at 4, 8 and 12, well inside one 60 s window.
        const double start = 0.5 + 4.0 * i;
        auto tablet = tabletAt(start);
        tablet->peer()->holdSendCompletions(true);
        playBlock();
        // The count is taken after the tablet has connected and just before the stall, so the
        // difference below belongs to the abandon alone.
        const size_t before = announcements();
        at(start + 3.5);
        EXPECT_EQ(forwarder->stallAbandonCountForTesting(), i + 1);
        EXPECT_TRUE(tablet->peerEnded());
        // The first two ask the tablet back; the third neither dials nor announces.
        EXPECT_EQ(announcements(), before + (i < 2 ? 1u : 0u)) << i;
    }
    const double holdEnd = t0 + 12.0 + MacAudioForwarder::stallHold;
    EXPECT_DOUBLE_EQ(forwarder->stallHoldUntilForTesting(), holdEnd);
    EXPECT_EQ(
        logs.countContaining(
            "🔊 音频转发：⚠️ 60 秒内连续 3 次停滞 ⇒ 暂停转发 30 秒（期间 Mac 正常出声）。"
            "请检查 iPad 端 App 是否在前台、链路是否正常"),
        1u);
    EXPECT_EQ(forwarder->liveStatus().first, "已暂停转发 30 秒（Mac 正常出声），稍后自动重试");

    const int startsBefore = audio.starts();
    // A tablet may connect during the hold and its link is kept, but capture is not armed. Arming
    // is tried at 22.25 while the hold ends at 42, which leaves 19.75 s, logged as 19.
    auto late = tabletAt(22.0);  // ready 10 s after the hold began
    EXPECT_TRUE(forwarder->isConnectionReadyForTesting());
    EXPECT_EQ(logs.countContaining("🔊 音频转发：仍在停滞冷却期内（还有 19s） ⇒ 暂不重新采集，Mac 保持正常出声"), 1u)
        << logs.dump();
    // Capture resumes half a second after the hold ends, without a new connection. The checks at
    // 0.49 and 0.5 pin that moment from both sides.
    executor.advanceTo(holdEnd + 0.49);
    run();
    EXPECT_EQ(audio.starts(), startsBefore);
    executor.advanceTo(holdEnd + 0.5);
    run();
    EXPECT_EQ(audio.starts(), startsBefore + 1);
    EXPECT_TRUE(forwarder->hasTapForTesting());
}

TEST_F(ForwarderReliabilityTest, theStallWindowCountsFromItsFirstAbandon) {
    open();
    // The abandons fall at 4, 54 and 104. The second is 50 s after the first and counts as 2. The
    // third is 100 s after the first, so it opens a new window and counts as 1, although it is
    // just 50 s after the second: the window does not slide.
    const double starts[] = {0.5, 50.5, 100.5};
    const int expected[] = {1, 2, 1};
    for (int i = 0; i < 3; ++i) {
        auto tablet = tabletAt(starts[i]);
        tablet->peer()->holdSendCompletions(true);
        playBlock();
        at(starts[i] + 3.5);
        EXPECT_EQ(forwarder->stallAbandonCountForTesting(), expected[i]) << i;
    }
}

TEST_F(ForwarderReliabilityTest, quickUsbDeathsTripTheFuseWithGrowingPauses) {
    usbPresent = true;
    open();
    // Each trip doubles the pause, 30, 60, 120, 240, and the next doubling to 480 is capped at
    // 300. The last value is repeated to show that the cap holds.
    const double pauses[] = {30, 60, 120, 240, 300, 300};
    for (int trip = 0; trip < 6; ++trip) {
        for (int death = 0; death < 3; ++death) {
            auto mac = usbTunnel();
            ASSERT_TRUE(forwarder->isConnectionReadyForTesting());
            executor.advance(0.4);
            mac->report(ConnectionState::failed, std::make_error_code(std::errc::connection_reset));
            run();
            // The streak is read after the first two deaths only, because the third trips the fuse
            // and the streak starts over.
            if (death < 2) EXPECT_EQ(forwarder->usbFailStreakForTesting(), death + 1);
        }
        EXPECT_NEAR(forwarder->usbSuspendedUntilForTesting() - clock.uptime(), pauses[trip], 1e-6) << trip;
        EXPECT_EQ(forwarder->usbFuseLevelForTesting(), trip + 1);
        // The level is part of the text, so the two 300 s pauses give different lines and each is
        // found once.
        EXPECT_EQ(logs.countContaining("USB 音频管道连续秒断 ⇒ 暂停拨号 " + std::to_string(int(pauses[trip])) +
                                       "s（第 " + std::to_string(trip + 1) + " 级），改让 Wi-Fi 接管"),
                  1u)
            << logs.dump();
        // Neither the ticker nor the re-dial dials while suspended.
        const int dials = dialerStarts;
        // The clock stops half a second before the end of the pause, and the 1.5 s that follow end
        // a full second after it, so at least one whole-second tick lies in between.
        executor.advance(pauses[trip] - 0.5);
        run();
        EXPECT_EQ(dialerStarts, dials) << trip;
        executor.advance(1.5);  // a whole-second tick after the pause dials again
        run();
        EXPECT_GT(dialerStarts, dials) << trip;
    }
}

// `lifetime` is how long the last link stays up after the fuse has reached level 2; the other two
// fields are the level and the number of "level cleared" lines expected once that link has died.
struct StableCase {
    double lifetime;
    int levelAfter;
    size_t clearedLines;
};

class UsbStableTest : public ForwarderReliabilityTest, public ::testing::WithParamInterface<StableCase> {};

TEST_P(UsbStableTest, aLongLivedUsbLinkClearsTheLevelAndAShortOneOnlyTheStreak) {
    usbPresent = true;
    open();
    // Six quick deaths give two trips and level 2. The tunnels are handed over directly while
    // dialling is paused and are still accepted: the pause limits dialling, not the use of a link
    // that arrives.
    for (int trip = 0; trip < 2; ++trip) {
        for (int death = 0; death < 3; ++death) {
            auto mac = usbTunnel();
            executor.advance(0.4);
            mac->report(ConnectionState::failed);
            run();
        }
    }
    ASSERT_EQ(forwarder->usbFuseLevelForTesting(), 2);
    // One more quick death leaves the streak at 1, so that the 0 expected at the end proves a
    // reset instead of a value that was there already.
    auto quick = usbTunnel();
    executor.advance(0.4);
    quick->report(ConnectionState::failed);
    run();
    ASSERT_EQ(forwarder->usbFailStreakForTesting(), 1);

    auto mac = usbTunnel();
    executor.advance(GetParam().lifetime);
    run();
    ASSERT_TRUE(forwarder->isConnectionReadyForTesting());
    mac->report(ConnectionState::failed);
    run();
    EXPECT_EQ(forwarder->usbFailStreakForTesting(), 0);
    EXPECT_EQ(forwarder->usbFuseLevelForTesting(), GetParam().levelAfter);
    EXPECT_EQ(logs.countContaining("🔊 音频转发：USB 音频链路已稳定 30s ⇒ 熔断等级清零"), GetParam().clearedLines);
}

// The lifetimes lie on either side of the 30 s a link needs to count as stable. After 45 s the
// level drops from 2 to 0; after 10 s the streak is cleared but level 2 remains.
INSTANTIATE_TEST_SUITE_P(Lifetimes, UsbStableTest, ::testing::Values(StableCase{45.0, 0, 1}, StableCase{10.0, 2, 0}));

TEST_F(ForwarderReliabilityTest, redialsBackOffFromOneToThirtySeconds) {
    usbPresent = true;
    forwarder->setEnabled(true);
    run();
    // The ticker dials on whole seconds after t0; the re-dials land 0.3 s off them.
    const double delays[] = {1, 2, 4, 8, 16, 30, 30};
    // Each drop comes 1 s after the previous re-dial: 0.3, 2.3, 5.3, 10.3, 19.3, 36.3 and 67.3.
    // All keep the 0.3 s distance from the ticks.
    double dropAt = 0.3;
    for (double delay : delays) {
        at(dropAt);
        auto [mac, tabletSide] = MemoryConnection::makePair("", "");
        // The connection must fail without having been ready, so that each failure lengthens the
        // next delay. The setting has to precede start().
        mac->setAutoReady(false);
        mac->start(usbQueue);
        onAudio(mac);
        run();
        ASSERT_FALSE(forwarder->isConnectionReadyForTesting());
        mac->report(ConnectionState::failed);
        run();
        // The ticker fires on whole seconds only, so a start in the last 0.05 s is the re-dial.
        at(dropAt + delay - 0.05);
        const int justBefore = dialerStarts;
        at(dropAt + delay);
        EXPECT_EQ(dialerStarts - justBefore, 1) << "delay " << delay;
        dropAt += delay + 1.0;
    }
}

TEST_F(ForwarderReliabilityTest, aFreshLinkSwitchesAtOnceWhenUsbBecomesWanted) {
    open();
    auto tablet = tabletAt(0.5);
    at(1.5);
    usbPresent = true;
    at(2.0);  // ready for 1.5 s, nothing audible
    // A link this young is closed first and the other transport dialled afterwards. One that has
    // served for 10 s is kept instead, as the next test shows.
    EXPECT_EQ(logs.countContaining("🔊 音频转发：切换通道 ⇒ USB（链路偏好变为 USB，且已安静 1s 以上）"), 1u)
        << logs.dump();
    EXPECT_TRUE(tablet->peerEnded());
    EXPECT_FALSE(forwarder->hasConnectionForTesting());
    EXPECT_FALSE(audio.running());
    EXPECT_GE(dialerStarts, 1);
    EXPECT_EQ(logs.countContaining("音频连接断开"), 0u);
}

TEST_F(ForwarderReliabilityTest, anEstablishedLinkKeepsServingWhileTheOtherTransportIsDialled) {
    open();
    auto tablet = tabletAt(0.5);
    at(10.5);
    usbPresent = true;
    // Some twenty ticks pass with the same preference, yet the line is logged once.
    at(30.5);
    EXPECT_EQ(logs.countContaining("🔊 音频转发：通道偏好变为 USB（链路偏好变为 USB，且已安静 1s 以上） —— 现有 Wi-Fi "
                                   "连接健康，先并行拉起目标链路，拨通后由抢占逻辑接管（不拆现有的）"),
              1u)
        << logs.dump();
    EXPECT_FALSE(tablet->peerEnded());
    EXPECT_TRUE(forwarder->isConnectionReadyForTesting());
    EXPECT_EQ(forwarder->currentTransportForTesting(), Transport::wifi);
    // The link writes (its probes succeed), so the dial rule never starts the dialer.
    EXPECT_EQ(dialerStarts, 0);
    // Once it stops writing for more than 4 s, the next decision dials.
    tablet->peer()->holdSendCompletions(true);
    at(40.5);
    EXPECT_GE(dialerStarts, 1);
}

TEST_F(ForwarderReliabilityTest, noSwitchWhileAudioIsAudible) {
    open();
    auto tablet = tabletAt(0.5);
    playBlock(0.5f);
    usbPresent = true;
    // A switch needs 1 s of quiet. With a block every 0.5 s the last audible one is half a second
    // old at each tick, so the wanted USB link has to wait. Steps of 0.5 are exact in binary, so t
    // = 20.0 is included.
    for (double t = 1.0; t <= 20.0; t += 0.5) {
        at(t);
        playBlock(0.5f);
    }
    EXPECT_EQ(logs.countContaining("切换通道"), 0u);
    EXPECT_EQ(logs.countContaining("通道偏好变为"), 0u);
    EXPECT_FALSE(tablet->peerEnded());
}

TEST_F(ForwarderReliabilityTest, aProbeRepeatsTheLastSequenceNumberWithoutSamples) {
    open();
    auto tablet = tabletAt(0.5);
    // Silent blocks are sent and numbered like others, so after 120 of them the last sequence
    // number is 120, the 0x78 that ends the expected probe.
    for (int i = 0; i < 120; ++i) playBlock(0.0f);
    // Taking the received bytes also empties the buffer, so the later reads show what arrived
    // after the blocks.
    ASSERT_FALSE(tablet->takeReceived().empty());
    at(4.4);
    EXPECT_TRUE(tablet->takeReceived().empty());  // the check at 2.5 found a write 1.75 s old
    at(4.5);                                      // this one finds none for 3.75 s
    EXPECT_EQ(tablet->takeReceived(), hexBytes("00 00 00 08 01 00 00 00 00 00 00 00 78"));
    EXPECT_TRUE(forwarder->isConnectionReadyForTesting());
}

TEST_F(ForwarderReliabilityTest, aFailedProbeDropsTheConnection) {
    open();
    auto tablet = tabletAt(0.5);
    tablet->peer()->holdSendCompletions(true);
    at(2.5);
    // No block was played, so at t0 + 2.5 the link has been ready for 2 s without a write and a
    // probe is due. The one held completion belongs to it.
    ASSERT_EQ(tablet->peer()->heldSendCompletions(), 1u);
    tablet->peer()->report(ConnectionState::failed, std::make_error_code(std::errc::broken_pipe));
    run();
    EXPECT_FALSE(forwarder->hasConnectionForTesting());
    // The link was ready at 0.5 and failed at 2.5, hence 2000 ms. Unlike a stall or a switch, a
    // failure goes through the drop path and logs its line.
    EXPECT_EQ(logs.countContaining("音频连接断开（Wi-Fi，存活 2000ms）"), 1u) << logs.dump();
}

TEST_F(ForwarderReliabilityTest, microphoneModeNeitherTicksNorProbes) {
    usbPresent = true;
    forwarder->setMicWanted(true);
    run();
    const int dials = dialerStarts;
    auto tablet = network.connect("192.168.1.10");
    run();
    ASSERT_TRUE(forwarder->isConnectionReadyForTesting());
    // With completions held for half a minute, a forwarding link would have been probed and
    // abandoned. In microphone mode it stays up, receives nothing and causes no further dial,
    // although USB is present.
    tablet->peer()->holdSendCompletions(true);
    at(30.0);
    EXPECT_TRUE(tablet->takeReceived().empty());
    EXPECT_TRUE(forwarder->isConnectionReadyForTesting());
    EXPECT_EQ(dialerStarts, dials);
    EXPECT_EQ(logs.countContaining("切换通道"), 0u);
}

}  // namespace

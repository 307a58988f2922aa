// A session on a connection accepted from a real loopback socket, driven by the tablet-side
// test peer: real queues and clock, recording neighbours.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "LoopbackSessionListener.h"
#include "display/session/MacDisplaySession.h"
#include "display/wire/DisplayFormatPayload.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "support/DisplaySessionFakes.h"
#include "support/DisplayTestPeer.h"

namespace {

// Polls a condition that other threads make true, for at most `seconds` of real time.
bool eventually(const std::function<bool()>& done, double seconds = 5.0) {
    // The steady clock keeps the limit independent of changes to the wall clock. The condition is
    // tested before the deadline, so one that already holds returns true without a sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each accepted connection is turned into a session by the handler given to the listener, and the
// factories in environment() leave the session's encoder and capturer in the fixture, where a test
// can drive and inspect them.
class MacDisplaySessionLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        DisplayInputContext::resetForTesting();
        DisplayInputContext::setMainDisplayLookup([] { return 1u; });
        // Stored before the listener starts, so a session already finds mirroring selected when
        // its tablet connects.
        DisplayCaptureMode::set(settings, DisplayCaptureMode::mirror);
        ASSERT_TRUE(sessions.start(stack, *listenQueue, [this](platform::StreamConnectionPtr connection) {
            auto made = MacDisplaySession::make(connection, virtualDisplay, false, environment());
            // A counter and not a flag, so that a second report of the end would show.
            made->setOnTerminated([this](MacDisplaySessionSeam&) { terminated += 1; });
            return made;
        }));
    }
    void TearDown() override {
        // The listener's handler and the session's callbacks capture this fixture. The mutex, the
        // status list and the counter are declared after the listener and so are destroyed before
        // it, which is why it has to be stopped here and not left to its destructor.
        sessions.stop();
        DisplayInputContext::resetForTesting();
    }

    MacDisplaySession::Environment environment() {
        MacDisplaySession::Environment env;
        env.clock = &platform::RealClock::shared();
        env.executor = &executor;
        env.settings = &settings;
        env.notifications = &notifications;
        env.displays = &displays;
        env.reconfiguration = &registry;
        env.permission = permission;
        // The assignment inside the return keeps a second owner in the fixture, so the test holds
        // the same encoder the session uses.
        env.makeEncoder = [this] { return encoder = std::make_shared<ScriptedFrameEncoder>(calls); };
        env.makeCapturer = [this] { return capturer = std::make_shared<ScriptedScreenCapturer>(calls); };
        // Not kept in the fixture, because the tests here stay in mirror mode.
        env.makeVirtualCapturer = [this](std::shared_ptr<VirtualDisplaySeam>) {
            return std::make_shared<ScriptedVirtualCapturer>(calls);
        };
        env.applier = std::make_shared<RecordingInputApplier>(calls);
        env.touchDrag = std::make_shared<RecordingTouchDrag>(calls);
        env.media = std::make_shared<RecordingMediaRouter>(calls);
        env.gestures = std::make_shared<RecordingGestures>(calls);
        env.windowGrab = std::make_shared<RecordingWindowGrab>(calls);
        env.videoFullScreen = std::make_shared<RecordingVideoFullScreen>(calls);
        // Called from the executor's threads while the test thread polls the list, hence the lock.
        // Messages that hold no string are passed over.
        env.sendToPrimaryOnly = [this](const LumaroMessage& m) {
            std::lock_guard lock(mutex);
            if (const auto* text = m.as<std::string>()) primaryStatus.push_back(*text);
        };
        env.sendToSecondary = [](const LumaroMessage&) {};
        return env;
    }
    std::shared_ptr<MacDisplaySession> currentSession() { return sessions.session(); }
    std::unique_ptr<DisplayTestPeer> connectTablet() { return sessions.connectTablet(); }

    // Declared first because the listen queue and the notification centre are built from it.
    // Members are destroyed in reverse order, so it also outlives them.
    platform::AsioExecutor executor{2};
    platform::AsioNetworkStack stack;
    platform::QueuePtr listenQueue = executor.makeSerialQueue("com.lumaro.test.display.listen");
    platform::MemorySettings settings;
    platform::NotificationCenter notifications{executor.mainQueue()};
    platform::FixedDisplays displays{{{1, {0, 0, 1440, 900}, true}}};
    platform::NoDisplayReconfiguration reconfiguration;
    platform::DisplayReconfigurationRegistry registry{reconfiguration, notifications};
    // Has to precede the virtual display, whose initialiser takes it.
    SessionCallLog calls;
    std::shared_ptr<RecordingVirtualDisplay> virtualDisplay = std::make_shared<RecordingVirtualDisplay>(calls);
    std::shared_ptr<FixedCapturePermission> permission = std::make_shared<FixedCapturePermission>();
    std::shared_ptr<ScriptedFrameEncoder> encoder;
    std::shared_ptr<ScriptedScreenCapturer> capturer;
    LoopbackSessionListener sessions;

    std::mutex mutex;  // guards primaryStatus
    std::vector<std::string> primaryStatus;
    std::atomic<int> terminated{0};
};

TEST_F(MacDisplaySessionLoopbackTest, StartStreamsAtThePlannedSizeAndClosingThePeerEndsTheSessionOnce) {
    auto tablet = connectTablet();
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(currentSession());
    ASSERT_TRUE(tablet->send(DisplayControl::start(1366, 1024, 60)));
    // A running capturer comes after the encoder's configuration, so the checks below need no
    // polling of their own.
    ASSERT_TRUE(eventually([&] { return capturer && capturer->running.load(); }));
    // A loopback link counts as USB: the cable's 0.06 bit per pixel.
    EXPECT_EQ(currentSession()->transportLabel(), "USB");
    // 1366 × 1024 × 60 × 0.06 = 5035622.4, cut to a whole number of bits per second.
    EXPECT_EQ(calls.count("configure 1366 1024 60 5035622 h264"), 1u) << ::testing::PrintToString(calls.texts());
    EXPECT_EQ(calls.count("mirror start 1366 1024 60 -"), 1u);

    // The encoder's parameter sets reach the tablet on the format channel.
    const DisplayWire::Bytes sps{0x67, 0x42}, pps{0x68, 0xCE};
    // The test plays the encoder's part by calling the callback the session installed; no real
    // encoding takes place.
    encoder->onFormat(DisplayWire::Codec::h264, sps, pps, std::nullopt);
    const auto format = tablet->receive(DisplayWire::Channel::format);
    ASSERT_TRUE(format);
    const auto decoded = DisplayFormatPayload::decode(format->payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sps, sps);
    EXPECT_EQ(decoded->captureMode, DisplayWire::CaptureMode::mirror);

    tablet->close();
    // The close is noticed on another thread, so the end has to be waited for. The capturer is
    // then checked without a wait: it must have stopped by the time the end is reported.
    ASSERT_TRUE(eventually([&] { return terminated.load() == 1; }));
    EXPECT_FALSE(capturer->running.load());
    // Ends the same session again by another route; the count must stay at one.
    currentSession()->terminateFromPageClosed();
    EXPECT_EQ(terminated.load(), 1);
}

TEST_F(MacDisplaySessionLoopbackTest, WithoutPermissionTheTabletsControlLinkGetsTheHint) {
    permission->granted = false;
    auto tablet = connectTablet();
    ASSERT_TRUE(tablet);
    ASSERT_TRUE(tablet->send(DisplayControl::start(1366, 1024, 60)));
    // The lock is taken inside the condition and released between polls, so the session's thread
    // can add its text.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !primaryStatus.empty();
    }));
    {
        std::lock_guard lock(mutex);
        // Comparing the whole list also proves that the hint was sent once.
        EXPECT_EQ(primaryStatus, std::vector<std::string>{ScreenCapturePermission::deniedHint});
    }
    EXPECT_EQ(calls.count("configure"), 0u);
    // The session stays open so the tablet can retry once permitted.
    EXPECT_FALSE(currentSession()->isTerminating());
}

}  // namespace

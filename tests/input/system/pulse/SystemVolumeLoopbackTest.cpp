// The volume end to end: a paired tablet on a real loopback socket sets, mutes and reads the
// default sink of a private PulseAudio through the hub.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <mutex>

#include "input/system/SystemShortcutController.h"
#include "input/system/SystemVolume.h"
#include "net/LoopbackHubBench.h"
#include "platform/linux/pulse/PulseOutputVolume.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/SimWorkspace.h"
#include "support/PulseAudioServer.h"
#include "support/RequireServer.h"
#include "support/TabletIdentity.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

namespace {

using Kind = LumaroMessage::Kind;
using M = LumaroMessage;

// Joins a real volume service and shortcut controller to a hub whose other services are fakes. A
// test sends messages from a paired tablet, runs the executor until a reply or a log line appears,
// and then checks the sink with pactl.
class SystemVolumeLoopbackTest : public ::testing::Test, protected LoopbackHubBench {
protected:
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(pulse.isRunning(), "private PulseAudio: " + pulse.problem());
        auto services = fakes.services();
        // The same volume object is also inside the shortcut controller, so a level set by message
        // and a mute by system action work on one state.
        services.volume = volume;
        services.systemShortcuts = shortcuts;
        buildHub(services, home.path());
        ASSERT_TRUE(startHub());
    }
    // Runs before the fixture's members are destroyed, so the hub stops while the volume, the log
    // and the server still exist.
    void TearDown() override { stopHub(); }

    std::optional<VolumeState> volumeStateFrom(TabletTestPeer& peer, double seconds = 5.0) {
        std::optional<VolumeState> got;
        executor.runUntil(
            [&] {
                // Empties the queue on each pass. Messages of other kinds are dropped, and if
                // several states are waiting the last one wins. The short receive timeout lets the
                // executor keep running the hub.
                while (auto m = peer.receive(0.001)) {
                    if (m->kind() == Kind::volumeState) got = *m->as<VolumeState>();
                }
                return got.has_value();
            },
            seconds);
        return got;
    }

    // Needs the whole line to match and searches everything logged since the test began, so a text
    // that appeared earlier succeeds at once.
    bool logged(const std::string& text) {
        return executor.runUntil(
            [&] {
                std::lock_guard lock(linesMutex);
                return std::find(lines.begin(), lines.end(), text) != lines.end();
            },
            5.0);
    }

    std::string dump() {
        std::lock_guard lock(linesMutex);
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }

    // Declared first and so destroyed last of these members, after the volume service that talks
    // to it.
    PulseAudioServer pulse;
    TempHome home;
    std::mutex linesMutex;
    // This and its mutex come before the log, whose callback uses both.
    std::vector<std::string> lines;
    TestGestureLog gestureLog{home.path(), clock, executor,
                              [this](std::string_view line) {
                                  std::lock_guard lock(linesMutex);
                                  std::string text(line);
                                  const std::string prefix = "[Lumaro][Gesture] ";
                                  // Removes the prefix, and then trailing newlines, so tests can
                                  // compare the bare message.
                                  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
                                  while (!text.empty() && text.back() == '\n') text.pop_back();
                                  lines.push_back(text);
                              },
                              true};
    std::shared_ptr<SystemVolumeService> volume =
        std::make_shared<SystemVolumeService>(std::make_shared<platform::pulse::PulseOutputVolume>());
    platform::RecordingKeyEventSink keys;
    platform::SimWorkspace workspace;
    platform::FakeProcessRunner processes;
    std::shared_ptr<SystemShortcutController> shortcuts = SystemShortcutController::make(
        {clock, executor, keys, workspace, volume, processes, [] { return true; }, [] {}});
    TabletIdentity tablet;
};

TEST_F(SystemVolumeLoopbackTest, TheTabletSetsAndMutesTheDefaultSink) {
    auto peer = pairedTablet(tablet);
    ASSERT_TRUE(peer);
    // Muted beforehand, so the unmuted state below shows that setting a level also lifts the mute.
    pulse.tool({"pactl", "set-sink-mute", "null", "1"});

    ASSERT_TRUE(peer->send(M::volumeSet(0.25f)));
    const auto state = volumeStateFrom(*peer);
    ASSERT_TRUE(state) << dump();
    EXPECT_NEAR(state->level, 0.25f, 0.001f);
    EXPECT_FALSE(state->muted);
    // Asks the server itself instead of trusting the hub's reply. The leading space keeps 125%
    // from matching.
    EXPECT_NE(pulse.tool({"pactl", "get-sink-volume", "null"}).find(" 25%"), std::string::npos)
        << pulse.tool({"pactl", "get-sink-volume", "null"});
    EXPECT_NE(pulse.tool({"pactl", "get-sink-mute", "null"}).find("no"), std::string::npos);

    ASSERT_TRUE(peer->send(M::systemAction(SystemAction::mute)));
    // Sending returns before the hub has acted, so the log line is awaited before the sink is
    // read. The action is a toggle: a second one undoes the first.
    ASSERT_TRUE(logged("静音：取消静音 → 静音（Null Output）"));
    EXPECT_NE(pulse.tool({"pactl", "get-sink-mute", "null"}).find("yes"), std::string::npos);
    EXPECT_EQ(volume->current(), (VolumeState{0.25f, true}));
    ASSERT_TRUE(peer->send(M::systemAction(SystemAction::mute)));
    ASSERT_TRUE(logged("静音：静音 → 取消静音（Null Output）"));

    // A channel written from outside: the loudest one is the volume.
    pulse.tool({"pactl", "set-sink-volume", "null", "40%", "60%"});
    // The channels are at 40% and 60%, and the louder one gives 0.6. The step up then starts from
    // there: 60% + 5% = 65%.
    EXPECT_NEAR(volume->current()->level, 0.6f, 0.001f);
    ASSERT_TRUE(peer->send(M::systemAction(SystemAction::volumeUp)));
    ASSERT_TRUE(logged("音量：60% → 65%（Null Output）"));
}

TEST_F(SystemVolumeLoopbackTest, WithoutASinkTheHubLogsItsFailure) {
    auto peer = pairedTablet(tablet);
    ASSERT_TRUE(peer);
    // The server keeps running but loses its sink, so the request must end in a log line and
    // current must return nothing.
    pulse.tool({"pactl", "unload-module", "module-null-sink"});
    ASSERT_TRUE(peer->send(M::volumeSet(0.5f)));
    EXPECT_TRUE(
        logged("声音：设定音量失败 —— 输出设备不支持软件音量控制（CoreAudio 查不到 "
               "VolumeScalar，本机显示器音频就是这样）"));
    EXPECT_FALSE(volume->current());
}

TEST_F(SystemVolumeLoopbackTest, AServerThatStopsAnsweringHoldsACallForAboutOneSecond) {
    // A successful read first, so the later empty result can be put down to the pause.
    ASSERT_TRUE(volume->current());
    // SIGSTOP freezes the process but leaves its sockets open, so the caller meets silence and not
    // a closed connection. Only its own timeout can end the wait.
    ASSERT_EQ(::kill(pulse.pid(), SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    const auto state = volume->current();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A new connection to the paused server gives up as soon.
    SystemVolumeService fresh(std::make_shared<platform::pulse::PulseOutputVolume>());
    const auto again = std::chrono::steady_clock::now();
    const auto freshState = fresh.current();
    const double connecting = std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count();
    ::kill(pulse.pid(), SIGCONT);
    // Checked after SIGCONT, so no early exit from a check can leave the server frozen.
    EXPECT_FALSE(state);
    // The lower bound shows that the call really waited for an answer; the upper one leaves room
    // for a slow machine.
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 3.5);
    EXPECT_FALSE(freshState);
    // Only an upper bound here: a new connection may give up sooner but must not hang.
    EXPECT_LT(connecting, 3.5);
    // Once it answers again, so does the volume.
    EXPECT_TRUE(volume->current());
}

}  // namespace

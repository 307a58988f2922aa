// The strip end to end: a paired tablet on a loopback socket, the real hub and controller, a
// fake player on a private session bus, a muted null sink of a private PulseAudio and fake
// radio tools.
#include <gtest/gtest.h>

#include "input/system/SystemVolume.h"
#include "net/LoopbackHubBench.h"
#include "net/MacAppLists.h"
#include "platform/linux/pulse/PulseOutputVolume.h"
#include "platform/linux/qt/QtIconRenderer.h"
#include "platform/sim/SimWorkspace.h"
#include "support/DbusSessionServer.h"
#include "support/PulseAudioServer.h"
#include "support/RequireServer.h"
#include "support/TabletIdentity.h"
#include "support/TempHome.h"
#include "touchbar/TouchBarController.h"

namespace {

using Kind = LumaroMessage::Kind;

// A two-colour icon in the one image format that needs no file of bytes.
constexpr const char* kIcon =
    "/* XPM */\nstatic char *icon[] = {\n\"2 2 2 1\",\n\"  c None\",\n\". c #FF0000\",\n\". \",\n\" .\"};\n";

// Declaration order carries the wiring: both servers come before the services built on them, and
// the initialisers of apps, probes, media and controller use members declared above them. clock,
// executor, fakes and hub come from the LoopbackHubBench base, which is complete before the first
// member is made. Moving a member up can hand an initialiser an object that does not exist yet.
class TouchBarLoopbackTest : public ::testing::Test, protected LoopbackHubBench {
protected:
    void SetUp() override {
        // Checked before anything talks to the servers; the message carries the server's own
        // problem text, so a machine without the daemon tells its reason.
        LUMARO_REQUIRE_SERVER(pulse.isRunning(), "private PulseAudio: " + pulse.problem());
        LUMARO_REQUIRE_SERVER(bus.isRunning(), "private dbus-daemon: " + bus.problem());
        // Nothing else in the fixture mutes the sink, so systemMuted in the snapshot can only be
        // true if the volume was read from this server.
        pulse.tool({"pactl", "set-sink-mute", "null", "1"});
        // The last argument is the name the player goes by on the bus; it comes back in the
        // snapshot as playback.sourceBundleID.
        player = std::make_unique<TestChildProcess>(
            std::vector<std::string>{LUMARO_FAKE_MPRIS_PLAYER, bus.address(), "lumarotest", "org.videolan.vlc"});
        ASSERT_TRUE(player->waitFor("ready"));
        // Each command is acknowledged with "done" and its first word: "track Footprints..." waits
        // for "done track". Going in lockstep means the player holds its track, status and
        // position before the hub starts to look. Tabs part the fields because the artist's name
        // contains a space.
        for (const char* line : {"track Footprints\tWayne Shorter\t450", "status Playing", "position 30"}) {
            player->writeLine(line);
            ASSERT_TRUE(player->waitFor("done " + std::string(line).substr(0, std::string(line).find(' '))));
        }
        ASSERT_TRUE(platform::files::createDirectories(home.path() + "/apps"));
        ASSERT_TRUE(platform::files::createDirectories(home.path() + "/icons"));
        // The file name without ".desktop" is the ID the tablet later asks an icon for, and
        // Icon=paint leads on to paint.xpm in the icons directory. A change to one of these names
        // has to be made in all of them.
        ASSERT_TRUE(platform::files::atomicWrite(
            home.path() + "/apps/org.example.paint.desktop",
            "[Desktop Entry]\nType=Application\nName=Paint\nExec=/opt/paint\nIcon=paint\n"));
        ASSERT_TRUE(platform::files::atomicWrite(home.path() + "/icons/paint.xpm", kIcon));
        // The two radios are given opposite states, Wi-Fi on and Bluetooth soft-blocked, so that
        // readings swapped between the fields would fail the test.
        processes.respond(TouchBarProbes::kNmcli, [](const platform::ProcessRequest&) {
            return platform::FakeProcessRunner::exited(0, "enabled\n");
        });
        processes.respond(TouchBarProbes::kRfkill, [](const platform::ProcessRequest&) {
            return platform::FakeProcessRunner::exited(0, "bluetooth blocked unblocked\n");
        });
        preferences.setApp("com.apple.sharingd", "DiscoverableMode",
                           platform::PreferenceValue(std::string("Contacts Only")));
        preferences.setHost("com.apple.universalcontrol", "Disable", platform::PreferenceValue(int64_t{1}));

        // The real controller takes the fake's place before the hub is built from this set.
        // Building and starting the hub comes last, so a snapshot made at link-up already finds
        // the player, tools and preferences prepared.
        auto services = fakes.services();
        services.touchBar = controller;
        buildHub(services, home.path());
        ASSERT_TRUE(startHub());
    }
    // googletest calls this even when an ASSERT ended SetUp early, so stopHub() may run without a
    // started hub. The hub goes first because its controller still draws on nowPlaying.
    void TearDown() override {
        stopHub();
        if (nowPlaying) nowPlaying->stop();
    }

    PulseAudioServer pulse;
    DbusSessionServer bus;
    std::unique_ptr<TestChildProcess> player;
    TempHome home;
    platform::FakeProcessRunner processes;
    platform::ToolPaths tools;
    platform::SimSystemPreferences preferences;
    std::shared_ptr<platform::SimWorkspace> workspace = std::make_shared<platform::SimWorkspace>();
    std::shared_ptr<platform::FakeApplicationLauncher> launcher = std::make_shared<platform::FakeApplicationLauncher>();
    // The two directory lists are passed as callables that ask home for its path when called, so
    // the directories need not exist yet; SetUp creates them.
    std::shared_ptr<MacAppLists> apps =
        MacAppLists::make({clock,
                           executor,
                           workspace,
                           launcher,
                           [this] { return std::vector<std::string>{home.path() + "/apps"}; },
                           {},
                           [this] { return std::vector<std::string>{home.path() + "/icons"}; },
                           std::make_shared<platform::QtIconRenderer>(),
                           {}});
    // SetUp scripts processes and preferences only after this object is built, and the test
    // expects to see those answers, so the probes must share the fixture's objects and not work on
    // copies. The last callable accepts every path as executable, which leaves the outcome to the
    // fake runner.
    std::shared_ptr<TouchBarProbes> probes = std::make_shared<TouchBarProbes>(TouchBarProbes::Environment{
        clock, processes, tools, preferences, *launcher, [](const std::string&) { return true; }});
    // Takes the private bus by address, so players running in the developer's own session cannot
    // turn up in the snapshot.
    std::shared_ptr<NowPlayingService> nowPlaying =
        NowPlayingService::make({clock, executor, platform::makeSessionBusMediaPlayers(bus.address()), {}, {}});
    std::shared_ptr<SystemVolumeService> volume =
        std::make_shared<SystemVolumeService>(std::make_shared<platform::pulse::PulseOutputVolume>());
    std::shared_ptr<MediaPlaybackService> media = std::make_shared<MediaPlaybackService>(
        MediaPlaybackService::Environment{nowPlaying, {}, volume, workspace, workspace, nullptr, {}, {}});
    // Controller and hub need each other: the hub is built with the controller, and the controller
    // sends through the hub. The sender therefore looks hub up at each message and drops the
    // message while hub is still null.
    std::shared_ptr<TouchBarController> controller = TouchBarController::make({clock,
                                                                               executor,
                                                                               [this](const LumaroMessage& message) {
                                                                                   if (hub) hub->sendToPeer(message);
                                                                               },
                                                                               apps,
                                                                               workspace,
                                                                               launcher,
                                                                               probes,
                                                                               media,
                                                                               nowPlaying,
                                                                               nullptr,
                                                                               nullptr,
                                                                               nullptr,
                                                                               {},
                                                                               {}});
    TabletIdentity tablet;
};

TEST_F(TouchBarLoopbackTest, APairedTabletGetsTheStripsStateDrivesThePlayerAndGetsAnIcon) {
    auto peer = pairedTablet(tablet);
    ASSERT_TRUE(peer);
    // A snapshot taken before the player was read has playback.valid false; the predicate passes
    // over it and waits for one that shows the track.
    const auto first =
        next(*peer, Kind::touchBarState, [](const LumaroMessage& m) { return m.as<TouchBarState>()->playback.valid; });
    if (!first) {
        // The player is read right after link-up: a snapshot 0.8 s after its record shows it.
        executor.advance(0.8);
    }
    const auto state = first ? first : next(*peer, Kind::touchBarState, [](const LumaroMessage& m) {
        return m.as<TouchBarState>()->playback.valid;
    });
    ASSERT_TRUE(state);
    const auto& s = *state->as<TouchBarState>();
    EXPECT_TRUE(s.wifiOn);
    EXPECT_FALSE(s.bluetoothOn);
    EXPECT_EQ(s.airDrop, AirDropMode::contactsOnly);
    EXPECT_EQ(s.universalControl, UniversalControlState::disabled);
    EXPECT_TRUE(s.systemMuted);
    EXPECT_TRUE(s.playback.isPlaying);
    EXPECT_EQ(s.playback.title, "Footprints");
    EXPECT_EQ(s.playback.artist, "Wayne Shorter");
    EXPECT_EQ(s.playback.sourceBundleID, "org.videolan.vlc");
    EXPECT_TRUE(s.canSeek);

    // Goes out through the tablet's socket, so the hub's decoding and dispatch are covered along
    // with the controller.
    ASSERT_TRUE(peer->send(LumaroMessage::touchBarCommand(TouchBarCommand(TouchBarCommand::MediaPlayPause{}))));
    bool called = false;
    // Two things must happen: the player receives PlayPause, and its new status travels back over
    // the bus into nowPlaying. readLine consumes the line it returns, so called remembers it for
    // later rounds. Its 1 ms limit keeps a silent player from holding up the executor, which has
    // the returning status to deliver.
    ASSERT_TRUE(executor.runUntil(
        [&] {
            if (!called) called = player->readLine(0.001) == "call PlayPause";
            return called && !nowPlaying->latest().isPlaying;
        },
        5.0));
    executor.advance(0.8);
    // A snapshot with no player at all would pass this predicate too. The check of valid below
    // tells a paused track from a lost one.
    const auto paused = next(*peer, Kind::touchBarState,
                             [](const LumaroMessage& m) { return !m.as<TouchBarState>()->playback.isPlaying; });
    ASSERT_TRUE(paused);
    EXPECT_TRUE(paused->as<TouchBarState>()->playback.valid);

    ASSERT_TRUE(peer->send(LumaroMessage::requestAppIcon("org.example.paint")));
    const auto icon = next(*peer, Kind::appIcon);
    ASSERT_TRUE(icon);
    const auto& png = icon->as<AppIcon>()->png;
    // The highest index read below is 25, so 26 bytes are the least that keep the reads in range.
    ASSERT_GE(png.size(), 26u);
    // PNG stores its numbers high byte first: 00 00 00 40 gives 64. The casts come before the
    // shifts because a byte would otherwise be promoted to int, where a set top bit shifted by 24
    // does not fit.
    const auto be32 = [&](size_t at) {
        return (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) | png[at + 3];
    };
    EXPECT_EQ(png[1], 'P');
    // The source picture is 2 by 2 pixels, so 64 shows that the icon was scaled up on the way.
    EXPECT_EQ(be32(16), 64u);  // IHDR width
    EXPECT_EQ(be32(20), 64u);  // and height
    EXPECT_EQ(png[25], 6);     // RGBA
}

// The hub starts the broadcast at link-up and again once the tablet proves itself, whose
// snapshot the gate would have held back at link-up.
class TouchBarGateTest : public ::testing::Test, protected LoopbackHubBench {
protected:
    // Built on the fakes as they come, with no real controller put in: the calls land in the
    // journal, where they can be counted.
    void SetUp() override {
        buildHub(fakes.services(), home.path());
        ASSERT_TRUE(startHub());
    }
    void TearDown() override { stopHub(); }
    TempHome home;
    TabletIdentity tablet;
};

TEST_F(TouchBarGateTest, AProvenTabletStartsTheBroadcastAgain) {
    auto peer = pairedTablet(tablet);
    ASSERT_TRUE(peer);
    // Waits for at least two starts, then lets the remaining work run out and asks for exactly
    // two. Stopping at the wait alone would miss a third start still in the queue.
    ASSERT_TRUE(executor.runUntil([&] { return fakes.journal.count("touchBar.startBroadcast") >= 2; }, 5.0))
        << fakes.journal.count("touchBar.startBroadcast");
    executor.runUntilIdle();
    EXPECT_EQ(fakes.journal.count("touchBar.startBroadcast"), 2u);
}

}  // namespace

/*
 * Builds the whole touch bar stack for tests, with simulated parts in place of the desktop, its
 * tools and its media players. Tests set up the inputs (desktop entries, tool answers, player
 * lists, weather), act on `controller`, `media` or `nowPlaying`, and read what was recorded in
 * `sent`, `logs`, `slept` and the simulated devices. Time moves when a test runs `executor`, so
 * delays are exact and cost no real waiting. The members are wired together in their initializers,
 * which makes their declaration order significant.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "input/system/SystemVolume.h"
#include "net/MacAppLists.h"
#include "platform/ChildProcess.h"
#include "platform/Files.h"
#include "platform/SystemPreferences.h"
#include "platform/sim/RecordingPointerEventSink.h"
#include "platform/sim/ScriptedMediaPlayers.h"
#include "platform/sim/SimOutputVolume.h"
#include "platform/sim/SimWorkspace.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "touchbar/TouchBarController.h"

// Focus, Control Center and weather that record what they are asked.
struct RecordingFocus final : FocusModeServiceSeam {
    // One entry per call, in order: "activate" with the mode ID, or a bare "deactivate".
    std::vector<std::string> calls;
    // Empty stands for an unknown state, which is what a test gets unless it sets a value.
    std::optional<bool> dnd;
    std::string active;
    std::optional<bool> doNotDisturbActive() override { return dnd; }
    std::string activeIdentifier() override { return active; }
    std::vector<std::string> modeListLines() override { return {"line"}; }
    // Reports success for whatever ID it is given; a failing switch is not modelled.
    bool activate(const std::string& id) override {
        calls.push_back("activate " + id);
        return true;
    }
    bool deactivate() override {
        calls.push_back("deactivate");
        return true;
    }
};

// Notes each request and answers within the call. With no `reading` the completion is not called
// at all, so such a request leaves no answer and no snapshot from one.
struct ScriptedWeather final : WeatherServiceSeam {
    std::optional<WeatherReading> reading;
    int asked = 0;
    std::vector<bool> forced;
    void current(bool force, std::function<void(std::optional<WeatherReading>)> completion) override {
        ++asked;
        forced.push_back(force);
        if (reading) completion(reading);
    }
};

// Gives the same bytes for any icon and size, and counts renders so that tests can tell a cached
// icon from a new one.
struct FixedIconRenderer final : platform::IconRenderer {
    int renders = 0;
    // Reset this to make rendering fail; failed renders are counted as well.
    std::optional<platform::Bytes> png = platform::Bytes{0x89, 'P', 'N', 'G'};
    std::optional<platform::Bytes> squarePNG(const std::string&, int) override {
        ++renders;
        return png;
    }
};

// The whole strip on simulated parts and a virtual clock: desktop entries in a temporary tree,
// scripted players, a simulated output, fake tools answering from tables.
class TouchBarFixture : public ::testing::Test {
protected:
    // Members are initialized from the top down and destroyed from the bottom up. Whatever an
    // initializer uses has to be declared above it, and the clock and executor outlive the
    // services built on them.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    // Lies in the home directory owned by `logs`, so `logs` has to exist first.
    std::string tree = logs.home().path() + "/data";
    std::shared_ptr<platform::SimWorkspace> workspace = std::make_shared<platform::SimWorkspace>();
    std::shared_ptr<platform::FakeApplicationLauncher> launcher = std::make_shared<platform::FakeApplicationLauncher>();
    std::shared_ptr<FixedIconRenderer> icons = std::make_shared<FixedIconRenderer>();
    std::shared_ptr<MacAppLists> apps =
        MacAppLists::make({clock,
                           executor,
                           workspace,
                           launcher,
                           [this] { return std::vector<std::string>{tree + "/applications"}; },
                           {},
                           [this] { return std::vector<std::string>{tree + "/icons"}; },
                           icons,
                           {}});
    platform::FakeProcessRunner processes;
    platform::ToolPaths tools;
    platform::SimSystemPreferences preferences;
    std::shared_ptr<TouchBarProbes> probes = std::make_shared<TouchBarProbes>(TouchBarProbes::Environment{
        clock, processes, tools, preferences, *launcher, [](const std::string&) { return true; }});
    std::shared_ptr<platform::ScriptedMediaPlayers> players = std::make_shared<platform::ScriptedMediaPlayers>();
    // The callback counts into `observed`, which is declared further down. It must not run during
    // construction; the service is started later, by a test or by the controller.
    std::shared_ptr<NowPlayingService> nowPlaying =
        NowPlayingService::make({clock, executor, players, {}, [this](const MusicPlayback&) { ++observed; }});
    std::shared_ptr<platform::SimOutputVolume> output = std::make_shared<platform::SimOutputVolume>();
    std::shared_ptr<SystemVolumeService> volume = std::make_shared<SystemVolumeService>(output);
    std::shared_ptr<platform::RecordingPointerEventSink> pointer =
        std::make_shared<platform::RecordingPointerEventSink>();
    std::vector<double> slept;
    std::shared_ptr<MediaPlaybackService> media =
        std::make_shared<MediaPlaybackService>(MediaPlaybackService::Environment{
            nowPlaying,
            [this](const std::string& tool, const std::vector<std::string>& arguments) {
                return probes->shellText(tool, arguments);
            },
            volume, workspace, workspace, pointer, [this](double s) { slept.push_back(s); },
            [this](const std::string& id) { return apps->installedApp(id).has_value(); }});
    std::shared_ptr<RecordingFocus> focus = std::make_shared<RecordingFocus>();
    std::shared_ptr<ScriptedWeather> weather = std::make_shared<ScriptedWeather>();
    struct Sent {
        // Virtual uptime at the moment of sending, to be compared with `clock.uptime()` taken in a
        // test.
        double at;
        TouchBarState state;
    };
    std::vector<Sent> sent;
    int observed = 0;
    // Declared last because it takes the services above. Messages of other kinds are dropped, so
    // `sent` holds snapshots alone.
    std::shared_ptr<TouchBarController> controller =
        TouchBarController::make({clock,
                                  executor,
                                  [this](const LumaroMessage& message) {
                                      if (message.kind() == LumaroMessage::Kind::touchBarState) {
                                          sent.push_back({clock.uptime(), *message.as<TouchBarState>()});
                                      }
                                  },
                                  apps,
                                  workspace,
                                  launcher,
                                  probes,
                                  media,
                                  nowPlaying,
                                  focus,
                                  nullptr,
                                  weather,
                                  {},
                                  {}});

    // A derived fixture with its own SetUp has to call this first, or it starts with no tool
    // answers and no output device.
    void SetUp() override {
        // Tools answer "enabled" Wi-Fi and an unblocked Bluetooth radio unless a test says else.
        answer(TouchBarProbes::kNmcli, "enabled\n");
        answer(TouchBarProbes::kRfkill, "bluetooth unblocked unblocked\n");
        platform::SimOutputVolume::Device device;
        device.name = "null";
        // Starts at half volume and not muted. Tests find it as device 1.
        device.elements[0] = {0.5f, false, false};
        output->setDevice(1, device);
        // Volume and mute go to the default output, so registering the device is not enough.
        output->setDefault(1);
    }
    void answer(const std::string& tool, std::string out, int code = 0) {
        // `out` and `code` are captured by value because the handler runs after this function has
        // returned.
        processes.respond(tool, [out, code](const platform::ProcessRequest&) {
            return platform::FakeProcessRunner::exited(code, out);
        });
    }
    // Makes an app findable by ID: "paint" becomes applications/paint.desktop with the command
    // "/opt/paint --go". `extra` is appended to the same section, so it should be whole lines such
    // as "Icon=paint" with a line break.
    void entry(const std::string& id, const std::string& extra = {}) {
        write("applications/" + id + ".desktop",
              "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=/opt/" + id + " --go\n" + extra);
    }
    void write(const std::string& relative, const std::string& text) {
        const std::string path = tree + "/" + relative;
        // The parent directories have to exist before the write. A failed ASSERT returns from
        // `write` but does not stop the test that called it.
        ASSERT_TRUE(platform::files::createDirectories(platform::files::parentPath(path)));
        ASSERT_TRUE(platform::files::atomicWrite(path, text));
    }
    // A player 10 seconds into a 200-second track that can seek itself; pass `canSeek` as false
    // for one that cannot. The artist and track ID are the same for each player, and tests rely on
    // "/track/1" in the recorded calls.
    static platform::MediaPlayerState player(std::string bus, std::string status, std::string title = "Song",
                                             double length = 200, double position = 10, bool canSeek = true) {
        platform::MediaPlayerState p;
        p.busName = std::move(bus);
        p.playbackStatus = std::move(status);
        p.title = std::move(title);
        p.artist = "Artist";
        p.trackID = "/track/1";
        p.lengthSec = length;
        p.positionSec = position;
        p.canSeek = canSeek;
        return p;
    }
};

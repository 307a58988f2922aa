#include "app/StripAssembly.h"

#include <map>
#include <mutex>

#include "app/FrontmostAppBackend.h"
#include "app/InputAssembly.h"
#include "core/log/LumaroGestureLog.h"
#include "input/system/MacVideoFullScreenMode.h"
#include "input/system/SystemVolume.h"
#include "input/system/WindowTiler.h"
#include "net/MacAppLists.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/HostTimeZone.h"
#include "platform/HttpClient.h"
#include "platform/MediaPlayers.h"
#include "platform/Runtime.h"
#include "platform/SystemPreferences.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "touchbar/TouchBarController.h"
#include "touchbar/status/TouchBarStatusBridges.h"

namespace assembly {

namespace {

// The strip's controller on the app lists: the probes through the system tools, what plays on
// the session bus, the output of the volume service, the window layer of the system actions.
std::shared_ptr<TouchBarControllerSeam> makeTouchBar(const StripNeighbours& n, std::shared_ptr<MacAppLists> lists) {
    auto& runtime = n.runtime;
    platform::Executor& executor = n.executor;
    static auto* preferences = new platform::LinuxSystemPreferences();
    auto launcher = std::make_shared<platform::PosixApplicationLauncher>();
    auto probes = std::make_shared<TouchBarProbes>(
        TouchBarProbes::Environment{runtime.clock, runtime.processes, runtime.tools, *preferences, *launcher, {}});
    std::weak_ptr<MacAppLists> weakLists = lists;
    // A player's desktop entry names its app; the scan is asked once per entry.
    auto appForEntry = [weakLists,
                        cache = std::make_shared<std::pair<std::mutex, std::map<std::string, std::string>>>()](
                           const std::string& entry) -> std::optional<std::string> {
        {
            std::lock_guard lock(cache->first);
            if (auto it = cache->second.find(entry); it != cache->second.end()) {
                return it->second.empty() ? std::nullopt : std::optional<std::string>(it->second);
            }
        }
        std::string found;
        if (auto lists = weakLists.lock()) {
            for (const auto& app : lists->scanInstalledApps()) {
                if (app.entryPath.substr(app.entryPath.find_last_of('/') + 1) == entry + ".desktop") {
                    found = app.bundleID;
                    break;
                }
            }
        }
        std::lock_guard lock(cache->first);
        cache->second[entry] = found;
        return found.empty() ? std::nullopt : std::optional<std::string>(found);
    };
    auto nowPlaying = NowPlayingService::make(
        {runtime.clock, executor, platform::makeSessionBusMediaPlayers(), std::move(appForEntry),
         // The video full-screen mode hears every record: a playing browser is a video scene.
         [video = n.video](const MusicPlayback& playback) {
             if (video) video->observePlayback(playback);
         }});
    auto workspace = desktopWorkspace();
    std::shared_ptr<platform::PointerEventSink> pointer;
    if (auto displays = platform::x11::X11Displays::open(runtime.clock)) {
        pointer = platform::x11::X11PointerEventSink::open(displays);
    }
    auto media = std::make_shared<MediaPlaybackService>(MediaPlaybackService::Environment{
        nowPlaying,
        [probes](const std::string& tool, const std::vector<std::string>& arguments) {
            return probes->shellText(tool, arguments);
        },
        n.volume, workspace, std::dynamic_pointer_cast<platform::WindowList>(workspace), std::move(pointer),
        platform::realSleep,
        [weakLists](const std::string& bundleID) {
            auto lists = weakLists.lock();
            return lists && lists->installedApp(bundleID).has_value();
        }});
    if (n.media) n.media->set(nowPlaying, media);
    // Linux has no Control Center: its AirDrop and focus panel steps say so and do nothing.
    auto controlCenter = ControlCenterAX::unavailable(runtime.clock, [] { return true; });
    auto focus = std::make_shared<FocusModeService>(FocusModeService::Environment{
        runtime.clock, *controlCenter, [] { return platform::files::inHome(FocusModeService::kDatabaseFolder); }});
    // Kept for the life of the process, like the weather service it serves.
    static auto* http = new platform::CurlHttpClient(platform::CurlHttpClient::caFileSetting(runtime.settings));
    auto weather = WeatherService::make({runtime.clock, executor, *http, runtime.settings,
                                         [] { return LumaroGestureLog::directory(); },
                                         [] { return platform::hostTimeZoneIdentifier(); }});
    auto controller = TouchBarController::make(
        {runtime.clock, executor, [hub = n.hub](const LumaroMessage& message) { hub().sendToPeer(message); },
         std::move(lists), workspace, launcher, probes, media, nowPlaying, std::make_shared<FocusModeBridge>(focus),
         std::make_shared<ControlCenterBridge>(controlCenter), std::make_shared<WeatherBridge>(weather),
         [tiler = n.tiler] { return tiler; }, [expose = n.expose] { return expose; }});
    return controller;
}

}  // namespace

std::shared_ptr<MacAppLists> assembleStrip(StripNeighbours neighbours, HubServices& services) {
    auto& executor = neighbours.executor;
    const auto hub = neighbours.hub;
    // The app in front, from the window manager; WPS document kinds from its focused window.
    if (auto monitor = makeX11FrontmostAppMonitor(
            executor, neighbours.runtime.clock, [hub] { return hub().isPeerReachable(); },
            [hub](const LumaroMessage& message) { hub().sendToPeer(message); })) {
        services.frontmostApp = std::move(monitor);
    }

    // The app lists (running apps to switch to, desktop entries to launch) and the Touch Bar
    // strip's controller, which opens the picker's apps and renders icons through them.
    installDesktopAppLists(
        services, executor, neighbours.runtime.clock,
        [&neighbours](std::shared_ptr<MacAppLists> lists) { return makeTouchBar(neighbours, std::move(lists)); });
    return std::dynamic_pointer_cast<MacAppLists>(services.appLists);
}

}  // namespace assembly

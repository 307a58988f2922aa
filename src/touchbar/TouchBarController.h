#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Workspace.h"
#include "seams/AppCatalogueSeam.h"
#include "seams/HubStripSeams.h"
#include "touchbar/MediaPlaybackService.h"
#include "touchbar/NowPlayingService.h"
#include "touchbar/TouchBarProbes.h"
#include "touchbar/TouchBarStatusSeams.h"

class WindowTiler;
class WindowExposeService;

// The computer's end of the tablet's strip: runs each strip command on its queue and, while a
// tablet is connected, sends whole state snapshots (at link-up, 0.8 s after each command that
// changes the strip or each now-playing change, and on the 30 s weather tick), stopping 20 s
// after the last tablet left.
class TouchBarController final : public TouchBarControllerSeam,
                                 public std::enable_shared_from_this<TouchBarController> {
public:
    struct Environment {
        const platform::Clock& clock;
        platform::Executor& executor;
        std::function<void(const LumaroMessage&)> send;
        std::shared_ptr<AppCatalogueSeam> apps;  // the app scan, launching and icons; null: none
        std::shared_ptr<platform::Workspace> workspace;
        std::shared_ptr<platform::ApplicationLauncher> launcher;
        std::shared_ptr<TouchBarProbes> probes;
        std::shared_ptr<MediaPlaybackService> media;
        std::shared_ptr<NowPlayingService> nowPlaying;
        std::shared_ptr<FocusModeServiceSeam> focus;
        std::shared_ptr<ControlCenterSeam> controlCenter;
        std::shared_ptr<WeatherServiceSeam> weather;
        // The window layer, looked up when a command needs it; null: nothing to place.
        std::function<std::shared_ptr<WindowTiler>()> tiler;
        std::function<std::shared_ptr<WindowExposeService>()> expose;
    };

    static constexpr double kTick = 30;
    static constexpr double kStopDelay = 20;
    static constexpr double kRefreshDelay = 0.8;
    static constexpr double kReactivateDelay = 1.2;
    // Icon lookups waiting for the icon queue, each app once; past that an ask gets no icon.
    static constexpr size_t kMaxIconLookupsWaiting = 2048;

    static std::shared_ptr<TouchBarController> make(Environment environment);

    void handle(const TouchBarCommand& command, std::function<void()> ran) override;
    void handle(const TouchBarCommand& command) { handle(command, {}); }
    std::vector<std::string> focusModeLines() override;
    void iconPNGAsync(const std::string& bundleID,
                      std::function<void(std::optional<platform::Bytes>)> completion) override;
    // Main thread.
    void startBroadcast() override;
    void stopBroadcast() override;

    bool openApp(const std::string& bundleID);
    void refreshWeather(bool force, std::function<void()> completion);
    TouchBarState makeState();
    std::optional<platform::Bytes> iconPNG(const std::string& bundleID);
    std::optional<platform::Bytes> iconPNGOnQueue(const std::string& bundleID);

    bool isBroadcasting() const;

private:
    explicit TouchBarController(Environment environment);
    // The last copy going calls what the caller asked to be called when its work is done.
    using Hold = std::shared_ptr<void>;
    static Hold holdUntilDone(std::function<void()> ran);
    void broadcastState(Hold hold = {});
    void refreshStateSoon(Hold hold = {});
    std::optional<platform::RunningApplication> runningApp(const std::string& bundleID);
    template <class Work>
    void on(platform::Queue& queue, Work work);

    Environment env_;
    platform::QueuePtr axQueue_;
    platform::QueuePtr stateQueue_;
    platform::QueuePtr windowQueue_;
    platform::QueuePtr mediaQueue_;
    platform::QueuePtr iconQueue_;

    std::map<std::string, platform::Bytes> iconCache_;  // iconQueue_ only
    // The completions waiting for each app's lookup: a second ask joins the first.
    using IconCompletion = std::function<void(std::optional<platform::Bytes>)>;
    std::mutex iconWaitLock_;
    std::map<std::string, std::vector<IconCompletion>> iconWaiters_;
    bool iconBoundLogged_ = false;  // under iconWaitLock_
    mutable std::mutex weatherLock_;
    std::optional<WeatherReading> weatherSnapshot_;
    // Main thread only.
    std::optional<platform::CancelToken> broadcastTimer_;
    std::optional<platform::CancelToken> broadcastStopWork_;
};

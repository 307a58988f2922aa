#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/DesktopEntry.h"
#include "platform/Executor.h"
#include "platform/IconRenderer.h"
#include "platform/Workspace.h"
#include "seams/AppCatalogueSeam.h"
#include "seams/HubServices.h"

// The tablet's three app lists (running apps to switch to, installed apps to launch, and the
// Touch Bar's picker showing both) and their actions. An index always refers to the list of
// that kind this Mac produced last. Installed apps are the desktop entries under the
// application folders; the scan runs on a serial utility queue and is kept for 120 s.
class MacAppLists final : public AppListsSeam,
                          public AppCatalogueSeam,
                          public std::enable_shared_from_this<MacAppLists> {
public:
    static constexpr double kCacheLifetime = 120.0;
    static constexpr size_t kInstalledLimit = 220;
    static constexpr const char* kQueueLabel = "com.lumaro.installedapps";
    static constexpr int kIconSide = 64;

    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        std::shared_ptr<platform::Workspace> workspace;  // null: nothing runs
        std::shared_ptr<platform::ApplicationLauncher> launcher;
        // Read at each scan, in order: the first folder that names a bundle ID gives its entry.
        std::function<std::vector<std::string>()> applicationFolders;
        std::vector<std::string> locales;  // for Name[...], most specific first
        std::function<std::vector<std::string>()> iconFolders;
        std::shared_ptr<platform::IconRenderer> icons;  // null: no icons
        // The Touch Bar strip's controller, which opens what its picker selects.
        std::function<void(const TouchBarCommand&)> touchBar;
    };

    static std::shared_ptr<MacAppLists> make(Environment environment);

    std::vector<std::string> switchableAppList() override;
    void activateApp(int index) override;
    void launchInstalledApp(int index) override;
    void openTouchBarApp(int index) override;
    void installedAppListAsync(ListCompletion completion) override;
    void touchBarAppListAsync(ListCompletion completion) override;

    // Every installed app found, in no set order; synchronous.
    std::vector<InstalledApp> scanInstalledApps() const;
    // The shown name of a desktop entry: Name in the user's language, Name, or the file name.
    std::string displayName(const platform::DesktopEntry& entry, const std::string& path) const;

    // The entry of an installed app, from the cached scan when it is fresh, else a new one.
    std::optional<InstalledApp> installedApp(const std::string& bundleID) override;
    // Activates a running app with that bundle ID, else launches its entry; true on success.
    // Logs nothing: callers say what they did.
    bool openApp(const std::string& bundleID);
    // The shown name of an installed app, for naming running ones; from the cache (a scan the
    // first time), refreshed aside when it is old.
    std::optional<std::string> nameOf(const std::string& bundleID);
    // The app's icon as a 64x64 PNG with alpha, or nothing.
    std::optional<platform::Bytes> iconPNG(const std::string& bundleID) override;

    // For the Touch Bar's picker: the lists it indexes (tests look at them).
    std::vector<std::string> lastSentAppList() const;
    std::vector<std::string> lastSentInstalledAppList() const;
    std::vector<std::string> lastSentTouchBarAppList() const;

private:
    explicit MacAppLists(Environment environment);
    std::vector<platform::RunningApplication> running() const;
    std::vector<InstalledApp> cachedScan();  // on the installed-apps queue
    // Starts the entry's program; nothing when it started, else why not.
    std::optional<std::string> launch(const InstalledApp& app);

    Environment env_;
    platform::QueuePtr installedQueue_;

    // The remembered lists and the scan cache, behind one lock: the dispatcher's queue reads
    // them while the main queue or the installed-apps queue writes them.
    mutable std::mutex mutex_;
    std::vector<std::string> lastSentAppList_;
    std::vector<std::string> lastSentInstalledAppList_;
    std::vector<std::string> lastSentTouchBarAppList_;
    struct Cache {
        std::vector<InstalledApp> items;
        double builtAt = 0;
    };
    std::optional<Cache> cache_;
};

// The strip's stand-in where no strip controller is made (the hub's own tests): it opens apps
// and renders their icons through the app lists, on a serial queue of its own, and does
// nothing else.
class AppListsTouchBarStandIn final : public TouchBarControllerSeam {
public:
    AppListsTouchBarStandIn(platform::Executor& executor, std::shared_ptr<MacAppLists> lists);

    void startBroadcast() override {}
    void stopBroadcast() override {}
    void handle(const TouchBarCommand& command, std::function<void()> ran) override;
    void iconPNGAsync(const std::string& bundleID,
                      std::function<void(std::optional<platform::Bytes>)> completion) override;
    std::vector<std::string> focusModeLines() override { return {}; }

private:
    platform::QueuePtr queue_;
    std::shared_ptr<MacAppLists> lists_;
};

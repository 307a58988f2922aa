#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/gestures/GestureChords.h"
#include "input/system/WindowTiler.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Volumes.h"
#include "platform/WindowAccessibility.h"
#include "platform/WindowList.h"
#include "platform/Workspace.h"
#include "shortcuts/ShortcutActions.h"

// The built-in items that act on the desktop: the app modes, closing the current desktop's
// windows, save and close, sharing and the "qa." quick actions. Each runs on its caller's
// thread (the shortcuts work queue, or the hotkey queue), may sleep while windows react and
// answers one Chinese reply text; an app mode's arrangement goes on in the background.
class DesktopActions final : public BuiltinActions, public std::enable_shared_from_this<DesktopActions> {
public:
    static constexpr double kFullScreenExitWait = 0.55;
    static constexpr double kCloseSettle = 0.5;
    static constexpr double kActivateWait = 0.12;
    static constexpr double kAfterCommandW = 0.45;
    static constexpr double kSaveToClose = 0.35;
    static constexpr double kQuitWait = 2.0;
    static constexpr double kPoll = 0.1;
    static constexpr double kEjectFallbackTimeout = 6.0;
    static constexpr double kClearSettle = 0.2;
    static constexpr double kAppWait = 6.0;
    static constexpr double kWindowWait = 4.0;
    static constexpr double kNameMapTTL = 120.0;
    static constexpr const char* kFinderBundleID = "com.apple.finder";
    static constexpr const char* kSleepTool = "/usr/bin/systemctl";
    static constexpr const char* kEjectTool = "/usr/bin/eject";
    // The key sink's Print Screen: no Mac key has it.
    static constexpr uint16_t kPrintScreenKeyCode = 110;

    using Outcome = std::pair<int, std::string>;

    struct Environment {
        const platform::Clock& clock;
        platform::Executor& executor;
        std::shared_ptr<platform::WindowAccessibility> ax;
        std::shared_ptr<platform::Workspace> workspace;
        std::shared_ptr<platform::WindowList> windows;
        std::shared_ptr<WindowTiler> tiler;
        std::shared_ptr<platform::Volumes> volumes;  // null: the volume list cannot be read
        // The system shortcut presser, in Mac key codes and flags of this desktop's chord.
        std::function<void(uint16_t keyCode, uint64_t flags, const std::string& label)> press;
        // The cached accessibility trust.
        std::function<bool()> isTrusted;
        // The default output's new mute state; nothing when it has none.
        std::function<std::optional<bool>()> toggleMute;
        std::function<void(const std::string& reason)> lockScreen;
        std::function<std::string(const std::string& path, const std::vector<std::string>& args,
                                  const std::string& label)>
            launchAndReport;
        std::function<Outcome(const std::string& path, const std::vector<std::string>& args, double timeout)>
            runProcess;
        // Opening an app by its name ("open -a") or its bundle ID ("open -b"): (0, "") when it
        // started, else (-1, why not).
        std::function<Outcome(const std::string& name)> openByName;
        std::function<Outcome(const std::string& bundleID)> openByID;
        // The installed apps as (bundle ID, shown name).
        std::function<std::vector<std::pair<std::string, std::string>>()> installedApps;
        // The stored list of an app-mode tag, if it has one.
        std::function<std::optional<std::vector<std::string>>(const std::string& tag)> appList;
        std::function<void(double seconds)> sleep;
        int ownPID = 0;
    };

    static std::shared_ptr<DesktopActions> make(Environment environment);

    std::string run(const ShortcutsCenterItem& item, const std::string& tag,
                    const std::vector<std::string>& apps) override;

    std::string runQuickAction(const std::string& id);
    std::vector<platform::RunningApplication> appsWithWindowsOnCurrentDesktop();
    std::vector<platform::AccessibleElement> onScreenAXWindows(int pid);
    std::string closeWindowsOnCurrentDesktop();
    void saveAndClose(const std::vector<std::string>& apps);
    std::string minimizeWindowsOnCurrentDesktop();
    std::string hideOtherApps();
    std::string ejectExternalVolumes();
    std::string quitAppsOnCurrentDesktop();
    std::string shareSelectedFiles();
    std::string maximizeFront();
    std::string closeFront();

    std::vector<std::string> allModeApps();
    // Returns after the first log line; the rest runs on a global queue.
    void arrangeMode(const std::vector<std::string>& apps, const std::string& label);
    // Nothing when the app was opened, else the reason.
    std::optional<std::string> openApp(const std::string& name);
    std::optional<platform::RunningApplication> runningApp(const std::string& name);

    // What a Mac chord becomes on this desktop: the gestures' table, with Ctrl+S and Ctrl+W
    // for ⌘S and ⌘W and Shift+Print for ⇧⌘4.
    static LinuxChord chordFor(uint16_t macKeyCode, uint64_t macFlags);

private:
    explicit DesktopActions(Environment environment) : env_(std::move(environment)) {}
    void press(uint16_t keyCode, uint64_t flags, const std::string& label);
    bool trusted() const;
    void sleep(double seconds);
    void arrangeInBackground(const std::vector<std::string>& apps, const std::string& label,
                             const std::vector<platform::Rect>& cells);
    std::optional<platform::RunningApplication> waitForApp(const std::string& name, double timeout);
    void waitForWindow(const platform::RunningApplication& app, double timeout);

    Environment env_;
    std::mutex nameMapLock_;
    std::map<std::string, std::string> appNameMap_;
    double appNameMapAt_ = 0;
};

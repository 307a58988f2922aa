#pragma once

#include <optional>
#include <string>

#include "platform/ChildProcess.h"
#include "platform/ToolPaths.h"

// Opens the system settings at a privacy anchor: the desktop's own settings tool on the page
// that fits the anchor, else the settings address through the desktop's opener, and, when it
// refuses, the settings script. The display settings come first from the settings tool too.
// When nothing opened, the answer is one line for the window that asked, naming what to install.
class PermissionPanes {
public:
    static constexpr const char* kDefaultFallbackPane = "com.apple.preference.security";
    static constexpr const char* kDisplaysAddress = "x-apple.systempreferences:com.apple.Displays-Settings.extension";

    explicit PermissionPanes(platform::ProcessRunner& processes, platform::ApplicationLauncher* launcher = nullptr,
                             const platform::ToolPaths* tools = nullptr)
        : processes_(processes), launcher_(launcher), tools_(tools) {}
    static PermissionPanes& shared();

    // Nothing when a settings window opened, else the line that says what to install.
    using Outcome = std::optional<std::string>;

    Outcome open(const std::string& anchor, const std::string& fallbackPaneID = kDefaultFallbackPane);
    // The login items' settings.
    void openLoginItems();
    // The display settings: the desktop's settings tool on its display page; when it cannot
    // start, the settings address, then the settings script.
    Outcome openDisplaySettings();

    // The settings tool's page for a privacy anchor; empty when it has none.
    static std::string settingsToolPage(const std::string& anchor);
    // The line shown when no way opened the settings.
    static std::string missingSettingsLine();

    // The five lines that reveal `anchor` in `paneID`.
    static std::string revealScript(const std::string& anchor, const std::string& paneID);
    static std::string loginItemsScript();
    static std::string displaysScript();

private:
    // True when the opener took the address.
    bool openAddress(const std::string& address);
    // Empty on success, else the error's description.
    std::string runScript(const std::string& script);
    // True when the settings tool started on `page`.
    bool launchSettingsTool(const std::string& page);

    platform::ProcessRunner& processes_;
    platform::ApplicationLauncher* launcher_;
    const platform::ToolPaths* tools_;
};

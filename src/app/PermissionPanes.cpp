/*
 * Opens system settings at the page for a permission, the login items or the displays, trying one
 * way after another until one succeeds. Permissions and displays start with the settings tool,
 * then try an address through xdg-open, then a script through osascript; login items skip the
 * tool. When the last way fails too, the error is logged, and the first two also return a line to
 * show the user.
 */
#include "app/PermissionPanes.h"

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/Runtime.h"
#include "touchbar/TouchBarProbes.h"

// Both objects are made once and never deleted, so the launcher pointer kept by the panes stays
// valid until the process ends.
PermissionPanes& PermissionPanes::shared() {
    auto& runtime = platform::Runtime::shared();
    static auto* launcher = new platform::PosixApplicationLauncher();
    static PermissionPanes* panes = new PermissionPanes(runtime.processes, launcher, &runtime.tools);
    return *panes;
}

std::string PermissionPanes::revealScript(const std::string& anchor, const std::string& paneID) {
    // One line of the script to a line of source.
    // clang-format off
    return "tell application \"System Settings\"\n"
           "    set current pane to pane id \"" + paneID + "\"\n"
           "    reveal anchor \"" + anchor + "\" of pane id \"" + paneID + "\"\n"
           "    activate\n"
           "end tell";
    // clang-format on
}

std::string PermissionPanes::loginItemsScript() {
    return "tell application \"System Settings\"\n"
           "    set current pane to pane id \"com.apple.LoginItems-Settings.extension\"\n"
           "    activate\n"
           "end tell";
}

std::string PermissionPanes::displaysScript() {
    return "tell application \"System Settings\"\n"
           "    set current pane to pane id \"com.apple.Displays-Settings.extension\"\n"
           "    activate\n"
           "end tell";
}

bool PermissionPanes::openAddress(const std::string& address) {
    platform::ProcessRequest request;
    request.arguments = {"/usr/bin/xdg-open", address};
    return processes_.run(request).succeeded();
}

// An empty result means success, so callers test for emptiness. A failure becomes one line for the
// log: exit code 1 with "no such pane\n" on standard error gives {exitCode = 1; message = "no such
// pane"}.
std::string PermissionPanes::runScript(const std::string& script) {
    platform::ProcessRequest request;
    request.arguments = {"/usr/bin/osascript", "-e", script};
    const auto result = processes_.run(request);
    if (result.succeeded()) return {};
    // Checked before the exit code is used, since a process that did not start has none to report.
    if (!result.launched) return "{launched = 0}";
    std::string text = result.standardError;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return "{exitCode = " + std::to_string(result.exitCode) + "; message = \"" + text + "\"}";
}

// An anchor without a page here gives an empty string, which makes launchSettingsTool() return
// false and open() go on to the address.
std::string PermissionPanes::settingsToolPage(const std::string& anchor) {
    if (anchor == "Privacy_LocalNetwork") return "network";
    if (anchor == "Privacy_Accessibility") return "universal-access";
    if (anchor == "Privacy_ScreenCapture") return "privacy";
    return {};
}

std::string PermissionPanes::missingSettingsLine() {
    return LMFormat("打不开设置：请安装 %@", {std::string("gnome-control-center")});
}

bool PermissionPanes::launchSettingsTool(const std::string& page) {
    if (!launcher_ || page.empty()) return false;
    // The same settings tool the strip opens its Wi-Fi and Bluetooth pages with.
    const std::string tool = TouchBarProbes::kSettingsTool;
    // launch() gives a value that tests true on failure, hence the negation. Without a tool
    // resolver the plain tool name is used.
    return !launcher_->launch({tools_ ? tools_->resolve(tool) : tool, page});
}

// nullopt means one of the ways worked; otherwise the result is the line naming the package to
// install. The fallback pane id is used only by the script.
PermissionPanes::Outcome PermissionPanes::open(const std::string& anchor, const std::string& fallbackPaneID) {
    LumaroGestureLog::write("面板：" + anchor + "「去授权」被点中 → 跳系统设置那一页");
    if (launchSettingsTool(settingsToolPage(anchor))) return std::nullopt;
    if (openAddress("x-apple.systempreferences:com.apple.preference.security?" + anchor)) return std::nullopt;
    const auto error = runScript(revealScript(anchor, fallbackPaneID));
    if (error.empty()) return std::nullopt;
    LumaroGestureLog::write("面板：" + anchor + "跳转兜底也失败了 " + error);
    return missingSettingsLine();
}

// Returns nothing, so a caller does not learn of a failure; it shows only in the log.
void PermissionPanes::openLoginItems() {
    if (openAddress("x-apple.systempreferences:com.apple.LoginItems-Settings.extension")) return;
    if (const auto error = runScript(loginItemsScript()); !error.empty())
        LumaroGestureLog::write("面板：登录项设置兜底也失败了 " + error);
}

// Follows the same three steps as open(), with a fixed page, address and script.
PermissionPanes::Outcome PermissionPanes::openDisplaySettings() {
    if (launchSettingsTool("display")) return std::nullopt;
    if (openAddress(kDisplaysAddress)) return std::nullopt;
    const auto error = runScript(displaysScript());
    if (error.empty()) return std::nullopt;
    LumaroGestureLog::write("面板：调整显示兜底也失败了 " + error);
    return missingSettingsLine();
}

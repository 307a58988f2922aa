/*
 * Finds an installed app by name or bundle ID and starts it from its desktop entry. Both lookups
 * run a new scan on every call and end in launch, which reads the entry file and passes its parsed
 * Exec arguments to the launcher. Each failure on the way comes back as -1 with a text for the
 * user.
 */
#include "shortcuts/DesktopAppOpener.h"

#include "platform/DesktopEntry.h"
#include "platform/Files.h"

namespace {

constexpr size_t kMaxEntryBytes = 1u << 20;

std::string fileID(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The suffix is 8 bytes long, so "/a/b/firefox.desktop" gives "firefox".
    if (name.ends_with(".desktop")) name.resize(name.size() - 8);
    return name;
}

std::optional<platform::DesktopEntry> entryOf(const InstalledApp& app) {
    const auto text = platform::files::readFile(app.entryPath, kMaxEntryBytes);
    if (!text) return std::nullopt;
    return platform::DesktopEntry::parse(*text);
}

}  // namespace

DesktopAppOpener::Outcome DesktopAppOpener::launch(const InstalledApp& app) const {
    const auto entry = entryOf(app);
    if (!entry) return {-1, "读不了 " + app.entryPath};
    const auto arguments = entry->execArguments();
    if (!arguments) return {-1, "Exec 为空或写法有误"};
    if (!launcher_) return {-1, "没有启动器"};
    if (auto failure = launcher_->launch(*arguments)) return {-1, *failure};
    return {0, ""};
}

DesktopAppOpener::Outcome DesktopAppOpener::openByName(const std::string& name) const {
    if (name.empty() || !scan_) return {-1, "找不到应用"};
    const auto apps = scan_();
    // File IDs are compared over the whole list before any Name, so a file ID match wins even over
    // an earlier app with that Name. This pass also reads no entry files.
    for (const auto& app : apps) {
        if (fileID(app.entryPath) == name) return launch(app);
    }
    for (const auto& app : apps) {
        const auto entry = entryOf(app);
        if (entry && entry->value("Name") == name) return launch(app);
    }
    return {-1, "找不到应用「" + name + "」"};
}

DesktopAppOpener::Outcome DesktopAppOpener::openByID(const std::string& bundleID) const {
    if (!scan_) return {-1, "找不到应用"};
    for (const auto& app : scan_()) {
        if (app.bundleID == bundleID) return launch(app);
    }
    return {-1, "找不到 " + bundleID + " 的应用"};
}

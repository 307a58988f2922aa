/*
 * Builds lines of bundle ID, tab and name for the tablet, remembers each list, and later resolves
 * a chosen index against the remembered copy. Installed apps come from scanning `.desktop` files;
 * one cached scan serves the lists, launching, icons and name lookups. The installed list is built
 * on a serial queue and then stored and handed over on the main queue. One mutex guards the
 * remembered lists and the cache; it is released before a scan or a completion runs, because both
 * can take long or come back into this class.
 */
#include "net/MacAppLists.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/log/LumaroGestureLog.h"
#include "platform/Files.h"
#include "platform/UnicodeText.h"

namespace {

// Stands after the tab, in front of the name, so the bundle ID piece stays usable as it is. It
// marks the app in front in the switch list, and each running app in the Touch Bar list.
constexpr const char* kMark = "\u25CF ";
constexpr size_t kMaxEntryBytes = 1u << 20;
// The application folder itself is depth 1, so 2 lets the scan enter its direct subfolders and go
// no deeper.
constexpr int kMaxDepth = 2;
constexpr std::string_view kDesktopSuffix = ".desktop";

using lumaro_log::log;

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The bundle ID is the entry's first tab-separated piece, empty pieces dropped.
std::string bundleIDOf(const std::string& entry) {
    size_t start = 0;
    while (start < entry.size()) {
        // Without a further tab `find` gives npos, which `min` turns into the end of the text. For
        // "\tcom.a\tName" the piece at 0 is empty, so start moves to 1 and "com.a" is returned.
        const size_t end = std::min(entry.find('\t', start), entry.size());
        if (end > start) return entry.substr(start, end - start);
        start = end + 1;
    }
    // An entry that is empty or holds only tabs comes back unchanged.
    return entry;
}

// For a log line: tabs as " / "; the names come from other programs' files and windows.
std::string shownEntry(const std::string& entry) {
    std::string out;
    for (const char c : entry) {
        if (c == '\t') {
            out += " / ";
        } else {
            out.push_back(c);
        }
    }
    return LumaroGestureLog::escaped(out);
}

// The sort is stable, so items whose names compare equal keep the order they came in.
template <class T, class Name>
void sortByName(std::vector<T>& items, Name name) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return platform::localizedStandardCompare(name(a), name(b)) < 0; });
}

std::string outOfRange(const char* what, int index, size_t length) {
    return std::string(what) + "：索引 " + std::to_string(index) + " 越界（列表 " + std::to_string(length) + " 条）";
}

// Gives nothing for an index outside the list: with three entries, 0 to 2 are good, and -1 and 3
// are refused. The result is a copy, so callers can use it after they release the lock.
std::optional<std::string> at(const std::vector<std::string>& list, int index) {
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return std::nullopt;
    return list[static_cast<size_t>(index)];
}

}  // namespace

// The constructor is private, so this is the way to an instance. The asynchronous methods call
// `shared_from_this`, which needs the object to be owned by a shared pointer.
std::shared_ptr<MacAppLists> MacAppLists::make(Environment environment) {
    return std::shared_ptr<MacAppLists>(new MacAppLists(std::move(environment)));
}

// The queue is made from `env_`, so `env_` has to stay declared before `installedQueue_`.
MacAppLists::MacAppLists(Environment environment)
    : env_(std::move(environment)),
      installedQueue_(env_.executor.makeSerialQueue(kQueueLabel, platform::Priority::utility)) {}

std::vector<platform::RunningApplication> MacAppLists::running() const {
    if (!env_.workspace) return {};
    return env_.workspace->runningApplications();
}

std::vector<std::string> MacAppLists::switchableAppList() {
    auto apps = running();
    // A line needs both an ID and a name, so apps lacking either are left out, as are those that
    // are not regular.
    std::erase_if(apps, [](const platform::RunningApplication& app) {
        return !app.regular || !app.bundleID || app.name.empty();
    });
    sortByName(apps, [](const platform::RunningApplication& app) -> const std::string& { return app.name; });
    // The front app is matched by process, not by bundle ID, so of two processes with one ID only
    // the front one gets the mark. With no front app the optional stays empty, equals no pid, and
    // nothing is marked.
    std::optional<int> activePID;
    if (env_.workspace) {
        if (auto front = env_.workspace->frontmostApplication()) activePID = front->pid;
    }
    std::vector<std::string> list;
    for (const auto& app : apps) {
        list.push_back(*app.bundleID + "\t" + (activePID == app.pid ? kMark : "") + app.name);
    }
    // Remembered before it is returned, so that activateApp reads the tablet's index against this
    // very list.
    std::lock_guard lock(mutex_);
    lastSentAppList_ = list;
    return list;
}

void MacAppLists::installedAppListAsync(ListCompletion completion) {
    // The job holds a shared pointer to this object, so it stays alive until the main queue has
    // run the completion.
    installedQueue_->async([self = shared_from_this(), completion = std::move(completion)]() mutable {
        auto items = self->cachedScan();
        std::set<std::string> runningIDs;
        for (const auto& app : self->running()) {
            if (app.bundleID) runningIDs.insert(*app.bundleID);
        }
        // `items` is a copy of the cached scan, so dropping the running apps here leaves the cache
        // whole for other lookups.
        std::erase_if(items, [&](const InstalledApp& app) { return runningIDs.count(app.bundleID) != 0; });
        sortByName(items, [](const InstalledApp& app) -> const std::string& { return app.name; });
        // Cut only after sorting, so the names at the end of the order fall away: of 230 apps the
        // last ten are lost.
        if (items.size() > kInstalledLimit) items.resize(kInstalledLimit);
        std::vector<std::string> list;
        for (const auto& app : items) list.push_back(app.bundleID + "\t" + app.name);
        self->env_.executor.mainQueue().async(
            [self, list = std::move(list), completion = std::move(completion)]() mutable {
                {
                    // The list is stored before the completion can send it, so an index chosen
                    // from it finds it. The lock ends before the completion runs, because the
                    // mutex is not recursive and the completion may call back into this class.
                    std::lock_guard lock(self->mutex_);
                    self->lastSentInstalledAppList_ = list;
                }
                completion(std::move(list));
            });
    });
}

void MacAppLists::touchBarAppListAsync(ListCompletion completion) {
    // The running part is taken now, on the caller's thread, while the installed part follows from
    // the queue. Going through installedAppListAsync also replaces the remembered installed list.
    auto apps = running();
    std::erase_if(apps, [](const platform::RunningApplication& app) { return !app.regular || !app.bundleID; });
    sortByName(apps, [](const platform::RunningApplication& app) -> const std::string& { return app.name; });
    std::vector<std::string> runningPart;
    for (const auto& app : apps) {
        // A nameless app shows its bundle ID here, whereas the switch list leaves it out.
        runningPart.push_back(*app.bundleID + "\t" + kMark + (app.name.empty() ? *app.bundleID : app.name));
    }
    installedAppListAsync([self = shared_from_this(), runningPart = std::move(runningPart),
                           completion = std::move(completion)](std::vector<std::string> installed) mutable {
        auto list = std::move(runningPart);
        // Running apps come first and are not counted in the installed limit, so with 10 running
        // the list can hold 230 entries.
        list.insert(list.end(), std::make_move_iterator(installed.begin()), std::make_move_iterator(installed.end()));
        {
            std::lock_guard lock(self->mutex_);
            self->lastSentTouchBarAppList_ = list;
        }
        completion(std::move(list));
    });
}

std::vector<InstalledApp> MacAppLists::cachedScan() {
    // Read before the scan, so the age of the cache counts from the scan's start and a slow scan
    // does not look newer than its data.
    const double now = env_.clock.uptime();
    {
        std::lock_guard lock(mutex_);
        // An age of exactly 120 s still counts as fresh; nameOf draws the same border with its
        // `>`.
        if (cache_ && now - cache_->builtAt <= kCacheLifetime) return cache_->items;
    }
    // Scanned without the lock, so readers of the lists need not wait for the disk. Two threads
    // that both find the cache old both scan, and the later store stays.
    auto items = scanInstalledApps();
    {
        std::lock_guard lock(mutex_);
        cache_ = Cache{items, now};
    }
    log("已安装 App：扫到 " + std::to_string(items.size()) + " 个（缓存有效期 " + "120" + "s）");
    return items;
}

std::vector<InstalledApp> MacAppLists::scanInstalledApps() const {
    namespace fs = std::filesystem;
    std::vector<InstalledApp> out;
    // Shared by all folders of this scan, so an ID found in an earlier folder keeps its entry.
    std::set<std::string> seen;
    // Desktop entries one or two levels below a folder; "sub/app.desktop" has the ID "sub-app".
    auto visit = [&](auto& self, const fs::path& folder, const std::string& idPrefix, int depth) -> void {
        std::error_code error;
        // The form with an error code is used so that a missing or unreadable folder gives an
        // error value, not an exception that would end the whole scan.
        fs::directory_iterator it(folder, error);
        if (error) return;  // a folder that cannot be read is passed over
        std::vector<fs::directory_entry> children;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            children.push_back(*it);
        }
        // Readdir order is the file system's; sorted, the first of two IDs in one folder is stable.
        std::sort(children.begin(), children.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
        for (const auto& child : children) {
            const std::string name = child.path().filename().string();
            if (name.empty() || name.front() == '.') continue;
            std::error_code kindError;
            // The name decides first: a directory called "x.desktop" fails the file test and is
            // not entered as a subfolder either.
            if (endsWith(name, kDesktopSuffix)) {
                if (!child.is_regular_file(kindError)) continue;
                const std::string path = child.path().string();
                const auto text = platform::files::readFile(path, kMaxEntryBytes);
                if (!text) continue;
                const auto entry = platform::DesktopEntry::parse(*text);
                if (!entry || !entry->isShownApplication()) continue;
                // StartupWMClass names the window class an app's windows carry, so it is preferred
                // as the ID. Without it the ID comes from the path: "kde/kate.desktop" gives
                // "kde-kate".
                std::string bundleID = entry->value("StartupWMClass").value_or("");
                if (bundleID.empty()) bundleID = idPrefix + name.substr(0, name.size() - kDesktopSuffix.size());
                if (!seen.insert(bundleID).second) continue;
                out.push_back({bundleID, displayName(*entry, path), path});
            } else if (depth < kMaxDepth && child.is_directory(kindError)) {
                // A lambda cannot name itself, so it is handed to itself as `self`. The prefix
                // grows with each level, which keeps equal file names in different subfolders
                // apart.
                self(self, child.path(), idPrefix + name + "-", depth + 1);
            }
        }
    };
    if (env_.applicationFolders) {
        for (const auto& folder : env_.applicationFolders()) visit(visit, fs::path(folder), "", 1);
    }
    return out;
}

std::string MacAppLists::displayName(const platform::DesktopEntry& entry, const std::string& path) const {
    if (auto name = entry.localized("Name", env_.locales); name && !name->empty()) return *name;
    // Without a slash `find_last_of` gives npos, and npos + 1 is 0, so the whole path is taken.
    // "/apps/foo.desktop" ends up as "foo".
    std::string file = path.substr(path.find_last_of('/') + 1);
    if (endsWith(file, kDesktopSuffix)) file.resize(file.size() - kDesktopSuffix.size());
    return file;
}

std::optional<InstalledApp> MacAppLists::installedApp(const std::string& bundleID) {
    for (auto& app : cachedScan()) {
        // The loop keeps the vector that cachedScan returned alive, and that is a copy, so moving
        // out of it does not touch the cache.
        if (app.bundleID == bundleID) return std::move(app);
    }
    return std::nullopt;
}

std::optional<std::string> MacAppLists::launch(const InstalledApp& app) {
    // The entry is read again at each launch, so the program started is the one the file names
    // now, even when the cached scan is older.
    const auto text = platform::files::readFile(app.entryPath, kMaxEntryBytes);
    if (!text) return std::string("读不了 ") + app.entryPath;
    const auto entry = platform::DesktopEntry::parse(*text);
    const auto arguments = entry ? entry->execArguments() : std::nullopt;
    if (!arguments) return std::string("Exec 为空或写法有误");
    if (!env_.launcher) return std::string("没有启动器");
    // The launcher's answer is passed on as it is, so an empty optional must mean that the program
    // started.
    return env_.launcher->launch(*arguments);
}

void MacAppLists::activateApp(int index) {
    std::optional<std::string> entry;
    size_t length = 0;
    {
        // Entry and length are copied under one lock, so the log line speaks of the same list the
        // index was tried on.
        std::lock_guard lock(mutex_);
        entry = at(lastSentAppList_, index);
        length = lastSentAppList_.size();
    }
    if (!entry) {
        log(outOfRange("切换 App", index, length));
        return;
    }
    const std::string bundleID = bundleIDOf(*entry);
    for (const auto& app : running()) {
        if (app.bundleID != bundleID) continue;
        // `workspace` cannot be null here: without one, running() is empty and the loop body is
        // not reached.
        const bool activated = env_.workspace->activateApplication(app.pid);
        log("切换 App：" + shownEntry(*entry) + " → activate = " + (activated ? "true" : "false"));
        return;
    }
    log("切换 App：" + LumaroGestureLog::escaped(bundleID) + " 已不在运行");
}

void MacAppLists::launchInstalledApp(int index) {
    std::optional<std::string> entry;
    size_t length = 0;
    {
        std::lock_guard lock(mutex_);
        entry = at(lastSentInstalledAppList_, index);
        length = lastSentInstalledAppList_.size();
    }
    if (!entry) {
        log(outOfRange("启动 App", index, length));
        return;
    }
    // Finding the entry may mean a scan: that belongs on the installed-apps queue, not the link's.
    installedQueue_->async([self = shared_from_this(), entry = *entry] {
        const std::string bundleID = bundleIDOf(entry);
        const auto app = self->installedApp(bundleID);
        if (!app) {
            log("启动 App：找不到 " + LumaroGestureLog::escaped(bundleID) + " 的位置（被移动或卸载了？）");
            return;
        }
        // A value here is the reason for a failure; an empty optional is success.
        if (auto failure = self->launch(*app)) {
            log("启动 App：" + shownEntry(entry) + " 失败 —— " + *failure);
        } else {
            log("启动 App：" + shownEntry(entry) + " 已启动");
        }
    });
}

void MacAppLists::openTouchBarApp(int index) {
    std::optional<std::string> entry;
    size_t length = 0;
    {
        std::lock_guard lock(mutex_);
        entry = at(lastSentTouchBarAppList_, index);
        length = lastSentTouchBarAppList_.size();
    }
    if (!entry) {
        log(outOfRange("触控栏选 App", index, length));
        return;
    }
    // Only the bundle ID is passed on. The entry may be a running or an installed app, and the
    // receiver of the command does the opening.
    if (env_.touchBar) env_.touchBar(TouchBarCommand(TouchBarCommand::OpenApp{bundleIDOf(*entry)}));
}

bool MacAppLists::openApp(const std::string& bundleID) {
    for (const auto& app : running()) {
        // A running app settles the answer: if its activation fails, the result is false and no
        // launch is tried.
        if (app.bundleID == bundleID) return env_.workspace->activateApplication(app.pid);
    }
    const auto app = installedApp(bundleID);
    // launch returns a reason on failure, hence the negation.
    return app && !launch(*app);
}

std::optional<platform::Bytes> MacAppLists::iconPNG(const std::string& bundleID) {
    if (!env_.icons) return std::nullopt;
    if (const auto app = installedApp(bundleID)) {
        const auto text = platform::files::readFile(app->entryPath, kMaxEntryBytes);
        const auto entry = text ? platform::DesktopEntry::parse(*text) : std::nullopt;
        const auto icon = entry ? entry->value("Icon") : std::nullopt;
        const auto file =
            icon ? platform::findIconFile(*icon, env_.iconFolders ? env_.iconFolders() : std::vector<std::string>{})
                 : std::nullopt;
        if (file) {
            // A file that cannot be rendered does not end the search; the icon of a running window
            // is tried next.
            if (auto png = env_.icons->squarePNG(*file, kIconSide)) return png;
        }
    }
    // An app without an entry (or without an icon file) still shows the icon its windows carry.
    if (!env_.workspace || bundleID.empty()) return std::nullopt;
    for (const auto& running : env_.workspace->runningApplications()) {
        // A running app without a bundle ID compares unequal and is passed over. When one process
        // yields no icon, the next with the same ID is tried.
        if (running.bundleID != bundleID) continue;
        if (const auto icon = env_.workspace->windowIcon(running, kIconSide)) {
            if (auto png = env_.icons->squarePNG(*icon, kIconSide)) return png;
        }
    }
    return std::nullopt;
}

std::optional<std::string> MacAppLists::nameOf(const std::string& bundleID) {
    std::optional<Cache> cache;
    bool stale = false;
    {
        std::lock_guard lock(mutex_);
        // The copy and its staleness are taken under one lock, so they describe the same scan.
        cache = cache_;
        stale = cache_ && env_.clock.uptime() - cache_->builtAt > kCacheLifetime;
    }
    if (!cache) {
        // The first lookup waits for the scan; later ones read the cache and refresh it aside.
        cache = Cache{cachedScan(), 0};
    } else if (stale) {
        // This call answers from the old names. Lookups that come before the refresh is done each
        // queue a job, but the queue is serial, so the first job scans and those right behind it
        // find a fresh cache.
        installedQueue_->async([self = shared_from_this()] { self->cachedScan(); });
    }
    for (const auto& app : cache->items) {
        if (app.bundleID == bundleID) return app.name;
    }
    return std::nullopt;
}

std::vector<std::string> MacAppLists::lastSentAppList() const {
    std::lock_guard lock(mutex_);
    return lastSentAppList_;
}
std::vector<std::string> MacAppLists::lastSentInstalledAppList() const {
    std::lock_guard lock(mutex_);
    return lastSentInstalledAppList_;
}
std::vector<std::string> MacAppLists::lastSentTouchBarAppList() const {
    std::lock_guard lock(mutex_);
    return lastSentTouchBarAppList_;
}

AppListsTouchBarStandIn::AppListsTouchBarStandIn(platform::Executor& executor, std::shared_ptr<MacAppLists> lists)
    : queue_(executor.makeSerialQueue("com.lumaro.touchbar.apps", platform::Priority::userInitiated)),
      lists_(std::move(lists)) {}

// `ran` is called on each path, whether the command is ignored, the app opens or opening fails, so
// a caller can rely on it to count the command as done. For an ignored command it runs at once on
// the caller's thread.
void AppListsTouchBarStandIn::handle(const TouchBarCommand& command, std::function<void()> ran) {
    const auto* open = command.as<TouchBarCommand::OpenApp>();
    if (open == nullptr) {
        if (ran) ran();
        return;
    }
    queue_->async([lists = lists_, bundleID = open->bundleID, ran = std::move(ran)] {
        const bool opened = lists->openApp(bundleID);
        log("触控栏：打开 App " + LumaroGestureLog::escaped(bundleID) + " " + (opened ? "成功" : "失败"));
        if (ran) ran();
    });
}

void AppListsTouchBarStandIn::iconPNGAsync(const std::string& bundleID,
                                           std::function<void(std::optional<platform::Bytes>)> completion) {
    // The completion runs on this object's own queue, so a caller that needs the main queue has to
    // move there itself.
    queue_->async(
        [lists = lists_, bundleID, completion = std::move(completion)] { completion(lists->iconPNG(bundleID)); });
}

/*
 * Turns requests to reveal or open a file into child processes, run in tasks on the utility queue.
 * Each task builds its arguments with request(), hands them to the runner and reads the
 * ProcessResult; failures of the plain calls go through fail() to the stored handler, while
 * opening with a chosen application answers its own completion. That application comes from
 * applicationFor(), which maps an identifier through the settings to a desktop file in one of the
 * folders fixed at construction. The tasks hold the object's address, so it must outlive the work
 * it has queued.
 */
#include "platform/linux/DesktopWorkspaceFiles.h"

#include <cstdlib>

#include "platform/Files.h"

namespace platform {

namespace {

// The user's folder comes first, so in applicationFor() a user's own desktop file wins over a
// system one with the same ID.
std::vector<std::string> xdgApplicationFolders() {
    std::vector<std::string> out;
    const char* home = std::getenv("XDG_DATA_HOME");
    // An unset, empty or relative value falls back to the default under the home folder.
    out.push_back(home && *home == '/' ? std::string(home) + "/applications"
                                       : files::inHome(".local/share/applications"));
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    // The "<=" lets an empty last part through and still ends the loop: "/a:/b" has size 5, its
    // parts start at 0 and 3, and then start is 6.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string folder = list.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/') out.push_back(folder + "/applications");
        start = end + 1;
    }
    return out;
}

// A desktop-file ID from the settings is used only as a plain file name.
bool plainDesktopID(const std::string& id) {
    // A slash would lead out of the application folder, and a zero byte would cut the name short
    // once it is passed as a C string. "editor.desktop" passes; "../editor.desktop" and ".desktop"
    // do not.
    return !id.empty() && id.size() < 256 && id.find('/') == std::string::npos && id.front() != '.' &&
           id.front() != '-' && id.find('\0') == std::string::npos && id.ends_with(".desktop");
}

// For failed results only: a clean one would read "exit 0". The tool's own words come first; after
// them the launch is checked before the rest, because a child that never ran has no meaningful
// exit status.
std::string whyFailed(const ProcessResult& result) {
    std::string error = result.standardError;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    if (!error.empty()) return error;
    if (!result.launched) return result.launchError.empty() ? "not launched" : result.launchError;
    if (result.timedOut) return "timed out";
    if (result.termSignal != 0) return "signal " + std::to_string(result.termSignal);
    return "exit " + std::to_string(result.exitCode);
}

ProcessRequest request(std::vector<std::string> arguments) {
    ProcessRequest r;
    r.arguments = std::move(arguments);
    r.timeoutSeconds = 20;
    return r;
}

}  // namespace

DesktopWorkspaceFiles::DesktopWorkspaceFiles(ProcessRunner& runner, Executor& executor, const Settings& settings,
                                             std::vector<std::string> applicationFolders)
    : runner_(runner),
      executor_(executor),
      settings_(settings),
      applicationFolders_(applicationFolders.empty() ? xdgApplicationFolders() : std::move(applicationFolders)) {}

std::string DesktopWorkspaceFiles::fileURI(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char c : path) {
        // Without the unsigned type a byte above 0x7F could be negative, and the shift below would
        // index outside the digits. A space, 0x20, becomes "%20" and a comma, 0x2C, "%2C".
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~' || b == '/';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        }
    }
    return out;
}

void DesktopWorkspaceFiles::revealFile(const std::string& path) {
    executor_.globalQueue(Priority::utility).async([this, path] {
        // With --print-reply the tool waits for the answer, so a missing file manager shows as a
        // failed run and leads to the fallback.
        const auto shown = runner_.run(
            request({dbusSend, "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                     "--type=method_call", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                     "array:string:" + fileURI(path), "string:"}));
        if (shown.succeeded()) return;
        // The parent folder is opened, since xdg-open on the path itself would open the file
        // instead of showing where it is.
        const auto opened = runner_.run(request({xdgOpen, files::parentPath(path)}));
        if (!opened.succeeded()) fail(true, xdgOpen, path, opened);
    });
}

void DesktopWorkspaceFiles::openFile(const std::string& path) {
    executor_.globalQueue(Priority::utility).async([this, path] {
        const auto opened = runner_.run(request({xdgOpen, path}));
        if (!opened.succeeded()) fail(false, xdgOpen, path, opened);
    });
}

void DesktopWorkspaceFiles::setFailureHandler(FailureHandler handler) {
    std::lock_guard lock(failureLock_);
    // Shared ownership keeps a handler alive while fail() is calling it, even if it is replaced
    // meanwhile. An empty handler turns the reports off.
    failed_ = handler ? std::make_shared<FailureHandler>(std::move(handler)) : nullptr;
}

void DesktopWorkspaceFiles::fail(bool revealing, const std::string& tool, const std::string& path,
                                 const ProcessResult& result) {
    std::shared_ptr<FailureHandler> handler;
    {
        std::lock_guard lock(failureLock_);
        // Only the pointer is copied under the lock. The call comes after the lock is released, so
        // a handler may call setFailureHandler() without a deadlock.
        handler = failed_;
    }
    if (handler) (*handler)(revealing, tool, path, whyFailed(result));
}

std::optional<std::string> DesktopWorkspaceFiles::applicationFor(const std::string& bundleID) {
    const auto table = settings_.dictionary(kApplicationsKey);
    if (!table || !table->is_object()) return std::nullopt;
    const auto it = table->find(bundleID);
    if (it == table->end() || !it->is_string()) return std::nullopt;
    const auto id = it->get<std::string>();
    if (!plainDesktopID(id)) return std::nullopt;
    for (const auto& folder : applicationFolders_) {
        const auto candidate = files::joinPath(folder, id);
        if (files::exists(candidate)) return candidate;
    }
    return std::nullopt;
}

// `application` is the path of a desktop file, as applicationFor() returns it, because "gio
// launch" takes that before the files to open. The completion runs inside the queued task; without
// one the launch still happens, but its result is dropped.
void DesktopWorkspaceFiles::openFile(const std::string& path, const std::string& application,
                                     std::function<void(std::optional<std::string> error)> completion) {
    executor_.globalQueue(Priority::utility).async([this, path, application, completion = std::move(completion)] {
        const auto result = runner_.run(request({gio, "launch", application, path}));
        if (!completion) return;
        if (result.succeeded()) {
            completion(std::nullopt);
            return;
        }
        std::string error = result.standardError;
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
        if (error.empty()) error = result.launched ? "exit " + std::to_string(result.exitCode) : "not launched";
        completion(error);
    });
}

}  // namespace platform

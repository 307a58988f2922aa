#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ChildProcess.h"
#include "platform/Executor.h"
#include "platform/Settings.h"
#include "platform/Workspace.h"

namespace platform {

// Files shown and opened through the freedesktop tools, each a child with the path as its own
// argument (no shell): revealing asks the file manager over D-Bus (FileManager1.ShowItems with
// `dbus-send`) and opens the folder with `xdg-open` when no file manager answers; opening is
// `xdg-open`; an application is a desktop file named for the bundle identifier in the setting
// "lm.platform.applicationIDs" (a dictionary from bundle identifier to desktop-file ID), opened
// with `gio launch`. The children run on the utility queue.
class DesktopWorkspaceFiles final : public WorkspaceFiles {
public:
    static constexpr const char* kApplicationsKey = "lm.platform.applicationIDs";
    static constexpr const char* dbusSend = "/usr/bin/dbus-send";
    static constexpr const char* xdgOpen = "/usr/bin/xdg-open";
    static constexpr const char* gio = "/usr/bin/gio";

    // `applicationFolders`: where desktop files are looked for; empty: the XDG data folders.
    DesktopWorkspaceFiles(ProcessRunner& runner, Executor& executor, const Settings& settings,
                          std::vector<std::string> applicationFolders = {});

    // Told, on the utility queue, when opening or revealing (`revealing`) failed: the tool that
    // failed last, the path and why (its error output, exit status or launch error).
    using FailureHandler =
        std::function<void(bool revealing, const std::string& tool, const std::string& path, const std::string& why)>;
    void setFailureHandler(FailureHandler handler);

    void revealFile(const std::string& path) override;
    void openFile(const std::string& path) override;
    std::optional<std::string> applicationFor(const std::string& bundleID) override;
    void openFile(const std::string& path, const std::string& application,
                  std::function<void(std::optional<std::string> error)> completion) override;

    // "file://" and the path with every byte but the unreserved ones and "/" escaped, so that
    // the URI holds no comma (dbus-send splits arrays on them) and no space.
    static std::string fileURI(const std::string& path);

private:
    ProcessRunner& runner_;
    Executor& executor_;
    const Settings& settings_;
    std::vector<std::string> applicationFolders_;
    std::mutex failureLock_;
    std::shared_ptr<FailureHandler> failed_;
    void fail(bool revealing, const std::string& tool, const std::string& path, const ProcessResult& result);
};

}  // namespace platform

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Executor.h"
#include "platform/Workspace.h"
#include "shortcuts/ShortcutActions.h"

// The two pickers' name lists, made on one serial utility queue and handed to the main queue:
// the app names (running regular apps and installed ones, once each, in the file browser's
// order) and the system shortcut names as the tool prints them.
class ShortcutNameScans final : public NameScanner, public std::enable_shared_from_this<ShortcutNameScans> {
public:
    static constexpr const char* kQueueLabel = "com.lumaro.shortcutscenter.scan";
    static constexpr double kListTimeout = 15.0;

    struct Environment {
        platform::Executor& executor;
        std::shared_ptr<platform::Workspace> workspace;  // null: no running apps
        // Display names of the installed apps (the hub's scan).
        std::function<std::vector<std::string>()> installedAppNames;
        // Runs a child with a time-out: (status, output); -2 stopped, -1 not started.
        std::function<std::pair<int, std::string>(const std::string&, const std::vector<std::string>&, double)>
            runProcess;
        double listTimeout = kListTimeout;  // shorter in tests
    };

    static std::shared_ptr<ShortcutNameScans> make(Environment environment);

    void installedAppNamesAsync(Completion completion) override;
    void systemShortcutNamesAsync(Completion completion) override;

    std::vector<std::string> installedAppNames() const;
    std::vector<std::string> systemShortcutNames() const;

private:
    explicit ShortcutNameScans(Environment environment);
    Environment env_;
    platform::QueuePtr queue_;
};

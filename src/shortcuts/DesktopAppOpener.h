#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/DesktopEntry.h"

// "open -a" and "open -b" on a Linux desktop: the desktop entry whose file ID or untranslated
// Name is the name, or whose bundle ID is the ID, started from its Exec line without a shell.
// (0, "") when it started, else (-1, why not).
class DesktopAppOpener {
public:
    using Outcome = std::pair<int, std::string>;

    DesktopAppOpener(std::function<std::vector<InstalledApp>()> scan,
                     std::shared_ptr<platform::ApplicationLauncher> launcher)
        : scan_(std::move(scan)), launcher_(std::move(launcher)) {}

    Outcome openByName(const std::string& name) const;
    Outcome openByID(const std::string& bundleID) const;

private:
    Outcome launch(const InstalledApp& app) const;

    std::function<std::vector<InstalledApp>()> scan_;
    std::shared_ptr<platform::ApplicationLauncher> launcher_;
};

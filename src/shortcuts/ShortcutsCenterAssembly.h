#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Settings.h"
#include "platform/ToolPaths.h"
#include "platform/Workspace.h"
#include "shortcuts/ItemRunner.h"
#include "shortcuts/NameScans.h"
#include "shortcuts/ShortcutsCenterController.h"

// The shortcuts centre with its runner and scans joined up: the runner reads the store's app
// lists and items, the scans run their children through the runner.
struct ShortcutsCenterParts {
    std::shared_ptr<ShortcutsCenterController> center;
    std::shared_ptr<ChildItemRunner> runner;
    std::shared_ptr<ShortcutNameScans> scans;
};

struct ShortcutsCenterAssembly {
    platform::Clock& clock;
    platform::Executor& executor;
    platform::Settings& settings;
    platform::ProcessRunner& processes;
    const platform::ToolPaths& tools;
    std::function<void(const LumaroMessage&)> sendToPeer;
    std::shared_ptr<platform::Workspace> workspace;  // null: running apps are not offered
    std::function<std::vector<std::string>()> installedAppNames;
    std::shared_ptr<BuiltinActions> builtins = std::make_shared<UnknownBuiltinActions>();
    std::shared_ptr<HotkeyMap> hotkeys = std::make_shared<NoHotkeys>();
    std::string systemRoot = "/";

    ShortcutsCenterParts make() const;
};

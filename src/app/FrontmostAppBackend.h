#pragma once

#include <functional>
#include <memory>

#include "net/HubSeams.h"
#include "platform/Executor.h"

// The frontmost-app monitor over the X display's window manager; null without a display.
// Apart from main.cpp, whose X headers name a running application differently.
std::shared_ptr<FrontmostAppMonitorSeam> makeX11FrontmostAppMonitor(
    platform::Executor& executor, std::function<bool()> isPeerReachable,
    std::function<void(const LumaroMessage&)> sendToPeer);

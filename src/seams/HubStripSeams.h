#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "platform/ByteBuffer.h"

// The strip's controller, the app lists and the frontmost-app monitor as the hub drives them. Each
// interface is shaped as its owner offers it; the hub calls it on the thread its dispatcher runs
// on (a link's queue) unless a method says otherwise, and the owner does its own locking or queue
// hand-off. The idle stand-ins are in HubServices.cpp.

class TouchBarControllerSeam {
public:
    virtual ~TouchBarControllerSeam() = default;
    virtual void startBroadcast() = 0;
    // Ends the broadcast 20 s later unless a start comes first.
    virtual void stopBroadcast() = 0;
    // `ran` is called once when the command's work, and the snapshot it asks for, has run or was
    // dropped (on whatever thread that happened).
    virtual void handle(const TouchBarCommand& command, std::function<void()> ran) = 0;
    // Renders the app's icon on the controller's queue; nothing when it has none.
    virtual void iconPNGAsync(const std::string& bundleID,
                              std::function<void(std::optional<platform::Bytes>)> completion) = 0;
    // Slow: called off the link's queue.
    virtual std::vector<std::string> focusModeLines() = 0;
};

// The hub's app lists and app actions.
class AppListsSeam {
public:
    using ListCompletion = std::function<void(std::vector<std::string>)>;
    virtual ~AppListsSeam() = default;
    virtual std::vector<std::string> switchableAppList() = 0;
    virtual void activateApp(int index) = 0;
    virtual void launchInstalledApp(int index) = 0;
    virtual void openTouchBarApp(int index) = 0;
    // The completions run wherever the lists are ready.
    virtual void installedAppListAsync(ListCompletion completion) = 0;
    virtual void touchBarAppListAsync(ListCompletion completion) = 0;
};

// Reports which app is in front, with the office-document kind of WPS.
class FrontmostAppMonitorSeam {
public:
    virtual ~FrontmostAppMonitorSeam() = default;
    virtual bool isInstalled() const = 0;
    // Installs the app-activation observer and starts the document-kind polling.
    virtual void install() = 0;
    virtual void remove() = 0;
    virtual FrontmostAppInfo currentFrontmostAppInfo() = 0;
};

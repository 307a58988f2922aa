#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Workspace.h"

// One element of an app's menu tree as the accessibility layer shows it. Every read is bounded
// by the backend's own messaging time-out.
class MenuElement {
public:
    virtual ~MenuElement() = default;
    virtual std::vector<std::shared_ptr<MenuElement>> children() = 0;
    virtual std::optional<std::string> commandCharacter() = 0;
    // Empty when the attribute is missing or does not read as a number.
    virtual std::optional<int64_t> commandModifiers() = 0;
    virtual std::optional<std::string> title() = 0;
    // Empty when missing or of another type (which counts as enabled).
    virtual std::optional<bool> enabled() = 0;
    virtual bool press() = 0;
};

// The menu bars of running apps.
class MenuAccess {
public:
    virtual ~MenuAccess() = default;
    // Null when the app shows no menu bar to the accessibility layer.
    virtual std::shared_ptr<MenuElement> menuBar(int pid) = 0;
};

// X11 apps publish no menu bar: every query finds nothing.
class NoMenuAccess final : public MenuAccess {
public:
    std::shared_ptr<MenuElement> menuBar(int) override { return nullptr; }
};

// What the pinch zoom asks of the frontmost app's zoom menu items. Sign +1 is Zoom In, any
// other sign Zoom Out.
class ZoomMenuState {
public:
    virtual ~ZoomMenuState() = default;
    virtual void refreshIfNeeded(bool force, double minGap = 1.5) = 0;
    // Presses the item of that direction off the caller's thread; the completion tells whether
    // it was pressed (it may run at once, on the caller's thread, when there is no app).
    virtual void performSilentMenuZoom(int sign, std::function<void(bool)> completion) = 0;
    virtual bool enabled(int sign) const = 0;
    // The enabled flag was read from a found item.
    virtual bool verified(int sign) const = 0;
};

// Finds the frontmost app's Zoom In and Zoom Out menu items, caches them per process with
// their enabled state, refreshes them off the caller's thread and presses them on request.
class ZoomMenuProbe final : public ZoomMenuState, public std::enable_shared_from_this<ZoomMenuProbe> {
public:
    struct Environment {
        const platform::Clock& clock;
        platform::Executor& executor;
        platform::Workspace& workspace;
        MenuAccess& menus;
        int ownPid = 0;
    };

    struct Direction {
        std::optional<bool> enabled;  // empty: no item found
        std::shared_ptr<MenuElement> item;
    };
    struct QueryResult {
        Direction up;
        Direction down;
    };

    static std::shared_ptr<ZoomMenuProbe> make(Environment environment);

    void refreshIfNeeded(bool force, double minGap = 1.5) override;
    void performSilentMenuZoom(int sign, std::function<void(bool)> completion) override;
    // The synchronous walk of the menu bar (at most four levels).
    std::optional<QueryResult> query(int pid);

    bool enabled(int sign) const override;
    bool verified(int sign) const override;
    bool verifiedDisabled(int sign) const;
    void refreshAfterStep() { refreshIfNeeded(true, 0.085); }
    int lastPID() const;

private:
    explicit ZoomMenuProbe(Environment environment);
    std::optional<int> usablePid();
    void storeLocked(int pid, const std::optional<QueryResult>& result);
    void rediscover(int pid);
    std::shared_ptr<MenuElement> cachedItem(int pid, int sign);
    void updateEnabled(int pid, int sign, bool enabled);

    Environment env_;
    platform::QueuePtr actionQueue_;
    mutable std::mutex lock_;
    bool enabledUp_ = true;
    bool enabledDown_ = true;
    bool verifiedUp_ = false;
    bool verifiedDown_ = false;
    std::shared_ptr<MenuElement> cachedUpItem_;
    std::shared_ptr<MenuElement> cachedDownItem_;
    double lastQueryAt_ = 0;
    int lastPID_ = -1;
    bool inFlight_ = false;
};

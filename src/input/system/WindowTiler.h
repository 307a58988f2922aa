#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/protocol/LumaroMessage.h"
#include "platform/Geometry.h"
#include "platform/KeyEvents.h"
#include "platform/WindowAccessibility.h"
#include "platform/Workspace.h"
#include "touchbar/wire/TouchBarCommand.h"

// Places the front window (or a given app's) through the accessibility API: the strip's eight
// tiles, an app mode's cells, and closing or minimising by the title-bar button with ⌘W / ⌘M
// as the fallback. Keeps no state; blocks its caller for the accessibility calls and, when a
// window first leaves full screen, for the injected sleep.
class WindowTiler {
public:
    struct Environment {
        platform::WindowAccessibility& ax;
        platform::Workspace& workspace;
        platform::WindowList& windows;
        platform::KeyEventSink& keys;
        // The uncached accessibility trust check.
        std::function<bool()> isProcessTrusted;
        std::function<void(double seconds)> sleep;
    };

    static constexpr double kPositionTolerance = 2;
    static constexpr double kSizeTolerance = 4;
    static constexpr double kFullScreenExitWait = 0.55;

    explicit WindowTiler(Environment environment) : env_(std::move(environment)) {}

    bool tile(TileAction action);
    bool tileApp(const platform::RunningApplication& app, platform::Rect target, const std::string& label);
    // The usable area of the main display in global top-left coordinates; the whole of a
    // 1920 × 1080 screen when there is none.
    platform::Rect visibleFrameForLayout();
    bool hasWindow(const platform::RunningApplication& app);
    bool closeFrontWindow();
    bool minimizeFrontWindow();

    // "(x,y w×h)", each number truncated toward zero.
    static std::string describe(const platform::Rect& rect);

private:
    struct Context {
        platform::AccessibleElement app;
        platform::AccessibleElement window;
    };
    std::optional<Context> frontWindowContext();
    std::optional<Context> windowContext(const platform::RunningApplication& app);
    void exitFullScreenIfNeeded(platform::AccessibleElement window);
    void setFrame(platform::AccessibleElement window, const platform::Rect& rect);
    std::optional<platform::Rect> frame(platform::AccessibleElement window);
    bool pressButton(bool close);

    Environment env_;
};

// Opens App Exposé or Mission Control, or moves one Space, by the Control-Fn-arrow press, and
// says in its log line why App Exposé may show nothing.
class WindowExposeService {
public:
    struct Environment {
        platform::KeyEventSink& keys;
        platform::Workspace& workspace;
        platform::WindowList& windows;
    };
    static constexpr uint64_t kExposeFlags = 0x840000;

    explicit WindowExposeService(Environment environment) : env_(environment) {}
    bool expose(WindowExposeAction action);

private:
    Environment env_;
};

#pragma once

#include <memory>
#include <mutex>

#include "input/gestures/GestureChords.h"
#include "platform/Executor.h"

class WindowTiler;

namespace platform::x11 {
class X11Workspace;
}

namespace chord_window_actions {

// The desktop's hide and minimise behind ⌘H and ⌘M, for every chord sink of the input area:
// the front app's windows iconified on a workspace connection of its own, the front window
// minimised by the window tiler once it is attached. Each runs on a global queue, since it may
// wait for the window manager.
class DesktopWindowActions final : public ChordWindowActions {
public:
    // Null without an X display. Lives as long as the process: the chord sinks keep its address.
    static DesktopWindowActions* open(platform::Executor& executor);

    // The tiler is made after the chord sinks it posts through; until then ⌘M does nothing.
    void attachTiler(std::weak_ptr<WindowTiler> tiler);

    void hideFrontApp() override;
    void minimiseFrontWindow() override;

private:
    DesktopWindowActions(std::unique_ptr<platform::x11::X11Workspace> workspace, platform::Queue& queue);
    ~DesktopWindowActions() override;

    std::unique_ptr<platform::x11::X11Workspace> workspace_;
    platform::Queue& queue_;
    std::mutex tilerLock_;
    std::weak_ptr<WindowTiler> tiler_;
};

}  // namespace chord_window_actions

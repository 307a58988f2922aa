#pragma once

#include <memory>
#include <string>

#include "display/session/MacDisplaySession.h"

namespace platform {
class ScreenCapture;
class WindowList;
}  // namespace platform

// The streaming backends of this system: video compression on FFmpeg, the mirror capture on the
// X display, and the screen-recording permission as "can the X display be read".
struct LinuxStreamBackends {
    // The backends on the X display `display` ($DISPLAY when empty). Without an X server the
    // capturer is absent (one log line) and only the encoder is real.
    static LinuxStreamBackends make(platform::Executor& executor, const platform::Clock& clock,
                                    platform::Settings& settings, const std::string& display = {});
    // Puts the encoder, both capturers and the permission into a session environment; the
    // virtual capturer reads the environment's displays, screen lock, wake and frontmost
    // application, so fill after them.
    void fill(MacDisplaySession::Environment& environment) const;

    std::shared_ptr<platform::ScreenCapture> capture;
    // The X windows, for capturing one window on the virtual display.
    std::shared_ptr<platform::WindowList> windows;
    platform::Executor* executor = nullptr;
    const platform::Clock* clock = nullptr;
    platform::Settings* settings = nullptr;
};

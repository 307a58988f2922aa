#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/Screenshots.h"

namespace platform::x11 {

class XConnection;

// Single pictures of the X screen on a connection of its own: the RandR monitors (ids are their
// name atoms, as the displays name them) and the window manager's clients (`_NET_CLIENT_LIST`,
// owner from `_NET_WM_PID` and WM_CLASS's class), read with XGetImage from the root window,
// so a window is shown as it is on screen, and scaled to the size asked.
class X11Screenshots final : public Screenshots {
public:
    // Null when no server answers.
    static std::shared_ptr<X11Screenshots> open(const std::string& displayName = {});
    ~X11Screenshots() override;

    std::optional<ShareableContent> shareableContent(std::string* error) override;
    std::optional<PixelBuffer> captureDisplay(uint32_t id, int width, int height) override;
    std::optional<PixelBuffer> captureWindow(uint32_t id, int width, int height) override;

private:
    explicit X11Screenshots(std::unique_ptr<XConnection> connection);
    std::optional<PixelBuffer> grabLocked(int x, int y, int w, int h, int width, int height);

    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
};

}  // namespace platform::x11

/*
 * Opens one X11 connection up front and returns a closure that asks the workspace built on it for
 * the frontmost application's name at each call.
 */
#include "input/pointer/X11FrontmostAppName.h"

#include <memory>

#include "platform/linux/x11/X11Workspace.h"

std::function<std::string()> makeX11FrontmostAppName(const std::string& display) {
    auto connection = platform::x11::XConnection::open(display);
    // Gives an empty function, so the caller must test it before calling.
    if (!connection) return nullptr;
    auto workspace = std::make_shared<platform::x11::X11Workspace>(std::move(connection));
    return [workspace]() -> std::string {
        const auto app = workspace->frontmostApplication();
        return app ? app->name : std::string();
    };
}

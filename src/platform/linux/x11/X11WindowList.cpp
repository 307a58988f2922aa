/*
 * Hands out the workspace as a bare `WindowList`, keeping its header out of callers' sight.
 */
#include "platform/linux/x11/X11WindowList.h"

#include "platform/linux/x11/X11Workspace.h"

namespace platform::x11 {

std::shared_ptr<WindowList> makeX11WindowList(std::unique_ptr<XConnection> connection) {
    return std::make_shared<X11Workspace>(std::move(connection));
}

}  // namespace platform::x11

#pragma once

#include <memory>

#include "platform/WindowList.h"
#include "platform/linux/x11/XConnection.h"

namespace platform::x11 {

// The window list of `X11Workspace` alone, for code that also reads accessibility (whose header
// names a running application of its own, as the workspace's does).
std::shared_ptr<WindowList> makeX11WindowList(std::unique_ptr<XConnection> connection);

}  // namespace platform::x11

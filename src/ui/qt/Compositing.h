#pragma once

// Whether the desktop can show a window's translucent parts: only while a compositing manager
// owns _NET_WM_CM_S<screen>. Without one, translucent pixels show as black, so a window draws
// plain rectangles there. One check for every window of ours.

#include <QGuiApplication>
#include <QString>

#include "platform/linux/x11/X11DesktopChanges.h"

namespace lumaro::qt {

inline bool compositorRuns() {
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           platform::x11::screenSelectionOwned("_NET_WM_CM_S");
}

}  // namespace lumaro::qt

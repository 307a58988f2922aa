/*
 * Rings the bell and flushes, since Xlib would otherwise keep the request buffered.
 */
#include "platform/linux/x11/X11SystemBeep.h"

#include <X11/Xlib.h>

namespace platform::x11 {

void X11SystemBeep::beep() {
    std::lock_guard lock(mutex_);
    if (!connection_) return;
    XBell(connection_->display(), 0);
    XFlush(connection_->display());
}

}  // namespace platform::x11

/*
 * Reads a window property into a vector, treating a missing one and one of the wrong type or
 * format alike as empty.
 */
#include "platform/linux/x11/XProperties.h"

namespace platform::x11 {

std::vector<unsigned long> cardinals(Display* display, Window window, const char* name, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 65536, False, type, &actualType,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        // Xlib hands 32-bit items back as longs.
        const auto* items = reinterpret_cast<unsigned long*>(data);
        out.assign(items, items + count);
    }
    // Freed outside the check, because Xlib may allocate the buffer even on a mismatch.
    if (data != nullptr) XFree(data);
    return out;
}

}  // namespace platform::x11

#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace platform::x11 {

// The window property `name` of `window` as 32-bit items of `type` (windows, atoms, cardinals);
// empty when it is missing or of another form.
std::vector<unsigned long> cardinals(Display* display, Window window, const char* name, Atom type);

}  // namespace platform::x11

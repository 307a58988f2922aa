#pragma once

#include <string>
#include <string_view>

// A Wayland session: the pointer, the keyboard, the second display and the windows' control are
// X's (XTest, RandR, EWMH) and do not work there, while transfers, audio and the helper do. The
// app says so once at start, on the terminal and in the log, and in the panel's status line.
struct WaylandSession {
    // From the value of XDG_SESSION_TYPE.
    static bool named(std::string_view sessionType);
    // This process's session.
    static bool current();
    // What does not work and how to log in to an X11 session instead, in the UI language.
    static std::string line();
    // The panel's status line's short form.
    static std::string statusNote();
};

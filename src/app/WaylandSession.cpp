/*
 * Tells whether the desktop session is Wayland from one environment variable, read on each call,
 * and supplies the localized texts about what then stops working.
 */
#include "app/WaylandSession.h"

#include <cstdlib>

#include "l10n/LMText.h"

// Exact, case-sensitive match; an unset variable counts as not Wayland.
bool WaylandSession::named(std::string_view sessionType) { return sessionType == "wayland"; }

bool WaylandSession::current() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type && named(type);
}

std::string WaylandSession::line() {
    return LMText(
        "这是 Wayland 会话：指针、键盘、第二屏幕和窗口控制在这里用不了（它们靠 X11），传输、声音和小助手照常。"
        "要全部功能：注销，在登录界面点齿轮选「GNOME on Xorg」（或别的 X11 会话）再登录");
}

std::string WaylandSession::statusNote() { return LMText("Wayland 会话：指针、键盘和第二屏幕不可用"); }

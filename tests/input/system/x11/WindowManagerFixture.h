#pragma once

// What the window-layer tests under a real window manager share: one private Xvfb with openbox
// per suite, the EWMH backends on it, and test windows of another process.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../pointer/XTestWindow.h"
#include "input/system/AXSafe.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11WindowAccessibility.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "support/Eventually.h"
#include "support/RequireServer.h"
#include "support/XvfbSuite.h"

// Polls in real time: the window manager answers on its own.
inline bool eventually(const std::function<bool()>& done, double seconds = 5.0) {
    return lumaro::test::eventually(done, seconds);
}

class WindowManagerFixture : public lumaro::test::XvfbOpenboxSuite {
protected:
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_ != nullptr, reason_);
        name = server_->displayName();
        std::string why;
        displays = platform::x11::X11Displays::open(clock, name, &why);
        ASSERT_TRUE(displays) << why;
        ax = platform::x11::X11WindowAccessibility::open(displays, name, &why);
        ASSERT_TRUE(ax) << why;
        workspace = std::make_unique<platform::x11::X11Workspace>(platform::x11::XConnection::open(name));
    }

    // The windows of a new process, once openbox manages and frames all of them (docks too,
    // unless `skipDocks`) and has answered a request sent after that: it may still be focusing
    // a new window after framing it, and would take the focus from a window activated meanwhile.
    std::unique_ptr<XTestWindow> open(const std::vector<std::string>& specs, bool skipDocks = false) {
        auto w = XTestWindow::start(name, specs);
        if (!w) return nullptr;
        auto probe = platform::x11::XConnection::open(name);
        platform::x11::XApi& api = platform::x11::realXApi();
        const bool managed = eventually([&] {
            for (const auto& spec : specs) {
                if (skipDocks && spec.find(":dock") != std::string::npos) continue;
                const auto id = w->id(spec.substr(0, spec.find(':')));
                if (!api.hasProperty(*probe, id, api.internAtom(*probe, "_NET_FRAME_EXTENTS", false))) return false;
            }
            return true;
        });
        if (!managed || !eventually([] { return server_->windowManagerAnswers(); })) return nullptr;
        return w;
    }

    // The frame with its decorations, as the accessibility side reads it.
    std::optional<platform::Rect> frame(unsigned long window) {
        const auto p = AXSafe::value(*ax, {window}, "AXPosition");
        const auto s = AXSafe::value(*ax, {window}, "AXSize");
        if (!p || !s) return std::nullopt;
        const auto pt = std::get<platform::Point>(*p);
        const auto sz = std::get<platform::Size>(*s);
        return platform::Rect{pt.x, pt.y, sz.width, sz.height};
    }

    // Makes the window the active one and waits until the window manager says so.
    bool activate(unsigned long window) {
        return eventually([&] {
            (void)ax->performAction({window}, "AXRaise");
            const auto front = workspace->frontmostApplication();
            const auto focused =
                AXSafe::element(*ax, ax->applicationElement(front ? front->pid : 0), "AXFocusedWindow");
            return focused && focused->handle == window;
        });
    }

    std::string name;
    platform::TestClock clock;
    std::shared_ptr<platform::x11::X11Displays> displays;
    std::shared_ptr<platform::x11::X11WindowAccessibility> ax;
    std::unique_ptr<platform::x11::X11Workspace> workspace;
    platform::RecordingKeyEventSink keys;
};

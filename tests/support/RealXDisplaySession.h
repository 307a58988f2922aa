/*
 * Builds a complete display session setup on one X server and hands out sessions that use it.
 * Opening first makes the connections and checks them together, then sets the process-wide hooks,
 * then builds the virtual display and input applier, and last fills the environment with pointers
 * and factories. That environment points into this object and at the caller's clock, executor and
 * settings, so all of these must outlive the sessions made from it. Since the hooks are shared by
 * the process, a later open replaces those of an earlier one.
 */
#pragma once

// The streamed display's real pieces on one X server, put together as the app's display assembly
// does: RandR outputs for the virtual display, the X capturer, the pointer and the window list of
// the input applier, and a session environment that makes real encoders and capturers. For the
// end-to-end tests and the benchmarks that run whole sessions on a private server.

#include <unistd.h>

#include <memory>
#include <string>

#include "display/service/MacVirtualDisplay.h"
#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplayInputApplier.h"
#include "display/session/MacDisplaySession.h"
#include "display/session/MacFrameEncoder.h"
#include "display/session/MacScreenCapturer.h"
#include "display/session/MacVirtualScreenCapturer.h"
#include "platform/DisplayReconfiguration.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/ffmpeg/FfmpegVideoCompression.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11PointerEventSink.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "platform/linux/x11/X11WindowList.h"
#include "platform/linux/xrandr/XRandrDisplays.h"
#include "support/DisplaySessionFakes.h"

namespace lumaro::test {

// Lives on the heap behind a unique_ptr and is not moved, which keeps the addresses stored in the
// environment valid for its lifetime.
class RealXDisplaySession {
public:
    // Everything on `display`, or nothing with the reason when an X connection did not open. The
    // capture permission and the main display lookup are process-wide; they are set here.
    static std::unique_ptr<RealXDisplaySession> open(const std::string& display, platform::Clock& clock,
                                                     platform::AsioExecutor& executor, platform::Settings& settings,
                                                     std::string* reason) {
        // The constructor is private, so make_unique could not call it.
        std::unique_ptr<RealXDisplaySession> made(new RealXDisplaySession(executor));
        made->outputs = platform::xrandr::XRandrDisplays::open(display, reason);
        made->displays = platform::x11::X11Displays::open(clock, display, reason);
        made->capture = platform::x11::X11ScreenCapture::open(clock, display, reason);
        made->sink = platform::x11::X11PointerEventSink::open(made->displays, display, reason);
        // The window list gets a connection of its own, opened here so that its failure is caught
        // by the same check as the others.
        auto windowConnection = platform::x11::XConnection::open(display, reason);
        const auto main = made->displays ? made->displays->mainDisplay() : std::nullopt;
        // Nothing process-wide has been touched yet, so a failed open leaves the earlier hooks in
        // place.
        if (!made->outputs || !made->displays || !made->capture || !made->sink || !windowConnection || !main) {
            // With every piece open but no main display, no X call may have given a reason, so one
            // is filled in. The caller may also pass null for the reason.
            if (reason && reason->empty()) *reason = "the main display is not known";
            return nullptr;
        }
        // The reset has to come before the lookup is set, so that what is left from an earlier
        // session is cleared and not the new lookup.
        DisplayInputContext::resetForTesting();
        const uint32_t mainID = main->id;
        // The id is captured by value, so the lookup stays callable after this object is gone. It
        // keeps answering with the display that was main at opening, even if that changes later.
        DisplayInputContext::setMainDisplayLookup([mainID] { return mainID; });
        MacScreenCapturer::setPermissionBackend(std::make_shared<platform::x11::X11ScreenCapturePermission>(display));

        // The same RandR object serves both as the list of displays and as the factory that makes
        // the virtual one.
        made->virtualDisplay = MacVirtualDisplay::make({.slot = 0,
                                                        .clock = clock,
                                                        .executor = executor,
                                                        .settings = settings,
                                                        .displays = made->outputs,
                                                        .factory = made->outputs,
                                                        .blockFor = {}});
        MacDisplayInputApplier::Environment input;
        input.clock = &clock;
        input.executor = &executor;
        input.settings = &settings;
        input.displays = made->displays.get();
        input.pointer = made->sink;
        // The connection is given away here; its null check had to come before.
        input.windows = platform::x11::makeX11WindowList(std::move(windowConnection));
        input.ownPID = static_cast<int>(::getpid());
        made->applier = MacDisplayInputApplier::make(std::move(input));

        MacDisplaySession::Environment& env = made->environment;
        env.clock = &clock;
        env.executor = &executor;
        env.settings = &settings;
        env.notifications = &made->notifications;
        env.displays = made->displays.get();
        env.reconfiguration = &made->registry;
        env.permission = std::make_shared<MirrorCapturePermission>();
        env.applier = made->applier;
        // Fetched once and captured by value below, so the encoders made by this environment share
        // one queue.
        auto invalidation = MacFrameEncoder::sharedInvalidationQueue(executor);
        env.makeEncoder = [invalidation, &clock] {
            return MacFrameEncoder::make(platform::ffmpeg::FfmpegVideoCompression::shared(), clock, invalidation);
        };
        // A plain pointer: the capturer factories do not keep the capture alive, so they must not
        // be called after this object is destroyed.
        auto* source = made->capture.get();
        env.makeCapturer = [source, &executor, &clock, &settings] {
            return MacScreenCapturer::make({source, &executor, &clock, &settings});
        };
        // Filled as a local and copied into the factory below, so it does not matter that the
        // local ends with this function.
        MacVirtualScreenCapturer::Environment virtualEnv;
        virtualEnv.capture = source;
        virtualEnv.executor = &executor;
        virtualEnv.clock = &clock;
        virtualEnv.settings = &settings;
        virtualEnv.displays = made->displays.get();
        env.makeVirtualCapturer =
            [virtualEnv](
                std::shared_ptr<VirtualDisplaySeam> virtualDisplay) -> std::shared_ptr<VirtualScreenCapturing> {
            return MacVirtualScreenCapturer::make(virtualEnv, virtualDisplay);
        };
        // There is no hub here to pass messages on, so both routes drop what they are given. They
        // are set to empty functions so that a call to them is valid.
        env.sendToPrimaryOnly = [](const LumaroMessage&) {};
        env.sendToSecondary = [](const LumaroMessage&) {};
        return made;
    }

    // A session on `connection` as the display service makes one.
    std::shared_ptr<MacDisplaySession> makeSession(platform::StreamConnectionPtr connection) {
        // Sessions made here share the one virtual display and the same applier, so two at once
        // are not isolated from each other.
        return MacDisplaySession::make(std::move(connection), virtualDisplay, false, environment);
    }

    // Members are destroyed in reverse order, so the environment goes first, while the objects its
    // plain pointers name still exist. Keep it last when adding members.
    std::shared_ptr<platform::xrandr::XRandrDisplays> outputs;
    std::shared_ptr<platform::x11::X11Displays> displays;
    std::shared_ptr<platform::x11::X11ScreenCapture> capture;
    std::shared_ptr<platform::x11::X11PointerEventSink> sink;
    std::shared_ptr<MacVirtualDisplay> virtualDisplay;
    std::shared_ptr<MacDisplayInputApplier> applier;
    platform::NotificationCenter notifications;
    platform::NoDisplayReconfiguration reconfiguration;
    // Takes the two members above by name, so it must be declared after them: they are then built
    // before it and destroyed after it.
    platform::DisplayReconfigurationRegistry registry{reconfiguration, notifications};
    MacDisplaySession::Environment environment;

private:
    // Notifications are tied to the executor's main queue, so the executor has to exist before
    // this object and outlive it.
    explicit RealXDisplaySession(platform::AsioExecutor& executor) : notifications(executor.mainQueue()) {}
};

}  // namespace lumaro::test

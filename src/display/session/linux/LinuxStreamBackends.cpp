/*
 * Opens the X display once and turns it, with the FFmpeg encoder, into the factories a session
 * environment calls. make gathers the shared parts and installs the capture permission; fill then
 * copies them into lambdas that do not refer to the LinuxStreamBackends object, so it may go away
 * after fill. The executor, clock and settings are held as plain pointers and must outlive the
 * environment and what its factories make.
 */
#include "display/session/linux/LinuxStreamBackends.h"

#include "core/log/LumaroGestureLog.h"
#include "display/session/LinuxCapturePermission.h"
#include "display/session/MacFrameEncoder.h"
#include "display/session/MacScreenCapturer.h"
#include "display/session/MacVirtualScreenCapturer.h"
#include "platform/linux/ffmpeg/FfmpegVideoCompression.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "platform/linux/x11/X11WindowList.h"

// The backend is set on the class, not on one capturer, so a later call with another display
// replaces it for all of them.
void installLinuxScreenCapturePermission(const std::string& display) {
    MacScreenCapturer::setPermissionBackend(std::make_shared<platform::x11::X11ScreenCapturePermission>(display));
}

LinuxStreamBackends LinuxStreamBackends::make(platform::Executor& executor, const platform::Clock& clock,
                                              platform::Settings& settings, const std::string& display) {
    installLinuxScreenCapturePermission(display);
    LinuxStreamBackends backends;
    backends.executor = &executor;
    backends.clock = &clock;
    backends.settings = &settings;
    std::string reason;
    backends.capture = platform::x11::X11ScreenCapture::open(clock, display, &reason);
    if (!backends.capture) {
        LumaroGestureLog::write("🖥 采集：没有可用的 X 显示（" + reason + "），镜像采集不可用", false);
    } else if (auto connection = platform::x11::XConnection::open(display, &reason)) {
        // The window list has a connection of its own, opened only once capture works. If that
        // fails, `windows` stays null and mirroring still works; only the window lookup is left
        // out.
        backends.windows = platform::x11::makeX11WindowList(std::move(connection));
    }
    return backends;
}

void LinuxStreamBackends::fill(MacDisplaySession::Environment& environment) const {
    environment.permission = std::make_shared<MirrorCapturePermission>();
    // Fetched once and captured by the factory, so all encoders made from this environment share
    // one invalidation queue.
    auto invalidation = MacFrameEncoder::sharedInvalidationQueue(*executor);
    const auto* c = clock;
    environment.makeEncoder = [invalidation, c] {
        return MacFrameEncoder::make(platform::ffmpeg::FfmpegVideoCompression::shared(), *c, invalidation);
    };
    if (capture) {
        // The factories hold this shared pointer while the capturers get the plain one, so the
        // capture lives as long as a factory does. Capturers must not outlive the environment's
        // factories unless something else holds it.
        auto source = capture;
        auto* e = executor;
        auto* s = settings;
        environment.makeCapturer = [source, e, c, s]() -> std::shared_ptr<ScreenCapturing> {
            return MacScreenCapturer::make({source.get(), e, c, s});
        };
        // Members are copied out of `environment` here; a change made to them after fill does not
        // reach the virtual capturers.
        MacVirtualScreenCapturer::Environment virtualEnv;
        virtualEnv.capture = source.get();
        virtualEnv.executor = executor;
        virtualEnv.clock = clock;
        virtualEnv.settings = settings;
        virtualEnv.displays = environment.displays;
        if (auto windowList = windows) {
            // Each call lists the windows anew, so a moved window gives its present bounds. No
            // list and an id not in it both give nothing.
            virtualEnv.windowFrame = [windowList](uint32_t id) -> std::optional<platform::Rect> {
                const auto list = windowList->onScreenWindows();
                if (!list) return std::nullopt;
                for (const auto& w : *list) {
                    if (w.windowNumber == id) return w.bounds;
                }
                return std::nullopt;
            };
        }
        virtualEnv.wake = environment.wake;
        virtualEnv.encodePng = environment.encodePng;
        // An empty std::function throws when called, hence the fallback to the log's own switch.
        virtualEnv.diagnosticsEnabled = environment.diagnosticsEnabled
                                            ? environment.diagnosticsEnabled
                                            : std::function<bool()>([] { return LumaroGestureLog::isEnabled(); });
        if (auto front = environment.frontmostApplication) {
            virtualEnv.frontmostBundleID = [front]() -> std::optional<std::string> {
                const auto app = front();
                return app ? app->bundleID : std::nullopt;
            };
        }
        if (auto lock = environment.screenLock) {
            virtualEnv.screenLocked = [lock] { return lock->isScreenLocked(); };
        }
        // `source` looks unused in the body but must stay captured: it keeps alive the capture
        // that virtualEnv.capture points to.
        environment.makeVirtualCapturer =
            [source,
             virtualEnv](std::shared_ptr<VirtualDisplaySeam> display) -> std::shared_ptr<VirtualScreenCapturing> {
            return MacVirtualScreenCapturer::make(virtualEnv, std::move(display));
        };
    }
}

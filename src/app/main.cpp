#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/LumaroStartup.h"
#include "app/OnboardingAssembly.h"
#include "app/SingleInstanceGuard.h"
#include "app/Startup.h"
#include "core/log/LumaroGestureLog.h"
#include "net/MacServerManager.h"
#include "platform/IdleStandIns.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/x11/XConnection.h"

namespace {

// A line for the person at the terminal, apart from the diagnostic log.
void tellUser(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void leaveNow(int status) {
    // The hub's socket and queue threads are still running, and the static destructors of a
    // normal exit would pull the libraries' state away from under them.
    LumaroGestureLog::flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

// Whether widgets can be shown: Qt's own off-screen platform, or an X display that answers.
// Tried before any GUI object exists, so a refused display never reaches Qt's abort. The check's
// connection comes back in `held`, for the caller to keep until Qt has its own: an X server with
// no other client resets when its last client leaves, and refuses Qt while it does.
bool displayAvailable(std::string* reason, std::unique_ptr<platform::x11::XConnection>* held) {
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && std::string(platform) == "offscreen")
        return true;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        *reason = "DISPLAY 未设置";
        return false;
    }
    platform::x11::initThreadsOnce();
    *held = platform::x11::XConnection::open({}, reason);
    return *held != nullptr;
}

// Qt's X platform, with its off-screen one behind it, when Qt would pick X: a display that
// answered the check yet refuses Qt then starts the app without windows, where Qt alone would
// abort. Another platform the environment names is left as it is.
bool wantsXWithFallback() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return std::string(platform) == "xcb";
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(session && std::string(session) == "wayland") && !(wayland && *wayland);
}

// The application object: Qt's widgets when a display answers, else a plain core application
// (the app then serves without windows).
ProcessEdges::Application openApplication(int argc, char** argv) {
    ProcessEdges::Application made;
    std::string reason;
    std::unique_ptr<platform::x11::XConnection> checked;
    made.hasDisplay = displayAvailable(&reason, &checked);
    if (made.hasDisplay) {
        // Our windows' WM_CLASS class is the bundle identifier, so every rule that names
        // this app (show desktop leaves it alone, for one) finds it on X.
        QCoreApplication::setApplicationName(SingleInstanceGuard::kBundleIdentifier);
        // Qt keeps the count and list it is given for the application's lifetime.
        static int guiArgc = argc;
        static std::vector<char*> guiArgv(argv, argv + argc);
        const bool fallback = wantsXWithFallback();
        if (fallback) {
            static char platformOption[] = "-platform";
            static char platforms[] = "xcb;offscreen";
            guiArgv.insert(guiArgv.begin() + std::min(argc, 1), {platformOption, platforms});
            guiArgc += 2;
        }
        guiArgv.push_back(nullptr);
        auto* gui = new QApplication(guiArgc, guiArgv.data());
        checked.reset();
        if (fallback && QGuiApplication::platformName() != QLatin1String("xcb")) {
            delete gui;
            gui = nullptr;
            made.hasDisplay = false;
            reason = "Qt 连不上显示";
        } else {
            gui->setQuitOnLastWindowClosed(false);
            made.object.reset(gui);
        }
    }
    if (!made.hasDisplay) {
        LumaroGestureLog::write("🖥 没有可用的显示（" + reason +
                                    "）⇒ 不开窗口，照常提供服务；新设备的配对请求无人确认，60 秒后自动作废",
                                true);
        made.object = std::make_unique<QCoreApplication>(argc, argv);
    }
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    rememberOnboardingArguments(argc, argv);
    SingleInstanceGuard guard;
    Startup app(ProcessEdges{[&guard] { return guard.acquire(); }, [](int status) { leaveNow(status); }, tellUser,
                             [argc, argv] { return openApplication(argc, argv); }});
    app.run();
    // The seams still on an idle stand-in, once, so a gap shows in the log.
    LumaroGestureLog::write(idle_stand_ins::logLine(), true);
    // Once the control port is bound (the hub starts discovering; its link state can change
    // before that, as the USB link is probed), one line says where the app listens, what its
    // status item is and where its log is. The hub reports on the main queue and publishes the
    // bound port right after the state, so the line is told one turn of the queue later.
    auto& hub = app.hub();
    auto told = std::make_shared<bool>(false);
    auto tellReady = [told, &hub, &app] {
        if (*told) return;
        *told = true;
        tellUser(LumaroStartup::readyLine(hub.listeningPort().get(), app.statusItemKind(), LumaroGestureLog::path()));
    };
    auto& mainQueue = app.executor().mainQueue();
    const auto readySubscription = hub.state().subscribe([tellReady, &mainQueue](const ConnectionState& state) {
        if (state.kind() != ConnectionState::Case::discovering) return;
        mainQueue.async(tellReady);
    });
    app.executor().runMain();
    leaveNow(0);
}

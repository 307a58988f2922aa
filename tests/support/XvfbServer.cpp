/*
 * Runs Xvfb, and on request openbox on top of it, as child processes owned by one object. start
 * spawns Xvfb, reads the display number from a pipe, and only then can give openbox its DISPLAY;
 * it returns once openbox has answered a real request. Each pid and folder is stored in the object
 * as soon as it exists, so a failure at any later step is cleared up by the destructor. run starts
 * further programs against the same display through the same spawn helper.
 */
#include "support/XvfbServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/XServerProcess.h"

extern char** environ;

namespace lumaro::test {

namespace {

using Clock = std::chrono::steady_clock;

// Copies this process's environment, leaving out the variables that are overridden, then appends
// the new values. With DISPLAY=:0 inherited and :99 given, the child sees DISPLAY=:99 alone;
// keeping both entries could let a lookup find the old one first. The test process's own
// environment is not changed.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& [name, value] : overrides) {
            // rfind with position 0 only tests the start of the entry, and the "=" keeps a name
            // from matching a longer one, such as HOME against HOMEPAGE.
            if (text.rfind(name + "=", 0) == 0) replaced = true;
        }
        if (!replaced) result.push_back(text);
    }
    for (const auto& [name, value] : overrides) result.push_back(name + "=" + value);
    return result;
}

// Returns the child's pid, or 0 when the spawn failed. No child has pid 0, and xserver::stop
// ignores it, so callers can store the result unchecked. The program is looked up on this
// process's PATH, not on the one in `environment`. Both vectors are only borrowed, so they must
// live through the call.
pid_t spawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that a Ctrl-C on the test run does not reach it before we stop it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, args[0], actions, &attributes, args.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : 0;
}

// openbox is ready once it answers: it puts its check window on the root early in its start-up,
// yet under load it may go on for seconds (fonts, its theme) before it reads a request, and a
// request read that late lands after a test has given up on it. A frame-extents request for a
// window of our own is answered from its event loop only, with a property on that window.
bool windowManagerReady(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) return false;
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    // True when the property exists with the wanted type and holds at least one item. Xlib may
    // hand back a buffer even for an empty property, so it is freed whatever the result.
    const auto hasProperty = [&](Window window, Atom property, Atom wanted) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status =
            XGetWindowProperty(display, window, property, 0, 4, False, wanted, &type, &format, &count, &after, &data);
        if (data != nullptr) XFree(data);
        return status == Success && type == wanted && count > 0;
    };
    // The check window is the cheap first test: without it there is nobody to ask, and no probe
    // window is made.
    bool ready = hasProperty(root, check, XA_WINDOW);
    if (ready) {
        // The probe is created anew for each ask and never mapped, so an extents property found on
        // it can only be an answer to this request.
        const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = probe;
        request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
        request.xclient.format = 32;
        // Requests to a window manager go to the root window with these two masks, which is where
        // it listens for them.
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
        XSync(display, False);
        // The caller asks again; each ask waits a little for the answer.
        ready = false;
        // Ten tries with 20 ms between them, so an unanswered ask sleeps about 200 ms before
        // giving up.
        for (int i = 0; i < 10 && !ready; ++i) {
            ready = hasProperty(probe, extents, XA_CARDINAL);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XDestroyWindow(display, probe);
    }
    XCloseDisplay(display);
    return ready;
}

}  // namespace

// Works in two stages, the server and then the window manager, and a failure in the second also
// takes down the server that was already running.
std::unique_ptr<XvfbServer> XvfbServer::start(const Options& options, std::string* reason) {
    auto fail = [reason](std::string why) {
        if (reason != nullptr) *reason = std::move(why);
        return std::unique_ptr<XvfbServer>();
    };

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return fail("pipe failed");
    // Only the write end goes to Xvfb, which writes the display number it chose there.
    fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);

    std::vector<std::string> argv = {
        "Xvfb",       "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", options.screen, "-nolisten", "tcp",
        "+extension", "RANDR"};
    if (options.noReset) argv.push_back("-noreset");
    // XTEST is on unless it is switched off, so only the false case needs an argument.
    if (!options.xtest) {
        argv.push_back("-extension");
        argv.push_back("XTEST");
    }
    // Added last, after the arguments chosen here.
    argv.insert(argv.end(), options.extraArguments.begin(), options.extraArguments.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::unique_ptr<XvfbServer> server(new XvfbServer());
    // No overrides: Xvfb gets the environment as it is. It also inherits the pipe's write end,
    // whose number is in its arguments.
    server->serverPid_ = spawnWith(argv, environmentWith({}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end must go, or the read below could not see end of file when Xvfb
    // closes its own.
    close(pipeFds[1]);
    if (server->serverPid_ == 0) {
        close(pipeFds[0]);
        return fail("Xvfb could not be started (is the xvfb package installed?)");
    }

    // May set serverPid_ to 0 when Xvfb has already exited and been reaped, so that the destructor
    // has nothing left to stop.
    const std::string number = xserver::readDisplayNumber(pipeFds[0], server->serverPid_, std::chrono::seconds(15));
    close(pipeFds[0]);
    if (number.empty()) return fail("Xvfb did not report a display number");
    server->displayName_ = ":" + number;

    if (options.windowManager) {
        char folder[] = "/tmp/lumaro-openbox-XXXXXX";
        if (mkdtemp(folder) == nullptr) return fail("no temporary home for openbox");
        // Recorded before openbox starts, so the folder is removed even when the start fails.
        server->home_ = folder;
        posix_spawn_file_actions_t wmActions;
        posix_spawn_file_actions_init(&wmActions);
        posix_spawn_file_actions_addopen(&wmActions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&wmActions, 2, "/dev/null", O_WRONLY, 0);
        // HOME and XDG_CONFIG_HOME both point into the new folder, so the user's own openbox
        // settings do not affect the tests.
        server->windowManagerPid_ = spawnWith({"openbox", "--sm-disable"},
                                              environmentWith({{"DISPLAY", server->displayName_},
                                                               {"HOME", server->home_},
                                                               {"XDG_CONFIG_HOME", server->home_ + "/.config"}}),
                                              &wmActions);
        posix_spawn_file_actions_destroy(&wmActions);
        if (server->windowManagerPid_ == 0) return fail("openbox could not be started");
        const auto wmDeadline = Clock::now() + std::chrono::seconds(15);
        bool ready = false;
        // `ready` is assigned inside the condition, so it still tells the two ways out apart
        // afterwards: true when openbox answered, false when time ran out or it exited.
        while (Clock::now() < wmDeadline && !(ready = windowManagerReady(server->displayName_))) {
            // exited has reaped the process by now, so its pid may be given to another one;
            // zeroing it keeps the destructor from signalling that one.
            if (xserver::exited(server->windowManagerPid_)) {
                server->windowManagerPid_ = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ready) return fail("openbox did not take the screen");
    }
    return server;
}

bool XvfbServer::windowManagerAnswers() const { return windowManagerReady(displayName_); }

XvfbServer::~XvfbServer() {
    // The window manager is a client of the server, so it is stopped while its display still
    // exists. Without one the pid is 0 and the call returns at once.
    xserver::stop(windowManagerPid_);
    xserver::stop(serverPid_);
    // Removed only after openbox has gone, as it could still write to its home until then.
    if (!home_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
}

// Blocks without a time limit until the command ends. Its standard output is discarded, while
// standard error still reaches the test's own output.
int XvfbServer::run(const std::vector<std::string>& argv) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const pid_t pid = spawnWith(argv, environmentWith({{"DISPLAY", displayName_}}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid == 0) return -1;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR means waiting again;
    // other errors give up.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A command that exits with 3 yields 3; one killed by a signal has no exit status and yields
    // -1, the same as one that could not be spawned.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lumaro::test

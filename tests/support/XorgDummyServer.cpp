/*
 * Starts an Xorg process on the dummy driver from a config written to a temporary folder, and ties
 * both to one object. start writes the config, spawns Xorg with a pipe for its display number,
 * waits for that number and then opens a probe connection. The object exists before the first
 * resource is taken, so an early return lets the destructor clear up whatever was recorded in it
 * by then.
 */
#include "support/XorgDummyServer.h"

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
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/XServerProcess.h"

extern char** environ;

namespace lumaro::test {

namespace {

// No input devices at all: the tests inject through XTest, and a server that opened the
// machine's keyboard or mouse would reach outside the test.
constexpr const char* kConfig = R"(Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "AutoAddGPU" "false"
    Option "DontVTSwitch" "true"
    Option "BlankTime" "0"
    Option "StandbyTime" "0"
    Option "SuspendTime" "0"
    Option "OffTime" "0"
EndSection
Section "Device"
    Identifier "lumaro-dummy"
    Driver "dummy"
    VideoRam 512000
EndSection
Section "Screen"
    Identifier "lumaro-screen"
    Device "lumaro-dummy"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
    EndSubSection
EndSection
)";

}  // namespace

std::unique_ptr<XorgDummyServer> XorgDummyServer::start(std::string* reason) {
    // Returns a null pointer of the right type, so each failure is a single return; callers that
    // pass no `reason` just get null.
    auto fail = [reason](std::string why) {
        if (reason != nullptr) *reason = std::move(why);
        return std::unique_ptr<XorgDummyServer>();
    };
    if (std::getenv("PATH") == nullptr) return fail("no PATH to find Xorg on");

    std::unique_ptr<XorgDummyServer> server(new XorgDummyServer());
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/lumaro-xorg-XXXXXX";
    if (mkdtemp(folder) == nullptr) return fail("no temporary folder for the Xorg config");
    server->folder_ = folder;
    const std::string config = server->folder_ + "/xorg.conf";
    const std::string configDir = server->folder_ + "/xorg.conf.d";
    // Stays empty: given as -configdir, it takes the place of the machine's own config folder.
    std::filesystem::create_directory(configDir);
    {
        // The block closes the stream, and so flushes the config to disk, before Xorg is started
        // to read it.
        std::ofstream out(config);
        out << kConfig;
        if (!out) return fail("the Xorg config could not be written");
    }

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return fail("pipe failed");
    // Only the read end closes on exec. Xorg must inherit the write end, as its number is passed
    // in the arguments.
    fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
    const std::vector<std::string> argv = {"Xorg",        "-displayfd", std::to_string(pipeFds[1]),
                                           "-config",     config,       "-configdir",
                                           configDir,     "-logfile",   server->folder_ + "/Xorg.log",
                                           "-noreset",    "-nolisten",  "tcp",
                                           "-novtswitch", "-sharevts",  "+extension",
                                           "RANDR"};
    std::vector<char*> args;
    // The pointers borrow the strings in `argv`, which therefore has to stay unchanged until the
    // spawn is done.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that a Ctrl-C on the test run does not reach it before we stop it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the write end closed, a read can see end of file once Xorg's side is
    // closed; otherwise the pipe would stay open through us.
    close(pipeFds[1]);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (error != 0) {
        close(pipeFds[0]);
        return fail("Xorg could not be started (are xserver-xorg-core and xserver-xorg-video-dummy installed?)");
    }
    // From here on the destructor stops the process, also on the failures below.
    server->serverPid_ = pid;

    // The pid goes in by reference: it is set to 0 when the wait finds that Xorg has exited, so
    // the destructor does not signal a reaped pid.
    const std::string number = xserver::readDisplayNumber(pipeFds[0], server->serverPid_, std::chrono::seconds(20));
    close(pipeFds[0]);
    if (number.empty()) return fail("Xorg with the dummy driver did not come up (see its log for why)");
    server->displayName_ = ":" + number;
    // The server answers once it has written its number; check that a client gets in.
    Display* probe = XOpenDisplay(server->displayName_.c_str());
    if (probe == nullptr) return fail("Xorg came up but refuses clients");
    XCloseDisplay(probe);
    return server;
}

XorgDummyServer::~XorgDummyServer() {
    // The server goes first, as its log file lies in the folder removed next.
    xserver::stop(serverPid_);
    if (!folder_.empty()) {
        // The error_code overload reports failure instead of throwing, which a destructor must not
        // do.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

}  // namespace lumaro::test

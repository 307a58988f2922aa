/*
 * Runs a private PulseAudio daemon and the command line tools that talk to it, all as child
 * processes. The constructor forks the daemon, points PULSE_SERVER at its socket and polls until
 * the default sink can be read back; on failure it leaves a reason instead of throwing. Tools are
 * started through one spawn helper, and their output is either read to its end or gathered by a
 * thread while they run. The environment variable belongs to the whole process, so two servers
 * should not live at once.
 */
#include "support/PulseAudioServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

// Starts argv with the given extra environment; gives its pid and the read end of its standard
// output, or a pid of -1.
std::pair<pid_t, int> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out[2];
    // Kept from the other tools this process starts meanwhile, so only this one holds the end.
    if (::pipe2(out, O_CLOEXEC) != 0) return {-1, -1};
    // In the child, dup2 gives descriptor 1 without the close-on-exec flag, so the tool keeps its
    // standard output while the original pipe ends vanish at exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) ::dup2(devnull, 2);
        ::close(out[0]);
        // putenv keeps the pointer, not a copy; the strings live in the child's copy of memory
        // until exec replaces it.
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return {-1, -1};
    }
    return {pid, out[0]};
}

// Runs argv with the given extra environment; gives its standard output.
std::string capture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const auto [pid, output] = spawn(argv, env);
    if (pid < 0) return {};
    std::string text;
    char buf[4096];
    // Reading to the end comes before waitpid: a tool with more output than the pipe holds would
    // otherwise block on writing while this process waits for it to exit.
    for (ssize_t n; (n = ::read(output, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(output);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status is not passed on, so a tool that could not be executed shows only as empty
    // output.
    return text;
}

}  // namespace

PulseAudioServer::PulseAudioServer() {
    // mkdtemp replaces the six X characters in place, so this string then holds the folder's real
    // name.
    std::string pattern = "/tmp/lumaro-pulse-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        problem_ = "no temporary folder for PulseAudio";
        return;
    }
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/home");
    const std::string socket = dir_ + "/native";
    server_ = "unix:" + socket;
    const std::string log = dir_ + "/pulseaudio.log";

    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::setenv("HOME", (dir_ + "/home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", (dir_ + "/pulse").c_str(), 1);
        ::unsetenv("PULSE_SERVER");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // No shell splits this, so the module name and its options must travel as one argument,
        // spaces included.
        const std::string protocol = "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket;
        ::execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                 "--disable-shm=yes", "--load=module-null-sink", protocol.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) {
        problem_ = "cannot fork pulseaudio";
        return;
    }
    // Read before the variable is overwritten below, so the destructor can put the old value back.
    if (const char* old = std::getenv("PULSE_SERVER")) {
        hadServer_ = true;
        oldServer_ = old;
    }
    ::setenv("PULSE_SERVER", server_.c_str(), 1);
    // Ready once the socket answers; a server that exits or takes over 10 s did not start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped and its pid may be reused, so the destructor must not
            // signal it.
            pid_ = -1;
            problem_ = "pulseaudio exited at start (is it installed?)";
            return;
        }
        struct stat st {};
        // Checking for the socket first saves starting pactl too early; the name "null" then shows
        // that the server answers and its sink is loaded.
        if (::stat(socket.c_str(), &st) == 0 && defaultSink() == "null") {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The pid is kept here, so isRunning() is false but the destructor still stops the process.
    problem_ = "pulseaudio did not answer within 10 s";
}

PulseAudioServer::~PulseAudioServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            // A server that a test left paused does not act on SIGTERM, but SIGKILL ends a stopped
            // process too, so the blocking wait after it returns.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (hadServer_) {
        ::setenv("PULSE_SERVER", oldServer_.c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
    if (!dir_.empty()) {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string PulseAudioServer::tool(const std::vector<std::string>& arguments) const {
    return capture(arguments, {"PULSE_SERVER=" + server_});
}

std::unique_ptr<RunningTool> PulseAudioServer::startTool(const std::vector<std::string>& arguments) const {
    const auto [pid, output] = spawn(arguments, {"PULSE_SERVER=" + server_});
    if (pid < 0) return nullptr;
    return std::make_unique<RunningTool>(pid, output);
}

RunningTool::RunningTool(pid_t pid, int output) : pid_(pid), output_(output) {
    // The thread starts once the pid and descriptor are set. It reads without the lock and holds
    // it just to append, so output() does not wait for a silent tool.
    reader_ = std::thread([this] {
        char buf[4096];
        for (ssize_t n; (n = ::read(output_, buf, sizeof buf)) > 0;) {
            std::lock_guard lock(mutex_);
            text_.append(buf, static_cast<size_t>(n));
        }
    });
}

RunningTool::~RunningTool() {
    ::kill(pid_, SIGTERM);
    // The order matters: stopping the tool ends the pipe, which ends the reader, and the
    // descriptor is closed only after the reader has finished with it.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Its end of the pipe closed with it, so the reader has seen the end.
    reader_.join();
    ::close(output_);
}

std::string RunningTool::output() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::string PulseAudioServer::defaultSink() const {
    // pactl ends its answer with a newline; left in place, it would make the constructor's
    // comparison with "null" fail.
    std::string out = tool({"pactl", "get-default-sink"});
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::vector<std::string> PulseAudioServer::sinks() const {
    std::vector<std::string> names;
    std::istringstream lines(tool({"pactl", "list", "short", "sinks"}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, name;
        // Each line begins with index and name: "0 null ..." gives index "0" and keeps "null".
        // Lines with fewer than two fields are skipped.
        if (fields >> index >> name) names.push_back(name);
    }
    return names;
}

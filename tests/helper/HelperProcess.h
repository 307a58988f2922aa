#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "support/Eventually.h"

namespace corvix::test {

// Listens on `port` for a moment the way the helper does (every address, both families), to
// tell whether the helper could take it.
inline bool canListenOn(uint16_t port, uint16_t* taken = nullptr) {
    const auto tryFamily = [&](int family) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int on = 1;
        const int off = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_any;
            v6->sin6_port = htons(port);
            length = sizeof *v6;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_ANY);
            v4->sin_port = htons(port);
            length = sizeof *v4;
        }
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 1) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        if (ok && taken != nullptr) {
            *taken = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        }
        ::close(fd);
        return ok;
    };
    return tryFamily(AF_INET6) || tryFamily(AF_INET);
}

// A few distinct ports that nobody listens on right now.
inline std::vector<uint16_t> freePorts(std::size_t count) {
    std::set<uint16_t> ports;
    for (int attempt = 0; ports.size() < count && attempt < 100; ++attempt) {
        uint16_t port = 0;
        if (canListenOn(0, &port) && port != 0) ports.insert(port);
    }
    return {ports.begin(), ports.end()};
}

// A home folder for one run of the built CorvixHelper, with the helper and every stand-in app it
// or the test started. The stand-in runs from a copy inside this home, so this home's helper
// takes only its own stand-ins for the app, never those of another test. Everything is killed
// and reaped at the end; the test process adopts the detached stand-ins (child subreaper). The
// helper listens on ports of its own, so that a real helper on this machine or another test run
// does not get in the way.
class HelperHome {
public:
    explicit HelperHome(std::string busAddress = {}) : busAddress_(std::move(busAddress)), ports_(freePorts(3)) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        if (busAddress_.empty()) busAddress_ = "unix:path=" + folder_.path() + "/no-bus";
        std::filesystem::create_directories(supportFolder());
        std::filesystem::copy_file(CORVIX_STANDIN_EXE, appPath());
        std::filesystem::permissions(appPath(), std::filesystem::perms::owner_all);
        writeSettings();
    }

    ~HelperHome() {
        for (const pid_t pid : helpers_) ::kill(pid, SIGKILL);
        for (const pid_t pid : helpers_) reap(pid, 10);
        // With the helpers gone nobody starts another stand-in, so one look at /proc finds them
        // all; one still on its way to exec finds neither its program nor its home soon after.
        std::set<pid_t> standIns = standInChildren_;
        for (const pid_t pid : runningStandIns()) standIns.insert(pid);
        for (const pid_t pid : standIns) ::kill(pid, SIGKILL);
        for (const pid_t pid : standIns) reap(pid, 10);
        // Whatever else was adopted.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    const std::string& path() const { return folder_.path(); }
    std::string supportFolder() const { return path() + "/Library/Application Support/Corvix"; }
    std::string logPath() const { return path() + "/Library/Logs/Corvix/helper.log"; }
    // This home's copy of the stand-in, the app its helper looks after.
    std::string appPath() const { return path() + "/Lumaro"; }

    // The ports the helper tries, in order; empty: its own default, the tablet's 63600-63609.
    const std::vector<uint16_t>& candidatePorts() const { return ports_; }
    void setCandidatePorts(std::vector<uint16_t> ports) {
        ports_ = std::move(ports);
        writeSettings();
    }
    // The port of the helper's ready line, once it was logged within `seconds`.
    std::optional<uint16_t> readyPort(double seconds = 10) const {
        const std::string marker = "助手已就绪：端口 ";
        std::optional<uint16_t> port;
        waitUntil(
            [&] {
                const std::string text = log();
                const auto at = text.find(marker);
                if (at == std::string::npos) return false;
                port = static_cast<uint16_t>(std::stoi(text.substr(at + marker.size())));
                return true;
            },
            seconds);
        return port;
    }

    // Starts the built helper with HOME here and, unless given, without the user's runtime
    // folder; `extraEnvironment` holds "NAME=value" entries.
    pid_t startHelper(const std::vector<std::string>& extraEnvironment = {}) {
        return helpers_.emplace_back(spawn(CORVIX_HELPER_EXE, extraEnvironment));
    }
    // Starts the stand-in app as if the user had opened it.
    pid_t startStandIn() {
        const pid_t pid = spawn(appPath());
        standInChildren_.insert(pid);
        return pid;
    }
    void setStandInMode(const std::string& mode) { std::ofstream(path() + "/standin-mode") << mode << "\n"; }

    // Pids the stand-ins of this home wrote down, in start order; each writes its own once it
    // is set up, a while after its process appeared.
    std::vector<pid_t> registeredStandIns() const {
        std::vector<pid_t> pids;
        std::ifstream in(path() + "/standin-pids");
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        return pids;
    }

    // Live processes of this home's stand-in, whoever started them.
    std::vector<pid_t> runningStandIns() const {
        std::vector<pid_t> pids;
        std::error_code error;
        const auto app = std::filesystem::canonical(appPath(), error);
        if (error) return pids;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::error_code ignored;
            if (std::filesystem::read_symlink(entry.path() / "exe", ignored) == app) {
                pids.push_back(static_cast<pid_t>(std::stoi(name)));
            }
        }
        return pids;
    }

    std::string log() const {
        std::ifstream in(logPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Bounded wait for a process of ours (the helper writes its log on its own thread).
    bool waitForLog(const std::string& text, double seconds = 10) const {
        return waitUntil([&] { return log().find(text) != std::string::npos; }, seconds);
    }

    static bool waitUntil(const std::function<bool()>& done, double seconds) {
        return lumaro::test::eventually(done, seconds);
    }

    // The exit status of a child once it ended within `seconds`.
    static std::optional<int> waitForExit(pid_t pid, double seconds) {
        int status = 0;
        std::optional<int> result;
        waitUntil(
            [&] {
                if (::waitpid(pid, &status, WNOHANG) != pid) return false;
                result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            },
            seconds);
        return result;
    }

    // Reaps a killed process, or waits for one that is not our child to vanish; bounded, so one
    // stuck in the kernel cannot hold up the test for long.
    static void reap(pid_t pid, double seconds) {
        waitUntil(
            [&] {
                const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
                if (done == pid) return true;
                if (done < 0 && errno == ECHILD) return ::kill(pid, 0) != 0 && errno == ESRCH;
                return done < 0 && errno != EINTR;
            },
            seconds);
    }

private:
    void writeSettings() {
        std::ofstream out(supportFolder() + "/helper-settings.json");
        out << "{\"appPath\":\"" << appPath() << "\"";
        if (!ports_.empty()) {
            out << ",\"candidatePorts\":[";
            for (std::size_t i = 0; i < ports_.size(); ++i) out << (i ? "," : "") << ports_[i];
            out << "]";
        }
        out << "}";
    }

    pid_t spawn(const std::string& program, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> environment = {"HOME=" + path(), "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_};
        environment.insert(environment.end(), extra.begin(), extra.end());
        // Stand-ins end themselves once this test process is gone, whoever started them.
        environment.push_back("CORVIX_STANDIN_OWNER=" + std::to_string(::getpid()));
        for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"}) {
            if (const char* value = std::getenv(keep)) {
                environment.push_back(std::string(keep) + "=" + value);
            }
        }
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string arg0 = program;
        char* argv[] = {arg0.data(), nullptr};
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Dies with the test even when the test itself is killed.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        return pid;
    }

    TempFolder folder_;
    std::string busAddress_;
    std::vector<uint16_t> ports_;
    std::vector<pid_t> helpers_;
    std::set<pid_t> standInChildren_;
};

}  // namespace corvix::test

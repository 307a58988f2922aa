// A stand-in for Lumaro in the helper's end-to-end tests: it keeps the two files the helper
// reads (the control port and the main-thread heartbeat) under HOME and listens on that port.
// "$HOME/standin-mode" chooses how it behaves: "healthy" (the default) beats every 0.2 s;
// "stale" beats once at start and then falls silent, like a hung main thread. Each start
// appends its pid to "$HOME/standin-pids" once it is set up. It never outlives its test: it
// ends itself when its HOME is removed, when the test process named by CORVIX_STANDIN_OWNER is
// gone, and after a minute whatever happens; it never creates HOME itself, so a late start
// leaves nothing behind in a removed temporary home.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

volatile sig_atomic_t quitRequested = 0;

double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void writeAtomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::error_code ignored;
    std::filesystem::rename(temporary, path, ignored);
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Each level below HOME on its own, so that a HOME removed meanwhile is not made again.
bool makeFoldersBelow(const std::string& home, const std::string& relative) {
    std::string path = home;
    std::size_t start = 0;
    while (start < relative.size()) {
        const auto slash = relative.find('/', start);
        const auto end = slash == std::string::npos ? relative.size() : slash;
        path += "/" + relative.substr(start, end - start);
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
        start = end + 1;
    }
    return isFolder(path);
}

// The test that owns this stand-in, when one is named.
pid_t ownerOf() {
    const char* owner = std::getenv("CORVIX_STANDIN_OWNER");
    return owner == nullptr ? 0 : static_cast<pid_t>(std::atol(owner));
}

bool stillWanted(const std::string& home, pid_t owner) {
    if (!isFolder(home)) return false;
    return owner <= 0 || ::kill(owner, 0) == 0 || errno == EPERM;
}

void beat(const std::string& path) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", now());
    writeAtomically(path, text);
}

}  // namespace

int main() {
    const char* homeValue = std::getenv("HOME");
    if (homeValue == nullptr) return 2;
    const std::string home = homeValue;
    const pid_t owner = ownerOf();
    if (!stillWanted(home, owner)) return 0;
    const std::string support = home + "/Library/Application Support/Corvix";
    if (!makeFoldersBelow(home, "Library/Application Support/Corvix")) return 0;

    std::string mode = "healthy";
    if (std::ifstream in(home + "/standin-mode"); in) in >> mode;
    std::ofstream(home + "/standin-pids", std::ios::app) << ::getpid() << "\n";

    struct sigaction onTerm {};
    onTerm.sa_handler = [](int) { quitRequested = 1; };
    ::sigaction(SIGTERM, &onTerm, nullptr);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 3;
    }
    writeAtomically(support + "/server-port", std::to_string(ntohs(address.sin_port)));

    const std::string heartbeat = support + "/main-heartbeat";
    beat(heartbeat);
    const double deadline = now() + 60;
    while (!quitRequested && now() < deadline && stillWanted(home, owner)) {
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, 200) > 0) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0) ::close(connection);
        }
        if (mode != "stale") beat(heartbeat);
    }
    ::close(listener);
    return 0;
}

// A stand-in for Lumaro in the helper's end-to-end tests: it keeps the two files the helper
// reads (the control port and the main-thread heartbeat) under HOME and listens on that port.
// "$HOME/standin-mode" chooses how it behaves: "healthy" (the default) beats every 0.2 s;
// "stale" beats once at start and then falls silent, like a hung main thread. Each start
// appends its pid to "$HOME/standin-pids" so the test can end it; it ends itself after a minute
// whatever happens, so it never outlives a test run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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
    std::filesystem::rename(temporary, path);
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
    const std::string support = home + "/Library/Application Support/Corvix";
    std::filesystem::create_directories(support);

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
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 3;
    }
    writeAtomically(support + "/server-port", std::to_string(ntohs(address.sin_port)));

    const std::string heartbeat = support + "/main-heartbeat";
    beat(heartbeat);
    const double deadline = now() + 60;
    while (!quitRequested && now() < deadline) {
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

// lumaro_ping <port file> <seconds>: waits for a running Lumaro to write its control port, then
// pings it as a tablet would and waits for the pong. Exit 0 once it answered, 1 otherwise. The
// package check of scripts/test.sh runs it against an installed copy.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/protocol/LumaroMessage.h"
#include "platform/Files.h"
#include "support/TabletTestPeer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lumaro_ping <port file> <seconds>\n");
        return 2;
    }
    const std::string portFile = argv[1];
    const double seconds = std::atof(argv[2]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto left = [&] { return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count(); };

    // The file appears once the port is bound; what it holds is the port actually taken.
    std::string text;
    while (left() > 0) {
        text = platform::files::readFile(portFile).value_or("");
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) break;
        text.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (text.empty() || text.size() > 5) {
        std::fprintf(stderr, "lumaro_ping: no port in %s\n", portFile.c_str());
        return 1;
    }
    const auto port = static_cast<uint16_t>(std::stoi(text));
    auto tablet = TabletTestPeer::connect(port, std::max(1.0, left()));
    if (!tablet) {
        std::fprintf(stderr, "lumaro_ping: nothing accepts on port %u\n", unsigned(port));
        return 1;
    }
    if (!tablet->send(LumaroMessage::ping(7))) {
        std::fprintf(stderr, "lumaro_ping: the link closed before the ping\n");
        return 1;
    }
    // Link-up broadcasts may come first; only the pong counts.
    const auto pong = tablet->receiveKind(LumaroMessage::Kind::pong, std::max(1.0, left()));
    if (!pong || *pong != LumaroMessage::pong(7)) {
        std::fprintf(stderr, "lumaro_ping: no pong from port %u\n", unsigned(port));
        return 1;
    }
    std::printf("lumaro_ping: port %u answered\n", unsigned(port));
    return 0;
}

// A program with the app's real signal handler: prepares the signal-exit log at argv[1] with
// the offset argv[2], takes argv[3] as the relauncher's pid (0 for none), says "ready" and
// waits for a signal. "ready" goes to standard error: standard output carries the log's lines.
// With argv[4] "route" the caught signal goes to a stand-in for the orderly quit, which says
// "orderly <signal>" on standard error and leaves the program running: each byte on standard
// input then gets "alive" on standard error, so a test sees that a later signal did not end it.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/SignalExit.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    lumaroPrepareSignalExitLogAt(argv[1], std::atol(argv[2]));
    crashWatchdogPid.store(static_cast<pid_t>(std::atol(argv[3])));
    const bool route = argc == 5 && std::string(argv[4]) == "route";
    if (route) {
        lumaroRouteSignalsTo([](int signal) {
            const std::string said = "orderly " + std::to_string(signal) + "\n";
            if (::write(2, said.data(), said.size()) < 0) std::_Exit(4);
        });
    }
    lumaroInstallSignalHandlers();
    const char ready[] = "ready\n";
    if (::write(2, ready, sizeof ready - 1) < 0) return 3;
    if (route) {
        char byte = 0;
        while (::read(0, &byte, 1) == 1) {
            if (::write(2, "alive\n", 6) < 0) return 5;
        }
        return 0;
    }
    for (;;) ::pause();
}

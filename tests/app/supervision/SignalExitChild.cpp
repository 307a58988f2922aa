// A program with the app's real signal handler: prepares the signal-exit log at argv[1] with
// the offset argv[2], takes argv[3] as the relauncher's pid (0 for none), says "ready" and
// waits for a signal. "ready" goes to standard error: standard output carries the log's lines.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/SignalExit.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    lumaroPrepareSignalExitLogAt(argv[1], std::atol(argv[2]));
    crashWatchdogPid.store(static_cast<pid_t>(std::atol(argv[3])));
    lumaroInstallSignalHandlers();
    const char ready[] = "ready\n";
    if (::write(2, ready, sizeof ready - 1) < 0) return 3;
    for (;;) ::pause();
}

#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace lumaro::test {

// A private X server for one test (or one suite): Xvfb on a display number it picks itself,
// listening on its Unix socket only, and optionally openbox as window manager on it. Both are
// stopped by pid when the object goes.
class XvfbServer {
public:
    struct Options {
        std::string screen = "1440x900x24";
        bool xtest = true;           // false starts it with "-extension XTEST"
        bool windowManager = false;  // openbox, waited for until it has claimed the screen
        // false starts it without "-noreset": it resets each time its last client leaves, as a
        // bare server started by hand does.
        bool noReset = true;
        std::vector<std::string> extraArguments;
    };

    // Null when Xvfb (or the window manager) did not come up; `reason` says why.
    static std::unique_ptr<XvfbServer> start(const Options& options, std::string* reason = nullptr);
    static std::unique_ptr<XvfbServer> start(std::string* reason = nullptr) { return start(Options{}, reason); }

    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", for XOpenDisplay or DISPLAY.
    const std::string& displayName() const { return displayName_; }
    pid_t serverPid() const { return serverPid_; }
    pid_t windowManagerPid() const { return windowManagerPid_; }
    // True when the window manager reads requests now (its check window alone is not enough):
    // what `start` waits for.
    bool windowManagerAnswers() const;

    // Runs a command (argv[0] a program on PATH) with DISPLAY set to this server and waits for
    // it; its exit status, or -1. For setxkbmap, xdotool-style set-up in tests.
    int run(const std::vector<std::string>& argv) const;

private:
    XvfbServer() = default;

    std::string displayName_;
    pid_t serverPid_ = 0;
    pid_t windowManagerPid_ = 0;
    std::string home_;  // a private home for openbox's own files
};

}  // namespace lumaro::test

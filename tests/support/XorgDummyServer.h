#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace lumaro::test {

// A private Xorg for one test (or one suite) with the dummy video driver: sixteen outputs,
// DUMMY0 to DUMMY15, each with a CRTC of its own, DUMMY0 connected and on. It reads a config
// of its own written into a temporary folder (no input devices, no other config folder), takes a
// display number it picks itself, listens on its Unix socket only, never resets, and is stopped
// by pid when the object goes. Used where outputs must really be switched on; Xvfb (one output)
// serves the rest.
class XorgDummyServer {
public:
    // Null when Xorg did not come up (not installed, not allowed to start); `reason` says why.
    static std::unique_ptr<XorgDummyServer> start(std::string* reason = nullptr);

    ~XorgDummyServer();
    XorgDummyServer(const XorgDummyServer&) = delete;
    XorgDummyServer& operator=(const XorgDummyServer&) = delete;

    // ":N", for XOpenDisplay or DISPLAY.
    const std::string& displayName() const { return displayName_; }
    pid_t serverPid() const { return serverPid_; }

private:
    XorgDummyServer() = default;

    std::string displayName_;
    pid_t serverPid_ = 0;
    std::string folder_;  // the config, the log and an empty config folder
};

}  // namespace lumaro::test

#pragma once

#include <string_view>

#include "platform/ChildProcess.h"

// Locks the desktop session at once through the login manager ("loginctl lock-session").
class SessionScreenLock {
public:
    static constexpr const char* kTool = "/usr/bin/loginctl";

    explicit SessionScreenLock(platform::ProcessRunner& processes) : processes_(processes) {}

    // Logs the outcome with `reason`; no result.
    void lockScreen(std::string_view reason);

private:
    platform::ProcessRunner& processes_;
};

#pragma once

#include "platform/ChildProcess.h"
#include "platform/ScreenLockState.h"

namespace platform {

// The session's lock state from logind's LockedHint, asked through `loginctl` on each read:
// this session ($XDG_SESSION_ID, else the caller's own). A tool that does not answer yes or no
// is "absent".
class LogindScreenLockState final : public ScreenLockState {
public:
    explicit LogindScreenLockState(ProcessRunner& runner) : runner_(runner) {}
    ScreenLockReading reading() const override;

private:
    ProcessRunner& runner_;
};

}  // namespace platform

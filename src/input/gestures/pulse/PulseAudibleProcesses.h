#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "input/gestures/MacMediaRouter.h"

namespace platform::pulse {
class PulseConnection;
}

// The audible processes as PulseAudio knows them: the clients of sink inputs that are not
// corked, by their "application.process.id". Connects on first use and again after a lost
// server; without one the set is empty.
class PulseAudibleProcesses final : public AudibleProcesses {
public:
    explicit PulseAudibleProcesses(int ownPid);
    ~PulseAudibleProcesses() override;
    std::set<int> audiblePIDs() override;

private:
    int ownPid_;
    std::mutex mutex_;
    std::unique_ptr<platform::pulse::PulseConnection> connection_;
};

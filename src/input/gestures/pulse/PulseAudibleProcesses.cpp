/*
 * Lists the processes now playing through PulseAudio, leaving out this app's own, over one
 * connection kept between calls and guarded by a mutex. A connection no longer ready is dropped
 * and reopened within the same call, and a failed connect or query gives an empty set.
 */
#include "input/gestures/pulse/PulseAudibleProcesses.h"

#include "platform/linux/pulse/PulseConnection.h"

PulseAudibleProcesses::PulseAudibleProcesses(int ownPid) : ownPid_(ownPid) {}

PulseAudibleProcesses::~PulseAudibleProcesses() = default;

std::set<int> PulseAudibleProcesses::audiblePIDs() {
    std::lock_guard lock(mutex_);
    if (connection_ && !connection_->isReady()) connection_.reset();
    if (!connection_) {
        platform::pulse::PulseConnection::Error error;
        connection_ = platform::pulse::PulseConnection::connect("Lumaro media gestures", &error);
        if (!connection_) return {};
    }
    const auto inputs = connection_->sinkInputs();
    if (!inputs) return {};
    std::set<int> pids;
    for (const auto& input : *inputs) {
        if (!input.corked && input.processID > 0 && input.processID != ownPid_) pids.insert(input.processID);
    }
    return pids;
}

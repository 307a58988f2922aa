#pragma once

namespace usbmux {

// The runs of a dialer's loop, kept under the dialer's lock: at most one at a time, and no
// start() lost between two of them. A run that has handed everything over is only winding
// down, yet its owner may already have lost that tunnel and asked for the next one; it will not
// ask again, so the run's end begins the next run instead of leaving the dialer idle. The stop
// request is the dialer's own; one asked for after such a start() is the next run's.
class DialRuns {
public:
    // A start() from the owner; `delivered`: the running run, if any, has handed everything
    // over. True when the caller begins a run now.
    bool start(bool delivered) {
        if (!running_) {
            running_ = true;
            return true;
        }
        if (delivered) restartPending_ = true;
        return false;
    }

    // The loop ends its run. True when a start() is owed the next run, which the caller begins
    // now; false when the dialer is idle from here on.
    bool end() {
        if (restartPending_) {
            restartPending_ = false;
            return true;
        }
        running_ = false;
        return false;
    }

    bool running() const { return running_; }

private:
    bool running_ = false;
    bool restartPending_ = false;
};

}  // namespace usbmux

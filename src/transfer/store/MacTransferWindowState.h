#pragma once

#include <atomic>

// Whether the transfer window is shown: the window sets it, the store reads it to decide
// whether a received item counts as unread. The root makes one and hands it to both. Safe from
// any thread.
class MacTransferWindowState {
public:
    void set(bool open) { open_.store(open); }
    bool isOpen() const { return open_.load(); }

private:
    std::atomic<bool> open_{false};
};

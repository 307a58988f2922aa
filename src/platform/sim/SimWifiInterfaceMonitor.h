#pragma once

#include <mutex>
#include <utility>

#include "platform/ScreenCapturePermission.h"
#include "platform/WifiInterfaces.h"

namespace platform {

// The test publishes each set of Wi-Fi names; it reaches the handler on the monitor's queue.
class SimWifiInterfaceMonitor final : public WifiInterfaceMonitor {
public:
    void start(QueuePtr queue, Handler handler) override {
        std::lock_guard lock(mutex_);
        ++starts_;
        queue_ = std::move(queue);
        handler_ = std::move(handler);
    }
    void publish(std::set<std::string> names) {
        std::lock_guard lock(mutex_);
        if (!queue_) return;
        queue_->async([handler = handler_, names = std::move(names)] { handler(names); });
    }
    int starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    mutable std::mutex mutex_;
    QueuePtr queue_;
    Handler handler_;
    int starts_ = 0;
};

// Settable; granted unless told otherwise. Counts the requests.
class SimScreenCapturePermission final : public ScreenCapturePermission {
public:
    bool granted = true;
    int requests = 0;
    bool isGranted() const override { return granted; }
    bool request() override {
        ++requests;
        return granted;
    }
};

}  // namespace platform

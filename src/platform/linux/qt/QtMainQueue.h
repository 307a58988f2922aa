#pragma once

#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/MainRunLoop.h"

class QObject;

namespace platform::qt {

// The main queue as Qt's event loop on the GUI thread: tasks are posted to an object living
// there, in the order they were submitted from whatever thread, so every main-queue task may
// touch widgets. Delayed tasks arm a precise single-shot timer on the GUI thread, counted on
// the monotonic clock. Build it on the GUI thread after the Q(Core)Application exists.
class QtMainQueue final : public MainRunLoop {
public:
    explicit QtMainQueue(const Clock& clock = RealClock::shared());
    ~QtMainQueue() override;

    const std::string& label() const override { return label_; }
    void async(Task task) override;
    CancelToken asyncAfter(double seconds, Task task) override;
    void sync(Task task) override;
    // True on the GUI thread.
    bool isCurrent() const override;
    double now() const override { return clock_.uptime(); }

    // QCoreApplication::exec and exit.
    void run() override;
    void stop() override;

private:
    const Clock& clock_;
    std::string label_ = "com.apple.main-thread";
    std::unique_ptr<QObject> receiver_;
};

}  // namespace platform::qt

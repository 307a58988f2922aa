#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/x11/XConnection.h"

union _XEvent;

namespace platform::x11 {

// Reads the events of one connection of its own on a thread of its own: `setup` runs first
// there (to select the events wanted), then `handler` for each event. Dropping it wakes the
// thread, joins it and closes the connection. The thread ends by itself when the server goes.
class XEventThread {
public:
    using Setup = std::function<void(_XDisplay*)>;
    using Handler = std::function<void(_XDisplay*, const _XEvent&)>;

    // Null when the wake-up pipe cannot be made.
    static std::unique_ptr<XEventThread> start(std::unique_ptr<XConnection> connection, std::string threadName,
                                               Setup setup, Handler handler);
    ~XEventThread();
    XEventThread(const XEventThread&) = delete;
    XEventThread& operator=(const XEventThread&) = delete;

private:
    XEventThread(std::unique_ptr<XConnection> connection, int readFd, int writeFd)
        : connection_(std::move(connection)), wakeRead_(readFd), wakeWrite_(writeFd) {}
    void run(const std::string& threadName, const Setup& setup, const Handler& handler);

    std::unique_ptr<XConnection> connection_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace platform::x11

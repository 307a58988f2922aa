#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A system tray for tests: on a connection and a thread of its own it owns
// _NET_SYSTEM_TRAY_S<screen> of a display, announces itself to the root window (MANAGER) as a
// tray does, and keeps the windows of the icons that ask to dock. Dropping it lets the
// selection go with its window, as a tray that quits does.
namespace lumaro::test {

class TestTray {
public:
    // Null when the display does not answer or another client owns the selection.
    static std::unique_ptr<TestTray> start(const std::string& display, std::string* reason = nullptr);
    ~TestTray();
    TestTray(const TestTray&) = delete;
    TestTray& operator=(const TestTray&) = delete;

    // The icon windows that asked to dock, in order.
    std::vector<unsigned long> dockRequests() const;

private:
    TestTray() = default;
    void run();

    void* display_ = nullptr;
    unsigned long window_ = 0;
    unsigned long opcode_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<unsigned long> docked_;
};

}  // namespace lumaro::test

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/usb/UsbmuxDialRuns.h"
#include "net/usb/UsbmuxDialerEnvironment.h"
#include "platform/StreamConnection.h"

// The dial loop of a dialer with one tablet port (audio, control): passes of listing the
// USB-attached devices and connecting to the first one's port, 1.5 s apart, until the port is
// handed over once, a stop takes effect at the start of a pass, or the idle time-out (if any)
// has passed. The loop runs as tasks on a global queue; the usbmux connections are started on
// the dialer's own serial queue. Its tasks hold the dialer weakly.
class UsbmuxPortDialer : public std::enable_shared_from_this<UsbmuxPortDialer> {
public:
    using ConnectionHandler = std::function<void(platform::StreamConnectionPtr)>;

    struct Config {
        uint16_t port = 0;
        std::string queueLabel;
        std::optional<double> idleTimeout;  // none: dial until delivered or stopped
        double retryInterval = 1.5;
        // Log lines.
        std::string started;
        std::string timedOut;
        std::string listingFailed;  // followed by "（{reason}），1s 后重试"
        // The same for a failed dial other than "no device" and "port refused"; empty: failed
        // dials are not logged.
        std::string dialFailed;
        std::string delivered;  // followed by "（设备 {udid}）"
        std::string unclaimed;  // connected while no handler was set
    };

    virtual ~UsbmuxPortDialer() = default;

    // Starts a loop unless one runs; a pending stop of a running loop stays in force. A run
    // that has already handed its port over is followed by a new one.
    void start();
    // Ends the loop at the start of its next pass.
    void stop();

    bool isLoopRunning() const;

protected:
    UsbmuxPortDialer(UsbmuxDialerEnvironment environment, Config config);

    // The owner's callback; called on the loop's task with a ready connection.
    void setHandler(ConnectionHandler handler);

private:
    void pass(std::optional<double> deadline);
    void afterListing(std::optional<double> deadline, usbmux::Result<std::vector<usbmux::Device>> listing);
    void afterDial(std::optional<double> deadline, const usbmux::Device& device,
                   usbmux::Result<platform::StreamConnectionPtr> dial);
    void deliver(const usbmux::Device& device, platform::StreamConnectionPtr connection);
    void checkAndSleep(std::optional<double> deadline);
    void endLoop();
    void beginRun();  // under the lock
    void onLoop(std::function<void(UsbmuxPortDialer&)> step, double delay = 0);

    platform::Clock& clock_;
    platform::Queue& loopQueue_;
    std::shared_ptr<UsbmuxClient> client_;
    const Config config_;
    const platform::QueuePtr queue_;

    mutable std::mutex mutex_;
    usbmux::DialRuns runs_;
    bool stopRequested_ = false;
    bool delivered_ = false;
    bool unclaimedLogged_ = false;
    ConnectionHandler handler_;
};

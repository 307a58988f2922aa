#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "net/usb/UsbmuxDialRuns.h"
#include "net/usb/UsbmuxDialerEnvironment.h"
#include "platform/StreamConnection.h"

// The display dialer: over USB it dials the tablet's display video and cursor ports for the
// primary display service, and it tracks whether any USB-attached device is listed at all,
// the USB presence the whole app reads. With keep-alive on, dialing stays armed while a
// cable is present; display sessions that end in quick succession space out the re-dials.
class MacUsbmuxDialer final : public std::enable_shared_from_this<MacUsbmuxDialer> {
public:
    static constexpr uint16_t videoPort = 57321;
    static constexpr uint16_t cursorPort = 57322;

    static constexpr double idleTimeout = 900;
    static constexpr double retryInterval = 1.5;
    static constexpr double keepAliveIdleRetry = 3.0;
    static constexpr double stopGrace = 1.5;
    static constexpr double presenceFirstProbe = 0.2;
    static constexpr double presenceInterval = 2.0;

    using ConnectionHandler = std::function<void(platform::StreamConnectionPtr)>;
    using PresenceHandler = std::function<void(bool)>;

    static std::shared_ptr<MacUsbmuxDialer> create(UsbmuxDialerEnvironment environment);
    ~MacUsbmuxDialer();

    // Starts a dial loop, or withdraws the pending stop of the running one. A run that has
    // already handed both ports over is followed by a new one.
    void start();
    // Asks the loop to stop once the grace has passed; ignored while keep-alive holds and a
    // cable is present, unless forced.
    void stop(bool force = false);
    // A USB display session ended: re-arms dialing under keep-alive, later and later when
    // sessions end right after they began.
    void sessionEnded();
    void setKeepAlive(bool on);
    bool isUSBPresent() const;
    // Starts the presence timer once (first 0.2 s later, then every 2 s) and probes at once.
    void startPresenceMonitor();

    // The owner's callbacks, installed before start(). The tunnels are handed over on the
    // loop's task; presence changes arrive on the main queue.
    void setOnVideo(ConnectionHandler handler);
    void setOnCursor(ConnectionHandler handler);
    void setOnPresenceChanged(PresenceHandler handler);

    bool isLoopRunning() const;

private:
    explicit MacUsbmuxDialer(UsbmuxDialerEnvironment environment);

    struct Dials;
    void pass(double deadline);
    void afterListing(double deadline, usbmux::Result<std::vector<usbmux::Device>> listing);
    void afterDials(double deadline, const usbmux::Device& device, Dials& dials);
    void deliver(uint16_t port, const usbmux::Device& device, platform::StreamConnectionPtr connection);
    void checkAndSleep(double deadline);
    void endLoop();
    void beginRun();  // under the lock
    bool isStopRequested() const;
    void noteConnectFailure(const std::string& label, const usbmux::Failure& failure);
    void updatePresence(bool present);
    void probePresenceOnce();
    void onLoop(std::function<void(MacUsbmuxDialer&)> step, double delay = 0);

    platform::Clock& clock_;
    platform::Executor& executor_;
    platform::Queue& loopQueue_;
    std::shared_ptr<UsbmuxClient> client_;
    const platform::QueuePtr queue_;

    mutable std::mutex mutex_;
    double lastSessionEndedAt_ = -std::numeric_limits<double>::infinity();
    int64_t rapidEndStreak_ = 0;
    usbmux::DialRuns runs_;
    std::optional<double> stopRequestedAt_;
    bool videoDelivered_ = false;
    bool cursorDelivered_ = false;
    std::set<std::string> reportedConnectFailures_;
    std::set<uint16_t> reportedUnclaimed_;
    ConnectionHandler onVideo_;
    ConnectionHandler onCursor_;
    bool usbPresent_ = false;
    std::optional<platform::CancelToken> presenceTimer_;
    bool keepAlive_ = false;
    PresenceHandler onPresenceChanged_;
};

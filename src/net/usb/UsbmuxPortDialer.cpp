/*
 * Runs the dial loop as a chain of short tasks instead of a blocking thread. A pass asks for the
 * device list, afterListing dials the first device, and afterDial hands a good connection to
 * deliver; checkAndSleep then either ends the run or schedules the next pass. The deadline travels
 * through the chain as an argument, while the flags shared with start() and stop() sit under the
 * mutex. Each step queues the next one last, so the steps of a run do not overlap.
 */
#include "net/usb/UsbmuxPortDialer.h"

#include "core/log/LumaroGestureLog.h"
#include "net/usb/UsbmuxLoopTask.h"

namespace {
using Listing = usbmux::Result<std::vector<usbmux::Device>>;
using Dial = usbmux::Result<platform::StreamConnectionPtr>;
}  // namespace

// config_ is declared before queue_, so the label read for the queue comes from the member that
// has already been moved into place.
UsbmuxPortDialer::UsbmuxPortDialer(UsbmuxDialerEnvironment environment, Config config)
    : clock_(environment.clock),
      loopQueue_(environment.executor.globalQueue(platform::Priority::standard)),
      client_(std::move(environment.client)),
      config_(std::move(config)),
      queue_(environment.executor.makeSerialQueue(config_.queueLabel, platform::Priority::userInitiated)) {}

void UsbmuxPortDialer::setHandler(ConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool UsbmuxPortDialer::isLoopRunning() const {
    std::lock_guard lock(mutex_);
    return runs_.running();
}

void UsbmuxPortDialer::start() {
    std::lock_guard lock(mutex_);
    // A pending stop stays in force for a run that is still dialling, not for the run this
    // start() begins or is owed.
    if (!runs_.running() || delivered_) stopRequested_ = false;
    // While a run is going this begins nothing: the run either carries on dialling or, once it has
    // delivered, is owed a successor that endLoop() begins.
    if (runs_.start(delivered_)) beginRun();
}

void UsbmuxPortDialer::beginRun() {
    delivered_ = false;
    unclaimedLogged_ = false;
    LumaroGestureLog::write(config_.started);
    // The caller holds the mutex and pass() takes it again, so the first pass must be a task and
    // not a direct call. The deadline is worked out there, which gives a follow-up run a full idle
    // time-out of its own.
    onLoop([](UsbmuxPortDialer& self) {
        std::optional<double> deadline;
        if (self.config_.idleTimeout) deadline = self.clock_.uptime() + *self.config_.idleTimeout;
        self.pass(deadline);
    });
}

void UsbmuxPortDialer::stop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
}

void UsbmuxPortDialer::onLoop(std::function<void(UsbmuxPortDialer&)> step, double delay) {
    usbmux::runOnLoop<UsbmuxPortDialer>(loopQueue_, weak_from_this(), std::move(step), delay);
}

void UsbmuxPortDialer::pass(std::optional<double> deadline) {
    bool stopping;
    {
        // The stop flag is read only here, so a stop that arrives during a listing or a dial does
        // not abort it, and that pass can still deliver.
        std::lock_guard lock(mutex_);
        stopping = stopRequested_;
    }
    if (stopping) {
        endLoop();
        return;
    }
    if (deadline && clock_.uptime() >= *deadline) {
        LumaroGestureLog::write(config_.timedOut);
        endLoop();
        return;
    }
    // The exchange completes on queue_, and the wrapper moves its result back to the loop queue
    // before the next step runs.
    client_->listDevices(queue_, usbmux::continueOnLoop<UsbmuxPortDialer, Listing>(
                                     loopQueue_, weak_from_this(), [deadline](UsbmuxPortDialer& self, Listing listing) {
                                         self.afterListing(deadline, std::move(listing));
                                     }));
}

void UsbmuxPortDialer::afterListing(std::optional<double> deadline,
                                    usbmux::Result<std::vector<usbmux::Device>> listing) {
    if (!listing.ok()) {
        LumaroGestureLog::write(config_.listingFailed + "（" + listing.failure().description() + "），1s 后重试");
        checkAndSleep(deadline);
        return;
    }
    if (listing.value().empty()) {
        checkAndSleep(deadline);
        return;
    }
    // Only the first listed device is dialled, even when several are attached.
    const usbmux::Device device = listing.value().front();
    client_->connect(queue_, device.deviceID, config_.port,
                     usbmux::continueOnLoop<UsbmuxPortDialer, Dial>(
                         loopQueue_, weak_from_this(), [deadline, device](UsbmuxPortDialer& self, Dial dial) {
                             self.afterDial(deadline, device, std::move(dial));
                         }));
}

void UsbmuxPortDialer::afterDial(std::optional<double> deadline, const usbmux::Device& device,
                                 usbmux::Result<platform::StreamConnectionPtr> dial) {
    if (dial.ok()) {
        deliver(device, std::move(dial.value()));
    } else if (!config_.dialFailed.empty()) {
        const auto kind = dial.failure().kind();
        // The tablet app not listening, or no tablet: the normal state while the cable waits.
        if (kind != usbmux::Failure::Kind::deviceAbsent && kind != usbmux::Failure::Kind::portRejected) {
            LumaroGestureLog::write(config_.dialFailed + "（" + dial.failure().description() + "），1s 后重试");
        }
    }
    // Runs after success and failure alike. A connection that deliver() had to close leaves
    // delivered_ false, so dialling goes on.
    checkAndSleep(deadline);
}

void UsbmuxPortDialer::deliver(const usbmux::Device& device, platform::StreamConnectionPtr connection) {
    ConnectionHandler handler;
    bool logUnclaimed = false;
    {
        std::lock_guard lock(mutex_);
        if (!delivered_ && handler_) {
            // Set before the handler runs, so a start() made from inside it already counts as a
            // request for the next run.
            delivered_ = true;
            handler = handler_;
        } else if (!delivered_) {
            logUnclaimed = !unclaimedLogged_;
            unclaimedLogged_ = true;
        }
    }
    if (!handler) {
        // A duplicate, or nobody to take it: closed, and the port stays to be delivered.
        connection->cancel();
        if (logUnclaimed) LumaroGestureLog::write(config_.unclaimed);
        return;
    }
    LumaroGestureLog::write(config_.delivered + "（设备 " + LumaroGestureLog::escaped(device.udid) + "）");
    // Called without the lock, since the handler may call start() or stop(), which take the same
    // mutex.
    handler(std::move(connection));
}

void UsbmuxPortDialer::checkAndSleep(std::optional<double> deadline) {
    bool done;
    {
        std::lock_guard lock(mutex_);
        done = delivered_;
    }
    if (done) {
        endLoop();
        return;
    }
    onLoop([deadline](UsbmuxPortDialer& self) { self.pass(deadline); }, config_.retryInterval);
}

void UsbmuxPortDialer::endLoop() {
    // Ending the run and beginning the one owed happen under one lock, so a concurrent start()
    // sees either a running loop or an idle dialer and cannot slip in between.
    std::lock_guard lock(mutex_);
    if (runs_.end()) beginRun();
}

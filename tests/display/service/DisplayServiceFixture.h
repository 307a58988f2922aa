/*
 * Builds a primary and a secondary display service around one executor, one network and one set of
 * recorders, ready when a test body starts. A test calls a service, or a handler stored in a
 * recorder, then runs the executor and reads what was recorded. Sessions come from a factory that
 * keeps each fake, so one can still be inspected after its service has let it go. As the recorders
 * are shared, their logs mix the calls of both services.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "display/service/DisplayServiceFakes.h"
#include "display/service/MacDisplayService.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/SimWifiInterfaceMonitor.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

// Both slots' services on the virtual clock, with recording neighbours and the in-memory
// network; every session they make is kept in `sessions`.
class DisplayServiceFixture : public ::testing::Test {
protected:
    DisplayServiceFixture() {
        // Both interfaces are listed, but only wlan0 is published as Wi-Fi below, which leaves en0
        // as the one that is not.
        interfaces.list = {
            {"en0", "10.0.0.2", true, true, true, false},
            {"wlan0", "192.168.1.5", true, true, true, false},
        };
        auto monitor = std::make_unique<platform::SimWifiInterfaceMonitor>();
        // Taken before ownership moves into DisplayWifiNames, so tests can go on publishing names
        // through it.
        wifiMonitor = monitor.get();
        wifiNames = std::make_shared<DisplayWifiNames>(executor, std::move(monitor));
        teardown = executor.makeSerialQueue("com.lumaro.display.preemption.teardown");
        primary = make(MacDisplayService::Role::primary);
        secondary = make(MacDisplayService::Role::secondary);
        // Published once both services exist and then drained, so the work this queues is done
        // before the test body starts.
        wifiMonitor->publish({"wlan0"});
        executor.runUntilIdle();
    }

    std::shared_ptr<MacDisplayService> make(MacDisplayService::Role role) {
        MacDisplayService::Environment e{.role = role,
                                         .clock = clock,
                                         .executor = executor,
                                         .settings = settings,
                                         .network = network,
                                         .interfaces = interfaces};
        e.wifiNames = wifiNames;
        e.teardownQueue = teardown;
        e.hub = hub;
        e.usbDialer = dialer;
        e.virtualDisplay = virtualDisplay;
        e.menuBar = menuBar;
        e.wake = wake;
        e.screenCapture = screenCapture ? screenCapture : permission;
        e.accessibility = accessibility;
        e.makeSession = [this](platform::StreamConnectionPtr connection, std::shared_ptr<MacVirtualDisplaySeam>,
                               bool forceExtended) {
            // This runs in the middle of the service's own admission, which lets a test change
            // something at that very point; the new session is not in sessions yet.
            if (whileMakingSession) whileMakingSession();
            auto session = std::make_shared<FakeDisplaySession>(std::move(connection), forceExtended);
            sessions.push_back(session);
            return session;
        };
        return MacDisplayService::make(std::move(e));
    }

    // The video and cursor listeners of a service, in the order it made them.
    std::shared_ptr<platform::MemoryListener> listener(size_t index) {
        // Both services listen on the same network, so the index counts across the two. An index
        // past the end gives null, not a failure.
        auto all = network.listeners();
        return index < all.size() ? all[index] : nullptr;
    }

    // A session admitted on `service` over a link of `label`, from a connection of `kind`.
    std::shared_ptr<FakeDisplaySession> admitted(MacDisplayService& service, std::string label,
                                                 platform::LinkKind kind = platform::LinkKind::wifi) {
        // The service must admit this connection, because the last session made is what gets
        // returned. The label is set only after the executor has run, so admission itself sees the
        // default "Wi-Fi".
        service.acceptVideo(connectionFrom("192.168.1.10", kind));
        executor.runUntilIdle();
        auto session = sessions.back();
        session->label = std::move(label);
        return session;
    }

    // Declaration order matters here: the executor is built on the clock, and the services come
    // last so that they are destroyed first, while the clock, executor and network they were given
    // still exist.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log;
    platform::MemorySettings settings;
    platform::MemoryNetworkStack network;
    platform::SimInterfaceLister interfaces;
    platform::SimWifiInterfaceMonitor* wifiMonitor = nullptr;
    std::shared_ptr<DisplayWifiNames> wifiNames;
    platform::QueuePtr teardown;
    std::shared_ptr<RecordingDisplayHub> hub = std::make_shared<RecordingDisplayHub>();
    std::shared_ptr<RecordingUsbDialer> dialer = std::make_shared<RecordingUsbDialer>();
    std::shared_ptr<RecordingMacVirtualDisplay> virtualDisplay = std::make_shared<RecordingMacVirtualDisplay>();
    std::shared_ptr<RecordingMenuBar> menuBar = std::make_shared<RecordingMenuBar>();
    std::shared_ptr<RecordingWake> wake = std::make_shared<RecordingWake>();
    std::shared_ptr<platform::SimScreenCapturePermission> permission =
        std::make_shared<platform::SimScreenCapturePermission>();
    std::shared_ptr<FixedAccessibility> accessibility = std::make_shared<FixedAccessibility>();
    // In place of `permission` for services made after it is set.
    std::shared_ptr<platform::ScreenCapturePermission> screenCapture;
    // Runs inside the session factory, before the session is made.
    std::function<void()> whileMakingSession;
    std::vector<std::shared_ptr<FakeDisplaySession>> sessions;
    std::shared_ptr<MacDisplayService> primary;
    std::shared_ptr<MacDisplayService> secondary;
};

#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "net/usb/FakeUsbmuxClient.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

// A dialer of type `Dialer` on the virtual clock (starting at 1000 s), over a scripted usbmux
// service, with the log captured.
template <class Dialer>
struct DialerFixture : ::testing::Test {
    platform::TestClock clock{1000.0};
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    std::shared_ptr<FakeUsbmuxClient> client = std::make_shared<FakeUsbmuxClient>(clock);
    std::shared_ptr<Dialer> dialer = Dialer::create({clock, executor, client});

    // A fresh service script and dialer, for table rows.
    void remake() {
        client = std::make_shared<FakeUsbmuxClient>(clock);
        dialer = Dialer::create({clock, executor, client});
    }
};

#pragma once

#include <memory>

#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/ScopedLocalization.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/PanelModel.h"

// The panel's model on faked neighbours, a virtual clock and its main queue, with the log
// captured; the model is made by the test when it wants it.
struct PanelModelWorld {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    ScopedLocalization l10n{executor.mainQueue()};
    LogCapture log{clock, executor};
    FakePanelServices services;
    std::shared_ptr<PanelModel> model;
};

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/LogThrottle.h"
#include "touchbar/status/ControlCenterAX.h"
#include "touchbar/status/FocusModes.h"

// What the Mac knows about its focus modes: the system's focus files first, the last reading
// of Control Center's focus panel beside them, and switching by pressing the panel's rows.
// Nothing of the files is kept; only the panel reading is cached (fresh for 30 s, usable at any
// age as a fallback). Safe from any thread; `activate`, `deactivate`, `toggleDoNotDisturb` and
// `refreshFromPanel` drive Control Center and block their caller, the readers never do.
class FocusModeService {
public:
    struct Environment {
        // The 30 s freshness and the 30 min log throttle run on its monotonic reading.
        const platform::Clock& clock;
        FocusPanelAccess& panel;
        // The folder that holds "Assertions.json" and "ModeConfigurations.json".
        std::function<std::string()> databaseFolder;
    };

    static constexpr const char* kDatabaseFolder = "Library/DoNotDisturb/DB";
    static constexpr const char* kAssertionsFile = "Assertions.json";
    static constexpr const char* kConfigurationsFile = "ModeConfigurations.json";
    static constexpr double kPanelFreshSeconds = 30;
    static constexpr double kFileFailureLogInterval = 1800;

    explicit FocusModeService(Environment environment);

    // Nothing when no source can tell.
    std::optional<bool> doNotDisturbActive();
    // The mode that is on, or the empty text.
    std::string activeIdentifier();
    std::vector<FocusModeInfo> modeList();
    std::vector<std::string> modeListLines();
    bool activate(const std::string& identifier);
    bool deactivate();
    bool toggleDoNotDisturb();
    bool refreshFromPanel();

    static FocusModeInfo info(const FocusPanelReading::Mode& fromPanel);
    static std::string symbolName(const std::string& identifier);
    static int64_t semanticType(const std::string& identifier);

private:
    struct FileText {
        std::optional<std::string> text;  // nothing when unreadable or not UTF-8
    };
    FileText readFile(const char* name);
    void logFileFailure(const std::string& name, const std::string& error);
    std::optional<bool> fileDoNotDisturbActive();
    std::vector<FocusModeInfo> catalogue();
    void store(FocusPanelReading reading);
    std::optional<FocusPanelReading> cachedPanel(bool requireFresh);
    bool pressStep(FocusPanelSession& session, const std::string& identifier);
    void adopt(const std::optional<FocusPanelReading>& after, const std::optional<FocusPanelReading>& before,
               const std::string& toggled);

    Environment env_;
    std::mutex lock_;
    std::optional<FocusPanelReading> panelReading_;
    std::optional<double> panelReadingAt_;
    // Only throttles a log line; under its own lock, not `lock_`.
    std::mutex fileFailureLogLock_;
    platform::LogThrottle fileFailureLog_{kFileFailureLogInterval, platform::LogThrottle::Gap::atLeast,
                                          platform::LogThrottle::kNever};  // under fileFailureLogLock_
};

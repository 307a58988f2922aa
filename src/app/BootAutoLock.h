#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/protocol/MessagePayloads.h"
#include "platform/BootTime.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "seams/HubServices.h"

// Locks the screen once right after the machine has started, when the user asked for it: a
// launch within 900 s of boot locks, a later one counts as a manual restart of the app. The
// boot already locked is remembered, so several launches within the window lock once.
class BootAutoLock final : public BootAutoLockSeam {
public:
    static constexpr std::string_view enabledKey = BootAutoLockSetting::storageKey;
    static constexpr std::string_view doneKey = "lm.bootAutoLockDoneForBoot";
    static constexpr double kWindowSeconds = 900;
    static constexpr std::string_view kLockReason = "开机后自动锁屏";

    struct Environment {
        platform::Settings& settings;
        const platform::BootTime& bootTime;
        const platform::Clock& clock;
        // Locks the screen at once and logs its own result.
        std::function<void(std::string_view reason)> lockScreen;
    };

    explicit BootAutoLock(Environment environment) : env_(std::move(environment)) {}

    static std::shared_ptr<BootAutoLock> sharedPointer();
    static void configureShared(std::shared_ptr<BootAutoLock> instance);

    bool isEnabled() const;
    // Stores the switch; true when it changed. `source` names who changed it in the log line.
    bool setEnabled(bool enabled, std::string_view source) override;
    std::optional<int64_t> bootTime() const { return env_.bootTime.seconds(); }
    // The start-up decision; may lock the screen at once.
    void evaluateOnLaunch();

private:
    void lockNow();
    Environment env_;
};

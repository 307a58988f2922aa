// Services the app configures after start: a configure that comes after the service's shared
// instance was first taken stops a debug build, since the early takers would hold an instance
// the configure never reaches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "app/CrashWatchdog.h"
#include "platform/DetachedProcess.h"
#include "platform/Settings.h"
#include "platform/ToolPaths.h"
#include "support/LogCapture.h"
#include "ui/onboarding/MacOnboarding.h"

namespace {

struct LateConfigure {
    std::string service;
    std::function<void()> take;
    std::function<void()> configure;
};

class SharedInstanceOrderTest : public ::testing::TestWithParam<LateConfigure> {
protected:
    LogCapture log;
};

TEST_P(SharedInstanceOrderTest, AConfigureAfterTheFirstTakeFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto& c = GetParam();
    EXPECT_DEATH(
        {
            c.take();
            c.configure();
        },
        c.service + " ");
}

TEST_P(SharedInstanceOrderTest, AConfigureBeforeAnyTakeIsFine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto& c = GetParam();
    EXPECT_EXIT(
        {
            c.configure();
            c.take();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

platform::MemorySettings& onboardingSettings() {
    static auto* settings = new platform::MemorySettings;
    return *settings;
}

std::shared_ptr<MacOnboarding> onboarding() {
    return std::make_shared<MacOnboarding>(MacOnboarding::Environment{onboardingSettings(),
                                                                      [](const std::string&) { return std::nullopt; },
                                                                      {},
                                                                      [] { return false; },
                                                                      [] { return false; },
                                                                      nullptr,
                                                                      nullptr,
                                                                      {},
                                                                      0,
                                                                      nullptr,
                                                                      {}});
}

std::shared_ptr<CrashWatchdog> watchdog() {
    static auto* tools = new platform::ToolPaths;
    static auto* spawner = new platform::FakeProcessSpawner;
    return std::make_shared<CrashWatchdog>(CrashWatchdog::Environment{*spawner, *tools, ::getpid(), "", "", ""});
}

INSTANTIATE_TEST_SUITE_P(Services, SharedInstanceOrderTest,
                         ::testing::Values(LateConfigure{"MacOnboarding", [] { (void)MacOnboarding::shared(); },
                                                         [] { MacOnboarding::configureShared(onboarding()); }},
                                           LateConfigure{"MacOnboarding", [] { (void)MacOnboarding::shared(); },
                                                         [] { MacOnboarding::configureSharedMaker(onboarding); }},
                                           LateConfigure{"CrashWatchdog", [] { (void)CrashWatchdog::shared(); },
                                                         [] { CrashWatchdog::configureShared(watchdog()); }}),
                         [](const auto& info) { return info.param.service + std::to_string(info.index); });

}  // namespace

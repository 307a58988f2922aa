// Services the app configures after start: a configure that comes after the service's shared
// instance was first taken stops a debug build, since the early takers would hold an instance
// the configure never reaches. Once the app's root says it makes the instances, a take before
// it made one stops every build, instead of making a default nobody configured
// (SharedInstanceReleaseTest.cpp checks it as the release build compiles it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "app/AccessibilityPermission.h"
#include "app/CrashWatchdog.h"
#include "core/log/SharedInstanceOrder.h"
#include "platform/DetachedProcess.h"
#include "platform/ToolPaths.h"
#include "support/LogCapture.h"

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

std::shared_ptr<CrashWatchdog> watchdog() {
    static auto* tools = new platform::ToolPaths;
    static auto* spawner = new platform::FakeProcessSpawner;
    return std::make_shared<CrashWatchdog>(CrashWatchdog::Environment{*spawner, *tools, ::getpid(), "", "", ""});
}

INSTANTIATE_TEST_SUITE_P(Services, SharedInstanceOrderTest,
                         ::testing::Values(LateConfigure{"CrashWatchdog", [] { (void)CrashWatchdog::shared(); },
                                                         [] { CrashWatchdog::configureShared(watchdog()); }}),
                         [](const auto& info) { return info.param.service + std::to_string(info.index); });

struct EarlyTake {
    std::string service;
    std::function<void()> take;
};

void PrintTo(const EarlyTake& take, std::ostream* out) { *out << take.service; }

class SharedInstanceUseBeforeMadeTest : public ::testing::TestWithParam<EarlyTake> {};
class SharedInstanceDefaultTest : public ::testing::TestWithParam<EarlyTake> {};

TEST_P(SharedInstanceUseBeforeMadeTest, UnderTheRootATakeBeforeTheInstanceWasMadeFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto& c = GetParam();
    EXPECT_DEATH(
        {
            ::setenv("HOME", ::testing::TempDir().c_str(), 1);
            shared_instance::rootMakesInstances();
            c.take();
        },
        c.service + " 在应用做出它之前就被取用");
}

// Unit tests and a part used on its own have no root: the service makes its own default.
TEST_P(SharedInstanceDefaultTest, WithoutTheRootATakeMakesTheDefault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto& c = GetParam();
    EXPECT_EXIT(
        {
            ::setenv("HOME", ::testing::TempDir().c_str(), 1);
            c.take();
            std::_Exit(shared_instance::rootMakesTheInstances() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

const EarlyTake kLocalDefaults[] = {
    {"CrashWatchdog", [] { (void)CrashWatchdog::shared(); }},
};
// Its default is made on the real system, so only the failure runs here. The hub, the pairing
// coordinator and its prompt, the trust store and the identity have no process-wide instance
// at all: the root makes each and hands it to its neighbours.
const EarlyTake kSystemDefaults[] = {
    {"AccessibilityPermission", [] { (void)AccessibilityPermission::shared(); }},
};
const auto serviceName = [](const auto& info) { return info.param.service; };

INSTANTIATE_TEST_SUITE_P(Local, SharedInstanceUseBeforeMadeTest, ::testing::ValuesIn(kLocalDefaults), serviceName);
INSTANTIATE_TEST_SUITE_P(System, SharedInstanceUseBeforeMadeTest, ::testing::ValuesIn(kSystemDefaults), serviceName);
INSTANTIATE_TEST_SUITE_P(Local, SharedInstanceDefaultTest, ::testing::ValuesIn(kLocalDefaults), serviceName);

}  // namespace

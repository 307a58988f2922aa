// The start-up order check as the release build compiles it (this file alone is built with
// NDEBUG): a take before the root made the instance stops there too, where it once logged a
// line and made a second instance beside the root's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/log/LumaroGestureLog.h"
#include "core/log/SharedInstanceOrder.h"

#ifndef NDEBUG
#error "this test checks the check as a release build compiles it"
#endif

// Its own copy, so the debug copy the rest of the tests link is not the one under test.
namespace release_build {
#include "core/log/SharedInstanceOrder.cpp"
}  // namespace release_build

namespace {

namespace order = release_build::shared_instance;

TEST(SharedInstanceReleaseTest, UnderTheRootATakeBeforeTheInstanceWasMadeStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ::setenv("HOME", ::testing::TempDir().c_str(), 1);
            order::rootMakesInstances();
            order::madeByDefault("MacOnboarding");
        },
        "MacOnboarding 在应用做出它之前就被取用：没有可用的实例");
}

TEST(SharedInstanceReleaseTest, WithoutTheRootATakeGoesOnWithTheDefault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("HOME", ::testing::TempDir().c_str(), 1);
            order::madeByDefault("MacOnboarding");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A configure after the first take keeps the instance already handed out: one line, no stop.
TEST(SharedInstanceReleaseTest, AConfigureAfterTheFirstTakeLogsAndGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("HOME", ::testing::TempDir().c_str(), 1);
            order::configuredTooLate("MacOnboarding");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

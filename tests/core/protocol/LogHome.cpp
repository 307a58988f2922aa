// Keeps the diagnostic log of this test binary inside a temporary home, so dropped-frame
// lines never touch the real user's folders.
#include <gtest/gtest.h>

#include <memory>

#include "core/log/LumaroGestureLog.h"
#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"

namespace {

class LogHomeEnvironment : public testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempHome>();
        LumaroGestureLog::resetForTesting({home_->path(), false, &clock_, &executor_, [](std::string_view) {}});
    }
    void TearDown() override {
        executor_.runUntilIdle();
        LumaroGestureLog::resetForTesting({home_->path(), false, &clock_, &executor_, [](std::string_view) {}});
        home_.reset();
    }

private:
    std::unique_ptr<TempHome> home_;
    platform::TestClock clock_;
    platform::VirtualExecutor executor_{clock_};
};

[[maybe_unused]] testing::Environment* const gLogHome = testing::AddGlobalTestEnvironment(new LogHomeEnvironment);

}  // namespace

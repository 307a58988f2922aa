/*
 * Checks that a cached lock reading is reused until its two-second window ends, with a clock moved
 * by hand and a reader that counts its calls.
 */
#include <gtest/gtest.h>

#include "platform/ScreenLockState.h"

namespace {

class CountingLockState final : public platform::ScreenLockState {
public:
    platform::ScreenLockReading reading() const override {
        ++reads;
        return answer;
    }
    // Mutable so that the const reading() can count its calls.
    mutable int reads = 0;
    platform::ScreenLockReading answer = platform::ScreenLockReading::unlocked;
};

// The prompt rebuilds every second and the wake asks per key: the reader runs once per window.
TEST(CachedScreenLockState, AsksItsReaderAtMostOncePerWindowAndThenSeesTheChange) {
    platform::TestClock clock;
    auto inner = std::make_shared<CountingLockState>();
    platform::CachedScreenLockState cached(inner, clock, 2.0);
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(cached.isScreenLocked());
    EXPECT_EQ(inner->reads, 1);
    inner->answer = platform::ScreenLockReading::locked;
    clock.advance(1.9);
    EXPECT_FALSE(cached.isScreenLocked());
    EXPECT_EQ(inner->reads, 1);
    // 1.9 + 0.2 puts the clock 2.1 seconds past the first reading; reading() then shares the
    // renewed answer, so the count stops at 2.
    clock.advance(0.2);
    EXPECT_TRUE(cached.isScreenLocked());
    EXPECT_EQ(cached.reading(), platform::ScreenLockReading::locked);
    EXPECT_EQ(inner->reads, 2);
}

}  // namespace

/*
 * Pointer movement is checked from the incoming delta to the posted events. A move feeds a
 * position model and starts an emitter on the executor; the emitter posts on its ticks until the
 * pointer has settled, and then stops. Tests therefore call move, advance the time and look at the
 * last event, whose distance is the delta times a gain. The other tests cover the bounds of the
 * display, the edge guard setting, the normalized position and the switch from moves to drags.
 */
#include <cmath>
#include <thread>
#include <vector>

#include "PointerFixture.h"

namespace {

using platform::MouseEventType;
using platform::Point;

class PointerControllerMoveTest : public PointerFixture {};

TEST_F(PointerControllerMoveTest, TheFirstMoveStartsAtTheClampedCursorAndSettles) {
    sink->setCursor(std::nullopt);  // unreadable: (0, 0), then clamped
    pointer->move(10, 0);
    ASSERT_TRUE(pointer->emitterRunning());
    executor.advance(1.0);
    EXPECT_FALSE(pointer->emitterRunning()) << "the play-out stops once the pointer rests";
    const auto posted = events();
    ASSERT_FALSE(posted.empty());
    for (const auto& e : posted) {
        EXPECT_EQ(e.type, MouseEventType::mouseMoved);
        EXPECT_FALSE(e.clickState);
        EXPECT_GE(e.location.x, 3);
        // The cursor starts at (0, 0), the guard of 3 lifts it to (3, 3), and a purely horizontal
        // move must leave y there.
        EXPECT_EQ(e.location.y, 3);
    }
    EXPECT_NEAR(posted.back().location.x, 3 + 10 * kGain10, 0.05);

    // A later move starts it again.
    pointer->move(10, 0);
    EXPECT_TRUE(pointer->emitterRunning());
}

TEST_F(PointerControllerMoveTest, OneTickPostsOneEventHoweverManyMovesArrive) {
    sink->setCursor(Point{500, 500});
    // Five moves before the executor runs share a single tick, so they end up in one event.
    for (int i = 0; i < 5; ++i) pointer->move(3, 1);
    executor.runUntilIdle();
    EXPECT_EQ(sink->posted().size(), 1u) << "one emitter, one tick at once";
    for (int i = 0; i < 10; ++i) {
        pointer->move(3, 1);
        executor.advance(1.0 / 120.0);
    }
    // One event from the first tick plus one for each of the ten steps of 1/120 s.
    EXPECT_EQ(sink->posted().size(), 11u);
}

TEST_F(PointerControllerMoveTest, MovesFromSeveralThreadsStartOneEmitter) {
    sink->setCursor(Point{500, 500});
    std::vector<std::thread> links;
    for (int t = 0; t < 4; ++t) {
        links.emplace_back([this] {
            for (int i = 0; i < 200; ++i) pointer->move(2, 1);
        });
    }
    // Nothing runs on the executor until all four threads are done, so every one of the 800 moves
    // meets an emitter that is either not started or still pending. A race in starting it would
    // leave more than one task.
    for (auto& link : links) link.join();
    EXPECT_EQ(executor.pendingCount(), 1u) << "one play-out task";
    executor.runUntilIdle();
    EXPECT_EQ(sink->posted().size(), 1u);
}

TEST_F(PointerControllerMoveTest, MovesBelowTheMinimumStepPostNothingUntilTheyAddUp) {
    sink->setCursor(Point{500, 500});
    pointer->move(0.2f, 0);
    EXPECT_FALSE(pointer->emitterRunning());
    executor.advance(0.004);
    EXPECT_TRUE(sink->posted().empty());
    // This step is no larger than the one that was held back, so it can start the emitter only
    // because the first 0.2 was kept.
    pointer->move(0.2f, 0);
    EXPECT_TRUE(pointer->emitterRunning());
    executor.advance(1.0);
    EXPECT_GT(events().back().location.x, 500.29);
}

TEST_F(PointerControllerMoveTest, NonFiniteAndHugeDeltasNeverReachTheModel) {
    sink->setCursor(Point{700, 400});
    // One bad axis drops the whole move: the valid 3 on y posts nothing either.
    pointer->move(NAN, 3);
    pointer->move(INFINITY, 0);
    pointer->move(0, -INFINITY);
    executor.advance(0.5);
    EXPECT_TRUE(sink->posted().empty());
    EXPECT_FALSE(pointer->emitterRunning());

    // The model is not poisoned: the next real move lands where it should.
    pointer->move(10, 0);
    executor.advance(1.0);
    ASSERT_FALSE(sink->posted().empty());
    EXPECT_NEAR(events().back().location.x, 700 + 10 * kGain10, 0.05);

    // A huge finite move is clamped before the filter and stops at the guarded edge.
    sink->clear();
    executor.advance(1.0);
    // The value is finite but close to the float limit of about 3.4e38, so squaring it would give
    // infinity. That y is still 400 at the end shows the other axis was not disturbed.
    pointer->move(-3.0e38f, 0);
    executor.advance(1.0);
    ASSERT_FALSE(sink->posted().empty());
    EXPECT_NEAR(events().back().location.x, 3, 0.05);
    EXPECT_NEAR(events().back().location.y, 400, 0.05);
}

TEST_F(PointerControllerMoveTest, WithoutTrustNothingMoves) {
    trusted = false;
    pointer->move(50, 50);
    executor.advance(1.0);
    EXPECT_TRUE(sink->posted().empty());
    EXPECT_FALSE(pointer->emitterRunning());
}

TEST_F(PointerControllerMoveTest, ClampsToTheMainDisplayInsideTheEdgeGuard) {
    struct Row {
        Point in;
        Point out;
    };
    const Row rows[] = {
        {{-50, 5000}, {3, 896}}, {{5000, -1}, {1436, 3}}, {{3, 896}, {3, 896}}, {{700.5, 2.9}, {700.5, 3}}};
    // The low bound is the guard itself, 3. The high bound leaves the guard and one more point
    // free: 1440 - 3 - 1 = 1436 and 900 - 3 - 1 = 896.
    for (const auto& row : rows) EXPECT_EQ(pointer->clampToDisplay(row.in), row.out);

    // A display narrower than twice the guard pins the axis to its low bound.
    displays->set({{1, {100, 0, 5, 900}, true}});
    // The bounds cross here: the low one is 100 + 3 = 103 and the high one 100 + 5 - 3 - 1 = 101.
    // The low one wins.
    EXPECT_EQ(pointer->clampToDisplay({500, 10}).x, 103);
}

TEST(PointerEdgeGuardTest, MarkerFileThenEnvironmentThenThree) {
    // A usable number in the file wins, with surrounding blanks ignored, and is limited to 0
    // through 50: 80 gives 50 and -4 gives 0. Text that is no number, or nan, passes the choice on
    // to the environment value and then to 3. A null env stands for a variable that is not set.
    struct Row {
        std::optional<std::string> file;
        const char* env;
        double guard;
    };
    // The note stays beside its row.
    // clang-format off
    const Row rows[] = {
        {" 7\n", nullptr, 7},  {"80", nullptr, 50},     {"-4", nullptr, 0},
        {"junk", "12", 12},    {"junk", nullptr, 3},    {std::nullopt, "5.5", 5.5},
        {std::nullopt, " 5", 3},  // the environment value is not trimmed
        {std::nullopt, nullptr, 3}, {"nan", nullptr, 3}, {"", "70", 50},
    };
    // clang-format on
    for (const auto& row : rows) {
        EXPECT_EQ(PointerController::resolveEdgeGuard(row.file, row.env), row.guard)
            << row.file.value_or("(none)") << " / " << (row.env ? row.env : "(none)");
    }
}

TEST_F(PointerControllerMoveTest, AMoveAfterALongIdleReBasesOnARealCursorThatDrifted) {
    restAt({600, 300});
    // Only the clock moves, so the controller sees an idle time without any executor task running.
    clock.advance(3.0);
    sink->setCursor(Point{900, 700});  // the user moved a real mouse meanwhile
    pointer->move(10, 0);
    executor.advance(1.0);
    EXPECT_NEAR(events().back().location.x, 900 + 10 * kGain10, 0.05);
    EXPECT_NEAR(events().back().location.y, 700, 0.05);

    // Within 2 points the target stays the base.
    sink->clear();
    clock.advance(3.0);
    const Point rest = *sink->cursorLocation();
    sink->setCursor(Point{rest.x + 1, rest.y});
    pointer->move(10, 0);
    executor.advance(1.0);
    // The cursor was shifted by 1, far more than the tolerance of 0.05, so this tells the old
    // target from the real cursor as the starting point.
    EXPECT_NEAR(events().back().location.x, rest.x + 10 * kGain10, 0.05);
}

TEST_F(PointerControllerMoveTest, NormalizedPositionIsClampedToTheMainDisplay) {
    restAt({720, 450});
    const auto p = pointer->normalizedCursorPosition();
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->first, 0.5, 0.001);
    EXPECT_NEAR(p->second, 0.5, 0.001);

    pointer->resync();
    sink->setCursor(Point{-40, 2000});
    // Exactly 0 and 1 are reached, so the edge guard plays no part in this value; with it the low
    // end would be 3 / 1440.
    EXPECT_EQ(pointer->normalizedCursorPosition(), (std::pair{0.0f, 1.0f}));
    sink->setCursor(std::nullopt);
    EXPECT_FALSE(pointer->normalizedCursorPosition());
    sink->setCursor(Point{1, 1});
    // A display without width offers nothing to divide by, so the result is empty.
    displays->set({{1, {0, 0, 0, 900}, true}});
    EXPECT_FALSE(pointer->normalizedCursorPosition());
}

TEST_F(PointerControllerMoveTest, HeldButtonsTurnPlayOutIntoDrags) {
    struct Row {
        uint8_t button;
        MouseEventType drag;
        int eventButton;
    };
    const Row rows[] = {{0, MouseEventType::leftMouseDragged, 0},
                        {1, MouseEventType::rightMouseDragged, 1},
                        {2, MouseEventType::otherMouseDragged, 2}};
    for (const auto& row : rows) {
        restAt({400, 400});
        pointer->click(row.button, true);
        // Lets the press finish, so that clearing the sink leaves only what the move produces. The
        // move of 20 is well beyond the four-point dead zone that would hold back a left drag.
        executor.advance(0.2);
        sink->clear();
        pointer->move(20, 0);
        executor.advance(1.0);
        ASSERT_FALSE(sink->posted().empty());
        for (const auto& e : events()) {
            EXPECT_EQ(e.type, row.drag);
            EXPECT_EQ(e.button, row.eventButton);
        }
        pointer->releaseAll();
        executor.advance(1.0);
    }
}

}  // namespace

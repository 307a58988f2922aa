#include "PointerFixture.h"

#include <cmath>

namespace {

class PointerControllerTouchScrollTest : public PointerFixture {};

TEST_F(PointerControllerTouchScrollTest, TheStartUpSelfCheckPassesOnTheRealAxis) {
    pointer->runTouchScrollSelfCheck();
    executor.runUntilIdle();
    EXPECT_EQ(log.countStartingWith("✅ 自检 356：7/7 全过（真 TouchScrollAxis + 现场到达节奏；阈值 空转≤1 / 倍率≤1.6× / 误差≤10%）"), 1u)
        << log.dump();
    EXPECT_EQ(log.countStartingWith("🔬 自检 356 · "), 8u) << log.dump();
    EXPECT_EQ(log.countStartingWith("❌"), 0u) << log.dump();
    EXPECT_EQ(log.count("🔬 自检 356 · 惯性起手：减速中 7.5px/拍 ⇒ 手滑末端 900px/s · 惯性初速 900px/s"
                        "（应当相等）；停住再抬 0px/s；305/306 的 0.7 一律 1394px/s ✓"),
              1u)
        << log.dump();
}

}  // namespace

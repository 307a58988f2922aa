/*
 * Checks a process-wide list of named seams that still lack a real implementation. The list
 * outlives a test, so it is reset at both ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/IdleStandIns.h"

namespace {

TEST(IdleStandIns, EachSeamIsNamedOnceInTheOrderMetAndTheLineListsThem) {
    idle_stand_ins::resetForTesting();
    EXPECT_EQ(idle_stand_ins::logLine(), "🧩 装配：0 个接口仍是空实现");
    idle_stand_ins::note("HubServices.pointer");
    std::shared_ptr<int> missing;
    const auto given = std::make_shared<int>(1);
    idle_stand_ins::noteIfMissing(missing, "MacDisplaySession.media");
    // A non-null pointer adds no name, and the repeated note below neither duplicates nor moves
    // its entry.
    idle_stand_ins::noteIfMissing(given, "MacDisplaySession.gestures");
    idle_stand_ins::note("HubServices.pointer");
    EXPECT_EQ(idle_stand_ins::list(), (std::vector<std::string>{"HubServices.pointer", "MacDisplaySession.media"}));
    EXPECT_EQ(idle_stand_ins::logLine(),
              "🧩 装配：2 个接口仍是空实现：HubServices.pointer, MacDisplaySession.media");
    idle_stand_ins::resetForTesting();
}

}  // namespace

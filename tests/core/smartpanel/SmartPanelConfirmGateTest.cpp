#include <gtest/gtest.h>

#include "core/smartpanel/SmartPanelConfirmGate.h"
#include "core/smartpanel/SmartPanelPrinters.h"

namespace {

using Decision = SmartPanelConfirmGate::Decision;
const ShortcutModifiers cmd = ShortcutModifiers::command;

const SmartShortcut trash{"f.trash", "移到废纸篓", "trash", 51, cmd, true};
const SmartShortcut emptyTrash{"f.emptyTrash", "清空废纸篓", "trash.slash", 51, ShortcutModifiers::shift | cmd, true};
// Destructive by its combination alone.
const SmartShortcut quit{"w.quit", "退出 App", "power", 12, cmd};
const SmartShortcut copy{"u.copy", "复制", "doc.on.doc", 8, cmd};

struct Tap {
    const SmartShortcut* item;
    double at;
    Decision expected;
};

TEST(SmartPanelConfirmGateTest, TapSequences) {
    const std::vector<std::vector<Tap>> sequences = {
        // Confirmed within the window, its end included; the next tap arms again.
        {{&trash, 10, Decision::arm}, {&trash, 12.5, Decision::execute}, {&trash, 13, Decision::arm}},
        // Too late: arms afresh and the window starts at the second tap.
        {{&trash, 10, Decision::arm}, {&trash, 12.6, Decision::arm}, {&trash, 15, Decision::execute}},
        // Another destructive tile moves the arming.
        {{&trash, 10, Decision::arm}, {&emptyTrash, 11, Decision::arm}, {&trash, 12, Decision::arm}},
        // A plain tile runs at once and disarms.
        {{&trash, 10, Decision::arm}, {&copy, 11, Decision::execute}, {&trash, 12, Decision::arm}},
        {{&copy, 0, Decision::execute}, {&copy, 0, Decision::execute}},
        {{&quit, 1, Decision::arm}, {&quit, 2, Decision::execute}},
    };
    for (size_t s = 0; s < sequences.size(); ++s) {
        SmartPanelConfirmGate gate;
        for (const Tap& tap : sequences[s]) {
            EXPECT_EQ(gate.tap(*tap.item, tap.at), tap.expected)
                << "sequence " << s << ", " << tap.item->id << " at " << tap.at;
        }
    }
}

TEST(SmartPanelConfirmGateTest, ArmedStateAndAge) {
    SmartPanelConfirmGate gate;
    EXPECT_FALSE(gate.isArmed("f.trash"));
    EXPECT_EQ(gate.armedAge(5), std::nullopt);

    EXPECT_EQ(gate.tap(trash, 10), Decision::arm);
    EXPECT_TRUE(gate.isArmed("f.trash"));
    EXPECT_FALSE(gate.isArmed("f.emptyTrash"));
    EXPECT_EQ(gate.armedAge(11), 1.0);
    // Never disarmed by time alone.
    EXPECT_TRUE(gate.isArmed("f.trash"));
    EXPECT_EQ(gate.armedAge(100), 90.0);

    gate.reset();
    EXPECT_FALSE(gate.isArmed("f.trash"));
    EXPECT_EQ(gate.armedAge(11), std::nullopt);
    // After a reset the first tap arms again.
    EXPECT_EQ(gate.tap(trash, 11), Decision::arm);

    EXPECT_EQ(gate.tap(copy, 12), Decision::execute);
    EXPECT_FALSE(gate.isArmed("f.trash"));
    EXPECT_EQ(gate.armedAge(12), std::nullopt);
    EXPECT_EQ(SmartPanelConfirmGate::window, 2.5);
}

}  // namespace

/*
 * Checks how a list of shortcuts is revised by identifier: a table gives an action for some
 * identifiers, either a new key and modifiers or removal, and revise applies it to the items it is
 * handed. The first test compares that table with a copy typed here, so a change to the table has
 * to be made in both places. The others pass lists through revise: the built-in ones, which must
 * come out equal, short hand-made ones with their expected results, and one that is moved in and
 * must keep its storage.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/smartpanel/SmartPanelFixup.h"
#include "core/smartpanel/SmartPanelPrinters.h"
#include "core/smartpanel/SmartPanelProfile.h"
#include "core/smartpanel/SmartShortcutCatalog.h"

namespace {

using M = ShortcutModifiers;
using SmartPanelFixup::Action;
// The empty set of modifiers, for a key pressed by itself, as in the rebind of ph.delete to key
// 51.
const M none{};
const M ctl = M::control;
const M sft = M::shift;
const M opt = M::option;
const M cmd = M::command;

TEST(SmartPanelFixupTest, ActionTable) {
    const std::map<std::string, Action> expected{
        {"f.downloads", Action::rebind(37, opt | cmd)},
        {"ph.zoomIn", Action::rebind(24, sft | cmd)},
        {"ph.delete", Action::rebind(51, none)},
        {"xl.sum", Action::rebind(17, sft | cmd)},
        {"xl.filter", Action::rebind(37, ctl | sft)},
        {"xl.insertRow", Action::rebind(24, ctl | sft)},
        {"xl.deleteRow", Action::rebind(27, ctl)},
        {"fd.hidden", Action::rebind(47, sft | cmd)},
        {"fd.iconView", Action::rebind(18, cmd)},
        {"fd.columnView", Action::rebind(20, cmd)},
        {"fd.galleryView", Action::rebind(21, cmd)},
        {"fd.newWindow", Action::rebind(45, cmd)},
        {"sf.back", Action::rebind(33, cmd)},
        {"sf.forward", Action::rebind(30, cmd)},
        {"sf.history", Action::rebind(16, cmd)},
        {"p.playFromStart", Action::rebind(36, sft | cmd)},
        {"p.playFromCurrent", Action::rebind(36, cmd)},
        {"wd.spell", Action::rebind(41, cmd)},
        {"wd.indent", Action::rebind(46, ctl)},
        {"wd.superscript", Action::rebind(24, sft | cmd)},
        {"wd.subscript", Action::rebind(24, cmd)},
        {"wd.dictionary", Action::remove()},
        {"wd.insertTable", Action::remove()},
        {"pg.spelling", Action::rebind(41, cmd)},
        {"pg.insertTable", Action::remove()},
        {"pg.insertChart", Action::remove()},
        {"pg.insertShape", Action::remove()},
        {"pg.insertImage", Action::remove()},
        {"pg.bulletList", Action::remove()},
        {"pg.numberList", Action::remove()},
        {"nm.insertTable", Action::remove()},
        {"nm.insertChart", Action::remove()},
        {"on.newSection", Action::rebind(17, cmd)},
        {"on.newPage", Action::rebind(45, cmd)},
        {"on.checkSpelling", Action::rebind(41, cmd)},
    };
    const auto& actions = SmartPanelFixup::actions();
    // The count is taken before the copy into a map below. A map keeps one entry for each
    // identifier, so a repeated one would vanish in the copy and the comparison alone could still
    // pass.
    EXPECT_EQ(actions.size(), 35u);
    // Sorting by identifier makes the comparison independent of the order in which the actions are
    // held.
    const std::map<std::string, Action> sorted(actions.begin(), actions.end());
    EXPECT_EQ(sorted, expected);
}

// The built-in lists are current: revising them changes nothing.
TEST(SmartPanelFixupTest, BuiltInListsNeedNoRevision) {
    for (SmartPanelProfile profile : SmartPanelProfile::allCases()) {
        // A built-in shortcut whose identifier has an action must already carry that action's key
        // and modifiers. Changing such a default without its action, or the reverse, fails here.
        EXPECT_EQ(SmartPanelFixup::revise(profile.defaults()), profile.defaults());
    }
    EXPECT_EQ(SmartPanelFixup::revise(SmartShortcutCatalog::all()), SmartShortcutCatalog::all());
}

// One list before and after revision; the name only labels a failure.
struct ReviseRow {
    const char* name;
    std::vector<SmartShortcut> given;
    std::vector<SmartShortcut> expected;
};

TEST(SmartPanelFixupTest, ReviseTable) {
    const SmartShortcut copy{"u.copy", "复制", "doc.on.doc", 8, cmd};
    // The table has no action for x.p, so this item must come through whole, its payload included.
    const SmartShortcut payloadItem{"x.p", "t", "s", 0, none, false, ModulePayload::inputSource};
    // In the xl.sum row, key 0 with command becomes key 17 with shift and command, while title,
    // symbol, mark and payload stay. For ph.delete the destructive mark comes with the rebind: key
    // 51 with command loses its modifier and gains the mark, but key 51 without modifiers already
    // matches and is left unmarked. In the last row four items become three: the first sf.back
    // moves from key 1 to 33, the second already fits, nm.insertChart is dropped, and the order
    // holds.
    const ReviseRow rows[] = {
        {"empty", {}, {}},
        {"removed", {copy, {"wd.dictionary", "词典", "book", 2, cmd}, {"pg.bulletList", "t", "s", 1, cmd}}, {copy}},
        {"rebound, other fields kept",
         {{"xl.sum", "求和", "sum", 0, cmd, true, ModulePayload::systemKey("k")}, payloadItem},
         {{"xl.sum", "求和", "sum", 17, sft | cmd, true, ModulePayload::systemKey("k")}, payloadItem}},
        {"modifiers alone differ",
         {{"f.downloads", "下载", "d", 37, cmd}},
         {{"f.downloads", "下载", "d", 37, opt | cmd}}},
        {"photo delete is marked when rebound",
         {{"ph.delete", "删除选中", "trash", 51, cmd}},
         {{"ph.delete", "删除选中", "trash", 51, none, true}}},
        {"photo delete already bound stays unmarked",
         {{"ph.delete", "删除选中", "trash", 51, none}},
         {{"ph.delete", "删除选中", "trash", 51, none}}},
        {"other rebinds keep their mark",
         {{"ph.zoomIn", "放大", "z", 24, cmd}},
         {{"ph.zoomIn", "放大", "z", 24, sft | cmd}}},
        {"repeats each revised",
         {{"sf.back", "a", "s", 1, none}, copy, {"sf.back", "b", "s", 33, cmd}, {"nm.insertChart", "c", "s", 1, none}},
         {{"sf.back", "a", "s", 33, cmd}, copy, {"sf.back", "b", "s", 33, cmd}}},
    };
    for (const ReviseRow& row : rows) {
        EXPECT_EQ(SmartPanelFixup::revise(row.given), row.expected) << row.name;
    }
}

// Nothing to change hands back the very storage it was given.
TEST(SmartPanelFixupTest, UnchangedListComesBackItself) {
    std::vector<SmartShortcut> items{{"ph.delete", "删除选中", "trash", 51, none},
                                     {"u.copy", "复制", "doc.on.doc", 8, cmd}};
    // The address has to be read before the move, since the vector gives up its buffer there.
    // Moving a vector keeps the buffer, so an equal address shows that no new list was built;
    // comparing contents could not tell.
    const SmartShortcut* storage = items.data();
    const auto revised = SmartPanelFixup::revise(std::move(items));
    EXPECT_EQ(revised.data(), storage);
    // ph.delete has an action, but its binding already matches, so the mark must not be set
    // either.
    EXPECT_FALSE(revised[0].destructive);
}

}  // namespace

/*
 * Brings a saved tile list up to date by looking each item's id up in a fixed table of rebinds and
 * removals. revise first scans for a tile that disagrees with the table and hands the list back if
 * there is none; otherwise it moves the tiles into a new list, correcting or dropping them on the
 * way. The result agrees with the table, so a second run changes nothing.
 */
#include "core/smartpanel/SmartPanelFixup.h"

namespace SmartPanelFixup {
namespace {

constexpr ShortcutModifiers none{};
constexpr ShortcutModifiers ctl = ShortcutModifiers::control;
constexpr ShortcutModifiers opt = ShortcutModifiers::option;
constexpr ShortcutModifiers sft = ShortcutModifiers::shift;
constexpr ShortcutModifiers cmd = ShortcutModifiers::command;

}  // namespace

// For an id that is also in a built-in profile list, the binding here must equal the one there, as
// xl.sum does with 17, shift and command. Otherwise revise would alter a fresh default list too.
const std::unordered_map<std::string, Action>& actions() {
    static const std::unordered_map<std::string, Action> table{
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
    return table;
}

std::vector<SmartShortcut> revise(std::vector<SmartShortcut> items) {
    const auto& table = actions();
    // Most stored lists are current: look first, and copy only once something must change.
    size_t first = 0;
    for (; first < items.size(); ++first) {
        const auto it = table.find(items[first].id);
        if (it == table.end()) continue;
        const Action::Rebind* rebind = it->second.asRebind();
        // asRebind gives null for a removal, so a withdrawn item stops the scan, as does a key
        // code or modifier set that differs.
        if (!rebind || rebind->keyCode != items[first].keyCode || rebind->modifiers != items[first].modifiers) break;
    }
    if (first == items.size()) return items;

    std::vector<SmartShortcut> revised;
    revised.reserve(items.size());
    // The tiles before first need no change. Given a plain tile, wd.dictionary and an up-to-date
    // xl.sum, first is 1 and the result holds the plain tile and xl.sum.
    for (size_t i = 0; i < first; ++i) revised.push_back(std::move(items[i]));
    for (size_t i = first; i < items.size(); ++i) {
        SmartShortcut& item = items[i];
        const auto it = table.find(item.id);
        if (it == table.end()) {
            revised.push_back(std::move(item));
            continue;
        }
        const Action::Rebind* rebind = it->second.asRebind();
        if (!rebind) continue;
        if (rebind->keyCode != item.keyCode || rebind->modifiers != item.modifiers) {
            item.keyCode = rebind->keyCode;
            item.modifiers = rebind->modifiers;
            // The flag is set only together with a changed binding; a ph.delete that already
            // matches keeps the flag it came with.
            if (item.id == "ph.delete") item.destructive = true;
        }
        revised.push_back(std::move(item));
    }
    return revised;
}

}  // namespace SmartPanelFixup

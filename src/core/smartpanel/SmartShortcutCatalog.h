#pragma once

#include <string>
#include <vector>

#include "core/smartpanel/SmartPanelProfile.h"
#include "core/smartpanel/SmartShortcut.h"

// Every item the tablet offers when the user edits a smart panel, in titled groups.
namespace SmartShortcutCatalog {

struct Group {
    // Chinese, shown as stored; also the group's identity.
    std::string title;
    std::vector<SmartShortcut> items;

    const std::string& id() const { return title; }
    bool operator==(const Group&) const = default;
};

// The 20 groups in picker order; the profile groups hold their default lists whole.
const std::vector<Group>& groups();
// The items of `groups()` one after the other, repeated ids kept: 184 items.
const std::vector<SmartShortcut>& all();
// The picker for one profile: its defaults under its title first, then the group of the
// same title (as "… · 更多") and its companion groups, then the rest; every id once.
std::vector<Group> groups(SmartPanelProfile preferred);

}  // namespace SmartShortcutCatalog

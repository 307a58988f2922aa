#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/smartpanel/SmartAppKey.h"
#include "core/smartpanel/SmartShortcut.h"

// One app's shortcut set: its profile's default tiles followed by the tiles only it gets.
struct SmartAppLibraryEntry {
    SmartAppKey key;
    std::vector<SmartShortcut> items;

    std::string_view id() const { return key.rawValue(); }
    std::string displayName() const { return key.displayName(); }
    // The profile's default set, fetched at each read.
    const std::vector<SmartShortcut>& panelDefaults() const { return key.profile().defaults(); }
    // The items whose id no default has, in item order.
    std::vector<SmartShortcut> extras() const;

    bool operator==(const SmartAppLibraryEntry&) const = default;
};

// The thirty sets, each built on its first use and constant afterwards. Carried for the tablet
// app, which shares the model; nothing on the Mac reads the entries.
namespace SmartAppLibrary {

const SmartAppLibraryEntry& word();
const SmartAppLibraryEntry& excel();
const SmartAppLibraryEntry& powerpoint();
const SmartAppLibraryEntry& pages();
const SmartAppLibraryEntry& numbers();
const SmartAppLibraryEntry& keynote();
// The text defaults and Word's own items.
const SmartAppLibraryEntry& wps();
const SmartAppLibraryEntry& onenote();
const SmartAppLibraryEntry& finder();
const SmartAppLibraryEntry& safari();
const SmartAppLibraryEntry& wechat();
const SmartAppLibraryEntry& photos();
const SmartAppLibraryEntry& music();
const SmartAppLibraryEntry& preview();
const SmartAppLibraryEntry& appleNotes();
const SmartAppLibraryEntry& vscode();
const SmartAppLibraryEntry& cursor();
const SmartAppLibraryEntry& xcode();
const SmartAppLibraryEntry& notion();
const SmartAppLibraryEntry& obsidian();
const SmartAppLibraryEntry& typora();
const SmartAppLibraryEntry& figma();
const SmartAppLibraryEntry& photoshop();
const SmartAppLibraryEntry& jianying();
const SmartAppLibraryEntry& finalCutPro();
const SmartAppLibraryEntry& feishu();
const SmartAppLibraryEntry& dingtalk();
const SmartAppLibraryEntry& wecom();
const SmartAppLibraryEntry& slack();
const SmartAppLibraryEntry& weread();

// The thirty entries in key order.
const std::vector<SmartAppLibraryEntry>& apps();
// The entry of `key`; Word's should a key ever lack one.
const SmartAppLibraryEntry& entry(SmartAppKey key);

}  // namespace SmartAppLibrary

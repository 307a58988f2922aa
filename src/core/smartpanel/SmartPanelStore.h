#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/smartpanel/SmartPanelProfile.h"
#include "core/smartpanel/SmartShortcut.h"

// The user's own panels: item lists by profile raw value, their stored text, and the one-time
// update of a general panel saved by an older version. Pure functions; the holder keeps the map
// and decides where its text lives.
namespace SmartPanelStore {

// A profile without an entry shows its defaults; an entry with an empty list shows nothing.
using Panels = std::map<std::string, std::vector<SmartShortcut>>;

// One compact JSON object of item arrays; the empty text when it cannot be written.
std::string encode(const Panels& panels);
// The empty map for the empty text and for any text that does not read whole: one bad item
// loses every panel, as the tablet's copy of the model does.
Panels decode(std::string_view text);
// Like `decode`, but nothing for unreadable text, so a holder can tell that from an empty
// store and keep the text rather than overwrite the user's panels with nothing.
std::optional<Panels> tryDecode(std::string_view text);

std::vector<SmartShortcut> items(SmartPanelProfile profile, const Panels& panels);
void setItems(std::vector<SmartShortcut> items, SmartPanelProfile profile, Panels& panels);
bool isCustomized(SmartPanelProfile profile, const Panels& panels);

// A general panel that holds an id of the legacy set and none of the newer one comes back
// without the legacy items and with the general defaults it lacks appended; nothing for any
// other list.
std::optional<std::vector<SmartShortcut>> migrateLegacyGeneralPanel(const std::vector<SmartShortcut>& items);

}  // namespace SmartPanelStore

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/ShortcutModifiers.h"

// Plain words for a few well-known Command combinations, shown beside the glyphs. The
// meanings are Chinese as written; nothing here is looked up.
namespace KeyComboGlossary {

// Only Command, and Shift or Control where they change the meaning, are looked at.
std::optional<std::string_view> meaning(uint16_t keyCode, ShortcutModifiers modifiers);
// The combination's glyphs and key label, with the meaning in full-width brackets when there
// is one: "⌘W（关闭窗口 / 标签页）".
std::string annotatedText(uint16_t keyCode, ShortcutModifiers modifiers);

}  // namespace KeyComboGlossary

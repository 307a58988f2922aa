/*
 * Puts a shortcut into words and joins them to its glyph text. For code 12 with command,
 * annotatedText takes "⌘" from symbolText and "Q" from the key catalogue, then adds the words from
 * meaning in full-width brackets: "⌘Q（退出 App）".
 */
#include "core/smartpanel/KeyComboGlossary.h"

#include "core/protocol/ShortcutKeyCatalog.h"

namespace KeyComboGlossary {

std::optional<std::string_view> meaning(uint16_t keyCode, ShortcutModifiers modifiers) {
    // Combinations without command have no entry. Past this test, modifiers a case does not ask
    // about are ignored, so code 17 with option and command reads the same as with command alone.
    if (!modifiers.contains(ShortcutModifiers::command)) return std::nullopt;
    const bool shift = modifiers.contains(ShortcutModifiers::shift);
    switch (keyCode) {
        case 12:
            return modifiers.contains(ShortcutModifiers::control) ? "强制退出" : "退出 App";
        case 13:
            return "关闭窗口 / 标签页";
        case 17:
            return "新建标签页";
        case 30:
            return "前进";
        case 33:
            return "后退";
        case 45:
            return shift ? "新建文件夹 / 窗口" : "新建";
        case 51:
        case 117:
            return shift ? "清空废纸篓" : "删除（移到废纸篓）";
        default:
            return std::nullopt;
    }
}

std::string annotatedText(uint16_t keyCode, ShortcutModifiers modifiers) {
    std::string text = modifiers.symbolText();
    text += ShortcutKeyCatalog::label(keyCode);
    if (const auto words = meaning(keyCode, modifiers)) {
        text += "（";
        text += *words;
        text += "）";
    }
    return text;
}

}  // namespace KeyComboGlossary

/*
 * Parses binding texts into key codes with modifier flags and runs the item whose binding equals a
 * key-down. rebuild and installMonitors may come in either order: the map and the installed flag
 * share one lock, and whichever call comes second hands the chords to the global grabber.
 * Key-downs of both monitors reach handleKeyDown on the main queue, which searches a copy of the
 * map and passes the item on to a serial queue.
 */
#include "shortcuts/HotkeyCenter.h"

#include <algorithm>
#include <array>
#include <map>

#include "core/log/LumaroGestureLog.h"
#include "platform/PointerEvents.h"

namespace {

namespace Flag = platform::ModifierFlag;

struct Glyph {
    std::string_view text;
    uint64_t flag;
};
// Each glyph is several bytes of UTF-8, so it is matched as a prefix and not as one char. The four
// flags add up to 0x1E0000, the value of kModifierMask, which lets handleKeyDown compare for
// equality.
constexpr std::array<Glyph, 4> kGlyphs{{
    {"⌘", 0x100000},
    {"⌥", 0x80000},
    {"⌃", 0x40000},
    {"⇧", 0x20000},
}};

// Mac key codes follow the place of a key on the keyboard and not the alphabet, hence a table. It
// is built on the first call and shared afterwards.
const std::map<char, uint16_t>& letterCodes() {
    static const std::map<char, uint16_t> table = {
        {'a', 0},  {'b', 11}, {'c', 8},  {'d', 2},  {'e', 14}, {'f', 3},  {'g', 5},  {'h', 4},  {'i', 34},
        {'j', 38}, {'k', 40}, {'l', 37}, {'m', 46}, {'n', 45}, {'o', 31}, {'p', 35}, {'q', 12}, {'r', 15},
        {'s', 1},  {'t', 17}, {'u', 32}, {'v', 9},  {'w', 13}, {'x', 7},  {'y', 16}, {'z', 6},
    };
    return table;
}
// Indexed by the digit itself: 0 gives 29, 1 gives 18. The codes are not in order either, as 5
// gives 23 and 6 gives 22.
constexpr std::array<uint16_t, 10> kDigitCodes{29, 18, 19, 20, 21, 23, 22, 26, 28, 25};

// A decimal integer with an optional sign, when the whole text is one.
std::optional<long> integer(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    // A sign alone has no digits and is refused. Twelve digits at most keep the sum below well
    // within a 64-bit long.
    if (i >= text.size() || text.size() - i > 12) return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

using lumaro_log::log;

}  // namespace

std::optional<HotkeyBinding> parseBinding(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return std::nullopt;
    text = text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
    uint64_t modifiers = 0;
    bool removed = true;
    // Passes repeat until one removes nothing, because the glyphs may come in any order. "⇧⌘K"
    // loses ⇧ in the first pass and ⌘ in the second, leaving "K" with 0x120000. A repeated glyph
    // sets the same bit again.
    while (removed) {
        removed = false;
        for (const auto& g : kGlyphs) {
            if (text.starts_with(g.text)) {
                modifiers |= g.flag;
                text.remove_prefix(g.text.size());
                removed = true;
            }
        }
    }
    if (text.empty()) return std::nullopt;
    std::string rest(text);
    // The letter table has lower-case keys only. An upper-case letter does not add Shift: "⌘K" and
    // "⌘k" are the same binding.
    for (auto& c : rest) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (auto value = integer(rest)) {
        if (*value >= 0 && *value <= 9) return HotkeyBinding{kDigitCodes[static_cast<size_t>(*value)], modifiers};
    }
    if (rest.size() == 1) {
        const auto& letters = letterCodes();
        if (auto it = letters.find(rest[0]); it != letters.end()) return HotkeyBinding{it->second, modifiers};
    }
    return std::nullopt;
}

// The constructor is private, which rules out make_shared, and weak_from_this needs an object that
// a shared_ptr already owns.
std::shared_ptr<HotkeyCenter> HotkeyCenter::make(Environment environment) {
    return std::shared_ptr<HotkeyCenter>(new HotkeyCenter(std::move(environment)));
}

HotkeyCenter::HotkeyCenter(Environment environment)
    : env_(std::move(environment)),
      queue_(env_.executor.makeSerialQueue(kQueueLabel, platform::Priority::userInitiated)) {}

// Items without a binding, or with one that does not parse, are left out. The rest keep their
// order, which decides between equal bindings in handleKeyDown.
void HotkeyCenter::rebuild(const std::vector<ShortcutsCenterItem>& items) {
    std::vector<Entry> entries;
    for (const auto& item : items) {
        if (!item.binding) continue;
        if (auto binding = parseBinding(*item.binding)) entries.push_back({item, *binding});
    }
    bool installed = false;
    {
        // The map is stored and the flag read under one lock. An installMonitors running at the
        // same time either sees the new map or has already set the flag, so the chords are applied
        // in both cases.
        std::lock_guard guard(lock_);
        map_ = entries;
        installed = monitorsInstalled_;
    }
    if (installed) applyChords(entries);
}

void HotkeyCenter::applyChords(const std::vector<Entry>& entries) {
    if (!env_.global) return;
    // A grab takes the key from every app, so a plain key or Shift-only one is left to our
    // own windows.
    constexpr uint64_t kGrabbing = Flag::command | Flag::option | Flag::control;
    std::vector<platform::HotkeyChord> chords;
    for (const auto& entry : entries) {
        const platform::HotkeyChord chord{entry.binding.keyCode, entry.binding.modifiers};
        if ((entry.binding.modifiers & kGrabbing) == 0) {
            log("快捷指令中心：热键「" + LumaroGestureLog::escaped(entry.item.binding.value_or("")) + "」（" +
                LumaroGestureLog::escaped(entry.item.name) +
                "）没有 ⌘ ⌥ ⌃，不做全局抢占，只在 Lumaro 自己的窗口里生效");
            // The entry stays in map_, so handleKeyDown still matches it when the local monitor
            // reports the key.
            continue;
        }
        // Items with the same binding need the chord only once.
        if (std::find(chords.begin(), chords.end(), chord) == chords.end()) chords.push_back(chord);
    }
    // The list is handed over even when it is empty, so that removing the last binding reaches the
    // grabber too.
    env_.global->setChords(std::move(chords));
}

size_t HotkeyCenter::entryCount() const {
    std::lock_guard guard(lock_);
    return map_.size();
}

std::vector<HotkeyCenter::Entry> HotkeyCenter::entries() const {
    std::lock_guard guard(lock_);
    return map_;
}

void HotkeyCenter::installMonitors() {
    std::weak_ptr<HotkeyCenter> weak = weak_from_this();
    env_.executor.mainQueue().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Old subscriptions are cancelled first, so that a repeated call does not leave two of
        // them reporting the same key.
        self->globalMonitor_.cancel();
        self->localMonitor_.cancel();
        auto handler = [weak](const platform::HotkeyKeyDown& event) {
            if (auto strong = weak.lock()) strong->handleKeyDown(event);
        };
        if (self->env_.global) self->globalMonitor_ = self->env_.global->install(handler);
        if (self->env_.local) self->localMonitor_ = self->env_.local->install(handler);
        std::vector<Entry> entries;
        {
            std::lock_guard guard(self->lock_);
            self->monitorsInstalled_ = true;
            entries = self->map_;
        }
        self->applyChords(entries);
        const bool global = static_cast<bool>(self->globalMonitor_);
        std::string line = std::string("快捷指令中心：全局快捷键监听已装（global=") + (global ? "true" : "false") +
                           " " + "local=" + (self->localMonitor_ ? "true" : "false") + "）";
        if (!global) line += " —— ⚠️ 全局监视器没装上，多半是缺辅助功能授权";
        log(line);
    });
}

void HotkeyCenter::handleKeyDown(const platform::HotkeyKeyDown& event) {
    // Flags outside the mask are dropped, since one extra bit would make the comparison with a
    // binding fail.
    const uint64_t mods = event.flags & kModifierMask;
    const double now = env_.clock.uptime();
    // Drops the same chord within 0.35 s of the last accepted one, whether from a held key or from
    // the second monitor. A dropped event does not renew the time: of key-downs at 0, 0.2 and 0.4
    // s, the first and the third pass.
    if (lastFire_ && lastFire_->keyCode == event.keyCode && lastFire_->modifiers == mods &&
        now - lastFire_->at < kRepeatWindow) {
        return;
    }
    lastFire_ = Fire{event.keyCode, mods, now};
    std::vector<Entry> entries;
    {
        std::lock_guard guard(lock_);
        entries = map_;
    }
    for (const auto& entry : entries) {
        if (entry.binding.keyCode != event.keyCode || entry.binding.modifiers != mods) continue;
        log("快捷指令中心：热键命中 → " + LumaroGestureLog::escaped(entry.item.name));
        // The job takes copies of the callback and the item and does not touch this object. The
        // reply text is dropped, as a key press has nobody to answer.
        queue_->async([run = env_.runItem, item = entry.item] {
            if (run) (void)run(item);
        });
        // Only the first match in item order runs.
        return;
    }
}

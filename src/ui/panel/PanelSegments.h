#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "l10n/LMText.h"

// The panel's compact segmented picker: one segment per option, the ones equal to `selection`
// highlighted. It keeps no state: a tap reports the option's item (also the selected one's)
// and the owner passes the new selection back in on the next render.
template <class Item>
struct PanelSegments {
    struct Option {
        Item item;
        // Given in Chinese, looked up when drawn.
        std::string title;
        bool enabled = true;
    };

    // One segment as drawn.
    struct Segment {
        std::string title;
        bool selected = false;
        bool enabled = true;
        bool operator==(const Segment&) const = default;
    };

    std::vector<Option> options;
    Item selection;
    std::function<void(const Item&)> onSelect;

    std::vector<Segment> segments() const {
        std::vector<Segment> out;
        out.reserve(options.size());
        for (const auto& option : options)
            out.push_back({LMText(option.title), option.item == selection, option.enabled});
        return out;
    }

    // A tap on the segment at `index`: a disabled one, or one past the end, does nothing.
    void tap(size_t index) const {
        if (index >= options.size()) return;
        const Option& option = options[index];
        if (!option.enabled || !onSelect) return;
        onSelect(option.item);
    }
};

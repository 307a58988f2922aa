#pragma once

#include "core/protocol/LumaroMessage.h"

// Which outbound messages carry the user's own data (clipboard texts and other lists, transfers
// and their history, the Touch Bar state with what is playing, the app in front, shortcuts-centre
// answers). They go only to a link whose tablet may send payloads, never to one that has not
// proved who it is.
namespace UserDataPolicy {
constexpr bool carriesUserData(LumaroMessage::Kind kind) {
    using K = LumaroMessage::Kind;
    switch (kind) {
        case K::listPayload:
        case K::transfer:
        case K::transferSync:
        case K::touchBarState:
        case K::frontmostApp:
        case K::shortcutsCenter:
            return true;
        default:
            return false;
    }
}
}  // namespace UserDataPolicy

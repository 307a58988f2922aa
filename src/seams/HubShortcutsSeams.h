#pragma once

#include <string>
#include <string_view>

#include "core/protocol/LumaroMessage.h"

// The shortcuts centre and its work queue as the hub drives them. Each interface is shaped as its
// owner offers it; the hub calls it on the thread its dispatcher runs on (a link's queue) unless a
// method says otherwise, and the owner does its own locking or queue hand-off. The idle stand-ins
// are in HubServices.cpp.

class ShortcutsCenterControllerSeam {
public:
    virtual ~ShortcutsCenterControllerSeam() = default;
    // Loads its items and hotkeys; a second call does nothing.
    virtual void start() = 0;
    // Serves one envelope on the caller's queue; answers go out on their own.
    virtual void handle(const ShortcutsCenterEnvelope& envelope) = 0;
    // Runs an item by ID, else a system shortcut by name; gives the result text.
    virtual std::string runGestureShortcut(std::string_view idOrName) = 0;
};

// The hub's queue for the slow shortcuts-centre operations.
class ShortcutsWorkQueueSeam {
public:
    virtual ~ShortcutsWorkQueueSeam() = default;
    virtual void enqueueShortcutsWork(const ShortcutsCenterEnvelope& envelope) = 0;
};

#pragma once

#include <memory>

#include "app/AssemblySupport.h"
#include "app/InputAssembly.h"
#include "platform/Runtime.h"
#include "platform/linux/AsioExecutor.h"
#include "seams/HubServices.h"

class ChildItemRunner;
class MacAppLists;
class ShortcutNameScans;

namespace assembly {

// What the shortcuts area keeps for the life of the app: the centre's runner and name scans,
// and the app lists its picker and desktop actions read, which the strip's area makes later.
struct ShortcutsArea {
    std::shared_ptr<ChildItemRunner> runner;
    std::shared_ptr<ShortcutNameScans> scans;
    std::shared_ptr<std::weak_ptr<MacAppLists>> appLists = std::make_shared<std::weak_ptr<MacAppLists>>();
    void giveAppLists(std::weak_ptr<MacAppLists> lists) const { *appLists = std::move(lists); }
};

// The shortcuts centre: its store in the defaults, children through the real runner, the
// desktop actions and hotkeys on the X display (on the tiler, system shortcuts and volume of
// `input`), and its work queue; both send through `hub`.
// Fills the hub's shortcuts centre and work queue.
ShortcutsArea assembleShortcuts(platform::Runtime& runtime, platform::AsioExecutor& executor, HubServices& services,
                                std::shared_ptr<LateHub> hub, const InputArea& input);

}  // namespace assembly

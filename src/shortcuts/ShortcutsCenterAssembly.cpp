/*
 * Builds the three parts in an order their mutual references allow: runner, scans, then the centre
 * that owns both. References back to the centre are weak, so the parts form no ownership cycle.
 */
#include "shortcuts/ShortcutsCenterAssembly.h"

ShortcutsCenterParts ShortcutsCenterAssembly::make() const {
    ShortcutsCenterParts parts;
    // The runner's callbacks need a centre that does not exist yet, so they share this cell,
    // filled at the end; until then they answer with nothing.
    auto weakCenter = std::make_shared<std::weak_ptr<ShortcutsCenterController>>();
    parts.runner =
        ChildItemRunner::make({executor, processes, tools, builtins,
                               [weakCenter](const std::string& tag) -> std::optional<std::vector<std::string>> {
                                   auto center = weakCenter->lock();
                                   return center ? center->appList(tag) : std::nullopt;
                               },
                               [weakCenter] {
                                   auto center = weakCenter->lock();
                                   return center ? center->allItems() : std::vector<ShortcutsCenterItem>{};
                               },
                               sendToPeer, systemRoot});
    std::weak_ptr<ChildItemRunner> weakRunner = parts.runner;
    parts.scans = ShortcutNameScans::make(
        {executor, workspace, installedAppNames,
         [weakRunner](const std::string& path, const std::vector<std::string>& args, double timeout) {
             // With the runner gone this reports -1, which the scan logs before returning no
             // names.
             auto runner = weakRunner.lock();
             return runner ? runner->runProcess(path, args, timeout) : std::pair<int, std::string>{-1, ""};
         }});
    parts.center = std::make_shared<ShortcutsCenterController>(
        ShortcutsCenterController::Environment{clock, settings, sendToPeer, parts.runner, parts.scans, hotkeys});
    *weakCenter = parts.center;
    return parts;
}

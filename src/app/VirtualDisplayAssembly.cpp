#include "app/VirtualDisplayAssembly.h"

#include <cstdlib>
#include <mutex>

#include "display/service/MacPrimaryDisplay.h"
#include "display/service/MacVirtualDisplay.h"
#include "platform/linux/xrandr/XRandrDisplays.h"

namespace {

std::mutex outputsLock;
std::weak_ptr<platform::xrandr::XRandrDisplays> openOutputs;

std::shared_ptr<platform::xrandr::XRandrDisplays> currentOutputs() {
    std::lock_guard lock(outputsLock);
    return openOutputs.lock();
}

// A plain exit() some library calls still gets the outputs off; the orderly quit has done it
// already by then, and switching off twice does nothing.
void switchOffAtExit() {
    if (auto outputs = currentOutputs()) outputs->switchOffAll();
}

}  // namespace

std::shared_ptr<platform::xrandr::XRandrDisplays> openVirtualDisplayOutputs(std::string* reason) {
    auto outputs = platform::xrandr::XRandrDisplays::open({}, reason);
    if (!outputs) return nullptr;
    outputs->switchOffLeftovers(MacVirtualDisplay::namePrefix);
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(switchOffAtExit); });
    std::lock_guard lock(outputsLock);
    openOutputs = outputs;
    return outputs;
}

void switchOffVirtualDisplayOutputs(const std::shared_ptr<MacPrimaryDisplay>& primary) {
    auto outputs = currentOutputs();
    if (!outputs) return;
    // A tablet's display made the main one gives the arrangement from before back first, so the
    // user's own monitor is at the origin again when ours goes.
    if (primary && primary->hasSavedLayout()) primary->restore();
    outputs->switchOffAll();
}

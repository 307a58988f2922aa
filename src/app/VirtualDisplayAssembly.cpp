#include "app/VirtualDisplayAssembly.h"

#include <cstdlib>
#include <mutex>

#include "display/service/MacVirtualDisplay.h"
#include "platform/linux/xrandr/XRandrDisplays.h"

namespace {

std::mutex outputsLock;
std::weak_ptr<platform::xrandr::XRandrDisplays> openOutputs;

// An output left on after the process holds windows and the pointer on a screen nobody sees.
void switchOffAtExit() {
    std::shared_ptr<platform::xrandr::XRandrDisplays> outputs;
    {
        std::lock_guard lock(outputsLock);
        outputs = openOutputs.lock();
    }
    if (outputs) outputs->switchOffAll();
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

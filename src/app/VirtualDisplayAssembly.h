#pragma once

#include <memory>
#include <string>

namespace platform::xrandr {
class XRandrDisplays;
}

// The RandR outputs that both slots' virtual displays switch on. Opening switches off what an
// earlier run left on (one that crashed or was killed before its clean-up); whatever this run
// switches on goes off again when the process exits. Null without an X display; `reason` says
// why.
std::shared_ptr<platform::xrandr::XRandrDisplays> openVirtualDisplayOutputs(std::string* reason);

#pragma once

#include <memory>
#include <string>

class MacPrimaryDisplay;
namespace platform::xrandr {
class XRandrDisplays;
}

// The RandR outputs that both slots' virtual displays switch on. Opening switches off what an
// earlier run left on (one that crashed or was killed before its clean-up). Null without an X
// display; `reason` says why.
std::shared_ptr<platform::xrandr::XRandrDisplays> openVirtualDisplayOutputs(std::string* reason);

// A step of the orderly quit (main queue): the arrangement from before a tablet's display was
// made the main one (by `primary`, when there is one) comes back, then every output this run
// switched on goes off and the screen shrinks back, so no window or pointer is left on a screen
// nobody sees. Does nothing without outputs.
void switchOffVirtualDisplayOutputs(const std::shared_ptr<MacPrimaryDisplay>& primary);

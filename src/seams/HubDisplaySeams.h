#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/LumaroMessage.h"
#include "display/settings/DisplayMirrorFit.h"
#include "display/wire/DisplayWire.h"

// The display service of a tablet slot as the hub drives it. Each interface is shaped as its owner
// offers it; the hub calls it on the thread its dispatcher runs on (a link's queue) unless a
// method says otherwise, and the owner does its own locking or queue hand-off. The idle stand-ins
// are in HubServices.cpp.

// The display service of one tablet slot.
class MacDisplayServiceSeam {
public:
    virtual ~MacDisplayServiceSeam() = default;
    // Answers a request for the display; `ownerDeviceID` names the session's tablet.
    virtual void handleHandshakeRequest(const std::optional<std::string>& ownerDeviceID) = 0;
    virtual void handleDisplayClosed() = 0;
    virtual void handleCaptureModeChange(DisplayWire::CaptureMode mode) = 0;
    virtual void applyMirrorFit(DisplayMirrorFit fit, std::string_view source) = 0;
};

#pragma once

#include <string>

// Installs "can the X display be read" (`display`, $DISPLAY when empty) as the process's
// screen-recording permission behind the mirror capturer's permission statics.
void installLinuxScreenCapturePermission(const std::string& display = {});

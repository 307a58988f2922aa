#pragma once

#include <functional>
#include <string>

// The localized name of the app in front on an X display (`display` empty: $DISPLAY), read
// from the window manager on a connection of its own; empty when none can be told. Null when
// no display answers.
std::function<std::string()> makeX11FrontmostAppName(const std::string& display = {});

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/Executor.h"

// The real X pointer driver's pointer position in fractions of the main display. In a file of
// its own: the pointer's headers and the workspace's name a running application differently.
std::function<std::optional<std::pair<float, float>>()> x11PointerFractions(platform::Executor& executor,
                                                                            const platform::Clock& clock,
                                                                            const std::string& display);

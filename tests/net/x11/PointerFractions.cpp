/*
 * Makes an X11 pointer driver for the given display and returns a function that asks it for the
 * normalized cursor position anew on each call, empty when the driver gives none.
 */
#include "net/x11/PointerFractions.h"

#include "input/pointer/x11/X11PointerDriver.h"

std::function<std::optional<std::pair<float, float>>()> x11PointerFractions(platform::Executor& executor,
                                                                            const platform::Clock& clock,
                                                                            const std::string& display) {
    auto driver = makeX11PointerDriver(
        executor, clock, [] { return true; }, display);
    return [driver]() -> std::optional<std::pair<float, float>> { return driver->normalizedCursorPosition(); };
}

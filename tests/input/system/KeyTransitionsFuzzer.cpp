// Any stream of key transitions from a tablet, at any pace: the controller posts, repeats,
// trips and releases without a crash, and afterwards holds nothing once it has released all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "input/system/KeyboardController.h"
#include "platform/Settings.h"
#include "platform/sim/FixedModifierState.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    TestGestureLog log{home.path(), clock, executor, {}, true};
    platform::RecordingKeyEventSink sink;
    platform::FixedModifierState system;
    platform::MemorySettings preferences;
    bool trusted = true;
    auto keyboard = KeyboardController::make({clock,
                                              executor,
                                              sink,
                                              system,
                                              preferences,
                                              [&] { return trusted; },
                                              [&] { return size % 3 == 0; },
                                              {},
                                              {},
                                              {},
                                              true,
                                              true});
    // Three bytes a transition: the usage, then direction, trust, a system modifier and a pause.
    for (size_t i = 0; i + 3 <= size; i += 3) {
        const auto usage = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
        const uint8_t control = data[i + 2];
        trusted = (control & 0x02) == 0;
        system.setFlags((control & 0x04) != 0 ? 0x20000 : 0);
        keyboard->handle(usage, (control & 0x01) != 0);
        executor.advance(static_cast<double>(control >> 3) * 0.05);
    }
    keyboard->releaseAll();
    executor.runUntilIdle();
    sink.clear();
    executor.advance(30.0);
    for (const auto& posted : sink.strokes()) {
        if (posted.isDown) std::abort();  // nothing repeats once everything is released
    }
    return 0;
}

/*
 * Feeds arbitrary bytes to the envelope parser and hands whatever parses to a running
 * ShortcutsCenterController with a silent sender. Clock, settings and controller are static, so
 * stored items build up from one input to the next and a failure may depend on earlier inputs.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Clock.h"
#include "platform/Settings.h"
#include "shortcuts/ShortcutsCenterController.h"

namespace {

class QuietRunner final : public ItemRunner {
public:
    std::string runItem(const ShortcutsCenterItem& item) override { return item.name; }
    std::string testRun(const ShortcutsCenterItem& item) override { return item.kind; }
    std::string runSystem(const std::string& name) override { return name; }
};

class NoScans final : public NameScanner {
public:
    // Completes before it returns, on the caller's thread, so the controller must cope with an
    // answer that arrives inside its own request.
    void installedAppNamesAsync(Completion completion) override { completion({"A"}); }
    void systemShortcutNamesAsync(Completion completion) override { completion({}); }
};

}  // namespace

// Tablet envelopes straight into the request handling, over stand-ins.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::TestClock clock;
    static platform::MemorySettings settings;
    static auto center = [] {
        auto made = std::make_shared<ShortcutsCenterController>(ShortcutsCenterController::Environment{
            clock, settings, [](const LumaroMessage&) {}, std::make_shared<QuietRunner>(), std::make_shared<NoScans>(),
            nullptr});
        made->start();
        return made;
    }();
    auto envelope = ShortcutsCenterEnvelope::fromJSONText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (envelope) center->handle(*envelope);
    // A request repeated by the next input, 0.7 s later, is still held as a repeat, while three
    // inputs later, at 2.1 s, it is accepted again, so both paths can be reached.
    clock.advance(0.7);
    return 0;
}

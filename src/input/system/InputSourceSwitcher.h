#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/InputSources.h"
#include "platform/KeyEvents.h"
#include "seams/HubInputSeams.h"

// Moves the keyboard between an ASCII-capable source (English) and one that is not (Chinese),
// checks that the change took, and falls back to pressing Control-Space. No state of its own.
class InputSourceSwitcher final : public InputSourceSwitcherSeam {
public:
    struct Environment {
        platform::InputSources& sources;
        platform::KeyEventSink& keys;
        std::function<bool()> isTrusted;
        // Blocks the caller for the given seconds; tests pass one that only counts.
        std::function<void(double)> sleep;
    };

    explicit InputSourceSwitcher(Environment environment) : env_(std::move(environment)) {}

    // The hub's call: the answer goes to the log only.
    void toggleChineseEnglish() override { (void)toggle(); }
    // True when the switch was seen to take effect; blocks for up to about 200 ms.
    bool toggle();
    InputSourceInfo currentInputSourceInfo() override;
    // Every enabled keyboard source: name, ASCII-capable, current.
    std::vector<std::tuple<std::string, bool, bool>> snapshot();

private:
    bool waitForCurrentSource(const std::string& id);
    void log(const std::string& text);

    Environment env_;
};

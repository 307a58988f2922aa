#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// One enabled keyboard input source.
struct InputSourceDescription {
    std::string id;
    std::string name;  // its localised name, "?" when it has none
    bool isASCIICapable = false;
    bool selectable = false;

    bool operator==(const InputSourceDescription&) const = default;
};

// The system's keyboard input sources. Safe from any thread.
class InputSources {
public:
    virtual ~InputSources() = default;
    // Enabled keyboard sources in the system's order; empty when they cannot be listed.
    virtual std::vector<InputSourceDescription> enabledKeyboardSources() = 0;
    // The current source's identifier, when it can be read.
    virtual std::optional<std::string> currentSourceID() = 0;
    // Asks for `id` to become current; the system's status (0 when accepted). The change may
    // take effect a little later.
    virtual int select(const std::string& id) = 0;
};

}  // namespace platform

/*
 * Renders a listener state as short text. Only waiting and failed carry the error's message in
 * parentheses; an error passed with another state is dropped.
 */
#include "platform/Network.h"

namespace platform {

std::string describe(ListenerState state, const std::error_code& error) {
    const auto withReason = [&](const char* name) {
        std::string text(name);
        if (error) {
            text.push_back('(');
            text.append(error.message());
            text.push_back(')');
        }
        return text;
    };
    switch (state) {
        case ListenerState::setup:
            return "setup";
        case ListenerState::waiting:
            return withReason("waiting");
        case ListenerState::ready:
            return "ready";
        case ListenerState::failed:
            return withReason("failed");
        case ListenerState::cancelled:
            return "cancelled";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

}  // namespace platform

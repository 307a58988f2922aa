/*
 * Turns a connection state into one fixed word, adding the error's message in brackets for the two
 * states that can have a reason.
 */
#include "platform/StreamConnection.h"

namespace platform {

std::string describe(ConnectionState state, const std::error_code& error) {
    const auto withReason = [&](const char* name) {
        std::string text = name;
        // An error code of value zero tests false, so a failure without a reason stays plain
        // "failed".
        if (error) text.append("(").append(error.message()).append(")");
        return text;
    };
    switch (state) {
        case ConnectionState::setup:
            return "setup";
        case ConnectionState::preparing:
            return "preparing";
        case ConnectionState::ready:
            return "ready";
        case ConnectionState::waiting:
            return withReason("waiting");
        case ConnectionState::failed:
            return withReason("failed");
        case ConnectionState::cancelled:
            return "cancelled";
    }
    return "unknown";
}

}  // namespace platform

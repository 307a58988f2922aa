/*
 * Maps each link state to a fixed word; a failure adds its reason, so "timeout" gives
 * "failed(timeout)".
 */
#include "seams/ConnectionState.h"

std::string ConnectionState::description() const {
    switch (case_) {
        case Case::idle:
            return "idle";
        case Case::discovering:
            return "discovering";
        case Case::connecting:
            return "connecting";
        case Case::connected:
            return "connected";
        case Case::disconnected:
            return "disconnected";
        case Case::failed:
            return "failed(" + reason_ + ")";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

/*
 * Runs loginctl with a two-second limit and maps its trimmed answer to a lock reading; a failed
 * run gives the same reading as an unknown answer.
 */
#include "platform/linux/LogindScreenLockState.h"

#include <cstdlib>
#include <string>

namespace platform {

ScreenLockReading LogindScreenLockState::reading() const {
    const char* session = std::getenv("XDG_SESSION_ID");
    ProcessRequest request;
    // An empty variable is treated like an unset one, so loginctl gets "auto" rather than an empty
    // session name.
    request.arguments = {"loginctl", "show-session", session != nullptr && *session != '\0' ? session : "auto",
                         "-p",       "LockedHint",   "--value"};
    request.timeoutSeconds = 2.0;
    const ProcessResult result = runner_.run(request);
    if (!result.succeeded()) return ScreenLockReading::absent;
    std::string answer = result.standardOutput;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) answer.pop_back();
    if (answer == "yes") return ScreenLockReading::locked;
    if (answer == "no") return ScreenLockReading::unlocked;
    return ScreenLockReading::absent;
}

}  // namespace platform

#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The main display's power state and the user-activity declaration that wakes it.
class DisplayPower {
public:
    struct Declaration {
        int32_t status = 0;        // 0 on success, else the system's error code
        uint32_t assertionID = 0;  // 0 when the system hands out none
    };

    virtual ~DisplayPower() = default;
    virtual bool isDisplayAsleep() = 0;
    // Tells the system a user is active, which lights the display.
    virtual Declaration declareUserActivity(const std::string& name) = 0;
    virtual void releaseAssertion(uint32_t assertionID) = 0;
};

}  // namespace platform

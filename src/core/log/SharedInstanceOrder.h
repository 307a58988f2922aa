#pragma once

#include <string_view>

// A service whose shared instance the app configures hands that instance out from then on. A
// configure that comes after the first hand-out would leave the early callers on an instance
// nobody configured (or the service on a configuration it never read), so it is refused.
namespace shared_instance {

// Reports that `service` was configured after its shared instance was first taken. Debug
// builds (and so the tests) stop here; release builds log one line and keep the instance
// already handed out, so every caller still meets the one instance.
void configuredTooLate(std::string_view service);

}  // namespace shared_instance

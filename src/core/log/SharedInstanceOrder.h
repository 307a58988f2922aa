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

// The app's composition root says, before it makes anything, that it makes the instances of
// the services it configures. Without it (unit tests, a part used on its own) a service that
// nobody configured makes its own default on first use, as before.
void rootMakesInstances();
bool rootMakesTheInstances();

// Called by a configured service's `shared()` as it is about to make its own default because
// nothing was configured. Under the root that is a use before the root made the instance: a
// default made then would be a second instance beside the root's, so every build logs one line
// and stops. Outside the app it does nothing.
void madeByDefault(std::string_view service);

// Called by the `shared()` of a service only the root can make (its backends are the root's to
// choose) when nothing was made yet: there is no default to fall back on, so every build logs
// one line and stops.
[[noreturn]] void takenBeforeMade(std::string_view service);

}  // namespace shared_instance

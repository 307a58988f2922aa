#pragma once

#include <string>
#include <string_view>
#include <vector>

// The seams the running app leaves on an idle stand-in, by name, in the order they were met:
// the app's assembly notes the services it found no owner for, and each component notes the
// neighbours it fills with an idle stand-in of its own, so one list (logged once at start-up)
// shows every gap. Tests that build components with idle neighbours add to it harmlessly.
// Any thread.
namespace idle_stand_ins {

// Records `name` once.
void note(std::string_view name);
// Records `name` when `neighbour` is empty (the component then installs its idle stand-in).
template <class Neighbour>
void noteIfMissing(const Neighbour& neighbour, std::string_view name) {
    if (!neighbour) note(name);
}
std::vector<std::string> list();
// The one start-up line that names them.
std::string logLine();
void resetForTesting();

}  // namespace idle_stand_ins

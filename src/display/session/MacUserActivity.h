#pragma once

#include <functional>
#include <optional>

// The process-wide clocks of the user's activity on the streamed display: the last input, the
// last stimulus (a click or scroll that should change the picture) and the scroll travel since
// it was last consumed. The content-stall check reads them. Times are uptime seconds, passed in
// by the caller; the lock is held only to read or write the state.
namespace MacUserActivity {

inline constexpr float stimulusTravelFloor = 40;

void noteInput(double now);
void noteClick(double now);
void noteScroll(float dx, float dy, double now);
// The least of the own input's age and the system's idle time, none when neither is known.
std::optional<double> secondsSinceLastInput(double now);
std::optional<double> secondsSinceLastStimulus(double now);
float consumeScrollTravel();
void resetStimulusClock(double now);

// The system's seconds since its last mouse move, scroll, click or key press (none when
// unknown); unset, only the own input counts.
void setSystemIdleSource(std::function<std::optional<double>()> source);
void resetForTesting();

}  // namespace MacUserActivity

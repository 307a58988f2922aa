#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Fixed values of the helper. The helper shares nothing with Lumaro, so they live here.
namespace corvix {

inline constexpr std::string_view appBundleID = "com.lumaro.mac";
inline constexpr std::string_view helperVersion = "1.2";

// A main-thread silence longer than this counts as hung.
inline constexpr double hangThreshold = 6.0;
// Within this long of the launch the app never counts as hung.
inline constexpr double launchGrace = 8.0;
// Within this long of the launch a failed probe, or a restart while not hung, does not kill it.
inline constexpr double justLaunchedWindow = 12.0;

inline constexpr std::array<uint16_t, 10> candidatePorts = {63600, 63601, 63602, 63603, 63604,
                                                            63605, 63606, 63607, 63608, 63609};

inline constexpr std::string_view bonjourDomain = "local.";
inline constexpr std::string_view bonjourType = "_corvix-helper._tcp.";
inline constexpr std::string_view bonjourName = "CorvixHelper";

inline constexpr std::string_view lockFileName = "corvix.helper.lock";

// Waits and polls of the health checks, in seconds.
namespace timing {
inline constexpr double probeTimeout = 2.5;
inline constexpr double killWait = 4.0;
inline constexpr double killPoll = 0.2;
inline constexpr double killFallbackPause = 0.6;
inline constexpr double quitWait = 10.0;
inline constexpr double quitPoll = 0.2;
inline constexpr double quitFallbackPause = 0.5;
inline constexpr double launchWait = 20.0;
inline constexpr double launchPoll = 0.25;
}  // namespace timing

}  // namespace corvix

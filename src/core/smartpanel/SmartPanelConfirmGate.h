#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/smartpanel/SmartShortcut.h"

// Makes a destructive tile need two taps: the first arms it, a second on the same tile within
// the window runs it. Time is the caller's, in seconds, from any clock that only moves forward.
// A value owned by its caller; it never disarms by itself, so an expired arming stays visible
// until the next tap or reset, and `armedAge` tells how old it is.
class SmartPanelConfirmGate {
public:
    enum class Decision { execute, arm };

    static constexpr double window = 2.5;

    SmartPanelConfirmGate() = default;

    // A plain tile, or the armed tile again within the window (its end included), executes and
    // disarms; any other tap on a destructive tile arms that tile afresh.
    Decision tap(const SmartShortcut& item, double now);
    bool isArmed(std::string_view id) const { return armedID_ && *armedID_ == id; }
    std::optional<double> armedAge(double now) const;
    void reset();

private:
    std::optional<std::string> armedID_;
    double armedAt_ = 0;
};

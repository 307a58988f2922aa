#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/RandomSource.h"

// The six-digit codes of the older code-based pairing.
struct PairingCode {
    static constexpr int length = 6;

    // A uniformly drawn code, "000000" to "999999"; nothing when no secure random bytes can be
    // had (a guessable code would be worse than none).
    static std::optional<std::string> generate(platform::RandomSource& random);
    // The typed text's digits as ASCII, at most six: every character whose whole-number value
    // is 0 to 9 (also full-width and other scripts' digits) counts, everything else is skipped.
    static std::string normalize(std::string_view typed);
    static bool isValid(std::string_view typed);
};

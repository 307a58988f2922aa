#pragma once

#include <optional>
#include <string_view>

#include "platform/RawEnum.h"
#include "platform/Settings.h"

// The user's answer to whether this Mac takes part in transfers; stored as its text.
enum class TransferConsent { undecided, enabled, disabled };

template <>
struct platform::EnumCases<TransferConsent> {
    static constexpr std::array values{TransferConsent::undecided, TransferConsent::enabled, TransferConsent::disabled};
};

std::string_view storedText(TransferConsent consent);
std::optional<TransferConsent> transferConsentFromStoredText(std::string_view text);

// The stored consent, read from the defaults on every access so that a change made anywhere
// holds at once.
namespace TransferConsents {
inline constexpr const char* defaultsKey = "lm.transfer.consent";
// Nothing stored, a value that is no text, or an unknown text: `undecided`.
TransferConsent current(const platform::Settings& settings);
void set(platform::Settings& settings, TransferConsent consent);
bool isEnabled(const platform::Settings& settings);
bool hasAsked(const platform::Settings& settings);
}  // namespace TransferConsents

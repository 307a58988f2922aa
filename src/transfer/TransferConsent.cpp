/*
 * Converts a consent value to the text kept in the settings and back, and reads or writes it under
 * one key. Reading compares against the very texts that writing produces, so the two directions
 * cannot drift apart, and nothing is cached between calls.
 */
#include "transfer/TransferConsent.h"

std::string_view storedText(TransferConsent consent) {
    switch (consent) {
        case TransferConsent::enabled:
            return "enabled";
        case TransferConsent::disabled:
            return "disabled";
        case TransferConsent::undecided:
            break;
    }
    return "undecided";
}

std::optional<TransferConsent> transferConsentFromStoredText(std::string_view text) {
    for (TransferConsent consent : platform::allCases<TransferConsent>()) {
        if (storedText(consent) == text) return consent;
    }
    return std::nullopt;
}

namespace TransferConsents {

TransferConsent current(const platform::Settings& settings) {
    // Only a stored text counts; a number's decimal form is no consent.
    const auto value = settings.object(defaultsKey);
    if (!value || !value->is_string()) return TransferConsent::undecided;
    return transferConsentFromStoredText(value->get<std::string>()).value_or(TransferConsent::undecided);
}

void set(platform::Settings& settings, TransferConsent consent) {
    settings.setString(defaultsKey, std::string(storedText(consent)));
}

bool isEnabled(const platform::Settings& settings) { return current(settings) == TransferConsent::enabled; }

// A stored "undecided" counts as not asked, exactly like a missing entry, so writing `undecided`
// makes the question open again.
bool hasAsked(const platform::Settings& settings) { return current(settings) != TransferConsent::undecided; }

}  // namespace TransferConsents

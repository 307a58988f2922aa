#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/onboarding/MacOnboardingPermissions.h"

// What the onboarding window shows, as values: the header, one card per permission and the
// footer, every text already looked up in the current language. The widgets only lay it out.

enum class OnboardingItem { screenCapture, accessibility, localNetwork };
enum class OnboardingRowState { granted, missing, undetermined };
// The platform's semantic colours the view uses.
enum class OnboardingColour { green, orange, secondary, accent, primary, white };

struct OnboardingPermissionValues {
    bool screenCapture = false;
    bool accessibility = false;
    MacOnboardingPermissions::LocalNetwork localNetwork = MacOnboardingPermissions::LocalNetwork::unknown;
    // No discovery daemon runs: no probe can get an answer.
    bool localNetworkServiceMissing = false;

    static OnboardingPermissionValues of(MacOnboardingPermissions& permissions);
    bool requiredGranted() const { return screenCapture && accessibility; }
    int grantedCount() const;
};

struct OnboardingCard {
    OnboardingItem item = OnboardingItem::screenCapture;
    OnboardingRowState state = OnboardingRowState::missing;
    std::string title;
    std::string explanation;
    // A symbol-image name ("checkmark", "network", ...) in the state's colour.
    std::string symbol;
    OnboardingColour colour = OnboardingColour::orange;
    // "已开启" as plain text, or the label of the button that asks for the permission.
    std::string actionText;
    bool actionIsButton = false;
    OnboardingColour actionColour = OnboardingColour::accent;
    // The restart line, only under missing screen recording.
    std::optional<std::string> restartNote;
    std::optional<std::string> restartButton;
    // What the permission is missing that no button gives, under the explanation: the local
    // network's daemon, in the panel's words.
    std::optional<std::string> note;
    bool operator==(const OnboardingCard&) const = default;
};

struct OnboardingFooter {
    bool ready = false;  // both required permissions granted
    std::string symbol;
    OnboardingColour symbolColour = OnboardingColour::secondary;
    std::string status;  // the ready line or the count line
    std::string buttonText;
    OnboardingColour buttonForeground = OnboardingColour::primary;
    OnboardingColour buttonBackground = OnboardingColour::primary;
    bool operator==(const OnboardingFooter&) const = default;
};

struct OnboardingPage {
    static constexpr double kWidth = 460;
    // The product's English name, the same in every language.
    static constexpr const char* kProductName = "Corvix";

    std::string title;
    std::string productName = kProductName;
    std::string introduction;
    std::vector<OnboardingCard> cards;
    // What the last card's action could not do (no settings program), in one line under the
    // cards; nothing while there is no such line.
    std::optional<std::string> actionNote;
    OnboardingFooter footer;
    bool operator==(const OnboardingPage&) const = default;
};

OnboardingRowState onboardingRowState(OnboardingItem item, const OnboardingPermissionValues& values);
OnboardingPage makeOnboardingPage(const OnboardingPermissionValues& values,
                                  std::optional<std::string> actionNote = std::nullopt);

// What a card's button asks for. A card's button does the same whether its permission is
// missing or undetermined; none of them touches the model, whose next poll shows the effect.
// `openPane` and `requestAccessibility` answer nothing when a settings window opened, else the
// line that says what to install, which the action hands back for the page.
struct OnboardingPermissionActions {
    std::function<void()> requestScreenCapture;
    std::function<std::optional<std::string>()> requestAccessibility;
    std::function<void()> probeLocalNetwork;
    std::function<std::optional<std::string>(const std::string& anchor)> openPane;
};
std::optional<std::string> performOnboardingCardAction(OnboardingItem item, const OnboardingPermissionActions& actions);

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Base64.h"
#include "trust/MacPairingCoordinator.h"

// What the pairing prompt shows, top to bottom, in the current language: a header, then the
// oldest pending request (or a line saying it was handled). Rebuilt once a second while the
// window is up, so the countdown moves.
struct MacPairingPromptModel {
    using Ticket = MacPairingCoordinator::PairingRequestTicket;

    // A keyboard shortcut that presses a button while the window is key.
    enum class KeyShortcut { none, cancelAction };

    struct Button {
        std::string title;
        KeyShortcut shortcut = KeyShortcut::none;
        bool prominent = false;
        bool operator==(const Button&) const = default;
    };

    // The request on show. Its buttons act on `requestID`, the ticket shown, never on whatever
    // is first in the list when a button is pressed.
    struct Request {
        platform::Bytes requestID;
        std::string deviceLine;  // the name; laid out with the fingerprint beside it
        std::string fingerprintLine;
        // Set when the device ID is paired under another key: allowing replaces that key.
        std::optional<std::string> replacesKeyLine;
        std::string body;
        std::optional<std::string> subtitle;
        std::optional<std::string> lockHint;  // drawn in orange with the lock symbol
        std::string countdown;
        int remainingSeconds = 0;
        // Escape refuses. Allowing takes a click: no key allows, so a stray Return cannot pair.
        Button refuse;
        Button allow;
        std::optional<std::string> queueLine;
        bool operator==(const Request&) const = default;
    };

    static constexpr const char* headerSymbol = "ipad.and.arrow.forward";
    static constexpr const char* lockSymbol = "lock.fill";

    std::string header;
    std::optional<std::string> handledText;  // set when nothing is pending
    std::optional<Request> request;

    // `now` is absolute time; `screenLocked` adds the hint to unlock first; `pairedName` is the
    // name of the tablet the front request's device ID is paired as under another key.
    static MacPairingPromptModel make(const std::vector<Ticket>& pending, double now, bool screenLocked,
                                      const std::optional<std::string>& pairedName = std::nullopt);
    // The window's title, fixed when the window is made.
    static std::string windowTitle();

    bool operator==(const MacPairingPromptModel&) const = default;
};

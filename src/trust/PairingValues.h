#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/JsonRecords.h"
#include "platform/Base64.h"
#include "platform/ByteBuffer.h"

// The values of pairing that the panel, the display and the transfer store read, apart from the
// coordinator that produces them (`MacPairingCoordinator` names each under its own name).

// A link whose tablet has proven no identity this long after it came up is closed, whichever
// place it holds; for the primary, counted from each connect (a redial has it whole).
inline constexpr double kHelloDeadline = 15.0;

// Where the primary tablet's model is kept, for the virtual display's label and the transfer
// window's title.
inline constexpr const char* kLastPeerModelKey = "lm.panel.lastPeerModel";

// A tablet's name or model as it is kept and shown: at most `kMaxPeerTextCharacters` characters
// and `kMaxPeerTextBytes` bytes, never cut inside a UTF-8 sequence. The wire record stays as sent.
inline constexpr size_t kMaxPeerTextCharacters = 64;
inline constexpr size_t kMaxPeerTextBytes = 256;
std::string boundedPeerText(std::string_view text);

// The primary tablet's links: the control link, the peer-to-peer link and the USB tunnel.
enum class PrimaryLink : uint8_t { tcp, multipeer, usb };

// A tablet as its verified greeting describes it.
struct PairingPeerCard {
    std::string deviceID;
    std::string name;
    std::string fingerprint;
    PeerRole role = PeerRole::unknown;
    std::string appVersion;
    std::optional<std::string> model;

    // The model (else the role's name), then "v" and the app version, joined by " · ".
    std::string subtitle() const;
    // The same device ID with the same key: the name and the rest are the tablet's to change.
    bool sameKey(const PairingPeerCard& other) const {
        return deviceID == other.deviceID && fingerprint == other.fingerprint;
    }
    bool operator==(const PairingPeerCard&) const = default;
};

// The pairing state of the primary link's tablet.
class PairingPhase {
public:
    enum class Case { idle, awaitingIdentity, untrusted, trusted, rejected };

    PairingPhase() : PairingPhase(Case::idle, std::nullopt, {}) {}

    static PairingPhase idle() { return PairingPhase(Case::idle, std::nullopt, {}); }
    static PairingPhase awaitingIdentity() { return PairingPhase(Case::awaitingIdentity, std::nullopt, {}); }
    static PairingPhase untrusted(PairingPeerCard card) { return PairingPhase(Case::untrusted, std::move(card), {}); }
    static PairingPhase trusted(PairingPeerCard card) { return PairingPhase(Case::trusted, std::move(card), {}); }
    // `reason` is a shown text.
    static PairingPhase rejected(PairingPeerCard card, std::string reason) {
        return PairingPhase(Case::rejected, std::move(card), std::move(reason));
    }

    Case kind() const { return case_; }
    // The tablet of `untrusted`, `trusted` and `rejected`; null otherwise.
    const PairingPeerCard* card() const { return card_ ? &*card_ : nullptr; }
    const std::string& reason() const { return reason_; }
    bool operator==(const PairingPhase&) const = default;

private:
    PairingPhase(Case c, std::optional<PairingPeerCard> card, std::string reason)
        : case_(c), card_(std::move(card)), reason_(std::move(reason)) {}
    Case case_;
    std::optional<PairingPeerCard> card_;
    std::string reason_;
};

// The line beside a request whose device ID is paired as `pairedName` under another key, in the
// current language: allowing the request replaces that tablet's key.
std::string replacesPairedKeyText(const std::string& pairedName);

// What sets apart the slots a pairing request may come by, as data of the slot: the primary
// tablet's links, whose tablet the coordinator's own greeting and proof name, and the second
// slot, which proved its tablet itself.
struct PairingSlot {
    // The slot proved its tablet itself: a request carries the card of that proof, and the
    // slot's own trust check takes up an allowed one.
    bool provesOwnTablet = false;
    // Its requests move the primary tablet's phase, its remembered trusted card and the pairing
    // mode.
    bool movesPrimaryPhase = true;
    // The user's answer goes to its tablet on the primary link, through the second slot, or on
    // the one link of the primary a newcomer beside the tablet asked on.
    enum class AnswerBy : uint8_t { primaryLink, secondSlot, newcomerLink };
    AnswerBy answerBy = AnswerBy::primaryLink;
    // Appended to the lines of its requests, and to the line of one whose key is trusted.
    const char* requestLine = "";
    const char* trustedLine = "";

    static const PairingSlot& primaryTablet() {
        static const PairingSlot slot{};
        return slot;
    }
    // A newcomer's link beside the primary tablet: its requests leave the tablet's phase alone.
    static const PairingSlot& besideTablet() {
        static const PairingSlot slot{false, false, AnswerBy::newcomerLink, "", ""};
        return slot;
    }
    static const PairingSlot& secondTablet() {
        static const PairingSlot slot{true, false, AnswerBy::secondSlot, "｜第二台设备",
                                      "｜第二台设备，不动主连接状态"};
        return slot;
    }
};

// One pending pairing request. Times are absolute (seconds since 2001).
struct PairingRequestTicket {
    platform::Bytes requestID;
    PairingPeerCard card;
    double receivedAt = 0;
    double expiresAt = 0;
    // The slot it came by.
    const PairingSlot* slot = &PairingSlot::primaryTablet();
    // Where the request came from: a refusal holds for this address.
    std::string address{};
    // It came back: its key or its address let a request run out unanswered shortly before. It
    // waits behind the requests that did not, and gives way to one of them when the book is full.
    bool returning = false;

    // The Base64 text of `requestID`.
    std::string id() const { return platform::base64Encode(requestID); }
    // Whole seconds to `expiresAt`, halves away from zero, never below 0.
    int remainingSeconds(double now) const;
    bool operator==(const PairingRequestTicket&) const = default;
};

// What happens to a tablet that has not greeted within the deadline.
enum class PairingLegacyPolicy { prompt, deny, allow };

/*
 * Sorts a connection's current link into a channel kind, names it for log lines and tests it
 * against the user's transport preference. The test exists for a channel and for a label string.
 * Both forms group the links alike, so a change to one belongs in the other too.
 */
#include "display/settings/MacDisplayChannel.h"

#include "l10n/LMText.h"

MacDisplayChannel MacDisplayChannel::of(const platform::StreamConnection& connection) {
    const auto path = connection.path();
    return of(path ? path->kind : platform::LinkKind::none);
}

std::string MacDisplayChannel::label() const {
    switch (value_) {
        case usb:
            return "USB";
        case wifi:
            return "Wi-Fi";
        case wired:
            return LMText("有线");
        case other:
            return LMText("其他");
    }
    return LMText("其他");
}

bool MacDisplayChannel::matches(DisplayTransport preference) const {
    switch (preference.value()) {
        case DisplayTransport::auto_:
            return true;
        case DisplayTransport::wifi:
            return value_ == wifi;
        case DisplayTransport::wired:
            // USB counts as a cable: a loopback link becomes `usb`, which satisfies `wired` but
            // not `wifi`.
            return value_ == usb || value_ == wired;
    }
    return true;
}

bool MacDisplayChannel::matches(std::string_view label, DisplayTransport preference) {
    switch (preference.value()) {
        case DisplayTransport::auto_:
            return true;
        case DisplayTransport::wifi:
            return label == "Wi-Fi";
        case DisplayTransport::wired:
            return label == "USB" || label == "有线";
    }
    return true;
}

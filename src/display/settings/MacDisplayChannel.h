#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "display/settings/DisplayTransport.h"
#include "platform/StreamConnection.h"

// The kind of link a display connection runs over, and whether it satisfies the user's
// transport preference. A USB connection is dialled through the usbmux tunnel and so sits on
// the loopback interface.
class MacDisplayChannel {
public:
    enum Case : uint8_t { usb, wifi, wired, other };

    constexpr MacDisplayChannel(Case value) : value_(value) {}

    // From the connection's local interface; `other` while it has none yet.
    static MacDisplayChannel of(const platform::StreamConnection& connection);
    static constexpr MacDisplayChannel of(platform::LinkKind kind) {
        switch (kind) {
            case platform::LinkKind::loopback:
                return usb;
            case platform::LinkKind::wifi:
                return wifi;
            case platform::LinkKind::wiredEthernet:
                return wired;
            case platform::LinkKind::none:
            case platform::LinkKind::other:
                return other;
        }
        return other;
    }

    constexpr Case value() const { return value_; }
    // "USB", "Wi-Fi"; the labels of `wired` and `other` are translated and serve log lines.
    std::string label() const;

    bool matches(DisplayTransport preference) const;
    // The same test on a link label as a session reports it, compared exactly: only the
    // untranslated "USB", "有线" and "Wi-Fi" satisfy a preference other than `auto`.
    static bool matches(std::string_view label, DisplayTransport preference);

    friend constexpr bool operator==(MacDisplayChannel a, MacDisplayChannel b) { return a.value_ == b.value_; }

private:
    Case value_;
};

template <>
struct std::hash<MacDisplayChannel> {
    size_t operator()(MacDisplayChannel channel) const noexcept { return channel.value(); }
};

#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/AccessibilityTrust.h"

namespace platform::x11 {

class XConnection;

// Trusted while the display this process opened offers XTest, through which every injected
// event goes. Keeps one connection of its own; queries are serialised on it.
class X11AccessibilityTrust final : public AccessibilityTrust {
public:
    // Null when no display answers; `reason` says why.
    static std::unique_ptr<X11AccessibilityTrust> open(const std::string& display = {}, std::string* reason = nullptr);
    ~X11AccessibilityTrust() override;

    bool isProcessTrusted() override;

private:
    explicit X11AccessibilityTrust(std::unique_ptr<XConnection> connection);

    std::mutex lock_;
    std::unique_ptr<XConnection> connection_;
};

}  // namespace platform::x11

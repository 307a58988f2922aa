#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/onboarding/OnboardingWindowHost.h"

class QWidget;

namespace lumaro::qt {

class OnboardingWindow;

// The onboarding window on Qt: a frameless tool window that stays on top, 460 wide with
// rounded corners of 16, moved by dragging its background, hidden rather than deleted when
// it closes. Build it on the GUI thread once a QApplication exists.
class QtOnboardingWindowHost final : public OnboardingWindowHost {
public:
    QtOnboardingWindowHost();
    ~QtOnboardingWindowHost() override;

    void make(Content content) override;
    void update(const OnboardingPage& page) override;
    double fittingHeight(double width) override;
    void setContentSize(platform::Size size) override;
    platform::Rect frame() const override;
    void setOrigin(platform::Point origin) override;
    std::optional<platform::Rect> visibleFrame() const override;
    void makeKeyAndOrderFront() override;
    void orderOut() override;
    bool isVisible() const override;
    void activateApplication() override;
    std::optional<std::string> snapshotPng() override;

    // The window, once made; for tests and screenshots.
    QWidget* window() const;

    // The glyph that stands in for a symbol-image name.
    static const char* glyph(const std::string& symbol);

private:
    std::unique_ptr<OnboardingWindow> window_;
};

}  // namespace lumaro::qt

/*
 * Plays the onboarding window for controller tests without drawing anything. Calls store their
 * arguments or raise counters, and the two halves of rect, written by setContentSize and
 * setOrigin, come back together through frame. Test-set values feed the measuring, screen and
 * snapshot answers.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/onboarding/OnboardingWindowHost.h"

// An onboarding window that is only numbers: it keeps what the controller sets and counts
// every call; the test decides the content's fitting height and the screen.
class RecordingOnboardingHost final : public OnboardingWindowHost {
public:
    void make(Content c) override {
        ++makes;
        content = std::move(c);
        // The page passed to make counts as the first entry, so one make and two updates leave
        // three pages.
        pages.push_back(content.page);
    }
    void update(const OnboardingPage& page) override { pages.push_back(page); }
    double fittingHeight(double width) override {
        lastFittingWidth = width;
        // Measuring before make gives 0 rather than the test's value, just as a window without
        // content has no height.
        return makes > 0 ? fitting : 0;
    }
    void setContentSize(platform::Size size) override {
        rect.width = size.width;
        rect.height = size.height;
        sizes.push_back(size);
    }
    platform::Rect frame() const override { return rect; }
    void setOrigin(platform::Point origin) override {
        rect.x = origin.x;
        rect.y = origin.y;
        ++placements;
    }
    std::optional<platform::Rect> visibleFrame() const override { return screen; }
    void makeKeyAndOrderFront() override {
        visible = true;
        ++frontings;
    }
    void orderOut() override {
        visible = false;
        ++orderOuts;
    }
    bool isVisible() const override { return visible; }
    void activateApplication() override { ++activations; }
    std::optional<std::string> snapshotPng() override {
        ++snapshots;
        return png;
    }

    // What the test sets.
    double fitting = 560;
    std::optional<platform::Rect> screen = platform::Rect{0, 25, 1920, 1055};
    // The length counts eight PNG signature bytes plus the four letters of "fake", so the text is
    // no decodable image.
    std::optional<std::string> png = std::string("\x89PNG\r\n\x1a\nfake", 12);

    // What the controller did.
    Content content;
    std::vector<OnboardingPage> pages;
    std::vector<platform::Size> sizes;
    platform::Rect rect;
    bool visible = false;
    int makes = 0, placements = 0, frontings = 0, orderOuts = 0, activations = 0, snapshots = 0;
    double lastFittingWidth = 0;
};

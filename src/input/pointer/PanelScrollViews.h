#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/Geometry.h"

// The menu-bar panel as the own-panel scrolling sees it: a window that may be shown, and a
// tree of views of which some scroll. Used on the main thread only. The Qt adapter is real;
// tests build a tree of their own.
namespace panel_scroll {

// One scroll view: its own bounds, the clip view whose origin is the scroll position, and the
// document it shows.
class ScrollView {
public:
    virtual ~ScrollView() = default;
    virtual bool isHidden() const = 0;
    virtual platform::Rect bounds() const = 0;
    virtual platform::Rect clipBounds() const = 0;
    // None without a document view.
    virtual std::optional<platform::Rect> documentBounds() const = 0;
    // Whether the document's y grows downward; a missing document counts as flipped.
    virtual bool isDocumentFlipped() const = 0;
    // Still part of a window.
    virtual bool isInWindow() const = 0;
    // Scrolls the clip view to the origin and lets the scroll view reflect it.
    virtual void scrollClipTo(platform::Point origin) = 0;
};

class View {
public:
    virtual ~View() = default;
    virtual std::vector<std::shared_ptr<View>> subviews() const = 0;
    // Itself as a scroll view, or null.
    virtual std::shared_ptr<ScrollView> asScrollView() = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual bool isVisible() const = 0;
};

// The largest visible scroll view of the tree, depth first with the root first: those that can
// scroll (document taller than the clip by more than 2 points) before those that cannot, then
// the larger area, then the earlier one.
std::shared_ptr<ScrollView> largestScrollView(View& root);

}  // namespace panel_scroll

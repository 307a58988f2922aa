#pragma once

#include <QPointer>

#include <memory>

#include "input/pointer/PanelScrollViews.h"

class QAbstractScrollArea;
class QWidget;

// The menu-bar panel's widgets as the own-panel scrolling's view tree: every widget is a view,
// every QAbstractScrollArea a scroll view over its scroll bars. Widgets are followed through
// QPointer, so one that goes away reads as hidden, empty and out of its window. Main thread
// only, as all widget calls.
namespace panel_scroll {

class QtView final : public View {
public:
    explicit QtView(QWidget* widget) : widget_(widget) {}
    std::vector<std::shared_ptr<View>> subviews() const override;
    std::shared_ptr<ScrollView> asScrollView() override;

private:
    QPointer<QWidget> widget_;
    std::shared_ptr<ScrollView> scroll_;
};

class QtScrollView final : public ScrollView {
public:
    explicit QtScrollView(QAbstractScrollArea* area);
    bool isHidden() const override;
    platform::Rect bounds() const override;
    platform::Rect clipBounds() const override;
    std::optional<platform::Rect> documentBounds() const override;
    // Widgets lay out top down.
    bool isDocumentFlipped() const override { return true; }
    bool isInWindow() const override;
    void scrollClipTo(platform::Point origin) override;

private:
    QPointer<QAbstractScrollArea> area_;
    // Scroll bars hold whole pixels; the exact position is kept while the bar still shows it,
    // so that slow momentum adds up instead of rounding away.
    double exactX_ = 0;
    double exactY_ = 0;
};

class QtWindow final : public Window {
public:
    explicit QtWindow(QWidget* window) : window_(window) {}
    bool isVisible() const override;

private:
    QPointer<QWidget> window_;
};

}  // namespace panel_scroll

/*
 * Presents Qt widgets as a tree of views: a view hands out its direct children and, when it is a
 * scroll area, a scroll view through which positions are read and set. The scroll bars hold the
 * position in whole pixels, and the scroll view adds the fraction they round away. A widget may be
 * destroyed between calls, so the methods test their QPointer before using it.
 */
#include "input/pointer/qt/QtPanelScrollViews.h"

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <cmath>

namespace panel_scroll {

std::vector<std::shared_ptr<View>> QtView::subviews() const {
    std::vector<std::shared_ptr<View>> views;
    if (!widget_) return views;
    for (QWidget* child : widget_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        views.push_back(std::make_shared<QtView>(child));
    }
    return views;
}

std::shared_ptr<ScrollView> QtView::asScrollView() {
    if (!widget_) return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(widget_.data());
    if (!area) return nullptr;
    // Kept so that later calls return the same object: a new one would start from the bars' whole
    // pixels and lose the fraction.
    if (!scroll_) scroll_ = std::make_shared<QtScrollView>(area);
    return scroll_;
}

QtScrollView::QtScrollView(QAbstractScrollArea* area) : area_(area) {
    if (area) {
        exactX_ = area->horizontalScrollBar()->value();
        exactY_ = area->verticalScrollBar()->value();
    }
}

bool QtScrollView::isHidden() const { return !area_ || area_->isHidden(); }

platform::Rect QtScrollView::bounds() const {
    if (!area_) return {};
    return {0, 0, static_cast<double>(area_->width()), static_cast<double>(area_->height())};
}

platform::Rect QtScrollView::clipBounds() const {
    if (!area_) return {};
    const int hx = area_->horizontalScrollBar()->value();
    const int vy = area_->verticalScrollBar()->value();
    // With 10.4 stored and the bar at 10 the answer is 10.4. If something else has moved the bar
    // to 25, the stored value no longer rounds to it and 25 is returned.
    const double x = std::lround(exactX_) == hx ? exactX_ : hx;
    const double y = std::lround(exactY_) == vy ? exactY_ : vy;
    const QWidget* viewport = area_->viewport();
    return {x, y, static_cast<double>(viewport->width()), static_cast<double>(viewport->height())};
}

std::optional<platform::Rect> QtScrollView::documentBounds() const {
    if (!area_) return std::nullopt;
    if (auto* scrollArea = qobject_cast<QScrollArea*>(area_.data())) {
        const QWidget* document = scrollArea->widget();
        if (!document) return std::nullopt;
        return platform::Rect{0, 0, static_cast<double>(document->width()), static_cast<double>(document->height())};
    }
    // Other areas (lists, text views) say how far they scroll only through their bars.
    const QWidget* viewport = area_->viewport();
    return platform::Rect{0, 0, static_cast<double>(viewport->width() + area_->horizontalScrollBar()->maximum()),
                          static_cast<double>(viewport->height() + area_->verticalScrollBar()->maximum())};
}

bool QtScrollView::isInWindow() const { return area_ && area_->window() != nullptr; }

void QtScrollView::scrollClipTo(platform::Point origin) {
    if (!area_) return;
    // Stored unclamped, while the bar clamps to its range: 520.3 against a maximum of 500 leaves
    // the bar at 500, and `clipBounds` then reports 500.
    exactX_ = origin.x;
    exactY_ = origin.y;
    area_->horizontalScrollBar()->setValue(static_cast<int>(std::lround(origin.x)));
    area_->verticalScrollBar()->setValue(static_cast<int>(std::lround(origin.y)));
}

bool QtWindow::isVisible() const { return window_ && window_->isVisible(); }

}  // namespace panel_scroll

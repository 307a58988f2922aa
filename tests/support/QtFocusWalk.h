#pragma once

// Walks the keyboard focus through a window with Tab as a user does, looking at the window's
// picture after every press: where the focus went, the picture must have changed, by a mark that
// stands out 3:1 against what was there before.

#include <QApplication>
#include <QImage>
#include <QSet>
#include <QTest>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "support/Contrast.h"

namespace lumaro::test {

struct FocusStep {
    QWidget* widget = nullptr;
    std::string name;
    // Pixels of the band around the control that changed with the press by at least 3:1.
    int markedPixels = 0;
    // The band's length: a ring all round marks about this many.
    int bandLength = 0;
};

// A control Tab may land on: shown, enabled, taking the focus by the keyboard.
inline bool tabStop(QWidget* window, QWidget* w) {
    return w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
           w->objectName() != QLatin1String("focusRing");
}

inline std::vector<QWidget*> tabStops(QWidget* window) {
    std::vector<QWidget*> out;
    for (auto* w : window->findChildren<QWidget*>())
        if (tabStop(window, w)) out.push_back(w);
    return out;
}

inline std::string describe(QWidget* w) {
    if (!w) return "(none)";
    std::string name = w->objectName().toStdString();
    if (name.empty()) name = w->metaObject()->className();
    return name;
}

// Presses Tab in `window` (active, shown) until the focus comes back to the first control it
// reached, at most `limit` times; `settle` runs the loop until the window has redrawn.
inline std::vector<FocusStep> walkWithTab(QWidget* window, const std::function<void()>& settle, int limit = 80) {
    std::vector<FocusStep> steps;
    settle();
    QImage before = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int press = 0; press < limit; ++press) {
        QWidget* at = QApplication::focusWidget();
        QTest::keyClick(at && window->isAncestorOf(at) ? at : window, Qt::Key_Tab);
        settle();
        const QImage after = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QWidget* now = QApplication::focusWidget();
        if (!now || !window->isAncestorOf(now)) break;
        if (!steps.empty() && now == steps.front().widget) break;
        FocusStep step;
        step.widget = now;
        step.name = describe(now);
        // The band from 1 to 5 pixels outside the control (or the frame it is drawn in), inside
        // the window; the 4 pixels just inside its edge for a control ringed inside its box.
        QWidget* framed = now;
        for (QWidget* w = now; w && w != window; w = w->parentWidget()) {
            if (w->property("focusRingAround").toBool()) {
                framed = w;
                break;
            }
        }
        const QRect inner(framed->mapTo(window, QPoint(0, 0)), framed->size());
        const bool inside = framed->property("focusRingInside").toBool();
        const QRect outer = (inside ? inner : inner.adjusted(-5, -5, 5, 5)) & QRect(QPoint(0, 0), after.size());
        const QRect hole = inside ? inner.adjusted(4, 4, -4, -4) : inner.adjusted(-1, -1, 1, 1);
        const double ratio = after.devicePixelRatio();
        for (int y = outer.top(); y <= outer.bottom(); ++y) {
            for (int x = outer.left(); x <= outer.right(); ++x) {
                if (hole.contains(x, y)) continue;
                const int px = int(x * ratio), py = int(y * ratio);
                if (px >= after.width() || py >= after.height() || px >= before.width() || py >= before.height())
                    continue;
                ++step.bandLength;
                if (contrastRatio(QColor(after.pixel(px, py)), QColor(before.pixel(px, py))) >= 3.0)
                    ++step.markedPixels;
            }
        }
        // Four pixels deep all round.
        step.bandLength /= 4;
        steps.push_back(step);
        before = after;
    }
    return steps;
}

}  // namespace lumaro::test

#pragma once

// The keyboard focus made visible: a ring drawn over a window around the control that has it,
// so that painted buttons and styled ones show it alike without each drawing its own. It passes
// every click through and follows its control as layouts and scrolling move it. A control inside
// a frame that looks like the control (a text field in its rounded box) is ringed round the frame
// that carries the property "focusRingAround". A control that fills its stretch of the window
// edge to edge, with other text right against it, carries "focusRingInside": its ring is drawn
// just inside its own box, where it covers none of its neighbours.

#include <QAbstractScrollArea>
#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

namespace lumaro::qt {

class FocusRing final : public QWidget {
public:
    enum class Ground { light, dark };
    // 3:1 or more on the ground and on the tinted rows drawn on it: a deep blue on the light
    // windows (4.4:1 on a row tinted with the accent), the accent itself on the dark one (4.3:1).
    static QColor color(Ground ground) { return ground == Ground::light ? QColor(0, 100, 220) : QColor(10, 132, 255); }
    static constexpr int kGap = 2;
    static constexpr int kWidth = 2;

    // Rings the focused controls inside `host`, drawn as a child of it.
    FocusRing(QWidget* host, Ground ground) : QWidget(host), host_(host), color_(color(ground)) {
        setObjectName("focusRing");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
        // Focus events go to the control itself; one look at each event's type is all the
        // watch costs.
        qApp->installEventFilter(this);
    }
    ~FocusRing() override { qApp->removeEventFilter(this); }

    // The control the ring stands around now; null while it shows none.
    QWidget* ringed() const { return isVisible() ? target_.data() : nullptr; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        switch (event->type()) {
            case QEvent::FocusIn: {
                auto* widget = qobject_cast<QWidget*>(object);
                if (!widget || widget == this || !host_->isAncestorOf(widget)) break;
                const auto reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
                    // The window came back: the ring comes back where it was.
                    if (widget != target_) shown_ = false;
                } else if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                           reason == Qt::ShortcutFocusReason) {
                    shown_ = true;
                } else if (reason == Qt::MouseFocusReason) {
                    shown_ = false;
                } else {
                    // Put there by the program: a text field shows its caret, a button the ring.
                    shown_ = !isTextField(widget);
                }
                target_ = widget;
                follow();
                break;
            }
            case QEvent::FocusOut:
                if (object == target_) hide();
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::EnabledChange:
            case QEvent::LayoutRequest: {
                auto* widget = qobject_cast<QWidget*>(object);
                if (!target_ || !widget || widget == this) break;
                if (widget == target_ || widget->isAncestorOf(target_)) later();
                break;
            }
            default:
                break;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipRegion(clip_);
        QPen pen(color_, kWidth);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(rect()).adjusted(kWidth / 2.0, kWidth / 2.0, -kWidth / 2.0, -kWidth / 2.0);
        const double radius = std::min(ring.height() / 2, 8.0 + kGap);
        p.drawRoundedRect(ring, radius, radius);
    }

private:
    static bool isTextField(QWidget* widget) {
        return qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
               qobject_cast<QTextEdit*>(widget);
    }

    // Once the layouts have moved everything a change moves.
    void later() {
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                pending_ = false;
                follow();
            },
            Qt::QueuedConnection);
    }

    void follow() {
        QWidget* target = target_;
        if (!shown_ || !target || !target->isVisible() || !target->isEnabled() || !target->hasFocus()) {
            hide();
            return;
        }
        QWidget* framed = target;
        for (QWidget* w = target; w && w != host_; w = w->parentWidget()) {
            if (w->property("focusRingAround").toBool()) {
                framed = w;
                break;
            }
        }
        const int grow = framed->property("focusRingInside").toBool() ? 0 : kGap + kWidth;
        const QRect around(framed->mapTo(host_, QPoint(0, 0)) - QPoint(grow, grow),
                           framed->size() + QSize(2 * grow, 2 * grow));
        // Cut where a scrolled view cuts its content, and at the host's edges.
        QRect visible = host_->rect();
        for (QWidget* w = target->parentWidget(); w && w != host_; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w)
                visible &= QRect(w->mapTo(host_, QPoint(0, 0)), w->size());
        }
        const QRect shown = around & visible;
        if (shown.isEmpty()) {
            hide();
            return;
        }
        setGeometry(around);
        clip_ = QRegion(shown.translated(-around.topLeft()));
        raise();
        show();
        update();
    }

    QWidget* host_;
    const QColor color_;
    QPointer<QWidget> target_;
    QRegion clip_;
    bool shown_ = false;
    bool pending_ = false;
};

// A focus the program gives while its window is not yet active only waits there, and arrives
// with the window's activation, which shows no ring: it is given once more then, as the
// program's.
class FocusOnActivation {
public:
    // Gives `target` the focus now (anew where it already has it in an active window, so that
    // its ring shows), and again when its window next becomes active.
    void place(QWidget* target) {
        target_ = target;
        if (target->window()->isActiveWindow() && target->hasFocus()) target->clearFocus();
        target->setFocus(Qt::OtherFocusReason);
    }
    // The window became active: the control that waited, given the focus again; null when none
    // waited or it can no longer take it.
    QWidget* activated() {
        QPointer<QWidget> target = target_;
        target_ = nullptr;
        if (!target || !target->isVisible() || !target->isEnabled()) return nullptr;
        target->clearFocus();
        target->setFocus(Qt::OtherFocusReason);
        return target;
    }
    void forget() { target_ = nullptr; }

private:
    QPointer<QWidget> target_;
};

}  // namespace lumaro::qt

#pragma once

// A symbol drawn beside words that already say what it means ('⤓' before "Drop files here", the
// grip's '↘'): a screen reader would read its character out as a name. Marked here, it is an
// unnamed picture that is not shown to it. One helper for every window of ours.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <QWidget>

namespace lumaro::qt {

namespace decorative_detail {

constexpr const char* kProperty = "lmDecorative";

class Silent final : public QAccessibleWidget {
public:
    explicit Silent(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
};

inline QAccessibleInterface* factory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || !object->property(kProperty).toBool()) return nullptr;
    return new Silent(static_cast<QWidget*>(object));
}

}  // namespace decorative_detail

// Before the widget has a text, is shown or asked for: a screen reader keeps the first answer it
// got, and a label asked for as it takes its text.
inline void markDecorative(QWidget* widget) {
    // Qt forgets its factories with the application that had them: put back each time (Qt keeps
    // one of each).
    QAccessible::removeFactory(&decorative_detail::factory);
    QAccessible::installFactory(&decorative_detail::factory);
    widget->setProperty(decorative_detail::kProperty, true);
}

}  // namespace lumaro::qt

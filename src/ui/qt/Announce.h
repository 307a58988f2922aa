#pragma once

// A line that tells the user what just went wrong, made known to a screen reader as it comes:
// the widget is an alert to it (which screen readers speak as it shows) and an alert event goes
// out once it is on screen. One helper for every window of ours.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace lumaro::qt {

namespace announce_detail {

constexpr const char* kAlertProperty = "lmAlert";

inline QAccessibleInterface* alertFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || !object->property(kAlertProperty).toBool()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
}

}  // namespace announce_detail

// Makes `widget` an alert named `text`; before it is first shown or asked for, as a screen
// reader keeps the first answer it got.
inline void markAlert(QWidget* widget, const QString& text) {
    // Qt forgets its factories with the application that had them: put back each time (Qt keeps
    // one of each).
    QAccessible::removeFactory(&announce_detail::alertFactory);
    QAccessible::installFactory(&announce_detail::alertFactory);
    widget->setProperty(announce_detail::kAlertProperty, true);
    widget->setAccessibleName(text);
}

// Tells a screen reader that the alert `widget` now shows.
inline void announce(QWidget* widget) {
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

}  // namespace lumaro::qt

#pragma once

// What a screen reader meets in every window of ours. A line that tells the user what just went
// wrong, made known to it as it comes: the widget is an alert to it (which screen readers speak
// as it shows) and an alert event goes out once it is on screen. And the marks for the eye only,
// which it passes by.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace lumaro::qt {

namespace announce_detail {

// Qt forgets its factories with the application that had them: each use puts `factory` back (Qt
// keeps one of each).
inline void keepFactory(QAccessible::InterfaceFactory factory) {
    QAccessible::removeFactory(factory);
    QAccessible::installFactory(factory);
}

constexpr const char* kAlertProperty = "lmAlert";

inline QAccessibleInterface* alertFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || !object->property(kAlertProperty).toBool()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
}

}  // namespace announce_detail

// Makes `widget` an alert named `text`; before it is first shown or asked for, as a screen
// reader keeps the first answer it got.
inline void markAlert(QWidget* widget, const QString& text) {
    announce_detail::keepFactory(&announce_detail::alertFactory);
    widget->setProperty(announce_detail::kAlertProperty, true);
    widget->setAccessibleName(text);
}

// Tells a screen reader that the alert `widget` now shows.
inline void announce(QWidget* widget) {
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

namespace reader_detail {

constexpr const char* kHiddenProperty = "lmReaderHidden";

// A mark drawn for the eye (a symbol, a glyph, a coloured dot) whose meaning the text beside it
// already says: no role, no name, not shown, so that a screen reader passes it by.
class HiddenFromReader final : public QAccessibleWidget {
public:
    explicit HiddenFromReader(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};

inline QAccessibleInterface* hiddenFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || !object->property(kHiddenProperty).toBool()) return nullptr;
    return new HiddenFromReader(static_cast<QWidget*>(object));
}

}  // namespace reader_detail

// Hides `widget`, a mark for the eye only, from a screen reader; before it is given its text or
// picture, as a screen reader keeps the first answer it got.
inline void hideFromReader(QWidget* widget) {
    announce_detail::keepFactory(&reader_detail::hiddenFactory);
    widget->setProperty(reader_detail::kHiddenProperty, true);
}

}  // namespace lumaro::qt

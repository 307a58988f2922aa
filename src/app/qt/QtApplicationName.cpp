/*
 * Gives Qt an accessible application object that answers with a stored name and leaves its other
 * texts to Qt.
 */
#include "app/qt/QtApplicationName.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QCoreApplication>

namespace lumaro::qt {
namespace {

QString& accessibleName() {
    static QString name;
    return name;
}

class NamedApplication final : public QAccessibleApplication {
public:
    QString text(QAccessible::Text t) const override {
        // Read at each call, so a later name also reaches an interface Qt already holds.
        if (t == QAccessible::Name) return accessibleName();
        return QAccessibleApplication::text(t);
    }
};

// Qt asks each factory for every object; ours answers for the application object alone.
QAccessibleInterface* applicationInterface(const QString&, QObject* object) {
    // Null means declined: Qt then looks further for an interface.
    if (!object || object != QCoreApplication::instance() || accessibleName().isEmpty()) return nullptr;
    return new NamedApplication;
}

}  // namespace

void nameApplicationForScreenReaders(const QString& name) {
    // Set before installing, since the factory declines while the name is empty.
    accessibleName() = name;
    QAccessible::installFactory(applicationInterface);
}

}  // namespace lumaro::qt

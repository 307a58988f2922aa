#pragma once

// What a screen reader meets in a window: every accessible interface under a widget in reading
// order, and whether a name is only marks (arrows, shapes, symbols) that say nothing read aloud.

#include <QAccessible>
#include <QString>
#include <QWidget>

#include <functional>

namespace lumaro::test {

// Calls `visit` for each interface a screen reader reaches under `root`, depth first; an
// interface that says it is not shown, and what is under it, is passed by.
inline void walkReaderTree(QWidget* root, const std::function<void(QAccessibleInterface*)>& visit) {
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* iface) {
        if (!iface || iface->state().invisible) return;
        visit(iface);
        for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(root));
}

// A name with something in it, none of it a letter or a digit.
inline bool onlyMarks(const QString& name) {
    bool any = false;
    for (const QChar c : name) {
        if (c.isSpace()) continue;
        if (c.isLetterOrNumber()) return false;
        any = true;
    }
    return any;
}

}  // namespace lumaro::test

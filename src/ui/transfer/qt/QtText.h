#pragma once

#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QSizePolicy>
#include <QString>
#include <QVariant>

#include <string>

#include "ui/qt/PlainText.h"

namespace lumaro::qt {

// Keeps a one-line label's text cut with "…" at its end to the label's width, again on every
// resize; the whole text stays in the label's "fullText" property. The label may shrink below
// its text, so a long line never pushes the window's other widgets out of it. Its accessible name
// is the whole text.
class ElidedText final : public QObject {
public:
    static void set(QLabel* label, const QString& text) {
        auto* self = label->findChild<ElidedText*>(QString(), Qt::FindDirectChildrenOnly);
        if (!self) {
            self = new ElidedText(label);
            label->installEventFilter(self);
            label->setMinimumWidth(1);
            label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
            label->setWordWrap(false);
        }
        label->setProperty("fullText", text);
        // A screen reader hears the whole line, not the part that fits.
        label->setAccessibleName(text);
        self->apply(label);
    }
    static QString full(const QLabel* label) { return label->property("fullText").toString(); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange ||
            event->type() == QEvent::StyleChange) {
            apply(static_cast<QLabel*>(watched));
        }
        return false;
    }

private:
    explicit ElidedText(QLabel* label) : QObject(label) {}
    void apply(QLabel* label) {
        const QString text = full(label);
        const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, label->contentsRect().width());
        if (label->text() != shown) label->setText(shown);
    }
};

}  // namespace lumaro::qt

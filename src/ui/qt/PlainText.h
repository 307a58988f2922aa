#pragma once

// Every label of ours is made here. Qt reads any text that looks like a tag as HTML, so a
// tablet's name such as `<img src="/dev/zero">` would be loaded as a picture; what a peer, a file
// or another app names is always shown as the characters it is. scripts/check-plain-labels.sh
// fails the tests when a source makes a QLabel any other way.

#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QWidget>

#include <string>

namespace lumaro::qt {

// Our texts are UTF-8 strings; the widgets take QString.
inline QString q(const std::string& text) { return QString::fromStdString(text); }

inline QLabel* plainLabel(const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);  // plain-label-helper
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

inline QLabel* plainLabel(QWidget* parent = nullptr) { return plainLabel(QString(), parent); }

// A tooltip shows rich text whenever its text looks like markup; such a text is escaped inside
// an explicit rich-text block, so it shows as written, line breaks kept. Any other text is the
// tooltip as it is.
inline QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QLatin1String("<qt>") + escaped + QLatin1String("</qt>");
}

// A widget's tooltip, and the same words as its description to a screen reader, which would
// otherwise read the tooltip with its markup.
inline void setPlainToolTip(QWidget* widget, const QString& text) {
    const QString tip = plainToolTip(text);
    if (widget->toolTip() != tip) widget->setToolTip(tip);
    if (widget->accessibleDescription() != text) widget->setAccessibleDescription(text);
}

// A menu or button text marks its shortcut letter with '&'; outside text keeps its ampersands.
inline QString plainMenuText(QString text) {
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    return text;
}

}  // namespace lumaro::qt

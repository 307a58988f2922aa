#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QMargins>
#include <QObject>
#include <QString>

#include <string>

#include "ui/panel/PanelSnapshot.h"
#include "ui/qt/PlainText.h"

class QFrame;
class QLabel;
class QLayout;
class QVBoxLayout;

// The panel's own widgets and the small makers its rows are built from; the view puts them
// together over the model's snapshot.
namespace lumaro::panel_qt {

using lumaro::qt::q;
QFont pixelFont(double points, bool bold = false);
QColor withAlpha(QColor c, double opacity);
QColor primary();
QColor secondary();
// The ink of the small titles of the quiet buttons, badges and plain text buttons: the
// secondary grey deepened, as 11-pixel strokes (thinner still in Chinese) draw lighter than
// their colour, so that they read at 4.5:1 on their capsules over the tinted rows.
QColor quietInk();
// The fills under white titles: the accent and the red deepened in their own hue to 5.3:1 and
// 5.5:1 against white.
QColor accentFill();
QColor destructiveFill();
// The accent as the title of a borderless button on the light panel, deepened in its hue.
QColor accentInk();

// A rounded background, optionally bordered, behind a layout of children.
class Surface final : public QWidget {
public:
    Surface(QColor fill, double radius, QColor border = Qt::transparent, double borderWidth = 0)
        : fill_(fill), border_(border), radius_(radius), borderWidth_(borderWidth) {}
    void copyFrom(const Surface& other);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_, border_;
    double radius_, borderWidth_;
};

// A button drawn as text on a capsule (or a rounded rectangle), the whole shape taking clicks.
// It is as wide as its text.
class PaintedButton final : public QAbstractButton {
public:
    PaintedButton(const QString& text, QColor fill, QColor textColor, double fontPx, bool bold = false,
                  QMargins padding = {8, 3, 8, 3}, double radius = -1);
    // The symbol drawn before the text, by its name and tint.
    void setIcon(const std::string& symbol, panel::Tint tint);
    // Where the text sits across the button; centred unless set.
    void setTextAlignment(Qt::Alignment alignment) { alignment_ = alignment; }
    void setColors(QColor fill, QColor text, QColor border = Qt::transparent);
    // Takes what another button of the same place shows.
    void copyFrom(const PaintedButton& other);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    static constexpr int iconSize = 11;
    QColor fill_, textColor_, border_ = Qt::transparent;
    QMargins padding_;
    double radius_;
    QIcon icon_;
    std::string symbol_;
    panel::Tint tint_ = panel::Tint::secondary;
    Qt::Alignment alignment_{};
};

// A device row: a flat button whose children lie in its layout, with a tinted background while
// it is the selected one.
class RowButton final : public QAbstractButton {
public:
    explicit RowButton(bool selected) : selected_(selected) { setCheckable(false); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void copyFrom(const RowButton& other);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool selected_;
};

// A filled circle.
class Dot final : public QWidget {
public:
    explicit Dot(int size) { setFixedSize(size, size); }
    void setColor(QColor c);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

// Keeps a one-line label's whole text and shows as much of it as its width holds, shortened
// with "…" where the row gives it less; the whole text is its tooltip then, and always its
// accessible name. The label takes the row's free width, after the pieces of fixed width.
class Elider final : public QObject {
public:
    Elider(QLabel* label, Qt::TextElideMode mode);
    static Elider* of(QLabel* label);
    static constexpr const char* kProperty = "lmElider";
    // `tail`, where the text ends with it, is never shortened: what the text says after a name
    // ("(connected)") stays whole while the name before it is cut.
    void setText(const QString& text, const QString& tail = QString());
    const QString& text() const { return full_; }
    const QString& tail() const { return tail_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override;

private:
    void fit();

    QLabel* label_;
    Qt::TextElideMode mode_;
    QString full_;
    QString tail_;
};

QLabel* elidedLabel(const QString& text, const QString& name, QFont font, Qt::TextElideMode mode,
                    const QString& tail = QString());

// A text for a label that wraps: a run of letters without a space longer than a line could hold
// (a tablet's name, an address) gets places to break, so that it wraps instead of widening the
// panel. Shorter words stay as they are; Chinese breaks between its characters anyway.
QString breakable(const QString& text);

// Passes a click on a switch's title to its box.
class TitleClicks final : public QObject {
public:
    TitleClicks(QAbstractButton* box, QObject* parent) : QObject(parent), box_(box) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override;

private:
    QAbstractButton* box_;
};

// A shortened label takes the free width of its row before any stretch does.
constexpr int kElidedStretch = 1000;

QLabel* iconLabel(const std::string& symbol, panel::Tint tint, int size, int frameWidth);
QFrame* divider();
// A section's rows, in a box of their own.
QWidget* rowsBox(const QString& name, QVBoxLayout** layout, int spacing = 6);
QVBoxLayout* slotLayout(int spacing = 0);

// The classes and names of a widget and of everything its layout holds, in order: two rows of
// the same shape differ only in what their widgets show.
QString shapeOf(QWidget* w);
// Gives `kept` what `fresh`, a widget of the same shape, shows: texts, colours, states.
void morph(QWidget* kept, QWidget* fresh);

}  // namespace lumaro::panel_qt

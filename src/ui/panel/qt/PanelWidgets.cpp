/*
 * Paints the panel's own widgets, builds the small pieces its rows consist of, and updates rows
 * already on screen in place. `shapeOf` writes a widget tree down as a string, so that two trees
 * can be compared for structure alone. `morph` then walks a kept tree and a freshly built one side
 * by side and hands each pair to the matching `copyFrom` or setter, which touches only what
 * differs. It casts the fresh widget to the kept one's type unchecked, so both trees must hold the
 * same types in the same places. One-line labels keep their whole text in an `Elider`, which
 * refits it when width or font changes.
 */
#include "ui/panel/qt/PanelWidgets.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/panel/qt/QtPanelView.h"
#include "ui/qt/Announce.h"
#include "ui/qt/PlainText.h"
#include "ui/qt/UiSize.h"

namespace lumaro::panel_qt {

// The widget and layout overloads call each other, and the header declares only the widget ones.
QString shapeOf(QLayout* layout);
void morph(QLayout* kept, QLayout* fresh);

QFont pixelFont(double points, bool bold) {
    return lumaro::qt::pixelFont(QFont(), points, bold ? QFont::Bold : QFont::Normal);
}

// Replaces the colour's alpha, it does not scale it: a half transparent colour given 0.4 ends at
// 0.4, not 0.2.
QColor withAlpha(QColor c, double opacity) {
    c.setAlphaF(float(opacity));
    return c;
}

QColor primary() { return tintColor(panel::Tint::primary); }
QColor secondary() { return tintColor(panel::Tint::secondary); }

QColor quietInk() { return QColor(71, 71, 75); }

QColor accentFill() { return QColor(8, 106, 204); }

QColor destructiveFill() { return QColor(199, 46, 37); }

QColor accentInk() { return QColor(7, 92, 178); }

// Takes the two colours only; radius and border width stay as constructed.
void Surface::copyFrom(const Surface& other) {
    if (fill_ == other.fill_ && border_ == other.border_) return;
    fill_ = other.fill_;
    border_ = other.border_;
    update();
}

void Surface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on its path, so the shape is drawn in by half the border width; without
    // that the outer half of the stroke would fall outside the widget and be clipped.
    const QRectF r = QRectF(rect()).adjusted(borderWidth_ / 2, borderWidth_ / 2, -borderWidth_ / 2, -borderWidth_ / 2);
    // A QPen of width 0 still draws a one-pixel line, so having no border needs NoPen.
    p.setPen(borderWidth_ > 0 ? QPen(border_, borderWidth_) : Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(r, radius_, radius_);
}

PaintedButton::PaintedButton(const QString& text, QColor fill, QColor textColor, double fontPx, bool bold,
                             QMargins padding, double radius)
    : fill_(fill), textColor_(textColor), padding_(padding), radius_(radius) {
    setText(text);
    setFont(pixelFont(fontPx, bold));
    setCursor(Qt::PointingHandCursor);
    // Fixed ties the button to `sizeHint()`. A caller that sets another horizontal policy lets the
    // row squeeze it, see `minimumSizeHint()`.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PaintedButton::setIcon(const std::string& symbol, panel::Tint tint) {
    symbol_ = symbol;
    tint_ = tint;
    icon_ = symbolIcon(symbol, tint, iconSize);
    // The icon widens the size hint, so the surrounding layout has to measure again, not just
    // repaint.
    updateGeometry();
    update();
}

void PaintedButton::setColors(QColor fill, QColor text, QColor border) {
    fill_ = fill;
    textColor_ = text;
    border_ = border;
    update();
}

// Text, font, colours, icon and checked state are taken; padding, radius and text alignment stay
// the kept button's own.
void PaintedButton::copyFrom(const PaintedButton& other) {
    if (text() != other.text()) {
        setText(other.text());
        updateGeometry();
    }
    if (font() != other.font()) setFont(other.font());
    if (fill_ != other.fill_ || textColor_ != other.textColor_ || border_ != other.border_)
        setColors(other.fill_, other.textColor_, other.border_);
    if (symbol_ != other.symbol_ || tint_ != other.tint_) setIcon(other.symbol_, other.tint_);
    if (isCheckable() && isChecked() != other.isChecked()) setChecked(other.isChecked());
}

QSize PaintedButton::sizeHint() const {
    const QFontMetrics m(font());
    // A text 40 wide with the default padding gives 40 + 8 + 8 + 1 = 57, and an icon adds 11 + 4
    // for 72. The spare pixel keeps rounding from shortening a text that has its full width.
    int w = m.horizontalAdvance(text()) + padding_.left() + padding_.right() + 1;
    if (!icon_.isNull()) w += iconSize + 4;
    const int h = std::max(m.height(), icon_.isNull() ? 0 : iconSize) + padding_.top() + padding_.bottom();
    return {w, h};
}

QSize PaintedButton::minimumSizeHint() const {
    // A button that is not Fixed may shrink to nothing across; `paintEvent` then shortens its
    // text.
    return sizePolicy().horizontalPolicy() == QSizePolicy::Fixed ? sizeHint() : QSize(0, sizeHint().height());
}

void PaintedButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A negative radius means a capsule: a button 20 high has a rectangle 19 high here, so its
    // corners get 9.5.
    const double radius = radius_ < 0 ? r.height() / 2 : radius_;
    p.setPen(border_.alpha() ? QPen(border_, 0.8) : Qt::NoPen);
    QColor fill = fill_;
    // Darkening a fully transparent fill would show nothing, so a button without a fill gets a
    // faint black wash while pressed.
    if (isDown()) fill = fill.alpha() ? fill.darker(115) : withAlpha(Qt::black, 0.08);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    QColor ink = textColor_;
    if (!isEnabled()) ink = withAlpha(ink, 0.4);
    p.setPen(ink);
    p.setFont(font());
    QRect content = rect().marginsRemoved(padding_);
    if (!icon_.isNull()) {
        icon_.paint(&p, QRect(content.left(), rect().center().y() - iconSize / 2, iconSize, iconSize));
        content.setLeft(content.left() + iconSize + 4);
    }
    // With an icon the text starts right after it, whatever alignment was set.
    const Qt::Alignment across = !icon_.isNull() ? Qt::AlignLeft : alignment_ ? alignment_ : Qt::AlignHCenter;
    // Narrower than its text only where the row gave it less: then shortened, never cut.
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, content.width() + 1);
    p.drawText(content, Qt::AlignVCenter | across, shown);
}

QSize RowButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(); }

QSize RowButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(); }

void RowButton::copyFrom(const RowButton& other) {
    if (selected_ == other.selected_) return;
    selected_ = other.selected_;
    update();
}

void RowButton::paintEvent(QPaintEvent*) {
    // Neither selected nor pressed, the row paints nothing and what lies behind it shows through.
    if (!selected_ && !isDown()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(tintColor(panel::Tint::accent), isDown() ? 0.18 : 0.10));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

void Dot::setColor(QColor c) {
    if (color_ == c) return;
    color_ = c;
    update();
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
}

// The label is the parent, so the elider is deleted with it. The Ignored width policy keeps the
// text from driving the row's width; otherwise each shortened text would change the size hint it
// was fitted to. The property lets `of` find the elider again from the label.
Elider::Elider(QLabel* label, Qt::TextElideMode mode) : QObject(label), label_(label), mode_(mode) {
    label->installEventFilter(this);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setProperty(kProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

// Null for a label without an elider, which is how `shapeOf` and `morph` tell the two kinds apart.
Elider* Elider::of(QLabel* label) { return static_cast<Elider*>(label->property(kProperty).value<QObject*>()); }

void Elider::setText(const QString& text, const QString& tail) {
    // An unchanged text is skipped unless the label still shows nothing, so a first text that is
    // empty also goes through.
    if (text == full_ && tail == tail_ && !label_->text().isEmpty()) return;
    full_ = text;
    // `fit` cuts the tail's length off the end of the text, so a tail the text does not end with
    // is dropped.
    tail_ = text.endsWith(tail) ? tail : QString();
    label_->setProperty("lmFullText", text);
    // A screen reader reads the whole text, whatever the row's width leaves of it.
    label_->setAccessibleName(text);
    fit();
}

bool Elider::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) fit();
    // The label must still handle the event itself.
    return false;
}

// Tries the whole text first. If it is too wide and has a tail, only the head is shortened, in the
// room the tail leaves: with 100 pixels and a tail of 40 the head gets 60. If the tail alone is
// wider than the room, the head gets 0 and the tail is still appended whole.
void Elider::fit() {
    const QFontMetrics m(label_->font());
    const int room = label_->contentsRect().width();
    QString shown = m.elidedText(full_, mode_, std::max(0, room));
    if (shown != full_ && !tail_.isEmpty()) {
        const QString head = full_.left(full_.size() - tail_.size());
        shown = m.elidedText(head, mode_, std::max(0, room - m.horizontalAdvance(tail_))) + tail_;
    }
    if (label_->text() != shown) label_->setText(shown);
    // An empty tooltip removes the earlier one once the text fits again.
    lumaro::qt::setPlainToolTip(label_, shown == full_ ? QString() : full_);
}

QLabel* elidedLabel(const QString& text, const QString& name, QFont font, Qt::TextElideMode mode, const QString& tail) {
    auto* label = lumaro::qt::plainLabel();
    label->setObjectName(name);
    label->setFont(font);
    auto* elider = new Elider(label, mode);
    elider->setText(text, tail);
    return label;
}

QString breakable(const QString& text) {
    constexpr int kLongestWord = 16;
    constexpr int kPiece = 6;
    const QChar zeroWidthSpace(0x200B);
    QString out;
    out.reserve(text.size());
    int run = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Code units from 0x2E80 up, where the East Asian blocks begin, end a run, and so does a
        // break already present; passing a text through twice therefore adds nothing.
        const bool breaksAnyway = c.isSpace() || c.unicode() >= 0x2E80 || c == zeroWidthSpace;
        // The first count above 16 that leaves 1 when divided by 6 is 19, so a break goes before
        // the 19th letter, then before the 25th and the 31st. A run of 26 becomes 18 + 6 + 2,
        // while runs of up to 18 stay whole.
        run = breaksAnyway ? 0 : run + 1;
        // Within a run of letters, not inside a surrogate pair.
        if (run > kLongestWord && run % kPiece == 1 && !c.isLowSurrogate()) out += zeroWidthSpace;
        out += c;
    }
    return out;
}

// Acts on the release and consumes it for every mouse button, though only the left one clicks the
// box. `click()` emits the box's signals as a user's click would.
bool TitleClicks::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && box_->isEnabled()) box_->click();
    return true;
}

QLabel* iconLabel(const std::string& symbol, panel::Tint tint, int size, int frameWidth) {
    auto* label = lumaro::qt::plainLabel();
    // The row's text says what the symbol shows.
    lumaro::qt::hideFromReader(label);
    // The symbol's name is part of the shape, so another symbol makes another shape; the tint is
    // not, so it is kept as a property for `morph` to compare.
    label->setObjectName("symbol:" + q(symbol));
    label->setProperty("symbolTint", int(tint));
    label->setPixmap(symbolIcon(symbol, tint, size).pixmap(size, size));
    label->setFixedWidth(frameWidth);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setObjectName("divider");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet("color: rgba(0,0,0,30);");
    line->setFixedHeight(1);
    return line;
}

// The box owns the layout handed back through `layout`, which must not be null.
QWidget* rowsBox(const QString& name, QVBoxLayout** layout, int spacing) {
    auto* w = new QWidget;
    w->setObjectName("rows:" + name);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    *layout = l;
    return w;
}

// The layout has no parent yet; the caller adds it to a layout or widget, which then owns it.
QVBoxLayout* slotLayout(int spacing) {
    auto* l = new QVBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QString shapeOf(QWidget* w) {
    QString s = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // `morph` reads the fresh label's elider whenever the kept one has one, so the two kinds
        // must not share a shape. Word wrap is marked because `morph` does not copy it.
        if (Elider::of(label)) s += QLatin1String("~");
        if (label->wordWrap()) s += QLatin1String("^");
    }
    if (w->layout()) s += QLatin1Char('{') + shapeOf(w->layout()) + QLatin1Char('}');
    return s;
}

// Nested layouts stand in brackets and spacers as an underscore: a label `a` followed by a row
// holding one stretch gives "QLabel#a,[_,],". Spacer sizes and stretch factors are left out.
QString shapeOf(QLayout* layout) {
    QString s;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (auto* w = item->widget()) {
            s += shapeOf(w);
        } else if (auto* l = item->layout()) {
            s += QLatin1Char('[') + shapeOf(l) + QLatin1Char(']');
        } else {
            s += QLatin1Char('_');
        }
        s += QLatin1Char(',');
    }
    return s;
}

// `fresh` is only read and stays the caller's to delete. `kept` remains the same object, so its
// signal connections survive, and those made on `fresh` are not carried over.
void morph(QWidget* kept, QWidget* fresh) {
    // Labels are handled further down, as an elider sets its label's tooltip itself.
    if (kept->toolTip() != fresh->toolTip() && !qobject_cast<QLabel*>(kept)) kept->setToolTip(fresh->toolTip());
    // A shortened label's name and description follow its own text and width.
    auto* shortened = qobject_cast<QLabel*>(kept);
    if (!shortened || !Elider::of(shortened)) {
        if (kept->accessibleName() != fresh->accessibleName()) kept->setAccessibleName(fresh->accessibleName());
        if (kept->accessibleDescription() != fresh->accessibleDescription())
            kept->setAccessibleDescription(fresh->accessibleDescription());
    }
    if (kept->isEnabled() != fresh->isEnabled()) kept->setEnabled(fresh->isEnabled());
    if (kept->minimumSize() != fresh->minimumSize()) kept->setMinimumSize(fresh->minimumSize());
    if (kept->maximumSize() != fresh->maximumSize() && !qobject_cast<QLabel*>(kept))
        kept->setMaximumSize(fresh->maximumSize());
    if (auto* label = qobject_cast<QLabel*>(kept)) {
        auto* from = static_cast<QLabel*>(fresh);
        if (label->font() != from->font()) label->setFont(from->font());
        if (label->palette() != from->palette()) label->setPalette(from->palette());
        if (auto* elider = Elider::of(label)) {
            // Passes on the whole text and tail, not what the fresh label displays, which was
            // shortened for a different width.
            elider->setText(Elider::of(from)->text(), Elider::of(from)->tail());
        } else {
            if (label->text() != from->text()) label->setText(from->text());
            if (label->toolTip() != from->toolTip()) label->setToolTip(from->toolTip());
        }
        if (label->objectName().startsWith(QLatin1String("symbol:")) &&
            label->property("symbolTint") != from->property("symbolTint")) {
            label->setProperty("symbolTint", from->property("symbolTint"));
            label->setPixmap(from->pixmap());
        }
    } else if (auto* button = dynamic_cast<PaintedButton*>(kept)) {
        button->copyFrom(*static_cast<PaintedButton*>(fresh));
    } else if (auto* row = dynamic_cast<RowButton*>(kept)) {
        row->copyFrom(*static_cast<RowButton*>(fresh));
    } else if (auto* box = qobject_cast<QCheckBox*>(kept)) {
        auto* from = static_cast<QCheckBox*>(fresh);
        if (box->text() != from->text()) box->setText(from->text());
        // A change here emits `toggled` but not `clicked`, so a handler on `toggled` also hears
        // updates that come from the model.
        if (box->isChecked() != from->isChecked()) box->setChecked(from->isChecked());
    } else if (auto* bar = qobject_cast<QProgressBar*>(kept)) {
        auto* from = static_cast<QProgressBar*>(fresh);
        // The range goes first because QProgressBar ignores a value outside it: a bar still at 0
        // to 10 would drop a 40 meant for 0 to 100.
        if (bar->minimum() != from->minimum() || bar->maximum() != from->maximum())
            bar->setRange(from->minimum(), from->maximum());
        if (bar->value() != from->value()) bar->setValue(from->value());
    } else if (auto* dot = dynamic_cast<Dot*>(kept)) {
        dot->setColor(static_cast<Dot*>(fresh)->color());
    } else if (auto* surface = dynamic_cast<Surface*>(kept)) {
        surface->copyFrom(*static_cast<Surface*>(fresh));
    }
    if (kept->layout() && fresh->layout()) morph(kept->layout(), fresh->layout());
}

// Adds and removes nothing: it stops at the shorter layout's end and passes over spacers and
// places where the kinds differ.
void morph(QLayout* kept, QLayout* fresh) {
    for (int i = 0; i < kept->count() && i < fresh->count(); ++i) {
        QLayoutItem* a = kept->itemAt(i);
        QLayoutItem* b = fresh->itemAt(i);
        if (a->widget() && b->widget()) {
            morph(a->widget(), b->widget());
        } else if (a->layout() && b->layout()) {
            morph(a->layout(), b->layout());
        }
    }
}

}  // namespace lumaro::panel_qt

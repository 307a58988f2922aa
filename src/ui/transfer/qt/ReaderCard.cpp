/*
 * Shows one transcript item's full text in a card over its parent widget. refresh() is the centre:
 * it runs on the transcript's view changes, compares the reader model with what is on screen, and
 * opens, updates or closes the card. Buttons and backdrop clicks only tell the model, and do not
 * touch the widgets. On opening, the focused control is remembered and the keys move into the
 * card; on closing they go back, and handedFocusBack() reports that once. Geometry follows the
 * parent through an event filter.
 */
#include "ui/transfer/qt/ReaderCard.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/LMText.h"
#include "ui/qt/PlainText.h"
#include "ui/transfer/qt/QtText.h"

namespace lumaro::qt {

namespace {

// The card's own face: the rounded grey with its hairline outline.
class CardFace final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath shape;
        // The half-pixel inset puts the one-pixel outline on whole pixels: centred on 0.5, it
        // covers 0 to 1 and is neither blurred nor clipped at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p.fillPath(shape, QColor::fromRgbF(0.13f, 0.13f, 0.13f));
        p.setPen(QPen(QColor(255, 255, 255, 26), 1));
        p.drawPath(shape);
    }
    // Clicks on the card stay on the card.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// To a screen reader the card is a modal dialog over the window, named by its title.
class CardAccessible final : public QAccessibleWidget {
public:
    explicit CardAccessible(QWidget* card) : QAccessibleWidget(card, QAccessible::Dialog) {}
    // Adds the modal flag to the usual widget state, so focus and visibility flags are still
    // reported.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.modal = true;
        return s;
    }
};

QAccessibleInterface* cardAccessible(const QString&, QObject* object) {
    // The class is found by cast, not by the key: CardFace has no Q_OBJECT, so Qt knows it by its
    // base's name, QWidget. Null for other objects leaves them to Qt's other factories.
    auto* card = dynamic_cast<CardFace*>(object);
    return card ? new CardAccessible(card) : nullptr;
}

// Qt forgets its factories with the application that had them: each reader puts it back (Qt
// keeps one of each).
void installCardAccessible() {
    QAccessible::removeFactory(cardAccessible);
    QAccessible::installFactory(cardAccessible);
}

}  // namespace

// reader_ is built on *transcript_, so transcript_ must stay declared before it in the class.
ReaderCard::ReaderCard(std::shared_ptr<TransferTranscript> transcript, QWidget* parent)
    : QWidget(parent), transcript_(std::move(transcript)), reader_(*transcript_) {
    setObjectName("fullTextReader");
    installCardAccessible();
    card_ = new CardFace(this);
    card_->setObjectName("readerCard");
    auto* stack = new QVBoxLayout(card_);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(10);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(12);
    title_ = lumaro::qt::plainLabel(card_);
    title_->setStyleSheet("color: white; font-size: 13px; font-weight: 600;");
    titleRow->addWidget(title_);
    titleRow->addStretch(1);
    copy_ = new QPushButton(card_);
    copy_->setObjectName("readerCopy");
    copy_->setCursor(Qt::PointingHandCursor);
    connect(copy_, &QPushButton::clicked, this, [this] { reader_.copy(); });
    titleRow->addWidget(copy_);
    close_ = new QToolButton(card_);
    close_->setObjectName("readerClose");
    close_->setText(QStringLiteral("✕"));
    close_->setCursor(Qt::PointingHandCursor);
    // A QToolButton takes focus only by Tab unless told otherwise; this adds clicks.
    close_->setFocusPolicy(Qt::StrongFocus);
    close_->setStyleSheet(
        "QToolButton { color: rgba(255,255,255,140); font-size: 14px; border: none; background: transparent; }");
    connect(close_, &QToolButton::clicked, this, [this] { reader_.close(); });
    titleRow->addWidget(close_);
    stack->addLayout(titleRow);

    meta_ = lumaro::qt::plainLabel(card_);
    meta_->setObjectName("readerMeta");
    meta_->setStyleSheet("color: rgba(255,255,255,140); font-size: 10px;");
    stack->addWidget(meta_);
    auto* divider = new QWidget(card_);
    divider->setFixedHeight(1);
    divider->setStyleSheet("background: rgba(255,255,255,31);");
    stack->addWidget(divider);

    text_ = new QTextBrowser(card_);
    text_->setObjectName("readerText");
    text_->setFrameShape(QFrame::NoFrame);
    // Together with the flags below, which allow selection only, this keeps the browser from
    // leaving the text for a link's target.
    text_->setOpenLinks(false);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A stop of its own (the arrows scroll it); Tab moves on.
    text_->setFocusPolicy(Qt::StrongFocus);
    text_->setTabChangesFocus(true);
    text_->setStyleSheet(
        "QTextBrowser { color: white; background: transparent; font-size: 13px; border: none;"
        " padding-bottom: 8px; }");
    // The only row with a stretch factor, so the text takes the spare height and the other rows
    // keep theirs.
    stack->addWidget(text_, 1);

    length_ = lumaro::qt::plainLabel(card_);
    length_->setObjectName("readerLength");
    length_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    length_->setStyleSheet("color: rgba(255,255,255,140); font-size: 10px;");
    stack->addWidget(length_);

    // The parent's resizes are watched so that the reader goes on covering it.
    if (parent) parent->installEventFilter(this);
    watches_.push_back(transcript_->viewChanged().subscribe([this](const uint64_t&) { refresh(); }));
    // Hidden explicitly, or Qt would show this child along with its parent. refresh() also reads
    // the visibility to tell an opening from an update.
    hide();
    refresh();
}

ReaderCard::~ReaderCard() {
    if (parentWidget()) parentWidget()->removeEventFilter(this);
}

void ReaderCard::retranslate() {
    // Without this, refresh() would see the same item and leave the body as it is.
    shownID_.reset();
    refresh();
}

void ReaderCard::refresh() {
    if (!reader_.isOpen()) {
        // Forgotten on closing, so that the same item opened again is set afresh and starts at its
        // top.
        shownID_.reset();
        // The keys go back where they were when it opened (the message list it was opened
        // from), before the hide would hand them on.
        if (isVisible() && isAncestorOf(QApplication::focusWidget()) && returnTo_ && returnTo_->isVisible()) {
            returnTo_->setFocus(Qt::OtherFocusReason);
            // Kept for handedFocusBack(), which checks whether the focus is still there.
            handedTo_ = returnTo_;
        }
        returnTo_ = nullptr;
        hide();
        return;
    }
    // Read without a test: isOpen() has to mean that `reading` holds an item.
    const auto& item = *transcript_->window().reading;
    // Taken before show() below. Only the refresh that opens the card records and moves the focus;
    // later ones leave it where the user put it.
    const bool opening = !isVisible();
    if (opening) {
        QWidget* focus = QApplication::focusWidget();
        // Only a control inside the parent and outside the reader is worth returning to; otherwise
        // nothing is handed back. The QPointer turns null if that control is deleted meanwhile.
        returnTo_ =
            focus && parentWidget() && parentWidget()->isAncestorOf(focus) && !isAncestorOf(focus) ? focus : nullptr;
    }
    title_->setText(q(LMText(TransferReader::title)));
    // The meta line is shown as written.
    meta_->setText(q(reader_.metaLine()));
    card_->setAccessibleName(q(LMText(TransferReader::title)));
    card_->setAccessibleDescription(q(reader_.metaLine()));
    // The body is named as what it is; who sent it and when is its description.
    text_->setAccessibleName(q(LMText(TransferReader::bodyName)));
    text_->setAccessibleDescription(q(reader_.metaLine()));
    close_->setAccessibleName(q(LMText(TransferReader::closeName)));
    close_->setAccessibleDescription(q(LMText(TransferReader::closeHelp)));
    // The body is set only for a new item, as setPlainText() drops the selection and scroll
    // position, and refresh() also runs for lesser changes.
    if (shownID_ != item.id) {
        shownID_ = item.id;
        text_->setPlainText(q(reader_.text()));
    }
    length_->setText(q(reader_.lengthLine()));
    const bool copied = reader_.copyFeedback();
    copy_->setText(q(reader_.copyButtonLabel()));
    copy_->setStyleSheet(QString("QPushButton { color: %1; font-size: 12px; font-weight: 500; padding: 5px 10px;"
                                 " border-radius: 7px; border: 1px solid %2; background: transparent; }")
                             .arg(copied ? "rgb(52,199,89)" : "rgba(255,255,255,230)",
                                  copied ? "rgba(52,199,89,217)" : "rgba(255,255,255,89)"));
    // Placed before it is shown, so it does not first appear at an old size; raised so that no
    // sibling covers it.
    fit();
    show();
    raise();
    if (opening) takeFocus();
}

bool ReaderCard::handedFocusBack() {
    const bool held = handedTo_ && handedTo_->hasFocus();
    // Cleared by the asking, so a second call gives false until the reader closes again.
    handedTo_ = nullptr;
    return held;
}

// Follows the layout: the title row from left to right, then the text. cycleFocus() steps through
// it by index.
std::vector<QWidget*> ReaderCard::focusOrder() const { return {copy_, close_, text_}; }

bool ReaderCard::takeFocus() {
    if (!isVisible()) return false;
    text_->setFocus(Qt::OtherFocusReason);
    return true;
}

bool ReaderCard::cycleFocus(bool next) {
    if (!isVisible()) return false;
    const auto order = focusOrder();
    QWidget* at = QApplication::focusWidget();
    const auto n = static_cast<int>(order.size());
    // Stays -1 when the focus is outside the three controls. Going back adds n - 1 instead of
    // taking 1, which keeps the remainder positive: from the copy button, (0 + 2) % 3 = 2, the
    // text; forward from the text, (2 + 1) % 3 = 0.
    int index = -1;
    for (int i = 0; i < n; ++i) {
        if (order[static_cast<size_t>(i)] == at || order[static_cast<size_t>(i)]->isAncestorOf(at)) index = i;
    }
    // From outside the card, Tab starts at its first control and Shift+Tab at its last.
    const int to = index < 0 ? (next ? 0 : n - 1) : (index + (next ? 1 : n - 1)) % n;
    order[static_cast<size_t>(to)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// Qt passes Tab from a child widget up to its parent's version of this method, so the children's
// Tab presses end here and stay in the card. Qt's own order applies only while the reader is
// hidden.
bool ReaderCard::focusNextPrevChild(bool next) { return cycleFocus(next) || QWidget::focusNextPrevChild(next); }

void ReaderCard::fit() {
    if (parentWidget()) setGeometry(parentWidget()->rect());
    const auto size = TransferReader::cardSize({static_cast<double>(width()), static_cast<double>(height())});
    const int w = static_cast<int>(size.width);
    const int h = static_cast<int>(size.height);
    // Set here too, since setGeometry() with an unchanged size causes no resizeEvent(). An odd
    // pixel goes to the right and bottom: 59 spare gives 29 on the left and 30 on the right.
    card_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

bool ReaderCard::eventFilter(QObject* watched, QEvent* event) {
    // Ignored while hidden, because refresh() fits the card before showing it. The event is only
    // watched, so the parent still gets it.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) fit();
    return QWidget::eventFilter(watched, event);
}

void ReaderCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const auto size = TransferReader::cardSize({static_cast<double>(width()), static_cast<double>(height())});
    card_->setGeometry((width() - static_cast<int>(size.width)) / 2, (height() - static_cast<int>(size.height)) / 2,
                       static_cast<int>(size.width), static_cast<int>(size.height));
}

void ReaderCard::mousePressEvent(QMouseEvent* event) {
    // Accepted so that the click does not go on to the parent behind. The close is queued, as it
    // may hide this widget and move the focus, which should wait until the press is dealt with.
    event->accept();
    // The card takes its own clicks; what reaches here fell on the backdrop.
    QMetaObject::invokeMethod(
        this, [this] { reader_.tapBackdrop(); }, Qt::QueuedConnection);
}

void ReaderCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
    // The card's shadow: black at half strength, below and around it.
    p.setRenderHint(QPainter::Antialiasing, true);
    // Twelve faint layers, each two pixels wider per side than the last and all moved down by 10.
    // Where they overlap they add up, so the shadow fades outward. The last (i = 11) reaches 22
    // pixels out at the sides, 12 above and 32 below, with a corner radius of 36; the first has
    // the card's own 14.
    for (int i = 0; i < 12; ++i) {
        QPainterPath shade;
        shade.addRoundedRect(QRectF(card_->geometry()).adjusted(-i * 2, -i * 2 + 10, i * 2, i * 2 + 10), 14 + i * 2,
                             14 + i * 2);
        p.fillPath(shade, QColor(0, 0, 0, 10));
    }
}

}  // namespace lumaro::qt

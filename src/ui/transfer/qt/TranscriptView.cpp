/*
 * Shows a transfer conversation as a scrolling list with a layout of its own: tops_ holds the top
 * of each row in content pixels, and hit testing, scrolling and painting work from it. Transcript
 * changes arrive through subscriptions and pass to the model, then the audio card and the
 * keyboard's current message are put back in place. The delegate measures and paints the rows,
 * while clicks and keys go back to the transcript as actions. Code that needs current positions
 * runs the pending layout first, and menu and delete actions are queued until the event is over.
 */
#include "ui/transfer/qt/TranscriptView.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QShowEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "l10n/LMText.h"
#include "transfer/store/MacTransferStore.h"
#include "ui/qt/FocusRing.h"
#include "ui/transfer/TransferSelectionBar.h"
#include "ui/transfer/qt/QtText.h"
#include "ui/transfer/qt/TranscriptWidgets.h"

namespace lumaro::qt {

namespace {

using transcript::bubbleText;
using transcript::kBottom;
using transcript::kCardGap;
using transcript::kSide;
using transcript::kTop;
using transcript::sized;
using transcript::white;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The view.

TranscriptView::TranscriptView(MacTransferWindow& window, QWidget* parent)
    : QListView(parent), transcript_(std::make_shared<TransferTranscript>(window)) {
    setObjectName("transcriptArea");
    setAccessibleName(q(LMText(TransferTranscript::listName)));
    setFrameShape(QFrame::NoFrame);
    // Qt's own selection and editing stay off: the ticks live in the transcript, and text is
    // selected in an editor laid over the bubble.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Makes the scroll bar's value a pixel offset, so it can be compared with tops_ without
    // conversion.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMouseTracking(false);
    // One stop of the Tab order, ringed by the window's ring and round its current message by
    // its own; a click leaves the keys where they were (in the composer). The window's ring goes
    // just inside the list's edge: the list runs from the header to the note line with nothing
    // between, and a ring round its outside would lie over the note's text.
    setFocusPolicy(Qt::TabFocus);
    setProperty("focusRingInside", true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QListView { background: transparent; border: none; }");
    verticalScrollBar()->setSingleStep(20);

    model_ = new TranscriptListModel(*transcript_, this);
    delegate_ = new TranscriptDelegate(*this, *transcript_);
    // Model and delegate must both exist by now: setting the model calls the overridden reset,
    // which measures rows through the delegate.
    setModel(model_);
    setItemDelegate(delegate_);
    // The base class offers a virtual only for rows about to go, while the model still has them.
    // The tops can be redone only once the rows are gone, hence the signal. Rows above the removed
    // one keep their tops.
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int) {
        layoutFrom(first);
        updateGeometries();
        viewport()->update();
    });
    layoutFrom(0);

    // The transcript calls back through this hook to scroll. It captures the view, so the
    // destructor has to clear it.
    transcript_->scrollToLatest = [this](bool animated) { scrollToLatestNow(animated); };
    watches_.push_back(transcript_->rowsChanged().subscribe(
        [this](const TransferTranscript::Change& change) { rowsChanged(change); }));
    watches_.push_back(transcript_->viewChanged().subscribe([this](const uint64_t&) { viewChanged(); }));
    // The thumbnail cache is optional; without one there is nothing to wait for.
    if (auto* cache = transcript_->thumbnails()) {
        watches_.push_back(cache->onFinished([this](const std::string& id) { thumbnailFinished(id); }));
    }
    // Taken at the start so that viewChanged sees a switch of mode only when there really is one.
    selectionShown_ = transcript_->selectionMode();
}

// The subscriptions and the scroll hook capture this view, and the transcript is shared and may
// live longer, so both are cut before anything else goes. The card is deleted here, ahead of the
// viewport it is a child of.
TranscriptView::~TranscriptView() {
    watches_.clear();
    transcript_->scrollToLatest = nullptr;
    if (card_) delete card_.data();
}

// Forgetting cardFor_ makes syncCard see a difference if an audio file is playing, so the new
// factory builds a fresh card at once. With nothing playing, syncCard just takes the card row
// away.
void TranscriptView::setAudioCardFactory(AudioCardFactory make) {
    makeCard_ = std::move(make);
    cardFor_.reset();
    if (card_) delete card_.data();
    syncCard();
}

// The order matters: the text editor closes while the old rows still stand, the model follows the
// change, the card row goes back in, and only then is the current message looked up again, because
// the card shifts the rows below it.
void TranscriptView::rowsChanged(const TransferTranscript::Change& change) {
    // The row under the selection may move or go.
    if (!change.appendOnly) closeTextSelection();
    const bool appended = model_->sync(change);
    if (!appended) {
        // A reset lost the card row; the card itself stays and goes back under its bubble. Rows
        // already laid out keep their heights: only new items are measured.
        delegate_->keepOnly(transcript_->items());
    }
    syncCard();
    keepCurrent();
}

// Called for changes that leave the rows alone, such as selection mode or the playing file. Only a
// switch of selection mode costs a new layout; for the rest a card check and a repaint are enough.
void TranscriptView::viewChanged() {
    const bool selecting = transcript_->selectionMode();
    if (selecting != selectionShown_) {
        selectionShown_ = selecting;
        closeTextSelection();
        // Marks take room: every row is laid out again.
        scheduleDelayedItemsLayout();
    }
    syncCard();
    viewport()->update();
}

void TranscriptView::thumbnailFinished(const std::string& id) {
    const auto row = model_->rowOf(id);
    if (!row) return;
    // Must be read before forget drops the cached layout, or there would be no old height to
    // compare with.
    const auto before = delegate_->rowHeight(*row);
    delegate_->forget(id);
    const auto index = model_->index(*row);
    // A new height moves the rows below, so the tops from here down are redone. With the same
    // height, repainting this one row is enough.
    if (delegate_->rowHeight(*row) != before) {
        layoutFrom(*row);
        updateGeometries();
        viewport()->update();
    } else {
        viewport()->update(visualRect(index));
    }
}

// One card at a time, for the audio file `playingAudioID` names while it has a local copy.
void TranscriptView::syncCard() {
    // Stays empty unless a factory is set, the playing item still exists, it is a file with a
    // local copy, and its name makes it audio. Empty means no card.
    std::optional<std::string> want;
    const auto& playing = transcript_->window().playingAudioID;
    if (playing && makeCard_) {
        if (const auto* item = transcript_->item(*playing)) {
            const auto* file = std::get_if<MacTransferItem::File>(&item->body);
            if (file && file->url && TransferKinds::of("", file->name) == TransferKind::audio) want = *playing;
        }
    }
    // The card is rebuilt only when the wanted item changes, so repeated calls for the same file
    // keep the running widget.
    if (want != cardFor_) {
        if (card_) delete card_.data();
        cardFor_ = want;
        if (want) {
            card_ = makeCard_(*transcript_->item(*want), viewport());
            if (card_) card_->show();
        }
    }
    const std::optional<std::string> row = card_ ? cardFor_ : std::nullopt;
    // After a model reset cardID() is empty while the card still exists, and this difference is
    // what puts the row back.
    if (model_->cardID() != row || (row && !model_->cardRow())) model_->setCardAfter(row);
    placeCard();
}

// Fits the card widget into the room its row leaves in the list. The card is a child of the
// viewport, so it has to be placed again whenever rows, width or scroll range change;
// updateGeometries sees to that.
void TranscriptView::placeCard() {
    if (!card_) return;
    const auto row = model_->cardRow();
    if (!row || !cardFor_) {
        card_->hide();
        return;
    }
    // A pending layout would leave visualRect reading old tops. Running it may come back here
    // through updateGeometries, but by then nothing is pending, so it ends there.
    executeDelayedItemsLayout();
    const QRect slot = visualRect(model_->index(*row));
    const auto* item = transcript_->item(*cardFor_);
    if (!item) return card_->hide();
    const auto& layout = delegate_->layoutFor(*item);
    // At least 220 pixels, or the card's own wish if larger, but never wider than the content. A
    // hint of 180 in content 300 wide gives 220; in content 200 wide it gives 200.
    const int width = std::min(layout.content.width(), std::max(card_->sizeHint().width(), 220));
    // Own messages align right. QRect::right() is the last pixel inside, hence the 1: content from
    // 100 to 399 and a width of 220 put the card at 180, ending on 399.
    const int x = item->fromMe ? layout.content.right() + 1 - width : layout.content.left();
    card_->setGeometry(x, slot.top() + kCardGap, width, card_->sizeHint().height());
    card_->show();
}

// Recomputes the tops from one row down. Heights of 30, 50 and 40 give tops 0, 30, 80 and 120, the
// last being the end of the content, so tops_ has one entry more than there are rows. The top of
// the first row itself is taken as right, so a caller must pass the earliest row whose height or
// place changed.
void TranscriptView::layoutFrom(int first) {
    // Styling and the base constructor lay out before the model is set.
    if (!model_ || !delegate_) return;
    const int rows = model_->rowCount();
    first = std::clamp(first, 0, rows);
    tops_.resize(static_cast<size_t>(rows) + 1);
    if (first == 0) tops_[0] = 0;
    for (int r = first; r < rows; ++r)
        tops_[static_cast<size_t>(r) + 1] = tops_[static_cast<size_t>(r)] + delegate_->rowHeight(r);
    // Remembered so that resizeEvent can tell a change of width, which alters heights, from a
    // change of height, which does not.
    laidOutWidth_ = layoutWidth();
}

size_t TranscriptView::layoutsMade() const { return delegate_ ? delegate_->computed_ : 0; }

int TranscriptView::layoutWidth() const {
    // The scroll bar's room is always kept: its coming and going never lays every row out again.
    // Measured from the view's own box, not the viewport's, which follows the bar a moment late
    // (a reset hides and shows it).
    return contentsRect().width() - verticalScrollBar()->sizeHint().width();
}

// Goes past QListView to its base, as the other layout overrides do: QListView would build a
// layout of its own beside tops_. Scheduled layouts end up here.
void TranscriptView::doItemsLayout() {
    layoutFrom(0);
    QAbstractItemView::doItemsLayout();
}

// The base forgets its state first, then the tops are built from the new rows, and only then can
// the scroll range be set from them.
void TranscriptView::reset() {
    QAbstractItemView::reset();
    layoutFrom(0);
    updateGeometries();
}

void TranscriptView::rowsInserted(const QModelIndex& parent, int first, int last) {
    QAbstractItemView::rowsInserted(parent, first, last);
    // Rows added at the end keep every earlier top; anywhere else the rows after them move.
    layoutFrom(first);
    updateGeometries();
    viewport()->update();
}

void TranscriptView::rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, first, last);
}

int TranscriptView::verticalOffset() const { return verticalScrollBar()->value(); }

// Gives a row's place in viewport coordinates. With tops 0, 30, 80 and scrolled by 50, row 1
// starts at -20 and is 50 high. A row not laid out yet gives a null rectangle, which scrollTo
// takes as nothing to do.
QRect TranscriptView::visualRect(const QModelIndex& index) const {
    const int r = index.row();
    if (!index.isValid() || r < 0 || static_cast<size_t>(r) + 1 >= tops_.size()) return {};
    const int top = tops_[static_cast<size_t>(r)];
    return QRect(0, top - verticalOffset(), viewport()->width(), tops_[static_cast<size_t>(r) + 1] - top);
}

// Looks only at the height, not at x, so a point beside a bubble still finds its row; callers test
// the bubble themselves. With tops 0, 30, 80, a y of 30 finds 80 as the first larger top and steps
// back to row 1, so a shared edge belongs to the lower row. The result may be a label or the card.
QModelIndex TranscriptView::indexAt(const QPoint& point) const {
    if (!model_) return {};
    const int y = point.y() + verticalOffset();
    if (tops_.size() < 2 || y < 0 || y >= tops_.back()) return {};
    const auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
    const int row = static_cast<int>(it - tops_.begin()) - 1;
    return model_->index(std::clamp(row, 0, model_->rowCount() - 1));
}

void TranscriptView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const QRect rect = visualRect(index);
    if (rect.isNull()) return;
    auto* bar = verticalScrollBar();
    // Back to content pixels, since the scroll bar's value is counted from the top of the content.
    const int top = rect.top() + verticalOffset();
    const int h = viewport()->height();
    // EnsureVisible moves only as far as needed: a row cut off above goes to the top edge, one cut
    // off below to the bottom edge, and one in full view stays. In a view 100 high, a row at 80
    // that is 40 high scrolls to 20.
    if (hint == PositionAtTop || (hint == EnsureVisible && rect.top() < 0)) {
        bar->setValue(top);
    } else if (hint == PositionAtBottom || (hint == EnsureVisible && rect.bottom() >= h)) {
        bar->setValue(top + rect.height() - h);
    } else if (hint == PositionAtCenter) {
        bar->setValue(top + rect.height() / 2 - h / 2);
    }
}

// Sets the scroll range from the tops, so layoutFrom must have run before. Content of 1000 in a
// view of 400 gives 0 to 600; content that fits gives 0 to 0.
void TranscriptView::updateGeometries() {
    // The bottom inset below the last row.
    const int total = contentHeight() + (tops_.size() > 1 ? kBottom : 0);
    auto* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, total - viewport()->height()));
    QAbstractItemView::updateGeometries();
    // Rows may have moved without any scrolling, and the card does not follow them by itself.
    placeCard();
}

void TranscriptView::scrollContentsBy(int dx, int dy) {
    // The card, a child of the viewport, moves with it.
    viewport()->scroll(dx, dy);
}

void TranscriptView::wheelEvent(QWheelEvent* event) { QAbstractItemView::wheelEvent(event); }

// Whether the list is pinned has to be asked before the range changes: a shorter view raises the
// maximum, and the old value would no longer count as the bottom. A glide already heading for the
// end counts as pinned too.
void TranscriptView::resizeEvent(QResizeEvent* event) {
    // A list that showed its newest row keeps showing it whole when the view gets shorter (a
    // staged file's tray opening under it), as a list anchored at its bottom does.
    const bool pinned = atBottom() || (scrollAnimating() && animation_->endValue() == verticalScrollBar()->maximum());
    QAbstractItemView::resizeEvent(event);
    // The editor was sized for a bubble wrapped at the old width, so it cannot stay open over the
    // new one.
    if (layoutWidth() != laidOutWidth_) closeTextSelection();
    // Heights depend on the width; only the height changing keeps every row.
    if (layoutWidth() != laidOutWidth_) layoutFrom(0);
    updateGeometries();
    if (pinned) keepLatestInView();
}

// A list that fits its view has a maximum of 0 and so counts as at the bottom.
bool TranscriptView::atBottom() const {
    const auto* bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void TranscriptView::keepLatestInView() {
    auto* bar = verticalScrollBar();
    // A running glide is given the new end and goes on; setting the bar here would be overwritten
    // by its next step.
    if (scrollAnimating()) {
        animation_->setEndValue(bar->maximum());
        return;
    }
    bar->setValue(bar->maximum());
}

// The cached layouts hold wrapped text in the old language, so they are all dropped and every row
// is measured again. As in resizeEvent, the pinned state is read before the heights change.
void TranscriptView::retranslate() {
    setAccessibleName(q(LMText(TransferTranscript::listName)));
    const bool pinned = atBottom();
    closeTextSelection();
    delegate_->forgetAll();
    layoutFrom(0);
    updateGeometries();
    if (pinned) keepLatestInView();
    viewport()->update();
}

// Turns the delegate's layout, which is relative to the row, into viewport coordinates. The result
// holds only until the next scroll or layout, so callers ask again after moving the list. Empty
// when the message is unknown or not listed.
std::optional<TranscriptView::Hit> TranscriptView::hitFor(const std::string& id) {
    executeDelayedItemsLayout();
    const auto row = model_->rowOf(id);
    const auto* item = transcript_->item(id);
    if (!row || !item) return std::nullopt;
    const QRect rect = visualRect(model_->index(*row));
    const auto& layout = delegate_->layoutFor(*item);
    return Hit{layout.bubble.translated(rect.topLeft()),
               layout.link.isNull() ? QRect() : layout.link.translated(rect.topLeft()), rect};
}

void TranscriptView::scrollToLatestNow(bool animated) {
    // The maximum is right only after a pending layout has run; otherwise the scroll would stop
    // short of rows just added.
    executeDelayedItemsLayout();
    openingAtLatest_ = false;
    auto* bar = verticalScrollBar();
    // Stopped for the direct jump as well, or the old glide would pull the bar away again.
    if (animation_) animation_->stop();
    if (!animated) {
        bar->setValue(bar->maximum());
        return;
    }
    // One animation is made on first use and kept, with start and end set anew for each glide.
    if (!animation_) {
        animation_ = new QPropertyAnimation(bar, "value", this);
        animation_->setEasingCurve(QEasingCurve::OutCubic);
    }
    animation_->setDuration(static_cast<int>(TransferTranscript::scrollAnimationSeconds * 1000));
    animation_->setStartValue(bar->value());
    animation_->setEndValue(bar->maximum());
    animation_->start();
}

bool TranscriptView::scrollAnimating() const {
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

// A press only records where it fell and on what; taps wait for the release, because the press may
// still turn into a text selection. pressedText_ is set only for a text message hit inside its
// bubble while not in selection mode, and it is what allows the drag.
void TranscriptView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    // A press outside an open selection ends it (presses inside go to the editor itself).
    closeTextSelection();
    pressed_ = true;
    forwarding_ = false;
    pressAt_ = event->position().toPoint();
    pressedText_.reset();
    const QModelIndex index = indexAt(pressAt_);
    const auto* item = index.isValid() ? model_->itemAt(index.row()) : nullptr;
    if (item && !transcript_->selectionMode() && std::holds_alternative<MacTransferItem::Text>(item->body) &&
        delegate_->layoutFor(*item).bubble.contains(pressAt_ - visualRect(index).topLeft())) {
        pressedText_ = item->id;
    }
    event->accept();
}

// Turns a drag that began on a text bubble into a text selection. Nothing happens until the
// pointer has moved the platform's drag distance; then the editor opens, gets the press where it
// first fell, and is fed this move and the later ones.
void TranscriptView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    if (!forwarding_) {
        if (!pressedText_ ||
            (event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance())
            return;
        if (!openTextSelection(*pressedText_)) {
            // Cleared so that the rest of this drag does not try to open the editor again.
            pressedText_.reset();
            return;
        }
        forwarding_ = true;
        // The selection starts where the press was.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(pressAt_), mapToGlobal(QPointF(pressAt_)), Qt::LeftButton,
                          Qt::LeftButton, event->modifiers());
        forwardToSelection(&press, QEvent::MouseButtonPress);
    }
    forwardToSelection(event, QEvent::MouseMove);
}

QPlainTextEdit* TranscriptView::textSelection() const { return selector_.data(); }

// The view received the press and so keeps getting the moves and the release; the editor sees them
// only as copies sent from here. Positions are mapped into the editor's viewport. As Qt expects, a
// move names no button but lists the left one as held, and a release names the left one with none
// held.
void TranscriptView::forwardToSelection(QMouseEvent* event, QEvent::Type type) {
    if (!selector_) return;
    QWidget* target = selector_->viewport();
    const QPointF local = target->mapFrom(viewport(), event->position());
    QMouseEvent copy(type, local, event->globalPosition(), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                     type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton),
                     event->modifiers());
    QCoreApplication::sendEvent(target, &copy);
}

// Lays a read-only editor over the message's bubble so that part of its text can be selected and
// copied. One editor at most: an earlier one closes first. Returns false, with nothing opened,
// when the message is not listed or is not text.
bool TranscriptView::openTextSelection(const std::string& id) {
    closeTextSelection();
    executeDelayedItemsLayout();
    const auto row = model_->rowOf(id);
    const auto* item = transcript_->item(id);
    const auto* text = item ? std::get_if<MacTransferItem::Text>(&item->body) : nullptr;
    if (!row || !text) return false;
    const QRect rowRect = visualRect(model_->index(*row));
    // The text area is the bubble less 13 pixels at each side and 9 above and below, so a bubble
    // of 200 by 60 gives 174 by 42. The editor's margin is 0 and its font is the delegate's, so
    // its text starts at this corner.
    const QRect box = delegate_->layoutFor(*item).bubble.adjusted(13, 9, -13, -9).translated(rowRect.topLeft());
    auto* editor = new QPlainTextEdit(viewport());
    editor->setObjectName("bubbleTextSelection");
    editor->setReadOnly(true);
    editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    editor->setContextMenuPolicy(Qt::DefaultContextMenu);
    editor->document()->setDocumentMargin(0);
    editor->setFont(delegate_->textFont());
    const QColor ink = item->fromMe ? bubbleText() : white(1);
    QPalette colours = editor->palette();
    colours.setColor(QPalette::Text, ink);
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Highlight, item->fromMe ? QColor(0, 0, 0, 90) : QColor(10, 96, 204));
    colours.setColor(QPalette::HighlightedText, Qt::white);
    editor->setPalette(colours);
    editor->setStyleSheet("QPlainTextEdit { background: transparent; border: none; }");
    editor->viewport()->setAutoFillBackground(false);
    // The message's own text, line breaks and all: what a copy puts on the clipboard.
    editor->setPlainText(q(LMText(text->text)));
    editor->setGeometry(box.adjusted(0, 0, 0, 1));
    selector_ = editor;
    selectingFor_ = id;
    editor->show();
    // The keys go to the editor, so the usual copy and selection shortcuts work on the message
    // text.
    editor->setFocus(Qt::MouseFocusReason);
    viewport()->update(rowRect);
    return true;
}

// Can be called at any time and does nothing when no selection is open. The editor goes by
// deleteLater, so one that is still handling an event is not destroyed under it.
void TranscriptView::closeTextSelection() {
    if (!selector_ && !selectingFor_) return;
    forwarding_ = false;
    if (selector_) selector_->deleteLater();
    selector_ = nullptr;
    selectingFor_.reset();
    viewport()->update();
}

void TranscriptView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a click of its own.
    mousePressEvent(event);
}

// Finishes what the press began. A drag that selected text ends in the editor and is no click.
// Otherwise the release counts as a click if it is near the press, and goes to the row, the link
// or the bubble.
void TranscriptView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return QAbstractScrollArea::mouseReleaseEvent(event);
    pressed_ = false;
    event->accept();
    if (forwarding_) {
        // The drag selected text: no click.
        forwardToSelection(event, QEvent::MouseButtonRelease);
        forwarding_ = false;
        return;
    }
    const QPoint at = event->position().toPoint();
    // Up to 6 pixels across and down together still count as a click: 3 and 3 pass, 4 and 3 do
    // not.
    if ((at - pressAt_).manhattanLength() > 6) return;
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) return;
    const auto* item = model_->itemAt(index.row());
    if (!item) return;
    // Copied, because the calls below may change the items and leave the pointer dangling.
    const std::string id = item->id;
    // While selecting, the whole row catches the click.
    if (transcript_->selectionMode()) return transcript_->tapRow(id);
    const QPoint local = at - visualRect(index).topLeft();
    const auto& layout = delegate_->layoutFor(*item);
    // The link is tested before the bubble, so it wins where the two overlap.
    if (!layout.link.isNull() && layout.link.contains(local)) return transcript_->openFullText(id);
    if (layout.bubble.contains(local)) transcript_->tapBubble(id);
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard) {
        event->accept();
        // The menu key can arrive both here and in keyPressEvent; a menu already open means the
        // other one has dealt with it.
        if (const auto id = currentMessage(); id && !menu_) showMenu(*id, menuPoint(*id));
        return;
    }
    const QPoint at = event->pos();
    const QModelIndex index = indexAt(at);
    const auto* item = index.isValid() ? model_->itemAt(index.row()) : nullptr;
    if (!item) return;
    const auto& layout = delegate_->layoutFor(*item);
    if (!layout.bubble.contains(at - visualRect(index).topLeft())) return;
    event->accept();
    showMenu(item->id, event->globalPos());
}

// Builds the menu from the transcript's entries and returns at once, since popup does not wait for
// a choice. The menu deletes itself on closing.
void TranscriptView::showMenu(const std::string& id, const QPoint& globalPos) {
    auto* menu = new MessageMenu(this);
    menu_ = menu;
    menu->setObjectName("messageMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    for (auto& entry : transcript_->menu(id)) {
        if (entry.role == TransferTranscript::MenuEntry::Role::divider) {
            menu->addSeparator();
            continue;
        }
        auto* action = menu->addAction(q(LMText(entry.title)));
        if (entry.role == TransferTranscript::MenuEntry::Role::destructive) action->setProperty("destructive", true);
        // The entry runs after the menu has closed: deleting may drop this very row.
        connect(action, &QAction::triggered, this, [this, run = std::move(entry.action)] {
            QMetaObject::invokeMethod(
                this, [run] { run(); }, Qt::QueuedConnection);
        });
    }
    menu->popup(globalPos);
}

// The stored id may outlive its message until keepCurrent runs, so it is checked against the
// transcript each time.
std::optional<std::string> TranscriptView::currentMessage() const {
    if (!current_ || !transcript_->item(*current_)) return std::nullopt;
    return current_;
}

void TranscriptView::setCurrentMessage(const std::string& id) {
    if (const auto row = model_->rowOf(id)) moveTo(*row);
}

// The nearest message at or beyond a row in one direction, passing over labels and the card. With
// label, message, card, message, row 2 gives 3 forward and 1 backward. The start is clamped into
// the list, so a caller that must not stop at an end checks the range itself.
std::optional<int> TranscriptView::messageRow(int row, bool forward) const {
    const int rows = model_->rowCount();
    for (int r = std::clamp(row, 0, std::max(0, rows - 1)); r >= 0 && r < rows; r += forward ? 1 : -1) {
        if (model_->itemAt(r)) return r;
    }
    return std::nullopt;
}

// Makes a row's message the current one without scrolling; callers decide how it comes into view.
// A label or the card is ignored. Assistive tools are told only when the message really changed
// and the list has the focus.
void TranscriptView::moveTo(int row) {
    const auto* item = model_->itemAt(row);
    if (!item) return;
    const auto before = currentMessage();
    current_ = item->id;
    currentRow_ = row;
    const QModelIndex index = model_->index(row);
    if (selectionModel()) selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (before != current_ && hasFocus()) tellFocus(row);
    viewport()->update();
}

void TranscriptView::tellFocus(int row) {
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(row);
    QAccessible::updateAccessibility(&focus);
}

void TranscriptView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The list's own layout is not QListView's: only the base's repaint, and the focus is told
    // by moveTo.
    QAbstractItemView::currentChanged(current, previous);
}

void TranscriptView::keepCurrent() {
    if (!current_) return;
    if (const auto row = model_->rowOf(*current_)) {
        currentRow_ = *row;
        if (selectionModel() && selectionModel()->currentIndex().row() != *row)
            selectionModel()->setCurrentIndex(model_->index(*row), QItemSelectionModel::NoUpdate);
        return;
    }
    // Gone (deleted, maybe with others): the next message that stayed, or the last before it.
    const auto standIn = transcript_->standInFor(*current_);
    current_.reset();
    const auto row = standIn ? model_->rowOf(*standIn) : std::nullopt;
    if (!row) {
        currentRow_ = -1;
        viewport()->update();
        return;
    }
    moveTo(*row);
    // Without the focus the list stays where the reader left it.
    if (hasFocus()) scrollTo(model_->index(*row));
}

std::optional<QRect> TranscriptView::focusRect() {
    const auto id = currentMessage();
    if (!hasFocus() || !id) return std::nullopt;
    const auto hit = hitFor(*id);
    if (!hit) return std::nullopt;
    // The ring lies outside the shape, so the rectangle grows by the gap and by the ring's own
    // width on every side.
    const int grow = FocusRing::kGap + FocusRing::kWidth;
    // While selecting, the whole row is what a key acts on.
    const QRect around = transcript_->selectionMode()
                             ? QRect(hit->row.left() + 2, hit->row.top() + transcript::kRowGap, hit->row.width() - 4,
                                     hit->row.height() - transcript::kRowGap)
                             : (hit->link.isNull() ? hit->bubble : hit->bubble.united(hit->link));
    return around.adjusted(-grow, -grow, grow, grow);
}

void TranscriptView::showEvent(QShowEvent* event) {
    QAbstractItemView::showEvent(event);
    // The window posts the scroll to the newest on showing; until it runs the list still stands
    // where it was laid out.
    openingAtLatest_ = true;
}

void TranscriptView::focusInEvent(QFocusEvent* event) {
    QAbstractItemView::focusInEvent(event);
    executeDelayedItemsLayout();
    // Reached while still settling (just opened, or gliding to a new message): the keys start
    // where the list is going, at its newest, not where it happens to pass.
    const auto* bar = verticalScrollBar();
    // The jump also ends the glide, so the search below sees the rows where they will stay.
    if (openingAtLatest_ || (scrollAnimating() && animation_->endValue().toInt() >= bar->maximum()))
        scrollToLatestNow(false);
    if (!currentMessage()) {
        // The newest message in view: where the list stands open.
        std::optional<int> row;
        // Searched from the end, so the first hit is the lowest message at least partly in view.
        for (int r = model_->rowCount() - 1; r >= 0 && !row; --r) {
            const QRect rect = visualRect(model_->index(r));
            if (model_->itemAt(r) && rect.top() < viewport()->height() && rect.bottom() >= 0) row = r;
        }
        if (!row) row = messageRow(model_->rowCount() - 1, false);
        current_.reset();
        if (row) moveTo(*row);
    } else if (const auto row = model_->rowOf(*current_)) {
        currentRow_ = *row;
        // The message has not changed, so moveTo would stay silent; the focus coming back still
        // has to be told.
        tellFocus(*row);
    }
    if (currentRow_ >= 0) scrollTo(model_->index(currentRow_));
    viewport()->update();
}

void TranscriptView::focusOutEvent(QFocusEvent* event) {
    QAbstractItemView::focusOutEvent(event);
    viewport()->update();
}

// Where a menu opened from the keyboard goes: the bubble's lower edge, a little in from its left,
// kept inside the viewport when the bubble is taller than the view.
QPoint TranscriptView::menuPoint(const std::string& id) {
    const auto hit = hitFor(id);
    if (!hit) return viewport()->mapToGlobal(QPoint(0, 0));
    scrollTo(model_->index(*model_->rowOf(id)));
    // Asked again because the scroll above may have moved the bubble.
    const auto again = hitFor(id);
    const QRect bubble = again ? again->bubble : hit->bubble;
    // 16 pixels in from the left, or the middle of a bubble narrower than 32: a width of 20 gives
    // 10.
    const QPoint corner(bubble.left() + std::min(16, bubble.width() / 2), bubble.bottom());
    return viewport()->mapToGlobal(QPoint(corner.x(), std::clamp(corner.y(), 0, viewport()->height() - 1)));
}

void TranscriptView::activateCurrent() {
    const auto id = currentMessage();
    const auto* item = id ? transcript_->item(*id) : nullptr;
    if (!item) return;
    // As a click would: a text opens in the reader, a file or picture by its kind; while
    // selecting, the row's tick turns.
    if (std::holds_alternative<MacTransferItem::Text>(item->body)) return transcript_->openFullText(*id);
    transcript_->tapBubble(*id);
}

// Keys the list has no use for are ignored and so pass on to the parent; those that reach the end
// are accepted. Layout runs first, since the moves below depend on row positions.
void TranscriptView::keyPressEvent(QKeyEvent* event) {
    // Arrows and Enter on the keypad carry this modifier and should work like the others.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const bool menuKey = key == Qt::Key_Menu || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
    if (!menuKey && modifiers != Qt::NoModifier) return event->ignore();
    executeDelayedItemsLayout();
    const auto id = currentMessage();
    const int rows = model_->rowCount();
    auto* bar = verticalScrollBar();
    const auto stopScroll = [this] {
        if (animation_) animation_->stop();
    };
    // A message moved to shows whole, its time label with it when it heads a group.
    const auto show = [this](int row) {
        // The label is scrolled to first and the message last, so if both do not fit, the message
        // wins. The card also has no item, hence the second test.
        if (row > 0 && !model_->itemAt(row - 1) && !model_->place(row - 1).card) scrollTo(model_->index(row - 1));
        scrollTo(model_->index(row));
    };
    const auto page = [&](bool down) {
        stopScroll();
        bar->setValue(bar->value() + (down ? 1 : -1) * bar->pageStep());
        // The keyboard's message stays in view: the first whole one after a page up, the last
        // after a page down.
        const int h = viewport()->height();
        std::optional<int> whole;
        for (int r = 0; r < rows; ++r) {
            const QRect rect = visualRect(model_->index(r));
            if (!model_->itemAt(r) || rect.top() < 0 || rect.bottom() >= h) continue;
            if (!whole || down) whole = r;
            if (!down) break;
        }
        // The current message changes only if there is none or it is no longer whole in view; a
        // page that keeps it visible leaves it alone.
        const QRect now = currentRow_ >= 0 ? visualRect(model_->index(currentRow_)) : QRect();
        if (whole && (!id || now.top() < 0 || now.bottom() >= h)) moveTo(*whole);
    };
    switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down: {
            stopScroll();
            const bool down = key == Qt::Key_Down;
            // With no current message, Down starts at the first row and Up at the last.
            const int from = currentRow_ >= 0 && id ? currentRow_ + (down ? 1 : -1) : (down ? 0 : rows - 1);
            // messageRow clamps its start, so on the last of 5 rows Down asks for row 5 and gets 4
            // back; the range test catches that. The current message is then just shown again,
            // which for the first one also brings its label into view.
            if (const auto row = messageRow(from, down); row && from >= 0 && from < rows) {
                moveTo(*row);
                show(*row);
            } else if (id && currentRow_ >= 0) {
                show(currentRow_);
            }
            break;
        }
        case Qt::Key_Home:
            stopScroll();
            if (const auto row = messageRow(0, true)) moveTo(*row);
            // Set to the very top rather than to the message, so a label above it shows too.
            bar->setValue(0);
            break;
        case Qt::Key_End:
            stopScroll();
            if (const auto row = messageRow(rows - 1, false)) moveTo(*row);
            bar->setValue(bar->maximum());
            break;
        case Qt::Key_PageUp:
            page(false);
            break;
        case Qt::Key_PageDown:
            page(true);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            activateCurrent();
            break;
        case Qt::Key_Space:
            if (!transcript_->selectionMode() || !id) return event->ignore();
            transcript_->toggleSelected(*id);
            break;
        case Qt::Key_Delete: {
            // As the delete button at hand: the bar's while selecting, else the message's menu
            // entry; each after this key's handling, as after a click.
            if (transcript_->selectionMode()) {
                // With nothing ticked the key is still used up, but there is nothing to delete.
                if (transcript_->window().selectedIDs.empty()) break;
                QMetaObject::invokeMethod(
                    this, [this] { TransferSelectionBar(*transcript_).remove(); }, Qt::QueuedConnection);
                break;
            }
            if (!id) break;
            for (auto& entry : transcript_->menu(*id)) {
                if (entry.role != TransferTranscript::MenuEntry::Role::destructive) continue;
                QMetaObject::invokeMethod(
                    this, [run = std::move(entry.action)] { run(); }, Qt::QueuedConnection);
            }
            break;
        }
        default:
            if (!menuKey) return event->ignore();
            if (id && !menu_) showMenu(*id, menuPoint(*id));
            break;
    }
    event->accept();
}

void TranscriptView::paintEvent(QPaintEvent* event) {
    if (const auto ring = focusRect()) {
        // The rows first, the keyboard's ring over them.
        paintRows(event);
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing, true);
        const QColor colour = FocusRing::color(FocusRing::Ground::dark);
        p.setPen(QPen(colour, FocusRing::kWidth));
        p.setBrush(Qt::NoBrush);
        // The pen is centred on its path, so the path moves in by half the width and the stroke's
        // outer edge meets the rectangle. A pen of 2 would move it by 1.
        const QRectF r = QRectF(*ring).adjusted(FocusRing::kWidth / 2.0, FocusRing::kWidth / 2.0,
                                                -FocusRing::kWidth / 2.0, -FocusRing::kWidth / 2.0);
        const double radius = transcript_->selectionMode() ? 8.0 + FocusRing::kGap : 2.0 + FocusRing::kGap;
        p.drawRoundedRect(r, radius, radius);
        return;
    }
    paintRows(event);
}

void TranscriptView::paintRows(QPaintEvent* event) {
    if (model_->rowCount() > 0) {
        QPainter painter(viewport());
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QRect area = event->rect();
        // Starts at the row under the top of the area to repaint and stops at the first one below
        // it, so a long list costs only its visible rows. Past the last row the index is invalid
        // and ends the loop.
        for (QModelIndex index = indexAt(QPoint(0, area.top())); index.isValid();
             index = model_->index(index.row() + 1)) {
            option.rect = visualRect(index);
            if (option.rect.top() > area.bottom()) break;
            delegate_->paint(&painter, option, index);
        }
        return;
    }
    // An empty list shows a glyph and two hints instead, with y carrying the top of the next
    // piece.
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing, true);
    const int w = viewport()->width();
    int y = kTop + 70;
    const QFont glyph = sized(font(), 30, QFont::Light);
    const QFont hint = sized(font(), 12);
    const QFont folder = sized(font(), 11);
    const int gh = QFontMetrics(glyph).height();
    p.setFont(glyph);
    p.setPen(white(0.25));
    p.drawText(QRect(0, y, w, gh), Qt::AlignCenter, QStringLiteral("⇄"));
    y += gh + 8;
    p.setFont(hint);
    // Small texts at 4.5:1 on the window's dark ground.
    p.setPen(white(0.5));
    const QRect hintBox(kSide, y, w - 2 * kSide, 200);
    // The hint may wrap, so its real height is measured and the second text goes under it: three
    // lines of 15 move y by 45 and the gap of 8. The 200 is only room to wrap in.
    const QRect usedHint =
        p.boundingRect(hintBox, Qt::AlignHCenter | Qt::TextWordWrap, q(LMText(TransferTranscript::emptyHint)));
    p.drawText(hintBox, Qt::AlignHCenter | Qt::TextWordWrap, q(LMText(TransferTranscript::emptyHint)));
    y += usedHint.height() + 8;
    p.setFont(folder);
    p.setPen(white(0.5));
    p.drawText(QRect(kSide, y, w - 2 * kSide, 200), Qt::AlignHCenter | Qt::TextWordWrap,
               q(LMText(TransferTranscript::emptyFolderHint)));
}

}  // namespace lumaro::qt

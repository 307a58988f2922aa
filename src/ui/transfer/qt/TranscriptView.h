#pragma once

#include <QListView>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Subscription.h"
#include "ui/transfer/TransferTranscript.h"
#include "ui/transfer/qt/TranscriptListModel.h"

class QMenu;
class QPlainTextEdit;
class QPropertyAnimation;

namespace lumaro::qt {

class TranscriptDelegate;

// The scrolling transcript: one list view, one delegate painting the time labels, avatars and
// bubbles, and no widget per row; the audio card is the one child widget, under its bubble.
// Clicks and menus go to the transcript model by row. GUI thread only.
class TranscriptView final : public QListView {
public:
    using AudioCardFactory = std::function<QWidget*(const MacTransferItem& item, QWidget* parent)>;

    explicit TranscriptView(MacTransferWindow& window, QWidget* parent = nullptr);
    ~TranscriptView() override;

    TransferTranscript& transcript() { return *transcript_; }
    std::shared_ptr<TransferTranscript> transcriptPointer() { return transcript_; }
    TranscriptListModel& listModel() { return *model_; }

    // Shows what `make` returns under the bubble of the item `playingAudioID` names; the card is
    // deleted when that id changes or clears.
    void setAudioCardFactory(AudioCardFactory make);
    QWidget* audioCard() const { return card_; }

    // Where a message's parts are, in viewport coordinates; for tests and the menus.
    struct Hit {
        QRect bubble;
        QRect link;
        QRect row;
    };
    std::optional<Hit> hitFor(const std::string& id);
    // The row and its parts under a viewport point.
    void scrollToLatestNow(bool animated);
    bool scrollAnimating() const;
    // The rows measured and drawn again in the language now, the newest still in view.
    void retranslate();
    // The newest row shows whole at the bottom (or the list is shorter than the view).
    bool atBottom() const;

    // --- the layout: every row's top, kept as running sums so an append costs its rows only ---
    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void reset() override;
    void doItemsLayout() override;
    // The width rows are laid out for.
    int layoutWidth() const;
    void executeDelayedItemsLayoutNow() { executeDelayedItemsLayout(); }
    int contentHeight() const { return tops_.empty() ? 0 : tops_.back(); }
    // How many message rows have been measured so far; for tests.
    size_t layoutsMade() const;

    // A press-drag over a text bubble selects its text in a read-only editor laid over the
    // bubble (no widget per row otherwise); the editor and the message it covers, while open.
    QPlainTextEdit* textSelection() const;
    const std::optional<std::string>& textSelectionFor() const { return selectingFor_; }
    void closeTextSelection();

    // The message the keyboard is on (Up and Down move it, Return opens it), if any.
    std::optional<std::string> currentMessage() const;
    void setCurrentMessage(const std::string& id);
    // Where the keyboard's ring stands round that message, in viewport coordinates; nothing
    // while the list does not have the focus.
    std::optional<QRect> focusRect();

protected:
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction, Qt::KeyboardModifiers) override { return currentIndex(); }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    // Lays out rows from `first` on (the rows before keep their tops).
    void layoutFrom(int first);
    // To the bottom now, or by the running scroll's end.
    void keepLatestInView();
    void rowsChanged(const TransferTranscript::Change& change);
    void viewChanged();
    void thumbnailFinished(const std::string& id);
    void placeCard();
    void syncCard();
    void showMenu(const std::string& id, const QPoint& globalPos);
    // The message rows around `row`: the nearest at or after it (or before, `forward` false).
    std::optional<int> messageRow(int row, bool forward) const;
    void moveTo(int row);
    // Tells a screen reader that the keys are on `row`'s message.
    void tellFocus(int row);
    // The bubble's corner where a menu the keyboard opens stands, on screen.
    QPoint menuPoint(const std::string& id);
    void activateCurrent();
    // Current again after the rows changed: the same message, or the next that stayed.
    void keepCurrent();
    void paintRows(QPaintEvent* event);
    bool openTextSelection(const std::string& id);
    void forwardToSelection(QMouseEvent* event, QEvent::Type type);

    std::shared_ptr<TransferTranscript> transcript_;
    TranscriptListModel* model_ = nullptr;
    TranscriptDelegate* delegate_ = nullptr;
    AudioCardFactory makeCard_;
    QPointer<QWidget> card_;
    std::optional<std::string> cardFor_;
    QPropertyAnimation* animation_ = nullptr;
    // Shown, and the scroll to the newest asked for on a later turn not made yet.
    bool openingAtLatest_ = false;
    bool selectionShown_ = false;
    QPoint pressAt_;
    bool pressed_ = false;
    std::optional<std::string> pressedText_;  // the text bubble a press began on
    bool forwarding_ = false;                 // the press's drag goes to the selection editor
    QPointer<QPlainTextEdit> selector_;
    std::optional<std::string> selectingFor_;
    std::optional<std::string> current_;  // the keyboard's message, kept across resets
    int currentRow_ = -1;                 // and its list row
    QPointer<QMenu> menu_;
    std::vector<platform::Subscription> watches_;
    std::vector<int> tops_{0};  // tops_[i]: row i's top; the last entry is the whole height
    int laidOutWidth_ = -1;
};

}  // namespace lumaro::qt

#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Subscription.h"
#include "transfer/store/MacTransferItem.h"
#include "ui/transfer/TransferComposer.h"

class QHBoxLayout;
class QLabel;
class QMimeData;
class QPushButton;
class QScrollArea;
class QToolButton;

class TransferThumbnailCache;

namespace lumaro::qt {

// What a drag carries, as the composer takes it: the local files of its "text/uri-list", else
// its "image/png"; anything else is nothing.
std::vector<TransferComposer::DroppedItem> droppedItems(const QMimeData& mime);
bool carriesDroppable(const QMimeData& mime);

// The dashed strip that takes drops and says what a drop would do; teal while a drag hovers.
class ComposerDropZone final : public QWidget {
public:
    ComposerDropZone(TransferComposer& composer, QWidget* parent);
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setTargeted(bool targeted);
    TransferComposer& composer_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* hint_;
};

// The field: 1 to 4 lines, Return sends, Shift+Return breaks the line; files dropped on it land
// as path lines, which the composer moves to the tray.
class ComposerField final : public QPlainTextEdit {
public:
    ComposerField(TransferComposer& composer, QWidget* parent);
    void fitHeight();
    // The placeholder's ink: 4.5:1 on the field's box, also where the window's ground is its
    // lightest (opaque, without a compositor).
    static QColor placeholderInk();

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    TransferComposer& composer_;
};

// The composer: the tray of staged files (while there are any), the drop zone and the input row
// of paste, attach, the field and send. It also takes drops anywhere on its window. GUI thread.
class ComposerView final : public QWidget {
public:
    ComposerView(MacTransferWindow& window, QWidget* parent);
    ~ComposerView() override;

    TransferComposer& composer() { return *composer_; }
    void refresh();
    // Focuses the field when the window asks, unless `focusTaken` says another part of the
    // window holds the keys now (the open reader) and has taken the focus itself.
    void focusField();
    std::function<bool()> focusTaken;
    // The placeholder, the send button and the tooltips in the language now.
    void retranslate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The names a screen reader hears for the field and the symbol buttons.
    void nameControls();
    void rebuildTray();
    QWidget* makeTile(const MacStagedAttachment& attachment);
    // The window's thumbnail cache, if it has one.
    std::shared_ptr<TransferThumbnailCache> thumbnails();

    std::unique_ptr<TransferComposer> composer_;
    std::vector<platform::Subscription> watches_;
    QScrollArea* tray_ = nullptr;
    QWidget* trayContent_ = nullptr;
    QHBoxLayout* tiles_ = nullptr;
    ComposerDropZone* zone_ = nullptr;
    QToolButton* paste_ = nullptr;
    QToolButton* attach_ = nullptr;
    ComposerField* field_ = nullptr;
    QPushButton* send_ = nullptr;
    std::vector<std::string> shownIDs_;
    QObject* windowFiltered_ = nullptr;
};

}  // namespace lumaro::qt

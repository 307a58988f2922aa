#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "platform/Subscription.h"
#include "ui/transfer/MacTransferWindow.h"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace lumaro::qt {

class ComposerView;
class ReaderCard;
class SelectionBar;
class TranscriptView;

// The transfer window's widgets over its view model: the header (title, online line with its
// dot, menu, folder and close buttons), a divider, and either the transcript with the status
// line and progress or the consent card; the resize grip in the bottom right corner; the
// selection bar under the transcript and the full-text reader over everything. The composer
// is a widget of its own. GUI thread only.
class TransferPanel final : public QWidget {
public:
    TransferPanel(MacTransferWindow& window, bool composited);
    ~TransferPanel() override;

    // Called for a press, key or wheel in the panel and when it stops being active.
    std::function<void()> onResignKey;

    // Redraws from the store and the view model.
    void refresh();
    MacTransferWindow& model() { return window_; }
    TranscriptView* transcript() const { return transcript_; }
    ComposerView* composer() { return composer_; }

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildEnabledPage();
    QWidget* buildConsentPage();
    void fillConsentCard();
    void rebuildMenu();
    void nameHeaderButtons();
    // Every text again in the language now; the views that draw their own texts too.
    void retranslate();
    // The focused control went out of sight (hidden or deleted): the composer takes the keys.
    void focusLost(QWidget* old, QWidget* now);

    MacTransferWindow& window_;
    bool composited_;
    std::vector<platform::Subscription> watches_;
    QMetaObject::Connection focusWatch_;
    QWidget* content_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* inbox_ = nullptr;
    QToolButton* close_ = nullptr;
    QLabel* dot_ = nullptr;
    QLabel* online_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    QStackedWidget* body_ = nullptr;
    TranscriptView* transcript_ = nullptr;
    SelectionBar* selectionBar_ = nullptr;
    ReaderCard* reader_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* consentHeading_ = nullptr;
    QLabel* consentQuestion_ = nullptr;
    QVBoxLayout* bullets_ = nullptr;
    QPushButton* decline_ = nullptr;
    QPushButton* accept_ = nullptr;
    QWidget* grip_ = nullptr;
    ComposerView* composer_ = nullptr;
    TransferConsent shownConsent_ = TransferConsent::enabled;
    bool consentFilled_ = false;
    std::string shownLanguage_;
};

}  // namespace lumaro::qt

#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Subscription.h"
#include "ui/transfer/TransferReader.h"
#include "ui/transfer/TransferTranscript.h"

class QLabel;
class QPushButton;
class QTextBrowser;
class QToolButton;

namespace lumaro::qt {

// The full-text reader laid over the whole panel while `reading` holds an item: a dimmed
// backdrop that closes it when clicked, and the card with the text. GUI thread only.
class ReaderCard final : public QWidget {
public:
    ReaderCard(std::shared_ptr<TransferTranscript> transcript, QWidget* parent);
    ~ReaderCard() override;

    void refresh();
    // The open text and its lines again in the language now.
    void retranslate();
    // While open, the reader holds the keys: the focus goes into it (to its text) and Tab and
    // Shift+Tab go round its own controls, never to the dimmed window behind. False when closed.
    bool takeFocus();
    bool cycleFocus(bool next);
    // Once after closing: whether the keys went back to the control the reader was opened from
    // and are still there (the window then leaves them there).
    bool handedFocusBack();
    TransferReader& model() { return reader_; }
    QWidget* card() const { return card_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    std::vector<QWidget*> focusOrder() const;

    std::shared_ptr<TransferTranscript> transcript_;
    TransferReader reader_;
    QWidget* card_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* meta_ = nullptr;
    QTextBrowser* text_ = nullptr;
    QLabel* length_ = nullptr;
    QPushButton* copy_ = nullptr;
    QToolButton* close_ = nullptr;
    std::optional<std::string> shownID_;
    QPointer<QWidget> returnTo_;
    QPointer<QWidget> handedTo_;
    std::vector<platform::Subscription> watches_;
};

}  // namespace lumaro::qt

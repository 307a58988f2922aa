#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "platform/Subscription.h"
#include "ui/transfer/TransferSelectionBar.h"
#include "ui/transfer/TransferTranscript.h"

class QLabel;
class QPushButton;

namespace lumaro::qt {

// The multi-select bar between the transcript and the status line, shown while selecting: the
// counter and the save, share, delete and done chips. GUI thread only.
class SelectionBar final : public QWidget {
public:
    SelectionBar(std::shared_ptr<TransferTranscript> transcript, QWidget* parent = nullptr);
    ~SelectionBar() override;

    void refresh();
    TransferSelectionBar& model() { return bar_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<TransferTranscript> transcript_;
    TransferSelectionBar bar_;
    QLabel* counter_ = nullptr;
    std::vector<QPushButton*> chips_;
    std::vector<platform::Subscription> watches_;
};

}  // namespace lumaro::qt

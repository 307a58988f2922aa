#include "ui/transfer/qt/SelectionBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "l10n/LMText.h"
#include "ui/qt/PlainText.h"

namespace lumaro::qt {

namespace {

constexpr const char* kChipNames[] = {"chipSave", "chipShare", "chipDelete", "chipDone"};
constexpr TransferSelectionBar::Action kActions[] = {
    TransferSelectionBar::Action::save, TransferSelectionBar::Action::share, TransferSelectionBar::Action::remove,
    TransferSelectionBar::Action::done};

QString chipStyle(bool enabled, bool destructive) {
    // The destructive red lightened with its hue kept, (255, 115, 115) to (255, 186, 186): 5.3:1 on
    // the pill over the bar, where the darker red read only 3.2:1 (and thin CJK strokes less).
    const QString ink = !enabled ? "rgba(255,255,255,71)" : destructive ? "rgb(255,186,186)" : "white";
    const QString fill = enabled ? "rgba(255,255,255,33)" : "rgba(255,255,255,13)";
    return QString(
               "QPushButton { color: %1; background: %2; border: none; border-radius: 12px; padding: 0 10px;"
               " font-size: 11px; font-weight: 500; }")
        .arg(ink, fill);
}

}  // namespace

SelectionBar::SelectionBar(std::shared_ptr<TransferTranscript> transcript, QWidget* parent)
    : QWidget(parent), transcript_(std::move(transcript)), bar_(*transcript_) {
    setObjectName("selectionBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 7, 12, 8);
    row->setSpacing(8);
    counter_ = lumaro::qt::plainLabel(this);
    counter_->setObjectName("selectionCounter");
    counter_->setStyleSheet("color: rgba(255,255,255,158); font-size: 11px;");
    // The hint takes the room the chips leave, on two lines where one is too short (the English
    // one at the window's smallest width).
    counter_->setWordWrap(true);
    counter_->setMinimumWidth(1);
    row->addWidget(counter_, 1);
    for (size_t i = 0; i < 4; ++i) {
        auto* chip = new QPushButton(this);
        chip->setObjectName(kChipNames[i]);
        chip->setFixedHeight(25);
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QPushButton::clicked, this, [this, action = kActions[i]] {
            // The bar may hide itself as it acts; the press finishes first.
            QMetaObject::invokeMethod(
                this, [this, action] { bar_.press(action); }, Qt::QueuedConnection);
        });
        row->addWidget(chip);
        chips_.push_back(chip);
    }
    watches_.push_back(transcript_->viewChanged().subscribe([this](const uint64_t&) { refresh(); }));
    watches_.push_back(transcript_->rowsChanged().subscribe([this](const TransferTranscript::Change&) { refresh(); }));
    refresh();
}

SelectionBar::~SelectionBar() = default;

void SelectionBar::refresh() {
    const bool shown = bar_.isShown();
    setVisible(shown);
    // Hidden, nothing of it is seen; a new style sheet per change would cost every row change.
    if (!shown) return;
    // The bundle table's text, shown as written.
    counter_->setText(QString::fromStdString(bar_.counter()));
    const auto chips = bar_.chips();
    for (size_t i = 0; i < chips.size() && i < chips_.size(); ++i) {
        chips_[i]->setText(QString::fromStdString(LMText(chips[i].title)));
        if (chips_[i]->property("styled").toInt() == (chips[i].enabled ? 2 : 1)) continue;
        chips_[i]->setProperty("styled", chips[i].enabled ? 2 : 1);
        chips_[i]->setEnabled(chips[i].enabled);
        chips_[i]->setStyleSheet(chipStyle(chips[i].enabled, chips[i].destructive));
    }
}

void SelectionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(255, 255, 255, 15));
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor(255, 255, 255, 20));
}

}  // namespace lumaro::qt

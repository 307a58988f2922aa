/*
 * Builds the transfer window's frameless panel and keeps it in step with the window's state. The
 * constructor makes the widgets once: a header that drags the window, a stack of two pages
 * (transcript and consent card) and a corner grip that resizes it. State flows one way: changes in
 * `window_` and its store queue `refresh`, or `retranslate` for the language, and these read the
 * current values again. Header clicks, consent answers and drags go the other way, as calls on
 * `window_`. The transcript page must be built before the reader card and the composer's focus
 * hook, which use what it creates.
 */
#include "ui/transfer/qt/TransferPanel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "l10n/LMText.h"
#include "transfer/store/MacTransferStore.h"
#include "ui/qt/Announce.h"
#include "ui/qt/FocusRing.h"
#include "ui/qt/PlainText.h"
#include "ui/qt/UiSize.h"
#include "ui/transfer/qt/AudioPlayerCard.h"
#include "ui/transfer/qt/ComposerView.h"
#include "ui/transfer/qt/QtText.h"
#include "ui/transfer/qt/ReadableColours.h"
#include "ui/transfer/qt/ReaderCard.h"
#include "ui/transfer/qt/SelectionBar.h"
#include "ui/transfer/qt/TranscriptView.h"

namespace lumaro::qt {

namespace {

// Shared by `paintEvent` and `resizeEvent`: the painted shape and the mask must have the same
// corners.
constexpr int kCorner = 14;

// The window's dark look for its own widgets; sizes are device-independent pixels.
QString contentStyle() {
    // Each `arg` call fills the lowest-numbered marker still left, everywhere it occurs, so the
    // calls below must stay in the order of the markers. %1 serves as both padding and corner
    // radius.
    return QString(
               "QLabel { color: white; }"
               // The focus ring shows the focus; the style's dotted mark would sit on the label.
               "QPushButton, QToolButton { outline: none; }"
               "QMenu { background: rgb(44,44,46); color: white; border: 1px solid rgba(255,255,255,46);"
               " padding: %1px; font-size: %2px; }"
               "QMenu::item { padding: %1px %3px; border-radius: %1px; background: transparent; }"
               "QMenu::item:selected { background: rgb(10,96,204); }"
               "QMenu::item:disabled { color: rgba(255,255,255,102); }"
               "QMenu::separator { height: 1px; background: rgba(255,255,255,46); margin: %1px %3px; }"
               "QToolTip { color: white; background: rgb(44,44,46); border: 1px solid rgba(255,255,255,64);"
               " padding: %1px; font-size: %4px; }"
               "QScrollBar:vertical { background: transparent; width: %5px; margin: 0; border: none; }"
               "QScrollBar::handle:vertical { background: rgba(255,255,255,77); border-radius: %6px;"
               " min-height: %7px; margin: 1px; }"
               "QScrollBar::handle:vertical:hover { background: rgba(255,255,255,128); }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(px(4))
        .arg(px(13))
        .arg(px(14))
        .arg(px(11))
        .arg(px(8))
        .arg(px(3))
        .arg(px(24));
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet("background: rgba(255,255,255,26); border: none;");
    return line;
}

// A widget that turns a press-and-drag into translations from where the press began, once the
// pointer has moved at least `minimum` points.
class DragArea : public QWidget {
public:
    // `changed` gets the whole distance from the press each time, not the step since the last
    // move, so the receiver must apply it to where the drag began. `ended` is called only for a
    // press that became a drag.
    DragArea(QWidget* parent, double minimum, std::function<void(double, double)> changed, std::function<void()> ended)
        : QWidget(parent), minimum_(minimum), changed_(std::move(changed)), ended_(std::move(ended)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        // Global coordinates, because the widget itself may move during the drag: the grip is
        // moved by each resize of the panel, and local positions would shift with it.
        start_ = event->globalPosition();
        pressed_ = true;
        dragging_ = false;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!pressed_) return QWidget::mouseMoveEvent(event);
        const QPointF delta = event->globalPosition() - start_;
        // Holds back only until the drag has begun. With a minimum of 6, a move of (3, 4) measures
        // 5 and is ignored, while (6, 8) measures 10 and is reported as the full (6, 8). From then
        // on small distances are reported too, so the pointer can return to where it started.
        if (!dragging_ && std::hypot(delta.x(), delta.y()) < minimum_) return;
        dragging_ = true;
        changed_(delta.x(), delta.y());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!pressed_) return QWidget::mouseReleaseEvent(event);
        pressed_ = false;
        // A plain click that never reached the minimum ends silently.
        if (dragging_) ended_();
        dragging_ = false;
    }

private:
    double minimum_;
    std::function<void(double, double)> changed_;
    std::function<void()> ended_;
    QPointF start_;
    bool pressed_ = false;
    bool dragging_ = false;
};

QToolButton* iconButton(QWidget* parent, const char* name, const QString& glyph, bool filled, const char* help) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(glyph);
    // The 15px corner radius in the style below is half this size, which makes a filled button a
    // circle; change the two together.
    button->setFixedSize(30, 30);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(q(LMText(help)));
    button->setStyleSheet(QString("QToolButton { color: rgba(255,255,255,191); font-size: 12px; font-weight: bold;"
                                  " border: none; border-radius: 15px; background: %1; }")
                              .arg(filled ? "rgba(255,255,255,31)" : "transparent"));
    return button;
}

}  // namespace

// `composited` says whether the screen can show translucent windows. It is fixed for the panel's
// life and decides both the background colour and how the round corners are made.
TransferPanel::TransferPanel(MacTransferWindow& window, bool composited)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), window_(window), composited_(composited) {
    setObjectName("transferPanel");
    setWindowTitle(q(LMText(MacTransferWindow::title)));
    // With translucency, whatever lies outside the painted rounded shape stays see-through.
    // Without it, `resizeEvent` cuts the corners off with a mask.
    if (composited_) setAttribute(Qt::WA_TranslucentBackground, true);
    setMinimumSize(px(360), px(320));

    // The window's look lives on its content, not on the panel: dialogs opened on the panel
    // (its children too) keep the desktop's own style, while the window's menus, scroll bars and
    // tooltips are dark like it.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    content_ = new QWidget(this);
    content_->setObjectName("transferContent");
    content_->setStyleSheet(contentStyle());
    outer->addWidget(content_);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The header, the line and the stack are created with the panel as parent, but adding them to
    // this layout moves them under `content_`, which is how its style sheet reaches them.
    layout->addWidget(buildHeader());
    layout->addWidget(divider(this));
    body_ = new QStackedWidget(this);
    // `refresh` chooses the pages by index, so the order matters: 0 is the transcript, 1 the
    // consent card.
    body_->addWidget(buildEnabledPage());
    body_->addWidget(buildConsentPage());
    layout->addWidget(body_, 1);

    // The grip is in no layout, since it lies over the other parts; `resizeEvent` keeps it in the
    // corner.
    auto* grip = new DragArea(
        content_, MacTransferWindow::gripMinimum, [this](double dx, double dy) { window_.resizeChanged(dx, dy); },
        [this] { window_.resizeEnded(); });
    grip->setObjectName("resizeGrip");
    grip->setAccessibleName(q(LMText(MacTransferWindow::gripName)));
    grip->setFixedSize(28, 28);
    grip->setCursor(Qt::SizeFDiagCursor);
    // The grip itself is named; its arrow is only drawn (marked before it has a text).
    auto* arrow = lumaro::qt::plainLabel(grip);
    lumaro::qt::hideFromReader(arrow);
    arrow->setText(QStringLiteral("↘"));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    arrow->setGeometry(2, 2, 24, 24);
    arrow->setAlignment(Qt::AlignCenter);
    arrow->setStyleSheet("color: rgba(255,255,255,71); font-size: 9px; font-weight: bold;");
    grip_ = grip;
    // Over everything, the grip included, while a text is open.
    reader_ = new ReaderCard(transcript_->transcriptPointer(), content_);
    // Set here because the composer is made with the enabled page, before there is a reader.
    // `handedFocusBack` is asked only when `takeFocus` returns false.
    composer_->focusTaken = [this] { return reader_->takeFocus() || reader_->handedFocusBack(); };
    new lumaro::qt::FocusRing(this, lumaro::qt::FocusRing::Ground::dark);

    auto& store = window_.store();
    // Queued, so that the widgets change from the event loop and not in the middle of the store's
    // notification. The value passed is ignored: `refresh` reads the state as it is when it runs,
    // so several changes in a row all end at the latest one. Having the panel as context drops
    // calls still waiting when it is destroyed.
    const auto later = [this] {
        QMetaObject::invokeMethod(
            this, [this] { refresh(); }, Qt::QueuedConnection);
    };
    watches_.push_back(store.consent().subscribe([later](const TransferConsent&) { later(); }));
    watches_.push_back(store.items().subscribe([later](const std::vector<MacTransferItem>&) { later(); }));
    watches_.push_back(store.status().subscribe([later](const std::string&) { later(); }));
    watches_.push_back(store.progress().subscribe([later](const std::optional<double>&) { later(); }));
    watches_.push_back(window_.onlineText().subscribe([later](const std::string&) { later(); }));
    watches_.push_back(window_.onlineGreen().subscribe([later](const bool&) { later(); }));
    // A new language touches texts that `refresh` leaves alone, such as tooltips and accessible
    // names, so it takes its own path, which ends in `refresh`.
    watches_.push_back(window_.language().subscribe([this](const uint64_t&) {
        QMetaObject::invokeMethod(
            this, [this] { retranslate(); }, Qt::QueuedConnection);
    }));
    // The signal covers the whole application, other windows included, so `focusLost` has to sort
    // out the changes that concern this panel. The connection is kept for the destructor to cut.
    focusWatch_ =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) { focusLost(old, now); });
    // Called directly, so the page, the texts and the menu are filled before the constructor
    // returns, without waiting for a first change.
    refresh();
}

// Qt would cut the connection itself only in the QObject base, after QWidget has deleted the
// children. Until then a focus change would run `focusLost` on a panel whose own members are
// already gone.
TransferPanel::~TransferPanel() {
    // The children go after this part of the panel, and their focus changes with them.
    disconnect(focusWatch_);
}

// The header is itself the drag area, so a press on its free space starts moving the window, while
// the buttons keep their own clicks. The online text and the dot's colour are left to `refresh`.
QWidget* TransferPanel::buildHeader() {
    auto* header = new DragArea(
        this, MacTransferWindow::dragMinimum, [this](double dx, double dy) { window_.dragChanged(dx, dy); },
        [this] { window_.dragEnded(); });
    header->setObjectName("transferHeader");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 11, 14, 11);
    row->setSpacing(10);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* title = lumaro::qt::plainLabel(q(LMText(MacTransferWindow::title)), header);
    title->setObjectName("transferTitle");
    title->setStyleSheet("color: white; font-size: 15px; font-weight: 600;");
    // Presses on the title fall through to the header, so the window can be dragged by its text as
    // well.
    title->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    ElidedText::set(title, title->text());
    titles->addWidget(title);
    title_ = title;
    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(5);
    dot_ = lumaro::qt::plainLabel(header);
    dot_->setFixedSize(6, 6);
    online_ = lumaro::qt::plainLabel(header);
    online_->setObjectName("onlineLine");
    online_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    online_->setStyleSheet("color: rgba(255,255,255,140); font-size: 11px;");
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    statusRow->addWidget(online_, 1);
    titles->addLayout(statusRow);
    row->addLayout(titles, 1);

    menuButton_ = iconButton(header, "headerMenu", QStringLiteral("⋯"), false, "");
    menuButton_->setToolTip(QString());
    // One press opens the menu at once; the button has no click action of its own.
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    // Appended to the sheet from `iconButton`, because setting a style sheet replaces the one
    // before. It removes the small arrow Qt draws on a button with a menu.
    menuButton_->setStyleSheet(menuButton_->styleSheet() + " QToolButton::menu-indicator { image: none; width: 0; }");
    menu_ = new QMenu(menuButton_);
    menu_->setObjectName("headerMenuPopup");
    menuButton_->setMenu(menu_);
    // The entries are made again just before each opening, so they match the window's state at
    // that moment even if no `refresh` ran since it changed.
    connect(menu_, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    row->addWidget(menuButton_);

    inbox_ = iconButton(header, "inboxButton", QStringLiteral("▤"), false, MacTransferWindow::inboxHelp);
    connect(inbox_, &QToolButton::clicked, this, [this] { window_.openInbox(); });
    row->addWidget(inbox_);
    close_ = iconButton(header, "closeButton", QStringLiteral("✕"), true, MacTransferWindow::closeHelp);
    connect(close_, &QToolButton::clicked, this, [this] { window_.close(); });
    row->addWidget(close_);
    nameHeaderButtons();
    return header;
}

// Only the transcript stretches; the bars below it take their own height, and a hidden one takes
// none. The transcript view comes first because the selection bar needs its transcript pointer.
QWidget* TransferPanel::buildEnabledPage() {
    auto* page = new QWidget(this);
    page->setObjectName("transcriptPage");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    transcript_ = new TranscriptView(window_, page);
    layout->addWidget(transcript_, 1);
    selectionBar_ = new SelectionBar(transcript_->transcriptPointer(), page);
    layout->addWidget(selectionBar_);

    status_ = lumaro::qt::plainLabel(page);
    status_->setObjectName("statusLine");
    status_->setWordWrap(true);
    // Overrides the label's own minimum, so a long word in a note cannot keep the panel from
    // getting narrower.
    status_->setMinimumWidth(1);
    status_->setStyleSheet("color: rgb(255,149,0); font-size: 11px; padding: 0 14px 6px 14px;");
    // The window's notes ("Deleted 2 items …", "Could not open it: …") are told to a screen
    // reader as they come, as the panel's are.
    lumaro::qt::markAlert(status_, QString());
    layout->addWidget(status_);

    // The bar sits in a box with its margins so that `refresh` can hide both at once; hiding the
    // bar alone would leave the bottom margin as an empty strip.
    auto* progressBox = new QWidget(page);
    auto* progressLayout = new QHBoxLayout(progressBox);
    progressLayout->setContentsMargins(14, 0, 14, 6);
    progress_ = new QProgressBar(progressBox);
    progress_->setObjectName("transferProgress");
    // Steps of a thousandth, matching the value `refresh` computes.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    progress_->setStyleSheet(
        "QProgressBar { background: rgba(255,255,255,30); border: none; border-radius: 2px; }"
        "QProgressBar::chunk { background: rgb(61,204,189); border-radius: 2px; }");
    progressLayout->addWidget(progress_);
    progressBox->setObjectName("transferProgressBox");
    layout->addWidget(progressBox);
    composer_ = new ComposerView(window_, page);
    layout->addWidget(composer_);
    // The playing audio file's card, under its bubble; its close clears the playing id.
    transcript_->setAudioCardFactory([this](const MacTransferItem& item, QWidget* parent) -> QWidget* {
        // The card's close callback holds the transcript weakly, so a card that outlives it
        // neither keeps it alive nor calls into it.
        std::weak_ptr<TransferTranscript> weak = transcript_->transcriptPointer();
        return QtAudioPlayerCard::forItem(window_, item, parent, [weak] {
            if (auto transcript = weak.lock()) transcript->setPlayingAudio(std::nullopt);
        });
    });
    return page;
}

// Builds the frame only; `fillConsentCard` supplies the heading, question, bullets and button
// labels. The two buttons stay outside the scroll area, so they remain in view however long the
// explanation is.
QWidget* TransferPanel::buildConsentPage() {
    auto* page = new QWidget(this);
    page->setObjectName("consentCard");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* scroll = new QScrollArea(page);
    scroll->setObjectName("consentScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The second selector reaches the content widget inside the viewport; both must be transparent
    // for the panel's painted background to show through.
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(12);

    auto* heading = new QHBoxLayout();
    heading->setSpacing(10);
    auto* tile = lumaro::qt::plainLabel(content);
    lumaro::qt::hideFromReader(tile);
    tile->setText(QStringLiteral("⇄"));
    tile->setFixedSize(34, 34);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(
        "color: white; font-size: 15px; font-weight: bold; border-radius: 10px;"
        " background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgb(61,204,189),"
        " stop:1 rgb(79,107,235));");
    heading->addWidget(tile, 0, Qt::AlignVCenter);
    consentHeading_ = lumaro::qt::plainLabel(content);
    consentHeading_->setObjectName("consentHeading");
    consentHeading_->setWordWrap(true);
    consentHeading_->setMinimumWidth(1);
    consentHeading_->setStyleSheet("color: white; font-size: 16px; font-weight: 600;");
    heading->addWidget(consentHeading_, 1);
    stack->addLayout(heading);

    consentQuestion_ = lumaro::qt::plainLabel(content);
    consentQuestion_->setObjectName("consentQuestion");
    consentQuestion_->setWordWrap(true);
    consentQuestion_->setMinimumWidth(1);
    consentQuestion_->setStyleSheet("color: rgba(255,255,255,191); font-size: 13px;");
    stack->addWidget(consentQuestion_);
    // The bullets have a layout of their own so they can be emptied and refilled without
    // disturbing the rest. The stretch after it keeps the text at the top of a tall window.
    bullets_ = new QVBoxLayout();
    bullets_->setSpacing(12);
    stack->addLayout(bullets_);
    stack->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    layout->addWidget(divider(page));

    auto* buttons = new QWidget(page);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    decline_ = new QPushButton(buttons);
    decline_->setObjectName("consentDecline");
    decline_->setFixedHeight(38);
    decline_->setCursor(Qt::PointingHandCursor);
    decline_->setStyleSheet(
        "QPushButton { color: rgba(255,255,255,204); font-size: 13px; font-weight: 500;"
        " border: none; border-radius: 10px; background: rgba(255,255,255,26); }");
    accept_ = new QPushButton(buttons);
    accept_->setObjectName("consentAccept");
    accept_->setFixedHeight(38);
    accept_->setCursor(Qt::PointingHandCursor);
    accept_->setStyleSheet(QString("QPushButton { color: white; font-size: 13px; font-weight: 600; border: none;"
                                   " border-radius: 10px; background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                                   " stop:0 %1, stop:1 %2); }")
                               .arg(acceptStart().name(QColor::HexRgb), acceptEnd().name(QColor::HexRgb)));
    row->addWidget(decline_, 1);
    row->addWidget(accept_, 1);
    connect(decline_, &QPushButton::clicked, this, [this] { window_.declineConsent(); });
    connect(accept_, &QPushButton::clicked, this, [this] { window_.acceptConsent(); });
    layout->addWidget(buttons);
    return page;
}

// Runs on each `refresh` while consent is not enabled, but rebuilds the card only when the consent
// state or the language has changed.
void TransferPanel::fillConsentCard() {
    const auto consent = window_.store().consent().get();
    // The card's texts follow the language too.
    const std::string language = LMText(MacTransferWindow::title);
    // The translated window title stands for the language in this comparison. `consentFilled_`
    // forces the first fill, when the remembered values have not come from a card yet.
    if (consentFilled_ && consent == shownConsent_ && language == shownLanguage_) return;
    consentFilled_ = true;
    shownConsent_ = consent;
    shownLanguage_ = language;
    const auto card = MacTransferWindow::consentCard(consent);
    consentHeading_->setText(q(LMText(card.heading)));
    // The explanation scrolls, and Tab stops on it: a screen reader hears it as the card's.
    if (auto* scroll = findChild<QScrollArea*>("consentScroll")) scroll->setAccessibleName(consentHeading_->text());
    consentQuestion_->setVisible(card.question.has_value());
    consentQuestion_->setText(card.question ? q(LMText(*card.question)) : QString());
    // `takeAt` gives up the layout item but does not delete the widget it holds, so the two are
    // disposed of separately.
    while (auto* item = bullets_->takeAt(0)) {
        // Out of sight at once: the deletion waits for the event loop.
        if (auto* w = item->widget()) w->hide(), w->deleteLater();
        if (auto* l = item->layout()) {
            while (auto* inner = l->takeAt(0)) {
                if (auto* w = inner->widget()) w->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    for (const auto& text : card.bullets) {
        auto* row = new QWidget();
        row->setMinimumWidth(1);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        // The dot stands on the middle of the text's first line, however many lines follow.
        QFont bulletFont = font();
        // Must equal the 12px in the label's style below, or the dot is placed for a line of
        // another height.
        bulletFont.setPixelSize(12);
        const int firstLine = QFontMetrics(bulletFont).height();
        auto* dotColumn = new QVBoxLayout();
        dotColumn->setContentsMargins(0, std::max(0, (firstLine - 4) / 2), 0, 0);
        dotColumn->setSpacing(0);
        auto* dot = lumaro::qt::plainLabel(row);
        dot->setObjectName("consentBulletDot");
        dot->setFixedSize(4, 4);
        dot->setStyleSheet("background: rgba(255,255,255,77); border-radius: 2px;");
        dotColumn->addWidget(dot);
        // Takes up the height of the further lines, so the dot stays at the top of its column.
        dotColumn->addStretch(1);
        line->addLayout(dotColumn);
        auto* label = lumaro::qt::plainLabel(q(LMText(text)), row);
        label->setObjectName("consentBullet");
        label->setWordWrap(true);
        // A wrapped label would ask for the width of a long line; it wraps to the window's.
        label->setMinimumWidth(1);
        label->setStyleSheet("color: rgba(255,255,255,158); font-size: 12px;");
        label->setFont(bulletFont);
        line->addWidget(label, 1);
        bullets_->addWidget(row);
    }
    // The button labels are the app's own texts, looked up by their Chinese text.
    decline_->setText(plainMenuText(q(LMText(card.declineLabel))));
    accept_->setText(plainMenuText(q(LMText(card.acceptLabel))));
}

// Clearing deletes the menu's old actions, and their connections go with them, so repeated
// rebuilding does not pile up handlers.
void TransferPanel::rebuildMenu() {
    menu_->clear();
    for (auto& entry : window_.menuEntries()) {
        auto* action = menu_->addAction(plainMenuText(q(LMText(entry.title))));
        // The entry's function is moved into the connection and lives as long as the menu action
        // does.
        connect(action, &QAction::triggered, this, [action = std::move(entry.action)] { action(); });
    }
}

void TransferPanel::nameHeaderButtons() {
    // The buttons show symbols: a screen reader hears what each does, and its help as the
    // description.
    menuButton_->setAccessibleName(q(LMText(MacTransferWindow::menuName)));
    inbox_->setAccessibleName(q(LMText(MacTransferWindow::inboxName)));
    close_->setAccessibleName(q(LMText(MacTransferWindow::closeName)));
    close_->setAccessibleDescription(q(LMText(MacTransferWindow::closeHelp)));
}

// Sets again the texts that are given once when the widgets are built, then passes the change on
// to the parts that hold texts of their own. `refresh` comes last and renews what depends on
// state: the online line, the status note, the progress name, the menu and the consent card.
void TransferPanel::retranslate() {
    setWindowTitle(q(LMText(MacTransferWindow::title)));
    ElidedText::set(title_, q(LMText(MacTransferWindow::title)));
    inbox_->setToolTip(q(LMText(MacTransferWindow::inboxHelp)));
    close_->setToolTip(q(LMText(MacTransferWindow::closeHelp)));
    nameHeaderButtons();
    grip_->setAccessibleName(q(LMText(MacTransferWindow::gripName)));
    composer_->retranslate();
    transcript_->retranslate();
    selectionBar_->refresh();
    reader_->retranslate();
    // The consent card compares the language it shows with the one now.
    refresh();
}

// Acts in two cases: nobody has the focus now, or it passed between two controls of this panel
// because the old one was hidden. `now` is tested before `old` is used, so `old` is not
// dereferenced when the focus went to nobody.
void TransferPanel::focusLost(QWidget* old, QWidget* now) {
    if (!isVisible() || !isActiveWindow()) return;
    // Qt hands the focus of a hidden control to the next in the Tab order, and that of a deleted
    // one to nobody; typing should land in the composer instead. A deleted control is only
    // named here, never touched.
    const bool hidden = now && old && now->window() == this && old->window() == this && !old->isVisible();
    // A move between visible controls, or to another window, is the user's own and is left alone.
    if (!hidden && now) return;
    // Queued so the focus is not moved again from inside the signal that reports its change. By
    // the time this runs the panel may be hidden or inactive, hence the same checks once more.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isVisible() || !isActiveWindow()) return;
            QWidget* focus = QApplication::focusWidget();
            // Another window, such as a dialog, keeps the focus it has taken. No focus at all
            // passes this test and goes to the composer.
            if (focus && focus->window() != this) return;
            composer_->focusField();
        },
        Qt::QueuedConnection);
}

// Brings the header and the current page in line with the state. It can run at any time and any
// number of times, since it sets values outright and does not build on what was shown before.
void TransferPanel::refresh() {
    // Shown as written, on one line: cut at its end when the window is narrow.
    ElidedText::set(online_, q(window_.onlineText().get()));
    dot_->setStyleSheet(window_.onlineGreen().get() ? "background: rgb(77,204,115); border-radius: 3px;"
                                                    : "background: rgb(115,115,115); border-radius: 3px;");
    // Any other consent value leads to the consent card, and the header menu is hidden with it.
    const bool enabled = window_.store().consent().get() == TransferConsent::enabled;
    menuButton_->setVisible(enabled);
    // An open menu keeps its entries until it closes.
    if (!menu_->isVisible()) rebuildMenu();
    if (enabled) {
        body_->setCurrentIndex(0);
        const QString note = q(window_.statusLine());
        // Compared before the label is changed; afterwards the two would be equal. `refresh` runs
        // for many reasons, and without this the same note would be announced each time.
        const bool changed = note != status_->text();
        status_->setText(note);
        status_->setVisible(!note.isEmpty());
        if (changed) {
            status_->setAccessibleName(note);
            // Tested after `setVisible`, and true only when the page and the panel are showing
            // too, so a note that arrives while the panel is hidden is not announced.
            if (!note.isEmpty() && status_->isVisible()) lumaro::qt::announce(status_);
        }
        const auto progress = window_.progress();
        // No value means nothing is in progress, and the whole box disappears.
        progress_->parentWidget()->setVisible(progress.has_value());
        if (progress) {
            // The clamp keeps values outside 0 to 1 within the bar's range. 0.625 becomes 625 on
            // the bar and 62 in the accessible name, as the integer division drops the rest; 1.7
            // becomes 1000 and 100.
            const int permille = static_cast<int>(std::clamp(*progress, 0.0, 1.0) * 1000);
            progress_->setValue(permille);
            progress_->setAccessibleName(q(LMFormat(MacTransferWindow::progressName, {permille / 10})));
        }
    } else {
        // Filled before the page is switched to, so the card does not appear with its previous
        // texts.
        fillConsentCard();
        body_->setCurrentIndex(1);
    }
}

bool TransferPanel::event(QEvent* event) {
    // Only observes the loss of activation: the event still goes on to QWidget. The callback is
    // optional.
    if (event->type() == QEvent::WindowDeactivate && onResignKey) onResignKey();
    return QWidget::event(event);
}

bool TransferPanel::focusNextPrevChild(bool next) {
    // The dimmed controls behind an open reader are out of the Tab order.
    return reader_->cycleFocus(next) || QWidget::focusNextPrevChild(next);
}

void TransferPanel::closeEvent(QCloseEvent* event) {
    // The window manager's close (Alt+F4, a pager) hides the panel the way our own close does,
    // so the store knows it is gone and its watchers stop; the panel itself stays.
    event->ignore();
    // The event is ignored above, so hiding is left to `window_`, the same path as the close
    // button. A panel already hidden is not reported a second time.
    if (isVisible()) window_.close();
}

// The panel's own background is only this shape; `content_` and its children draw on top of it.
void TransferPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCorner, kCorner);
    // The HUD material darkened by the body's black: opaque without a compositor.
    painter.fillPath(shape, composited_ ? QColor(24, 24, 26, 240) : QColor(36, 36, 38));
}

void TransferPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // `content_` fills the panel without margins, so the panel's size serves as the grip's
    // coordinates. In a panel of 360 by 320 the 28-pixel grip goes to (332, 292).
    grip_->move(width() - grip_->width(), height() - grip_->height());
    grip_->raise();
    if (!composited_) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kCorner, kCorner);
        // A mask does not follow the window's size, so it is made anew on each resize. It is cut
        // in whole pixels and has no soft edge, which is why it is used only without a compositor.
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
}

}  // namespace lumaro::qt

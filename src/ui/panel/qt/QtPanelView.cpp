#include "ui/panel/qt/QtPanelView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "input/pointer/MacPanelScrollEdge.h"
#include "ui/panel/PanelRows.h"
#include "ui/panel/qt/PanelWidgets.h"
#include "ui/qt/Announce.h"
#include "ui/qt/FocusRing.h"
#include "ui/qt/PlainText.h"
#include "ui/qt/UiSize.h"

namespace lumaro::panel_qt {

namespace {

using lumaro::qt::px;

const char* kRowKey = "lmRowKey";

// A slot's box: hidden while it holds no row, so that it takes no spacing then.
QWidget* slotBox(const QString& name, QVBoxLayout** layout) {
    QWidget* box = rowsBox("slot:" + name, layout, 0);
    box->setProperty("lmSlotBox", true);
    box->setVisible(false);
    return box;
}

}  // namespace

QtPanelView::QtPanelView(std::shared_ptr<PanelModel> model, QWidget* parent)
    : QScrollArea(parent), model_(std::move(model)) {
    setObjectName(MacPanelScrollEdge::contentID);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setFixedWidth(px(PanelModel::kWidth));
    setMaximumHeight(px(PanelModel::kMaximumScrollHeight));
    viewport()->setAutoFillBackground(false);
    // The scroll area is no stop of its own: Tab goes from control to control, each named, and
    // brings each into sight.
    setFocusPolicy(Qt::NoFocus);

    column_ = new QWidget;
    column_->setObjectName("lmColumn");
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setSpacing(px(14));
    columnLayout_->setContentsMargins(px(16), px(14), px(16), px(14));
    columnLayout_->setSizeConstraint(QLayout::SetMinAndMaxSize);

    // 1. The header row.
    auto* header = new QWidget;
    header->setObjectName("headerRow");
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(px(8));
    auto* dot = new Dot(px(10));
    dot->setObjectName("headerDot");
    // The state beside it says what its colour does.
    lumaro::qt::hideFromReader(dot);
    // The state, and a session's note after it, whole: it wraps rather than being cut.
    status_ = lumaro::qt::plainLabel();
    status_->setObjectName("headerStatus");
    status_->setFont(pixelFont(12.5));
    status_->setWordWrap(true);
    status_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    headerRow->addWidget(dot);
    headerRow->addWidget(status_, 1);
    auto* versionBox = new QHBoxLayout;
    versionBox->setSpacing(px(4));
    auto* version = new PaintedButton("", Qt::transparent, quietInk(), 10.5, false, {0, 0, 0, 0});
    version->setObjectName("headerVersion");
    QObject::connect(version, &QAbstractButton::pressed, this, [this] { model_->userActed(); });
    QObject::connect(version, &QAbstractButton::clicked, this, [this] { model_->tapVersion(); });
    auto* updateDot = new Dot(px(6));
    updateDot->setObjectName("headerUpdateDot");
    // The version button's tooltip says an update waits.
    lumaro::qt::hideFromReader(updateDot);
    updateDot->setColor(tintColor(panel::Tint::red));
    versionBox->addWidget(version);
    versionBox->addWidget(updateDot);
    headerRow->addLayout(versionBox);
    columnLayout_->addWidget(header);

    // Cards open here, under the header. Every slot is a box of its own in its place, so that a
    // screen reader meets its rows where they are drawn.
    columnLayout_->addWidget(slotBox("alert", &alertSlot_));

    // 2-4. The devices section: the pairing card keeps its parts, each a slot of rows.
    columnLayout_->addWidget(sectionHeader({}, "devicesHeader"));
    auto* card = new Surface(withAlpha(primary(), 0.05), 9, withAlpha(primary(), 0.07), 0.5);
    card->setObjectName("pairingCard");
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(px(9), px(8), px(9), px(8));
    cardLayout->setSpacing(px(6));
    auto* list = new QWidget;
    list->setObjectName("deviceList");
    deviceSlot_ = new QVBoxLayout(list);
    deviceSlot_->setContentsMargins(0, 0, 0, 0);
    deviceSlot_->setSpacing(px(2));
    cardLayout->addWidget(list);
    cardLayout->addWidget(slotBox("notice", &noticeSlot_));
    auto* requests = new Surface(withAlpha(tintColor(panel::Tint::orange), 0.09), 7);
    requests->setObjectName("requestList");
    requestSlot_ = new QVBoxLayout(requests);
    requestSlot_->setContentsMargins(px(8), px(7), px(8), px(7));
    requestSlot_->setSpacing(px(6));
    requests->setVisible(false);
    requestBox_ = requests;
    cardLayout->addWidget(requests);
    cardLayout->addWidget(slotBox("phase", &phaseSlot_));
    columnLayout_->addWidget(card);
    QVBoxLayout* slot = nullptr;
    columnLayout_->addWidget(rowsBox("directAddress", &slot));
    rows_["directAddress"] = slot;
    columnLayout_->addWidget(divider());

    // 6-7. Transfer; 9-12 the display group; then the other sections.
    const char* sections[] = {"transfer", "displayLayout", "audio", "permissions", "security", "updates"};
    for (int i = 0; i < 6; ++i) {
        columnLayout_->addWidget(sectionHeader({}, QString("sectionHeader:") + sections[i]));
        columnLayout_->addWidget(rowsBox(sections[i], &slot, px(i == 3 || i == 4 ? 8 : 6)));
        rows_[sections[i]] = slot;
        columnLayout_->addWidget(divider());
        if (i == 0) {
            columnLayout_->addWidget(slotBox("displayTop", &displayTopSlot_));
            columnLayout_->addWidget(rowsBox("displaySettings", &slot, px(8)));
            rows_["displaySettings"] = slot;
            columnLayout_->addWidget(divider());
        }
    }
    // 34. The footer row.
    columnLayout_->addWidget(rowsBox("footer", &slot));
    rows_["footer"] = slot;

    setWidget(column_);
    // The column is as wide as the panel: nothing moves it sideways, neither a sideways wheel
    // step nor Tab bringing a control into sight.
    QObject::connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (max != 0) horizontalScrollBar()->setRange(0, 0);
    });
    // The column is as wide with the vertical scroll bar as without it: a column that a bar
    // coming narrowed would wrap a line more, grow past the bar's threshold, and lose it again,
    // round and round.
    verticalScrollBar()->installEventFilter(this);
    // The user scrolling elsewhere has read the note, or chosen not to.
    QObject::connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int) {
        if (!revealing_) noteToReveal_ = false;
    });
    keepColumnWidth();
    ring_ = new lumaro::qt::FocusRing(this, lumaro::qt::FocusRing::Ground::light);
    qApp->installEventFilter(this);

    std::weak_ptr<bool> alive = alive_;
    model_->setOnChange([this, alive] {
        if (!alive.expired()) render();
    });
    render();
}

QtPanelView::~QtPanelView() {
    *alive_ = false;
    model_->setOnChange(nullptr);
}

void QtPanelView::panelDidAppear(bool byKey) {
    model_->appear();
    // Drawn now, so that the opening starts where the rows are.
    render();
    startAtTop(byKey);
}

void QtPanelView::startAtTop(bool byKey) {
    // Each opening starts at the top: a request's "Allow" then, where one waits for the user
    // (its countdown runs), else where a fresh panel's focus starts, the focus of an earlier
    // showing forgotten.
    verticalScrollBar()->setValue(0);
    noteToReveal_ = false;
    QWidget* first = nullptr;
    if (!requestBox_->isHidden() && requestSlot_->count() > 0)
        if (QWidget* row = requestSlot_->itemAt(0)->widget())
            if (auto* allow = row->findChild<QWidget*>("allowButton"); allow && allow->isEnabled()) first = allow;
    // Opened by a key, the keyboard is already at work: its focus shows on the control the first
    // Tab would reach, and that Tab goes on to the next one.
    if (!first && byKey) {
        const auto stops = tabStops();
        if (!stops.empty()) first = stops.front();
    }
    if (!first) {
        focusOnActivation_.forget();
        if (QWidget* kept = window()->focusWidget(); kept && column_->isAncestorOf(kept)) kept->clearFocus();
        // The window's activation would put the focus on the first control without a ring; the
        // first Tab is the one that lands there, showing it.
        unplacedOpening_ = true;
        return;
    }
    unplacedOpening_ = false;
    placeFocus(first);
    {
        std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(0, this, [this, alive] {
            if (alive.expired() || !requestSlot_->count()) return;
            if (QWidget* row = requestSlot_->itemAt(0)->widget()) ensureWidgetVisible(row);
        });
    }
}

void QtPanelView::placeFocus(QWidget* target) {
    unplacedOpening_ = false;
    focusOnActivation_.place(target);
}

void QtPanelView::panelDidDisappear() {
    model_->disappear();
    focusOnActivation_.forget();
}

bool QtPanelView::handleEscape() {
    if (!model_->escape()) return false;
    render();
    return true;
}

void QtPanelView::keepColumnWidth() {
    const int bar = verticalScrollBar()->sizeHint().width();
    const int right = verticalScrollBar()->isVisibleTo(this) ? 0 : bar;
    if (viewportMargins().right() != right) setViewportMargins(0, 0, right, 0);
}

void QtPanelView::fitColumn() {
    // The new height at once, at the column's own width (never its narrower natural width), so
    // that the scroll position can be put back.
    columnLayout_->activate();
    const int w = std::max(viewport()->width(), column_->minimumWidth());
    const int h =
        columnLayout_->hasHeightForWidth() ? columnLayout_->totalHeightForWidth(w) : columnLayout_->sizeHint().height();
    const QSize size(w, std::max({h, column_->minimumHeight(), viewport()->height()}));
    if (column_->size() != size) column_->resize(size);
}

int QtPanelView::columnWidth() const { return px(PanelModel::kWidth) - verticalScrollBar()->sizeHint().width(); }

double QtPanelView::fittingHeight() {
    // Measured without resizing the column: the host asks on every resize of it.
    columnLayout_->activate();
    // Wrapped lines count at the column's width.
    const double h = columnLayout_->hasHeightForWidth() ? columnLayout_->totalHeightForWidth(columnWidth())
                                                        : columnLayout_->sizeHint().height();
    return std::min(h, PanelModel::kMaximumScrollHeight);
}

bool QtPanelView::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::FocusIn && unplacedOpening_ && watched->isWidgetType() &&
        column_->isAncestorOf(static_cast<QWidget*>(watched))) {
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason) {
            QPointer<QWidget> given = static_cast<QWidget*>(watched);
            QTimer::singleShot(0, this, [given] {
                if (given && given->hasFocus()) given->clearFocus();
            });
        } else {
            unplacedOpening_ = false;
        }
    }
    if (type == QEvent::WindowActivate && watched == window()) focusOnActivation_.activated();
    // A note under the footer stays in sight as the panel or the column changes size.
    if (noteToReveal_ && type == QEvent::Resize && (watched == column_ || watched == this)) revealNote();
    if (watched == verticalScrollBar() && (type == QEvent::Show || type == QEvent::Hide)) keepColumnWidth();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        if (watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched))) pressed_ = true;
    } else if (type == QEvent::MouseButtonRelease && pressed_) {
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
            pressed_ = false;
            // After the release has reached its button and run the click.
            if (behind_) {
                std::weak_ptr<bool> alive = alive_;
                QTimer::singleShot(0, this, [this, alive] {
                    if (!alive.expired() && !pressed_) render();
                });
            }
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void QtPanelView::revealNote() {
    auto* note = column_->findChild<QWidget*>("footerNote");
    if (!noteToReveal_ || !note || !note->isVisible()) return;
    revealing_ = true;
    // The control the keyboard is on (its ring showing) stays in sight where the note and it both
    // fit; where they do not, the note comes first, or to the eye the key did nothing. The next
    // Tab brings the control's neighbour into sight.
    if (QWidget* focused = ring_->ringed(); focused && column_->isAncestorOf(focused))
        ensureWidgetVisible(focused, 0, 0);
    ensureWidgetVisible(note, 0, 0);
    revealing_ = false;
    if (!noteAnnounced_) {
        noteAnnounced_ = true;
        lumaro::qt::announce(note);
    }
}

bool QtPanelView::place(QBoxLayout* slot, std::vector<Wanted> wanted) {
    std::vector<QWidget*> shown;
    for (int i = 0; i < slot->count(); ++i)
        if (auto* w = slot->itemAt(i)->widget()) shown.push_back(w);
    struct Rows {
        QBoxLayout* slot;
        QtPanelView* view;
        static QString key(QWidget* row) { return row->property(kRowKey).toString(); }
        QWidget* make(const Wanted& want) const {
            QWidget* fresh = want.make();
            fresh->setProperty(kRowKey, want.key);
            // Any press in the panel is the user's next action: a note under the footer from
            // the one before has been read. Pressed comes before the click that may bring a
            // note of its own.
            auto buttons = fresh->findChildren<QAbstractButton*>();
            if (auto* self = qobject_cast<QAbstractButton*>(fresh)) buttons.push_back(self);
            for (auto* b : buttons)
                QObject::connect(b, &QAbstractButton::pressed, view, [v = view] { v->model_->userActed(); });
            return fresh;
        }
        static bool keep(QWidget* kept, QWidget* fresh) {
            if (shapeOf(kept) != shapeOf(fresh)) return false;
            morph(kept, fresh);
            return true;
        }
        static void drop(QWidget* fresh) { delete fresh; }
        // A row whose key went: no press is on it (the redraw waits for the release), and no
        // redraw runs inside one of its own clicks (the model's changes arrive on the queue), so
        // it goes now.
        void retire(QWidget* row) const {
            slot->removeWidget(row);
            delete row;
        }
        void order(const std::vector<QWidget*>& rows) const {
            for (auto* w : rows) slot->removeWidget(w);
            for (auto* w : rows) slot->addWidget(w);
        }
    };
    const auto pass = panel::reconcileRows(shown, wanted, pressed_, Rows{slot, this});
    if (pass.behind) behind_ = true;
    // The widgets' order is the order a screen reader reads them in: the layout's.
    QWidget* owner = slot->parentWidget();
    std::vector<QWidget*> laid;
    for (int i = 0; i < slot->count(); ++i)
        if (auto* w = slot->itemAt(i)->widget()) laid.push_back(w);
    if (owner) {
        std::vector<QWidget*> children;
        for (QObject* child : owner->children())
            if (auto* w = qobject_cast<QWidget*>(child); w && std::find(laid.begin(), laid.end(), w) != laid.end())
                children.push_back(w);
        if (children != laid)
            for (auto* w : laid) w->raise();
        // An empty slot's box takes no room.
        if (owner->property("lmSlotBox").toBool()) owner->setVisible(!laid.empty());
    }
    return pass.changed;
}

QWidget* QtPanelView::sectionHeader(const panel::SectionHeader& header, const QString& name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(6));
    auto* icon = lumaro::qt::plainLabel();
    lumaro::qt::hideFromReader(icon);
    icon->setObjectName("sectionSymbol");
    icon->setFixedWidth(px(16));
    auto* title = elidedLabel(q(header.title), "sectionTitle", pixelFont(13.5, true), Qt::ElideRight);
    row->addWidget(icon);
    row->addWidget(title, kElidedStretch);
    row->addStretch(1);
    return w;
}

namespace {

// A tint as the ink of small text: the system's orange, red, green and accent are marks of
// 2:1 to 3.6:1 on the light panel; their darker forms read at 4.5:1 there, the tinted rows too.
QColor textColor(panel::Tint tint) {
    switch (tint) {
        case panel::Tint::orange:
            return QColor(160, 80, 0);
        case panel::Tint::red:
            return QColor(200, 30, 20);
        case panel::Tint::green:
            return QColor(20, 120, 50);
        case panel::Tint::accent:
            return QColor(0, 100, 220);
        default:
            return tintColor(tint);
    }
}

}  // namespace

QLabel* QtPanelView::caption(const std::string& text, panel::Tint tint, bool bold, const QString& name) {
    auto* label = lumaro::qt::plainLabel(breakable(q(text)));
    label->setObjectName(name);
    label->setFont(pixelFont(11, bold));
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, textColor(tint));
    label->setPalette(pal);
    return label;
}

namespace {

QLabel* tinted(QLabel* label, QColor color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// One line, shortened at its end when the row is too narrow; `tail` stays whole.
QLabel* oneLineCaption(const std::string& text, panel::Tint tint, bool bold, const QString& name,
                       const std::string& tail = {}) {
    return tinted(elidedLabel(q(text), name, pixelFont(11, bold), Qt::ElideRight, q(tail)), textColor(tint));
}

QAbstractButton* makeQuiet(const std::string& title, const QString& name) {
    auto* b = new PaintedButton(q(title), withAlpha(primary(), 0.06), quietInk(), 11);
    b->setObjectName(name);
    return b;
}

}  // namespace

QWidget* QtPanelView::deviceRow(const panel::DeviceRow& row) {
    auto* button = new RowButton(row.selected);
    button->setObjectName("deviceRow:" + q(row.id));
    auto* rows = new QVBoxLayout(button);
    rows->setContentsMargins(px(5), px(3), px(5), px(3));
    rows->setSpacing(px(3));
    auto* layout = new QHBoxLayout;
    layout->setSpacing(px(8));
    layout->addWidget(iconLabel(row.symbol, row.symbolTint, px(15), px(18)));
    // The name takes what the trailing pieces leave of the row, shortened at its end with its
    // state kept whole.
    auto* name = elidedLabel(q(row.name), "deviceName", pixelFont(12.5, row.selected), Qt::ElideRight, q(row.nameTail));
    // What a screen reader calls the row: the tablet, its state and how it is linked.
    button->setAccessibleName(q(row.name));
    QStringList badges;
    for (const auto& badge : row.badges) badges << q(badge);
    button->setAccessibleDescription(badges.join(QString::fromUtf8(" · ")));
    layout->addWidget(name, kElidedStretch);
    layout->addStretch(1);
    int trailing = 0;
    for (const auto& badge : row.badges) {
        auto* b = new PaintedButton(q(badge), withAlpha(primary(), 0.06), quietInk(), 11, false, {7, 2, 7, 2});
        b->setObjectName("badge");
        b->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A mark of how the tablet is linked, nothing to press: the keyboard passes it by.
        b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
        trailing += b->sizeHint().width() + layout->spacing();
    }
    rows->addLayout(layout);
    if (row.mainDisplay) {
        const auto& m = *row.mainDisplay;
        auto* toggle = new PaintedButton(q(m.title), Qt::transparent, Qt::black, 11, m.isMain);
        toggle->setObjectName("mainDisplay:" + q(row.id));
        if (m.isMain) {
            toggle->setColors(accentFill(), Qt::white, withAlpha(Qt::white, 0.22));
        } else {
            toggle->setColors(withAlpha(primary(), 0.09), withAlpha(primary(), 0.85), withAlpha(primary(), 0.18));
        }
        toggle->setIcon(m.symbol, m.isMain ? panel::Tint::white : panel::Tint::secondary);
        lumaro::qt::setPlainToolTip(toggle, q(m.help));
        const std::string id = row.id;
        QObject::connect(toggle, &QAbstractButton::clicked, this, [this, id] {
            for (const auto& r : shown_.pairing.devices) {
                if (r.id != id || !r.mainDisplay) continue;
                const auto m = *r.mainDisplay;
                model_->toggleMainDisplay(m.deviceID, m.slot);
                return;
            }
        });
        // Beside the name while both fit (the panel, its margins, a scroll bar, the card's and
        // the row's insets, the symbol); under the name otherwise, so the name keeps its room.
        const int room = px(PanelModel::kWidth) - px(32) - px(16) - px(18) - px(10) - px(18) - px(8);
        const int nameWidth = QFontMetrics(name->font()).horizontalAdvance(q(row.name));
        if (nameWidth + trailing + toggle->sizeHint().width() + layout->spacing() <= room) {
            layout->addWidget(toggle);
        } else {
            auto* under = new QHBoxLayout;
            under->setContentsMargins(px(18) + px(8), 0, 0, 0);
            under->addWidget(toggle);
            under->addStretch(1);
            rows->addLayout(under);
        }
    }
    const std::string id = row.id;
    QObject::connect(button, &QAbstractButton::clicked, this, [this, id] { model_->selectDevice(id); });
    return button;
}

QWidget* QtPanelView::actionRow(const panel::ActionRow& row) {
    auto* w = new QWidget;
    w->setObjectName("actionRow");
    auto* label = tinted(elidedLabel(q(row.label), "actionLabel", pixelFont(10.5), Qt::ElideRight, q(row.labelTail)),
                         secondary());
    // The entry the row stands for when it is clicked.
    const auto entry = [this] {
        const auto& a = shown_.pairing.phase.actionRow;
        return a ? a->entryID : std::string();
    };
    std::vector<QAbstractButton*> buttons;
    if (row.disconnect) {
        auto* b = makeQuiet(*row.disconnect, "disconnectButton");
        QObject::connect(b, &QAbstractButton::clicked, this, [this, entry] { model_->disconnect(entry()); });
        buttons.push_back(b);
    }
    if (row.revoke) {
        auto* b = makeQuiet(*row.revoke, "revokeButton");
        QObject::connect(b, &QAbstractButton::clicked, this, [this, entry] { model_->stageRevoke(entry()); });
        buttons.push_back(b);
    }
    // The buttons beside the line while the whole name fits there too (the panel, its margins, a
    // scroll bar, the card's insets, the indent); under it otherwise, so that the name keeps the
    // row's width and is shortened only where even that is too narrow.
    const int room = px(PanelModel::kWidth) - px(32) - px(16) - px(18) - px(23);
    int beside = QFontMetrics(label->font()).horizontalAdvance(q(row.label));
    for (auto* b : buttons) beside += b->sizeHint().width() + px(6);
    QHBoxLayout* layout = nullptr;
    if (beside <= room) {
        layout = new QHBoxLayout(w);
        layout->setContentsMargins(px(23), 0, 0, 0);
        layout->setSpacing(px(6));
        layout->addWidget(label, kElidedStretch);
    } else {
        auto* column = new QVBoxLayout(w);
        column->setContentsMargins(px(23), 0, 0, 0);
        column->setSpacing(px(3));
        column->addWidget(label);
        layout = new QHBoxLayout;
        layout->setSpacing(px(6));
        column->addLayout(layout);
    }
    for (auto* b : buttons) layout->addWidget(b);
    layout->addStretch(1);
    return w;
}

QWidget* QtPanelView::requestRow(const panel::RequestRow& row, int index) {
    auto* w = new QWidget;
    w->setObjectName("requestRow:" + QString::number(index));
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(8));
    layout->addWidget(iconLabel(row.symbol, panel::Tint::orange, px(15), px(18)), 0, Qt::AlignTop);
    // The title and the countdown each on one line of the row's whole width, the buttons under
    // them: beside the buttons neither fits the panel, and a wrapped countdown split its
    // seconds from their unit. A name too long even so is shortened at its end, and
    // "（请求匹配）" after it stays whole.
    auto* column = new QVBoxLayout;
    column->setSpacing(px(1));
    column->addWidget(oneLineCaption(row.title, panel::Tint::primary, true, "requestTitle", row.titleTail));
    column->addWidget(oneLineCaption(row.countdown, panel::Tint::secondary, false, "requestCountdown"));
    if (row.replacesKey) column->addWidget(caption(*row.replacesKey, panel::Tint::primary, true, "requestReplacesKey"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(px(8));
    buttons->addStretch(1);
    const std::string id = row.id;
    auto* deny = makeQuiet(row.deny, "denyButton");
    QObject::connect(deny, &QAbstractButton::clicked, this, [this, id] { model_->deny(id); });
    buttons->addWidget(deny);
    auto* allow = new PaintedButton(q(row.allow), accentFill(), Qt::white, 11, true, {10, 3, 10, 3}, 5);
    allow->setObjectName("allowButton");
    // Which request the two answer.
    for (QAbstractButton* b : {deny, static_cast<QAbstractButton*>(allow)}) b->setAccessibleDescription(q(row.title));
    QObject::connect(allow, &QAbstractButton::clicked, this, [this, id] { model_->approve(id); });
    buttons->addWidget(allow);
    column->addSpacing(px(4));
    column->addLayout(buttons);
    layout->addLayout(column, 1);
    return w;
}

QWidget* QtPanelView::waitingBlock(const panel::WaitingBlock& block, const QString& name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(6));
    auto* title = new QHBoxLayout;
    title->setSpacing(px(8));
    title->addWidget(iconLabel(block.symbol, panel::Tint::secondary, px(14), px(16)));
    title->addWidget(caption(block.title, panel::Tint::primary, true, "waitingTitle"), 1);
    layout->addLayout(title);
    layout->addWidget(caption(block.hint, panel::Tint::secondary, false, "waitingHint"));
    if (block.idleLine) layout->addWidget(caption(*block.idleLine, panel::Tint::orange, false, "waitingIdleLine"));
    auto* buttons = new QHBoxLayout;
    auto* cancel = makeQuiet(block.cancel, "cancelPairingButton");
    QObject::connect(cancel, &QAbstractButton::clicked, this, [this] { model_->cancelPairingMode(); });
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return w;
}

QWidget* QtPanelView::phaseBlock(const panel::PhaseBlock& block) {
    using Kind = panel::PhaseBlock::Kind;
    auto* w = new QWidget;
    w->setObjectName("phaseBlock");
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(6));
    if (!block.title.empty()) {
        auto* title = new QHBoxLayout;
        title->setSpacing(px(6));
        title->addWidget(iconLabel(block.symbol, block.symbolTint, px(14), px(16)));
        title->addWidget(block.titleIsName
                             ? oneLineCaption(block.title, panel::Tint::primary, block.titleBold, "phaseTitle")
                             : caption(block.title, panel::Tint::primary, block.titleBold, "phaseTitle"),
                         1);
        layout->addLayout(title);
    }
    for (const auto& line : block.lines) {
        layout->addWidget(line.name ? oneLineCaption(line.text, line.tint, false, "phaseLine", line.tail)
                                    : caption(line.text, line.tint, false, "phaseLine"));
    }
    if (block.reject || block.revoke) {
        auto* row = new QHBoxLayout;
        row->setSpacing(px(block.kind == Kind::rejected ? 6 : 8));
        if (block.reject) {
            auto* b = makeQuiet(*block.reject, "rejectButton");
            QObject::connect(b, &QAbstractButton::clicked, this, [this] { model_->rejectCurrentPeer(); });
            row->addWidget(b);
        }
        if (block.revoke) {
            auto* b = makeQuiet(*block.revoke, "rejectedRevokeButton");
            QObject::connect(b, &QAbstractButton::clicked, this, [this] { model_->stageRevokeRejected(); });
            row->addWidget(b);
        }
        row->addStretch(1);
        layout->addLayout(row);
    }
    if (block.allowThisRun) {
        auto* row = new QHBoxLayout;
        row->setSpacing(px(8));
        auto* allow = new PaintedButton(q(*block.allowThisRun), Qt::transparent, accentInk(), 11);
        allow->setObjectName("allowThisRunButton");
        QObject::connect(allow, &QAbstractButton::clicked, this, [this] { model_->allowLegacyThisRun(); });
        row->addWidget(allow);
        auto* frame = new Surface(withAlpha(primary(), 0.055), 7);
        frame->setObjectName("legacyPolicy");
        auto* segments = new QHBoxLayout(frame);
        segments->setContentsMargins(2, 2, 2, 2);
        segments->setSpacing(2);
        for (size_t i = 0; i < block.legacySwitch.size(); ++i) {
            const auto& s = block.legacySwitch[i];
            auto* b = new PaintedButton(q(s.title), s.selected ? accentFill() : QColor(Qt::transparent),
                                        s.selected ? QColor(Qt::white) : quietInk(), 11, false, {8, 3, 8, 3}, 5);
            b->setObjectName("legacyPolicy:" + QString::number(int(i)));
            b->setEnabled(s.enabled);
            QObject::connect(b, &QAbstractButton::clicked, this, [this, i] { model_->legacySwitch().tap(i); });
            segments->addWidget(b);
        }
        row->addWidget(frame);
        row->addStretch(1);
        layout->addLayout(row);
    }
    if (block.actionRow) layout->addWidget(actionRow(*block.actionRow));
    if (block.waiting) layout->addWidget(waitingBlock(*block.waiting, "waitingBlock"));
    if (layout->count() == 0) w->setFixedHeight(0);
    return w;
}

QWidget* QtPanelView::alertCard(const panel::AlertCard& card) {
    auto* w = new Surface(QColor(255, 255, 255, 245), 10, withAlpha(primary(), 0.16), 0.8);
    w->setObjectName("alertCard");
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(px(12), px(10), px(12), px(10));
    layout->setSpacing(px(6));
    auto* title = lumaro::qt::plainLabel(breakable(q(card.title)));
    title->setObjectName("alertTitle");
    title->setFont(pixelFont(13, true));
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(caption(card.message, panel::Tint::secondary, false, "alertMessage"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = makeQuiet(card.cancel, "alertCancel");
    auto* confirm = new PaintedButton(q(card.confirm), card.destructive ? destructiveFill() : accentFill(), Qt::white,
                                      11, true, {10, 3, 10, 3}, 5);
    confirm->setObjectName("alertConfirm");
    for (auto* b : {static_cast<QWidget*>(cancel), static_cast<QWidget*>(confirm)})
        b->setAccessibleDescription(q(card.title));
    QObject::connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (!shown_.alert) return;
        switch (shown_.alert->kind) {
            case panel::AlertCard::Kind::revoke:
                model_->cancelRevoke();
                break;
            case panel::AlertCard::Kind::legacyAllow:
                model_->cancelLegacyAllow();
                break;
            case panel::AlertCard::Kind::bootAutoLock:
                model_->cancelBootAutoLock();
                break;
        }
    });
    QObject::connect(confirm, &QAbstractButton::clicked, this, [this] {
        if (!shown_.alert) return;
        switch (shown_.alert->kind) {
            case panel::AlertCard::Kind::revoke:
                model_->confirmRevoke();
                break;
            case panel::AlertCard::Kind::legacyAllow:
                model_->confirmLegacyAllow();
                break;
            case panel::AlertCard::Kind::bootAutoLock:
                model_->confirmBootAutoLock();
                break;
        }
    });
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    return w;
}

QVBoxLayout* QtPanelView::rows(const QString& name) { return rows_.at(name); }

namespace {

// Shown, or about to be: a row made by this redraw shows once the loop runs again.
bool notHidden(const QWidget* w) { return !(w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)); }

// The controls of a layout that Tab may land on, in the layout's order, a control's own children
// after it.
void collectTabStops(QLayout* layout, std::vector<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (auto* w = item->widget()) {
            if (!notHidden(w)) continue;
            if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled()) out.push_back(w);
            if (w->layout()) collectTabStops(w->layout(), out);
        } else if (auto* l = item->layout()) {
            collectTabStops(l, out);
        }
    }
}

}  // namespace

std::vector<QWidget*> QtPanelView::tabStops() const {
    std::vector<QWidget*> first;
    // A request waits 60 s for the user: its buttons come first, "Allow" before "Deny".
    if (notHidden(requestBox_)) {
        for (int i = 0; i < requestSlot_->count(); ++i) {
            QWidget* row = requestSlot_->itemAt(i)->widget();
            if (!row) continue;
            for (const char* name : {"allowButton", "denyButton"})
                if (auto* b = row->findChild<QWidget*>(name); b && b->isEnabled()) first.push_back(b);
        }
    }
    for (int i = 0; i < phaseSlot_->count(); ++i)
        if (QWidget* block = phaseSlot_->itemAt(i)->widget())
            if (auto* b = block->findChild<QWidget*>("rejectButton"); b && b->isEnabled()) first.push_back(b);
    std::vector<QWidget*> all;
    collectTabStops(columnLayout_, all);
    for (auto* w : all)
        if (std::find(first.begin(), first.end(), w) == first.end()) first.push_back(w);
    return first;
}

QtPanelView::StopName QtPanelView::stopName(QWidget* w) const {
    for (QWidget* up = w; up && up != column_; up = up->parentWidget()) {
        const QVariant key = up->property(kRowKey);
        if (key.isValid()) return {key.toString(), w->objectName()};
    }
    return {QString(), w->objectName()};
}

QWidget* QtPanelView::findStop(const StopName& name) const {
    if (name.control.isEmpty()) return nullptr;
    for (auto* row : column_->findChildren<QWidget*>()) {
        if (row->property(kRowKey).toString() != name.row || name.row.isEmpty()) continue;
        if (row->objectName() == name.control) return row;
        if (auto* w = row->findChild<QWidget*>(name.control)) return w;
    }
    return nullptr;
}

void QtPanelView::orderTabStops() {
    const auto stops = tabStops();
    QWidget* before = this;
    for (auto* w : stops) {
        QWidget::setTabOrder(before, w);
        before = w;
    }
}

namespace {

QHBoxLayout* indentedRow(QWidget* owner, int spacing, int indent = 22) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(px(indent), 0, 0, 0);
    layout->setSpacing(px(spacing));
    return layout;
}

QLabel* titleLabel(const std::string& text, const QString& name, double points = 12.5) {
    auto* label = lumaro::qt::plainLabel(q(text));
    label->setObjectName(name);
    label->setFont(pixelFont(points));
    return label;
}

QLabel* secondaryLabel(const std::string& text, const QString& name, double points = 11) {
    return tinted(titleLabel(text, name, points), secondary());
}

// A small button in the style of the permission rows: plain, primary text, a light capsule.
PaintedButton* smallButton(const std::string& title, const QString& name) {
    auto* b = new PaintedButton(q(title), withAlpha(primary(), 0.07), primary(), 11, false, {6, 3, 6, 3});
    b->setObjectName(name);
    return b;
}

}  // namespace

QWidget* QtPanelView::segmentRow(const panel::SegmentRow& row) {
    auto* w = new QWidget;
    w->setObjectName("segmentRow:" + q(row.id));
    auto* frame = new Surface(withAlpha(primary(), 0.055), 7);
    frame->setObjectName("segments");
    auto* segments = new QHBoxLayout(frame);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(2);
    for (size_t i = 0; i < row.segments.size(); ++i) {
        const auto& seg = row.segments[i];
        auto* b = new PaintedButton(q(seg.title), seg.selected ? accentFill() : QColor(Qt::transparent),
                                    seg.selected ? QColor(Qt::white) : primary(), 11, false, {7, 3, 7, 3}, 5);
        b->setObjectName("segment:" + q(row.id) + ":" + QString::number(int(i)));
        // Which setting the option is of.
        b->setAccessibleDescription(q(row.label));
        b->setEnabled(seg.enabled);
        b->setCheckable(true);
        b->setChecked(seg.selected);
        const std::string id = row.id;
        QObject::connect(b, &QAbstractButton::clicked, this, [this, id, i] { model_->tapSegment(id, i); });
        segments->addWidget(b);
    }
    // The label, then the picker beside it; a picker too wide for that (long options in
    // English) goes under its label, so every option shows whole. The room leaves space for
    // the scroll bar.
    auto* label = titleLabel(row.label, "segmentLabel");
    const int room = px(PanelModel::kWidth) - px(32) - px(16) - px(22);
    const bool beside = px(56) + px(8) + frame->sizeHint().width() <= room;
    if (beside) {
        auto* layout = indentedRow(w, 8);
        // A label longer than its frame goes on to a second line between its words.
        label->setFixedWidth(px(56));
        label->setWordWrap(true);
        layout->addWidget(label);
        layout->addWidget(frame);
        layout->addStretch(1);
    } else {
        auto* column = new QVBoxLayout(w);
        column->setContentsMargins(px(22), 0, 0, 0);
        column->setSpacing(px(4));
        column->addWidget(label);
        auto* line = new QHBoxLayout;
        line->addWidget(frame);
        line->addStretch(1);
        column->addLayout(line);
    }
    return w;
}

QWidget* QtPanelView::switchRow(const panel::SwitchRow& row, const QString& name, void (PanelModel::*set)(bool)) {
    auto* w = new QWidget;
    w->setObjectName("row:" + name);
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(row.symbol.empty() ? px(22) : 0, 0, 0, 0);
    column->setSpacing(px(2));
    auto* line = new QHBoxLayout;
    line->setSpacing(px(6));
    if (!row.symbol.empty()) line->addWidget(iconLabel(row.symbol, panel::Tint::secondary, px(14), px(16)));
    // The box, then its title as a label that wraps between words where the row is too narrow
    // for it (English); a click on the title is a click on the box.
    auto* box = new QCheckBox;
    box->setObjectName(name);
    box->setChecked(row.on);
    box->setEnabled(row.enabled);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Its title is a label beside it: a screen reader names the box by it.
    box->setAccessibleName(q(row.title));
    if (row.note) box->setAccessibleDescription(q(*row.note));
    QObject::connect(box, &QAbstractButton::clicked, this, [this, set](bool checked) { ((*model_).*set)(checked); });
    auto* title = titleLabel(row.title, name + "Title");
    title->setWordWrap(true);
    title->setEnabled(row.enabled);
    title->installEventFilter(new TitleClicks(box, title));
    line->addWidget(box, 0, Qt::AlignTop);
    line->addWidget(title, 1);
    column->addLayout(line);
    if (row.note) {
        auto* note = caption(*row.note, panel::Tint::orange, false, name + "Note");
        note->setContentsMargins(px(22), 0, 0, 0);
        column->addWidget(note);
    }
    return w;
}

QWidget* QtPanelView::directAddressRow(const panel::DirectAddressRow& row) {
    auto* w = new QWidget;
    w->setObjectName("directAddressRow");
    auto* layout = indentedRow(w, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(px(1));
    texts->addWidget(titleLabel(row.title, "directAddressTitle"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(px(11));
    texts->addWidget(tinted(elidedLabel(q(row.address), "directAddress", mono, Qt::ElideMiddle), secondary()));
    layout->addLayout(texts, 1);
    if (row.copy) {
        auto* copy = smallButton(*row.copy, "copyAddressButton");
        QObject::connect(copy, &QAbstractButton::clicked, this, [this] { model_->copyDirectAddress(); });
        layout->addSpacing(px(4));
        layout->addWidget(copy);
    }
    return w;
}

QWidget* QtPanelView::transferRow(const panel::TransferRow& row) {
    auto* w = new QWidget;
    w->setObjectName("transferRow");
    auto* layout = indentedRow(w, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(px(1));
    texts->addWidget(elidedLabel(q(row.title), "transferTitle", pixelFont(12.5), Qt::ElideRight));
    // Whole, wrapped: the English one runs longer than the row beside "Open".
    texts->addWidget(caption(row.detail, panel::Tint::secondary, false, "transferDetail"));
    layout->addLayout(texts, 1);
    auto* open = new PaintedButton(q(row.open), accentFill(), Qt::white, 11, true, {10, 3, 10, 3}, 5);
    open->setObjectName("openTransferButton");
    QObject::connect(open, &QAbstractButton::clicked, this, [this] { model_->openTransferWindow(); });
    layout->addWidget(open);
    return w;
}

QWidget* QtPanelView::linkBlock(const panel::LinkBlock& block) {
    auto* w = new QWidget;
    w->setObjectName("displayLinkBlock");
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(6));
    auto* line = new QHBoxLayout;
    line->setSpacing(px(6));
    line->addWidget(iconLabel(block.symbol, panel::Tint::secondary, px(12), px(16)));
    auto* title = lumaro::qt::plainLabel(q(block.title));
    title->setObjectName("secondScreenTitle");
    title->setFont(pixelFont(13.5, true));
    line->addWidget(title);
    line->addStretch(1);
    auto* detail = tinted(elidedLabel(q(block.detail), "linkDetail", pixelFont(11), Qt::ElideRight), secondary());
    detail->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(detail, kElidedStretch);
    column->addLayout(line);
    column->addWidget(segmentRow(block.transport));
    return w;
}

QWidget* QtPanelView::permissionRow(const panel::PermissionRow& row) {
    auto* w = new QWidget;
    w->setObjectName("permissionRow:" + q(row.id));
    if (!row.tooltip.empty()) lumaro::qt::setPlainToolTip(w, q(row.tooltip));
    QHBoxLayout* layout = nullptr;
    if (row.note) {
        // What the row is missing, under it in the user's language, wrapped whole.
        auto* column = new QVBoxLayout(w);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(px(2));
        layout = new QHBoxLayout;
        layout->setSpacing(px(6));
        column->addLayout(layout);
        auto* note = caption(*row.note, panel::Tint::orange, false, "permissionNote:" + q(row.id));
        note->setContentsMargins(px(22), 0, 0, 0);
        column->addWidget(note);
    } else {
        layout = indentedRow(w, 6, 0);
    }
    layout->addWidget(iconLabel(row.symbol, row.symbolTint, px(14), px(16)));
    layout->addWidget(elidedLabel(q(row.title), "permissionTitle", pixelFont(12.5), Qt::ElideRight), kElidedStretch);
    layout->addStretch(1);
    if (row.grantedLabel) layout->addWidget(secondaryLabel(*row.grantedLabel, "grantedLabel"));
    if (row.button) {
        auto* b = smallButton(*row.button, "permissionButton:" + q(row.id));
        if (row.note) b->setAccessibleDescription(q(*row.note));
        const std::string id = row.id;
        QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { model_->requestPermission(id); });
        layout->addWidget(b);
    }
    return w;
}

QWidget* QtPanelView::updateBlock(const panel::UpdateBlock& block) {
    using Action = panel::UpdateBlock::Action;
    auto* w = new QWidget;
    w->setObjectName("updateBlock");
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(px(22), 0, 0, 0);
    column->setSpacing(px(6));
    auto* line = new QHBoxLayout;
    line->setSpacing(px(8));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(px(1));
    texts->addWidget(elidedLabel(q(block.title), "updateTitle", pixelFont(12.5), Qt::ElideRight));
    auto* status = caption(block.status, panel::Tint::secondary, false, "updateStatus");
    if (!block.statusTooltip.empty()) lumaro::qt::setPlainToolTip(status, q(block.statusTooltip));
    texts->addWidget(status);
    line->addLayout(texts, 1);
    if (block.spinner) {
        auto* spin = new QProgressBar;
        spin->setObjectName("updateSpinner");
        spin->setRange(0, 0);
        spin->setTextVisible(false);
        spin->setFixedSize(px(28), px(8));
        line->addWidget(spin);
    } else if (block.action != Action::none) {
        auto* b =
            new PaintedButton(q(block.actionTitle), block.prominent ? accentFill() : withAlpha(primary(), 0.07),
                              block.prominent ? QColor(Qt::white) : primary(), 11, block.prominent, {10, 3, 10, 3}, 5);
        b->setObjectName("updateActionButton");
        QObject::connect(b, &QAbstractButton::clicked, this, [this] { model_->updateAction(shown_.update.action); });
        line->addWidget(b);
    }
    column->addLayout(line);
    if (block.progress) {
        auto* bar = new QProgressBar;
        bar->setObjectName("updateProgress");
        bar->setRange(0, 1000);
        bar->setValue(int(*block.progress * 1000 + 0.5));
        bar->setTextVisible(false);
        bar->setFixedHeight(px(6));
        column->addWidget(bar);
    }
    if (block.notes) {
        auto* notes = caption(*block.notes, panel::Tint::secondary, false, "updateNotes");
        notes->setFont(pixelFont(10.5));
        column->addWidget(notes);
    }
    if (block.openDownload) {
        auto* b = new PaintedButton(q(*block.openDownload), Qt::transparent, quietInk(), 10.5, false, {0, 2, 0, 2});
        b->setObjectName("openDownloadButton");
        QObject::connect(b, &QAbstractButton::clicked, this, [this] { model_->openUpdateDownload(); });
        auto* row = new QHBoxLayout;
        row->addWidget(b);
        row->addStretch(1);
        column->addLayout(row);
    }
    return w;
}

QWidget* QtPanelView::footer(const panel::Footer& f) {
    auto* w = new QWidget;
    w->setObjectName("footerRow");
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* log = new PaintedButton(q(f.openLog), Qt::transparent, quietInk(), 12.5, false, {6, 4, 6, 4});
    log->setObjectName("openLogButton");
    auto* quit = new PaintedButton(q(f.quit), Qt::transparent, primary(), 12.5, false, {6, 4, 6, 4});
    quit->setObjectName("quitButton");
    // Each takes half the row and answers over all of it.
    for (auto* b : {log, quit}) b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    log->setTextAlignment(Qt::AlignLeft);
    quit->setTextAlignment(Qt::AlignRight);
    QObject::connect(log, &QAbstractButton::clicked, this, [this] { model_->openLogLocation(); });
    QObject::connect(quit, &QAbstractButton::clicked, this, [this] { model_->quit(); });
    layout->addWidget(log, 1);
    layout->addWidget(quit, 1);
    return w;
}

void QtPanelView::render() {
    // Drawn even when the snapshot is the one shown: a switch turns itself on at a click that
    // the model may refuse, and the redraw turns it back.
    panel::Snapshot s = model_->snapshot();
    const int scrolled = verticalScrollBar()->value();
    // The control with the focus, and the ones Tab reaches after and before it, each by its row
    // and its name: where a redraw takes that control away (or makes its row anew), the focus
    // goes to the same control again or on to the next one still there, in its row first.
    // The window's own focus also while another window is active.
    QPointer<QWidget> focused = QApplication::focusWidget();
    if (!focused || !column_->isAncestorOf(focused)) focused = window()->focusWidget();
    if (focused && !column_->isAncestorOf(focused)) focused = nullptr;
    std::vector<StopName> candidates;
    if (focused) {
        const auto stops = tabStops();
        const auto at = std::find(stops.begin(), stops.end(), focused.data());
        if (at != stops.end()) {
            for (auto it = at; it != stops.end(); ++it) candidates.push_back(stopName(*it));
            for (auto it = at; it != stops.begin();) candidates.push_back(stopName(*--it));
        }
    }
    const bool focusInCard = focused && stopName(focused).row.startsWith(QLatin1String("alert:"));
    shown_ = s;
    behind_ = false;

    // The header.
    auto* dot = static_cast<Dot*>(column_->findChild<QWidget*>("headerDot"));
    dot->setColor(tintColor(s.header.dotGreen ? panel::Tint::green : panel::Tint::orange));
    const QString status = breakable(q(s.header.status));
    if (status_->text() != status) status_->setText(status);
    status_->setAccessibleName(q(s.header.status));
    lumaro::qt::setPlainToolTip(status_, q(s.header.statusTooltip));
    auto* version = static_cast<PaintedButton*>(column_->findChild<QAbstractButton*>("headerVersion"));
    if (version->text() != q(s.header.version)) {
        version->setText(q(s.header.version));
        version->updateGeometry();
    }
    lumaro::qt::setPlainToolTip(version, q(s.header.versionTooltip));
    column_->findChild<QWidget*>("headerUpdateDot")->setVisible(s.header.updateDot);

    // Section headers: the devices one, then the later ones in order.
    const auto setHeader = [](QWidget* w, const panel::SectionHeader& h) {
        Elider::of(w->findChild<QLabel*>("sectionTitle"))->setText(q(h.title));
        auto* symbol = w->findChild<QLabel*>("sectionSymbol");
        if (symbol->property("symbol").toString() != q(h.symbol)) {
            symbol->setProperty("symbol", q(h.symbol));
            symbol->setPixmap(symbolIcon(h.symbol, panel::Tint::secondary, px(12)).pixmap(px(12), px(12)));
        }
    };
    setHeader(column_->findChild<QWidget*>("devicesHeader"), s.devicesHeader);
    const char* sections[] = {"transfer", "displayLayout", "audio", "permissions", "security", "updates"};
    for (size_t i = 0; i < s.laterSections.size() && i < 6; ++i)
        setHeader(column_->findChild<QWidget*>(QString("sectionHeader:") + sections[i]), s.laterSections[i]);

    // A card over the rest.
    std::vector<Wanted> alert;
    QString alertKey;
    if (s.alert) {
        alertKey = "alert:" + QString::number(int(s.alert->kind));
        alert.push_back({alertKey, [this, card = *s.alert] { return alertCard(card); }});
    }
    place(alertSlot_, std::move(alert));

    // The pairing card, part by part.
    std::vector<Wanted> devices;
    for (const auto& row : s.pairing.devices)
        devices.push_back({"device:" + q(row.id), [this, row] { return deviceRow(row); }});
    place(deviceSlot_, std::move(devices));
    std::vector<Wanted> notice;
    if (s.pairing.notice) {
        notice.push_back({"notice", [this, text = *s.pairing.notice] {
                              return caption(text, panel::Tint::orange, false, "mainDisplayNotice");
                          }});
    }
    place(noticeSlot_, std::move(notice));
    std::vector<Wanted> requests;
    // The newest request the panel has not shown yet: it is brought into sight once.
    int newRequest = -1;
    QStringList requestKeys;
    for (size_t i = 0; i < s.pairing.requests.size(); ++i) {
        const auto& row = s.pairing.requests[i];
        const QString key =
            "request:" +
            QString::fromLatin1(
                QByteArray(reinterpret_cast<const char*>(row.requestID.data()), int(row.requestID.size())).toHex());
        // The row's name says its place: "requestRow:0" is the oldest.
        requests.push_back({key, [this, row, i] { return requestRow(row, int(i)); }});
        requestKeys.push_back(key);
        if (!requestsShown_.contains(key)) newRequest = int(i);
    }
    place(requestSlot_, std::move(requests));
    for (int i = 0; i < requestSlot_->count(); ++i)
        if (auto* w = requestSlot_->itemAt(i)->widget()) w->setObjectName("requestRow:" + QString::number(i));
    requestBox_->setVisible(requestSlot_->count() > 0);
    place(phaseSlot_, {{"phase:" + QString::number(int(s.pairing.phase.kind)),
                        [this, block = s.pairing.phase] { return phaseBlock(block); }}});

    place(rows("directAddress"), {{"directAddress", [this, row = s.directAddress] { return directAddressRow(row); }}});
    place(rows("transfer"), {{"transfer", [this, row = s.transfer] { return transferRow(row); }}});

    // The display group's first block, then its pickers.
    std::vector<Wanted> top;
    if (s.bodyWaiting) {
        top.push_back(
            {"bodyWaiting", [this, block = *s.bodyWaiting] { return waitingBlock(block, "bodyWaitingBlock"); }});
    } else if (s.display.link) {
        top.push_back({"link", [this, block = *s.display.link] { return linkBlock(block); }});
    }
    place(displayTopSlot_, std::move(top));
    const auto picker = [this](const panel::SegmentRow& row) {
        return Wanted{"segment:" + q(row.id), [this, row] { return segmentRow(row); }};
    };
    std::vector<Wanted> display{picker(s.display.captureMode)};
    if (s.display.mirrorFit) display.push_back(picker(*s.display.mirrorFit));
    display.push_back(picker(s.display.quality));
    place(rows("displaySettings"), std::move(display));

    place(rows("displayLayout"),
          {{"adjust",
            [this, title = s.display.adjustDisplay] {
                auto* adjust =
                    new PaintedButton(q(title), withAlpha(primary(), 0.06), primary(), 12.5, false, {9, 6, 9, 6}, 8);
                adjust->setColors(withAlpha(primary(), 0.06), primary(), withAlpha(secondary(), 0.45));
                adjust->setObjectName("adjustDisplayButton");
                QObject::connect(adjust, &QAbstractButton::clicked, this, [this] { model_->openSystemDisplays(); });
                auto* box = new QWidget;
                box->setObjectName("adjustDisplayRow");
                auto* row = new QHBoxLayout(box);
                row->setContentsMargins(px(22), 0, 0, 0);
                row->addWidget(adjust);
                row->addStretch(1);
                return box;
            }},
           picker(s.display.displaySize)});

    place(rows("audio"), {{"audio", [this, row = s.audio] {
                               return switchRow(row, "audioForwardSwitch", &PanelModel::setAudioForward);
                           }}});

    std::vector<Wanted> permissions;
    for (const auto& row : s.permissions.rows)
        permissions.push_back({"permission:" + q(row.id), [this, row] { return permissionRow(row); }});
    permissions.push_back(
        {"guide", [this, title = s.permissions.guide] {
             auto* guide = new RowButton(false);
             guide->setObjectName("permissionGuideButton");
             guide->setAccessibleName(q(title));
             guide->setCursor(Qt::PointingHandCursor);
             auto* layout = new QHBoxLayout(guide);
             layout->setContentsMargins(0, 0, 0, 0);
             layout->setSpacing(px(6));
             layout->addWidget(iconLabel("questionmark.circle", panel::Tint::secondary, px(14), px(16)));
             layout->addWidget(elidedLabel(q(title), "permissionGuideTitle", pixelFont(12.5), Qt::ElideRight),
                               kElidedStretch);
             layout->addStretch(1);
             layout->addWidget(iconLabel("chevron.right", panel::Tint::secondary, px(10), px(10)));
             QObject::connect(guide, &QAbstractButton::clicked, this, [this] { model_->openPermissionGuide(); });
             return guide;
         }});
    place(rows("permissions"), std::move(permissions));

    place(rows("security"), {{"launchAtLogin",
                              [this, row = s.launchAtLogin] {
                                  return switchRow(row, "launchAtLoginSwitch", &PanelModel::setLaunchAtLogin);
                              }},
                             {"bootAutoLock", [this, row = s.bootAutoLock] {
                                  return switchRow(row, "bootAutoLockSwitch", &PanelModel::setBootAutoLock);
                              }}});

    place(rows("updates"), {{"update", [this, block = s.update] { return updateBlock(block); }}});
    std::vector<Wanted> footerRows{{"footer", [this, f = s.footer] { return footer(f); }}};
    if (s.footer.note)
        footerRows.push_back({"footerNote", [this, note = *s.footer.note] {
                                  // An alert before its first text: a screen reader keeps what it
                                  // was first told of a widget.
                                  auto* label = lumaro::qt::plainLabel();
                                  lumaro::qt::markAlert(label, q(note));
                                  auto* shown = caption(note, panel::Tint::secondary, false, "footerNote");
                                  label->setObjectName(shown->objectName());
                                  label->setFont(shown->font());
                                  label->setWordWrap(true);
                                  label->setPalette(shown->palette());
                                  label->setText(shown->text());
                                  delete shown;
                                  return label;
                              }});
    place(rows("footer"), std::move(footerRows));

    fitColumn();
    orderTabStops();
    const auto canTakeFocus = [this](QWidget* w) {
        if (!w || !column_->isAncestorOf(w) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) return false;
        for (QWidget* up = w; up && up != column_; up = up->parentWidget())
            if (!notHidden(up)) return false;
        return true;
    };
    if (!candidates.empty() && !canTakeFocus(focused)) {
        for (const auto& name : candidates) {
            QWidget* next = findStop(name);
            if (!canTakeFocus(next)) continue;
            // A row made by this redraw shows now, so that it can take the focus.
            for (QWidget* up = next; up && up != column_; up = up->parentWidget())
                if (up->isHidden()) up->show();
            next->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    // Where the user left it; only a card that just opened is brought into sight, once, and
    // takes the focus: its answer is the one thing the panel waits for. The safe answer of a
    // card that takes something away, the other one's confirmation.
    verticalScrollBar()->setValue(scrolled);
    if (!alertKey.isEmpty() && alertKey != alertShown_) {
        if (alertShown_.isEmpty()) beforeCard_ = focused ? stopName(focused) : StopName{};
        const char* answer = s.alert->destructive ? "alertCancel" : "alertConfirm";
        // Once the column has its new height.
        std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(0, this, [this, alive, answer] {
            if (alive.expired()) return;
            auto* shown = column_->findChild<QWidget*>("alertCard");
            if (!shown) return;
            ensureWidgetVisible(shown);
            if (auto* button = shown->findChild<QWidget*>(answer)) placeFocus(button);
        });
    } else if (alertKey.isEmpty() && !alertShown_.isEmpty()) {
        // The card's answer given: the focus goes back to the control that opened it.
        QWidget* now = window()->focusWidget();
        if (focusInCard || !now || !column_->isAncestorOf(now)) {
            if (QWidget* back = findStop(beforeCard_); canTakeFocus(back)) back->setFocus(Qt::OtherFocusReason);
        }
        beforeCard_ = {};
    }
    alertShown_ = alertKey;
    // A request that came while the panel was scrolled elsewhere (the panel opens by itself for
    // it) would leave its Allow out of sight.
    if (newRequest >= 0) {
        std::weak_ptr<bool> alive = alive_;
        const QString name = "requestRow:" + QString::number(newRequest);
        QTimer::singleShot(0, this, [this, alive, name] {
            if (alive.expired()) return;
            if (auto* shown = column_->findChild<QWidget*>(name)) ensureWidgetVisible(shown);
        });
    }
    requestsShown_ = requestKeys;
    // A note that just came (an action that could not be done) is read whole where it shows,
    // below the footer, wherever the panel was scrolled, once the column around it is laid out,
    // and a screen reader is told of it.
    if (s.footer.note && s.footer.note != footerNoteShown_) {
        noteToReveal_ = true;
        noteAnnounced_ = false;
        std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(0, this, [this, alive] {
            if (!alive.expired()) revealNote();
        });
    }
    if (!s.footer.note) noteToReveal_ = false;
    footerNoteShown_ = s.footer.note;
}

}  // namespace lumaro::panel_qt

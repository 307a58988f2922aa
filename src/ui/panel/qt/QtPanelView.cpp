#include "ui/panel/qt/QtPanelView.h"

#include "ui/qt/PlainText.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
#include <algorithm>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QProgressBar>
#include <QScrollBar>
#include <QVBoxLayout>

#include "input/pointer/MacPanelScrollEdge.h"

namespace lumaro::panel_qt {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QFont pixelFont(double px, bool bold = false) {
    QFont f;
    f.setPixelSize(int(px + 0.5));
    f.setBold(bold);
    return f;
}

QColor withAlpha(QColor c, double opacity) {
    c.setAlphaF(float(opacity));
    return c;
}

// A rounded background, optionally bordered, behind a layout of children.
class Surface final : public QWidget {
  public:
    Surface(QColor fill, double radius, QColor border = Qt::transparent, double borderWidth = 0)
        : fill_(fill), border_(border), radius_(radius), borderWidth_(borderWidth) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(borderWidth_ / 2, borderWidth_ / 2,
                                                 -borderWidth_ / 2, -borderWidth_ / 2);
        p.setPen(borderWidth_ > 0 ? QPen(border_, borderWidth_) : Qt::NoPen);
        p.setBrush(fill_);
        p.drawRoundedRect(r, radius_, radius_);
    }

  private:
    QColor fill_, border_;
    double radius_, borderWidth_;
};

// A button drawn as text on a capsule (or a rounded rectangle), the whole shape taking clicks.
class PaintedButton final : public QAbstractButton {
  public:
    PaintedButton(const QString& text, QColor fill, QColor textColor, double fontPx, bool bold = false,
                  QMargins padding = {8, 3, 8, 3}, double radius = -1)
        : fill_(fill), textColor_(textColor), padding_(padding), radius_(radius) {
        setText(text);
        setFont(pixelFont(fontPx, bold));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setIcon(QIcon icon) { icon_ = std::move(icon); }
    // Where the text sits across the button; centred unless set.
    void setTextAlignment(Qt::Alignment alignment) { alignment_ = alignment; }
    void setColors(QColor fill, QColor text, QColor border = Qt::transparent) {
        fill_ = fill;
        textColor_ = text;
        border_ = border;
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics m(font());
        int w = m.horizontalAdvance(text()) + padding_.left() + padding_.right();
        if (!icon_.isNull()) w += iconSize + 4;
        const int h = std::max(m.height(), icon_.isNull() ? 0 : iconSize) + padding_.top() + padding_.bottom();
        return {w, h};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = radius_ < 0 ? r.height() / 2 : radius_;
        p.setPen(border_.alpha() ? QPen(border_, 0.8) : Qt::NoPen);
        QColor fill = fill_;
        if (isDown()) fill = fill.alpha() ? fill.darker(115) : withAlpha(Qt::black, 0.08);
        p.setBrush(fill);
        p.drawRoundedRect(r, radius, radius);
        QColor ink = textColor_;
        if (!isEnabled()) ink = withAlpha(ink, 0.4);
        p.setPen(ink);
        p.setFont(font());
        QRect content = rect().marginsRemoved(padding_);
        if (!icon_.isNull()) {
            icon_.paint(&p, QRect(content.left(), rect().center().y() - iconSize / 2, iconSize, iconSize));
            content.setLeft(content.left() + iconSize + 4);
        }
        const Qt::Alignment across = !icon_.isNull() ? Qt::AlignLeft : alignment_ ? alignment_ : Qt::AlignHCenter;
        p.drawText(content, Qt::AlignVCenter | across, text());
    }

  private:
    static constexpr int iconSize = 11;
    QColor fill_, textColor_, border_ = Qt::transparent;
    QMargins padding_;
    double radius_;
    QIcon icon_;
    Qt::Alignment alignment_{};
};

// A device row: a flat button whose children lie in its layout, with a tinted background while
// it is the selected one.
class RowButton final : public QAbstractButton {
  public:
    explicit RowButton(bool selected) : selected_(selected) { setCheckable(false); }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!selected_ && !isDown()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(tintColor(panel::Tint::accent), isDown() ? 0.18 : 0.10));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }

  private:
    bool selected_;
};

// A filled circle.
class Dot final : public QWidget {
  public:
    explicit Dot(int size) { setFixedSize(size, size); }
    void setColor(QColor c) {
        color_ = c;
        update();
    }
    QColor color() const { return color_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(QRectF(rect()));
    }

  private:
    QColor color_;
};

QLabel* iconLabel(const std::string& symbol, panel::Tint tint, int size, int frameWidth) {
    auto* label = lumaro::qt::plainLabel();
    label->setObjectName("symbol:" + q(symbol));
    label->setPixmap(symbolIcon(symbol, tint, size).pixmap(size, size));
    label->setFixedWidth(frameWidth);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setObjectName("divider");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet("color: rgba(0,0,0,30);");
    line->setFixedHeight(1);
    return line;
}

// A section's rows, indented under its header where `indent` says so.
QWidget* rowsBox(const QString& name, QVBoxLayout** layout, int spacing = 6) {
    auto* w = new QWidget;
    w->setObjectName("rows:" + name);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    *layout = l;
    return w;
}

QColor primary() { return tintColor(panel::Tint::primary); }
QColor secondary() { return tintColor(panel::Tint::secondary); }

}  // namespace

QtPanelView::QtPanelView(std::shared_ptr<PanelModel> model, QWidget* parent)
    : QScrollArea(parent), model_(std::move(model)) {
    setObjectName(MacPanelScrollEdge::contentID);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setFixedWidth(int(PanelModel::kWidth));
    setMaximumHeight(int(PanelModel::kMaximumScrollHeight));
    viewport()->setAutoFillBackground(false);

    column_ = new QWidget;
    column_->setObjectName("lmColumn");
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setSpacing(14);
    columnLayout_->setContentsMargins(16, 14, 16, 14);
    columnLayout_->setSizeConstraint(QLayout::SetMinAndMaxSize);

    // 1. The header row.
    auto* header = new QWidget;
    header->setObjectName("headerRow");
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    auto* dot = new Dot(10);
    dot->setObjectName("headerDot");
    status_ = lumaro::qt::plainLabel();
    status_->setObjectName("headerStatus");
    status_->setFont(pixelFont(12.5));
    headerRow->addWidget(dot);
    headerRow->addWidget(status_);
    headerRow->addStretch(1);
    auto* versionBox = new QHBoxLayout;
    versionBox->setSpacing(4);
    auto* version = new PaintedButton("", Qt::transparent, secondary(), 10.5, false, {0, 0, 0, 0});
    version->setObjectName("headerVersion");
    QObject::connect(version, &QAbstractButton::clicked, this, [this] { model_->tapVersion(); });
    auto* updateDot = new Dot(6);
    updateDot->setObjectName("headerUpdateDot");
    updateDot->setColor(tintColor(panel::Tint::red));
    versionBox->addWidget(version);
    versionBox->addWidget(updateDot);
    headerRow->addLayout(versionBox);
    columnLayout_->addWidget(header);

    // Cards open here, under the header.
    alertSlot_ = new QVBoxLayout;
    alertSlot_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->addLayout(alertSlot_);

    // 2-4. The devices section.
    columnLayout_->addWidget(sectionHeader({}, "devicesHeader"));
    cardSlot_ = new QVBoxLayout;
    cardSlot_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->addLayout(cardSlot_);
    QVBoxLayout* slot = nullptr;
    columnLayout_->addWidget(rowsBox("directAddress", &slot));
    rows_["directAddress"] = slot;
    columnLayout_->addWidget(divider());

    // 6-7. Transfer; 9-12 the display group; then the other sections.
    const char* sections[] = {"transfer", "displayLayout", "audio", "permissions", "security", "updates"};
    for (int i = 0; i < 6; ++i) {
        columnLayout_->addWidget(sectionHeader({}, QString("sectionHeader:") + sections[i]));
        columnLayout_->addWidget(rowsBox(sections[i], &slot, i == 3 || i == 4 ? 8 : 6));
        rows_[sections[i]] = slot;
        columnLayout_->addWidget(divider());
        if (i == 0) {
            displayTopSlot_ = new QVBoxLayout;
            displayTopSlot_->setContentsMargins(0, 0, 0, 0);
            columnLayout_->addLayout(displayTopSlot_);
            columnLayout_->addWidget(rowsBox("displaySettings", &slot, 8));
            rows_["displaySettings"] = slot;
            columnLayout_->addWidget(divider());
        }
    }
    // 34. The footer row.
    columnLayout_->addWidget(rowsBox("footer", &slot));
    rows_["footer"] = slot;

    setWidget(column_);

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

void QtPanelView::panelDidAppear() { model_->appear(); }

void QtPanelView::panelDidDisappear() { model_->disappear(); }

bool QtPanelView::handleEscape() {
    if (!model_->escape()) return false;
    render();
    return true;
}

double QtPanelView::fittingHeight() {
    column_->adjustSize();
    const double h = columnLayout_->sizeHint().height();
    return std::min(h, PanelModel::kMaximumScrollHeight);
}

void QtPanelView::clear(QBoxLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) delete w;
        delete item;
    }
}

QWidget* QtPanelView::sectionHeader(const panel::SectionHeader& header, const QString& name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = lumaro::qt::plainLabel();
    icon->setObjectName("sectionSymbol");
    icon->setFixedWidth(16);
    auto* title = lumaro::qt::plainLabel(q(header.title));
    title->setObjectName("sectionTitle");
    title->setFont(pixelFont(13.5, true));
    row->addWidget(icon);
    row->addWidget(title);
    row->addStretch(1);
    return w;
}

QLabel* QtPanelView::caption(const std::string& text, panel::Tint tint, bool bold, const QString& name) {
    auto* label = lumaro::qt::plainLabel(q(text));
    label->setObjectName(name);
    label->setFont(pixelFont(11, bold));
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tintColor(tint));
    label->setPalette(pal);
    return label;
}

namespace {

QAbstractButton* makeQuiet(const std::string& title, const QString& name) {
    auto* b = new PaintedButton(q(title), withAlpha(primary(), 0.06), secondary(), 11);
    b->setObjectName(name);
    return b;
}

}  // namespace

QWidget* QtPanelView::deviceRow(const panel::DeviceRow& row) {
    auto* button = new RowButton(row.selected);
    button->setObjectName("deviceRow:" + q(row.id));
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(5, 3, 5, 3);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(row.symbol, row.symbolTint, 15, 18));
    auto* name = lumaro::qt::plainLabel();
    name->setObjectName("deviceName");
    name->setFont(pixelFont(12.5, row.selected));
    name->setToolTip(lumaro::qt::plainToolTip(q(row.name)));
    layout->addWidget(name);
    layout->addStretch(1);
    // What the row's trailing pieces leave of the card's width goes to the name, shortened in
    // the middle.
    int trailing = 0;
    for (const auto& badge : row.badges) {
        auto* b = new PaintedButton(q(badge), withAlpha(primary(), 0.06), secondary(), 11, false, {7, 2, 7, 2});
        b->setObjectName("badge");
        b->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(b);
        trailing += b->sizeHint().width() + layout->spacing();
    }
    if (row.mainDisplay) {
        const auto& m = *row.mainDisplay;
        auto* toggle = new PaintedButton(q(m.title), Qt::transparent, Qt::black, 11, m.isMain);
        toggle->setObjectName("mainDisplay:" + q(row.id));
        if (m.isMain) {
            toggle->setColors(tintColor(panel::Tint::accent), Qt::white, withAlpha(Qt::white, 0.22));
        } else {
            toggle->setColors(withAlpha(primary(), 0.09), withAlpha(primary(), 0.85), withAlpha(primary(), 0.18));
        }
        toggle->setIcon(symbolIcon(m.symbol, m.isMain ? panel::Tint::white : panel::Tint::secondary, 11));
        toggle->setToolTip(q(m.help));
        QObject::connect(toggle, &QAbstractButton::clicked, this, [this, m] {
            model_->toggleMainDisplay(m.deviceID, m.slot);
        });
        layout->addWidget(toggle);
        trailing += toggle->sizeHint().width() + layout->spacing();
    }
    // The panel, its margins and the card's, the row's inset and its symbol.
    const int room = std::max(40, int(PanelModel::kWidth) - 32 - 18 - 10 - 18 - 8 - 8 - trailing);
    name->setText(QFontMetrics(name->font()).elidedText(q(row.name), Qt::ElideMiddle, room));
    const std::string id = row.id;
    QObject::connect(button, &QAbstractButton::clicked, this, [this, id] { model_->selectDevice(id); });
    return button;
}

QWidget* QtPanelView::actionRow(const panel::ActionRow& row) {
    auto* w = new QWidget;
    w->setObjectName("actionRow");
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(23, 0, 0, 0);
    layout->setSpacing(6);
    auto* label = lumaro::qt::plainLabel();
    label->setObjectName("actionLabel");
    label->setFont(pixelFont(10.5));
    label->setText(QFontMetrics(label->font()).elidedText(q(row.label), Qt::ElideMiddle, 150));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, secondary());
    label->setPalette(pal);
    layout->addWidget(label);
    const std::string id = row.entryID;
    if (row.disconnect) {
        auto* b = makeQuiet(*row.disconnect, "disconnectButton");
        QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { model_->disconnect(id); });
        layout->addWidget(b);
    }
    if (row.revoke) {
        auto* b = makeQuiet(*row.revoke, "revokeButton");
        QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { model_->stageRevoke(id); });
        layout->addWidget(b);
    }
    layout->addStretch(1);
    return w;
}

QWidget* QtPanelView::requestRow(const panel::RequestRow& row, int index) {
    auto* w = new QWidget;
    w->setObjectName("requestRow:" + QString::number(index));
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(row.symbol, panel::Tint::orange, 15, 18));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(caption(row.title, panel::Tint::primary, true, "requestTitle"));
    texts->addWidget(caption(row.countdown, panel::Tint::secondary, false, "requestCountdown"));
    layout->addLayout(texts, 1);
    const std::string id = row.id;
    auto* deny = makeQuiet(row.deny, "denyButton");
    QObject::connect(deny, &QAbstractButton::clicked, this, [this, id] { model_->deny(id); });
    layout->addWidget(deny);
    auto* allow = new PaintedButton(q(row.allow), tintColor(panel::Tint::accent), Qt::white, 11, true,
                                    {10, 3, 10, 3}, 5);
    allow->setObjectName("allowButton");
    QObject::connect(allow, &QAbstractButton::clicked, this, [this, id] { model_->approve(id); });
    layout->addWidget(allow);
    return w;
}

QWidget* QtPanelView::waitingBlock(const panel::WaitingBlock& block, const QString& name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    title->addWidget(iconLabel(block.symbol, panel::Tint::secondary, 14, 16));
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
    layout->setSpacing(6);
    if (!block.title.empty()) {
        auto* title = new QHBoxLayout;
        title->setSpacing(6);
        title->addWidget(iconLabel(block.symbol, block.symbolTint, 14, 16));
        title->addWidget(caption(block.title, panel::Tint::primary, block.titleBold, "phaseTitle"), 1);
        layout->addLayout(title);
    }
    for (const auto& line : block.lines) layout->addWidget(caption(line.text, line.tint, false, "phaseLine"));
    if (block.reject || block.revoke) {
        auto* row = new QHBoxLayout;
        row->setSpacing(block.kind == Kind::rejected ? 6 : 8);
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
        row->setSpacing(8);
        auto* allow = new PaintedButton(q(*block.allowThisRun), Qt::transparent, tintColor(panel::Tint::accent), 11);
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
            auto* b = new PaintedButton(q(s.title), s.selected ? tintColor(panel::Tint::accent) : QColor(Qt::transparent),
                                        s.selected ? QColor(Qt::white) : secondary(), 11, false, {8, 3, 8, 3}, 5);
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
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    auto* title = lumaro::qt::plainLabel(q(card.title));
    title->setObjectName("alertTitle");
    title->setFont(pixelFont(13, true));
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(caption(card.message, panel::Tint::secondary, false, "alertMessage"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = makeQuiet(card.cancel, "alertCancel");
    auto* confirm = new PaintedButton(q(card.confirm), tintColor(card.destructive ? panel::Tint::red : panel::Tint::accent),
                                      Qt::white, 11, true, {10, 3, 10, 3}, 5);
    confirm->setObjectName("alertConfirm");
    const auto kind = card.kind;
    QObject::connect(cancel, &QAbstractButton::clicked, this, [this, kind] {
        switch (kind) {
            case panel::AlertCard::Kind::revoke: model_->cancelRevoke(); break;
            case panel::AlertCard::Kind::legacyAllow: model_->cancelLegacyAllow(); break;
            case panel::AlertCard::Kind::bootAutoLock: model_->cancelBootAutoLock(); break;
        }
    });
    QObject::connect(confirm, &QAbstractButton::clicked, this, [this, kind] {
        switch (kind) {
            case panel::AlertCard::Kind::revoke: model_->confirmRevoke(); break;
            case panel::AlertCard::Kind::legacyAllow: model_->confirmLegacyAllow(); break;
            case panel::AlertCard::Kind::bootAutoLock: model_->confirmBootAutoLock(); break;
        }
    });
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    return w;
}

QVBoxLayout* QtPanelView::rows(const QString& name) { return rows_.at(name); }

namespace {

QHBoxLayout* indentedRow(QWidget* owner, int spacing, int indent = 22) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(indent, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* titleLabel(const std::string& text, const QString& name, double px = 12.5) {
    auto* label = lumaro::qt::plainLabel(q(text));
    label->setObjectName(name);
    label->setFont(pixelFont(px));
    return label;
}

QLabel* secondaryLabel(const std::string& text, const QString& name, double px = 11) {
    auto* label = lumaro::qt::plainLabel(q(text));
    label->setObjectName(name);
    label->setFont(pixelFont(px));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, secondary());
    label->setPalette(pal);
    return label;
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
    auto* layout = indentedRow(w, 8);
    auto* label = titleLabel(row.label, "segmentLabel");
    label->setFixedWidth(56);
    layout->addWidget(label);
    auto* frame = new Surface(withAlpha(primary(), 0.055), 7);
    frame->setObjectName("segments");
    auto* segments = new QHBoxLayout(frame);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(2);
    for (size_t i = 0; i < row.segments.size(); ++i) {
        const auto& seg = row.segments[i];
        auto* b = new PaintedButton(q(seg.title), seg.selected ? tintColor(panel::Tint::accent) : QColor(Qt::transparent),
                                    seg.selected ? QColor(Qt::white) : primary(), 11, false, {7, 3, 7, 3}, 5);
        b->setObjectName("segment:" + q(row.id) + ":" + QString::number(int(i)));
        b->setEnabled(seg.enabled);
        b->setCheckable(true);
        b->setChecked(seg.selected);
        const std::string id = row.id;
        QObject::connect(b, &QAbstractButton::clicked, this, [this, id, i] { model_->tapSegment(id, i); });
        segments->addWidget(b);
    }
    layout->addWidget(frame);
    layout->addStretch(1);
    return w;
}

QWidget* QtPanelView::switchRow(const panel::SwitchRow& row, const QString& name, void (PanelModel::*set)(bool)) {
    auto* w = new QWidget;
    w->setObjectName("row:" + name);
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(row.symbol.empty() ? 22 : 0, 0, 0, 0);
    column->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    if (!row.symbol.empty()) line->addWidget(iconLabel(row.symbol, panel::Tint::secondary, 14, 16));
    auto* box = new QCheckBox(q(row.title));
    box->setObjectName(name);
    box->setFont(pixelFont(12.5));
    box->setChecked(row.on);
    box->setEnabled(row.enabled);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(box, &QAbstractButton::clicked, this, [this, set](bool checked) { ((*model_).*set)(checked); });
    line->addWidget(box);
    line->addStretch(1);
    column->addLayout(line);
    if (row.note) {
        auto* note = caption(*row.note, panel::Tint::orange, false, name + "Note");
        note->setContentsMargins(22, 0, 0, 0);
        column->addWidget(note);
    }
    return w;
}

QWidget* QtPanelView::directAddressRow(const panel::DirectAddressRow& row) {
    auto* w = new QWidget;
    w->setObjectName("directAddressRow");
    auto* layout = indentedRow(w, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(titleLabel(row.title, "directAddressTitle"));
    auto* address = secondaryLabel("", "directAddress");
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    address->setFont(mono);
    address->setToolTip(lumaro::qt::plainToolTip(q(row.address)));
    address->setText(QFontMetrics(mono).elidedText(q(row.address), Qt::ElideMiddle, row.copy ? 200 : 270));
    texts->addWidget(address);
    layout->addLayout(texts);
    layout->addStretch(1);
    if (row.copy) {
        auto* copy = smallButton(*row.copy, "copyAddressButton");
        QObject::connect(copy, &QAbstractButton::clicked, this, [this] { model_->copyDirectAddress(); });
        layout->addSpacing(4);
        layout->addWidget(copy);
    }
    return w;
}

QWidget* QtPanelView::transferRow(const panel::TransferRow& row) {
    auto* w = new QWidget;
    w->setObjectName("transferRow");
    auto* layout = indentedRow(w, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(titleLabel(row.title, "transferTitle"));
    auto* detail = secondaryLabel("", "transferDetail");
    detail->setToolTip(lumaro::qt::plainToolTip(q(row.detail)));
    detail->setText(QFontMetrics(detail->font()).elidedText(q(row.detail), Qt::ElideRight, 200));
    texts->addWidget(detail);
    layout->addLayout(texts);
    layout->addStretch(1);
    auto* open = new PaintedButton(q(row.open), tintColor(panel::Tint::accent), Qt::white, 11, true, {10, 3, 10, 3}, 5);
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
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(iconLabel(block.symbol, panel::Tint::secondary, 12, 16));
    auto* title = lumaro::qt::plainLabel(q(block.title));
    title->setObjectName("secondScreenTitle");
    title->setFont(pixelFont(13.5, true));
    line->addWidget(title);
    line->addStretch(1);
    line->addWidget(secondaryLabel(block.detail, "linkDetail"));
    column->addLayout(line);
    column->addWidget(segmentRow(block.transport));
    return w;
}

QWidget* QtPanelView::permissionRow(const panel::PermissionRow& row) {
    auto* w = new QWidget;
    w->setObjectName("permissionRow:" + q(row.id));
    if (!row.tooltip.empty()) w->setToolTip(lumaro::qt::plainToolTip(q(row.tooltip)));
    auto* layout = indentedRow(w, 6, 0);
    layout->addWidget(iconLabel(row.symbol, row.symbolTint, 14, 16));
    layout->addWidget(titleLabel(row.title, "permissionTitle"));
    layout->addStretch(1);
    if (row.grantedLabel) layout->addWidget(secondaryLabel(*row.grantedLabel, "grantedLabel"));
    if (row.button) {
        auto* b = smallButton(*row.button, "permissionButton:" + q(row.id));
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
    column->setContentsMargins(22, 0, 0, 0);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(titleLabel(block.title, "updateTitle"));
    auto* status = caption(block.status, panel::Tint::secondary, false, "updateStatus");
    status->setMaximumHeight(QFontMetrics(status->font()).lineSpacing() * 2 + 2);
    texts->addWidget(status);
    line->addLayout(texts, 1);
    if (block.spinner) {
        auto* spin = new QProgressBar;
        spin->setObjectName("updateSpinner");
        spin->setRange(0, 0);
        spin->setTextVisible(false);
        spin->setFixedSize(28, 8);
        line->addWidget(spin);
    } else if (block.action != Action::none) {
        auto* b = new PaintedButton(q(block.actionTitle),
                                    block.prominent ? tintColor(panel::Tint::accent) : withAlpha(primary(), 0.07),
                                    block.prominent ? QColor(Qt::white) : primary(), 11, block.prominent,
                                    {10, 3, 10, 3}, 5);
        b->setObjectName("updateActionButton");
        const Action action = block.action;
        QObject::connect(b, &QAbstractButton::clicked, this, [this, action] { model_->updateAction(action); });
        line->addWidget(b);
    }
    column->addLayout(line);
    if (block.progress) {
        auto* bar = new QProgressBar;
        bar->setObjectName("updateProgress");
        bar->setRange(0, 1000);
        bar->setValue(int(*block.progress * 1000 + 0.5));
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        column->addWidget(bar);
    }
    if (block.notes) {
        auto* notes = caption(*block.notes, panel::Tint::secondary, false, "updateNotes");
        notes->setFont(pixelFont(10.5));
        notes->setMaximumHeight(QFontMetrics(notes->font()).lineSpacing() * 2 + 2);
        column->addWidget(notes);
    }
    if (block.openDownload) {
        auto* b = new PaintedButton(q(*block.openDownload), Qt::transparent, secondary(), 10.5, false, {0, 2, 0, 2});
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
    auto* log = new PaintedButton(q(f.openLog), Qt::transparent, secondary(), 12.5, false, {6, 4, 6, 4});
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
    const int scrolled = verticalScrollBar()->value();
    const panel::Snapshot s = model_->snapshot();

    // The header.
    auto* dot = static_cast<Dot*>(column_->findChild<QWidget*>("headerDot"));
    dot->setColor(tintColor(s.header.dotGreen ? panel::Tint::green : panel::Tint::orange));
    status_->setText(q(s.header.status));
    auto* version = static_cast<PaintedButton*>(column_->findChild<QAbstractButton*>("headerVersion"));
    version->setText(q(s.header.version));
    version->setToolTip(lumaro::qt::plainToolTip(q(s.header.versionTooltip)));
    version->updateGeometry();
    column_->findChild<QWidget*>("headerUpdateDot")->setVisible(s.header.updateDot);

    // Section headers: the devices one, then the later ones in order.
    const auto setHeader = [](QWidget* w, const panel::SectionHeader& h) {
        w->findChild<QLabel*>("sectionTitle")->setText(q(h.title));
        w->findChild<QLabel*>("sectionSymbol")
            ->setPixmap(symbolIcon(h.symbol, panel::Tint::secondary, 12).pixmap(12, 12));
    };
    setHeader(column_->findChild<QWidget*>("devicesHeader"), s.devicesHeader);
    const char* sections[] = {"transfer", "displayLayout", "audio", "permissions", "security", "updates"};
    for (size_t i = 0; i < s.laterSections.size() && i < 6; ++i)
        setHeader(column_->findChild<QWidget*>(QString("sectionHeader:") + sections[i]), s.laterSections[i]);

    // A card over the rest.
    clear(alertSlot_);
    if (s.alert) alertSlot_->addWidget(alertCard(*s.alert));

    // The pairing card.
    clear(cardSlot_);
    auto* card = new Surface(withAlpha(primary(), 0.05), 9, withAlpha(primary(), 0.07), 0.5);
    card->setObjectName("pairingCard");
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(9, 8, 9, 8);
    cardLayout->setSpacing(6);
    auto* list = new QWidget;
    list->setObjectName("deviceList");
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(2);
    for (const auto& row : s.pairing.devices) listLayout->addWidget(deviceRow(row));
    cardLayout->addWidget(list);
    if (s.pairing.notice)
        cardLayout->addWidget(caption(*s.pairing.notice, panel::Tint::orange, false, "mainDisplayNotice"));
    if (!s.pairing.requests.empty()) {
        auto* requests = new Surface(withAlpha(tintColor(panel::Tint::orange), 0.09), 7);
        requests->setObjectName("requestList");
        auto* requestsLayout = new QVBoxLayout(requests);
        requestsLayout->setContentsMargins(8, 7, 8, 7);
        requestsLayout->setSpacing(6);
        for (size_t i = 0; i < s.pairing.requests.size(); ++i)
            requestsLayout->addWidget(requestRow(s.pairing.requests[i], int(i)));
        cardLayout->addWidget(requests);
    }
    cardLayout->addWidget(phaseBlock(s.pairing.phase));
    cardSlot_->addWidget(card);

    clear(rows("directAddress"));
    rows("directAddress")->addWidget(directAddressRow(s.directAddress));
    clear(rows("transfer"));
    rows("transfer")->addWidget(transferRow(s.transfer));

    // The display group's first block, then its pickers.
    clear(displayTopSlot_);
    if (s.bodyWaiting) {
        displayTopSlot_->addWidget(waitingBlock(*s.bodyWaiting, "bodyWaitingBlock"));
    } else if (s.display.link) {
        displayTopSlot_->addWidget(linkBlock(*s.display.link));
    }
    auto* display = rows("displaySettings");
    clear(display);
    display->addWidget(segmentRow(s.display.captureMode));
    if (s.display.mirrorFit) display->addWidget(segmentRow(*s.display.mirrorFit));
    display->addWidget(segmentRow(s.display.quality));

    auto* layoutRows = rows("displayLayout");
    clear(layoutRows);
    auto* adjust = new PaintedButton(q(s.display.adjustDisplay), withAlpha(primary(), 0.06), primary(), 12.5,
                                     false, {9, 6, 9, 6}, 8);
    adjust->setColors(withAlpha(primary(), 0.06), primary(), withAlpha(secondary(), 0.45));
    adjust->setObjectName("adjustDisplayButton");
    QObject::connect(adjust, &QAbstractButton::clicked, this, [this] { model_->openSystemDisplays(); });
    auto* adjustRow = new QHBoxLayout;
    adjustRow->setContentsMargins(22, 0, 0, 0);
    adjustRow->addWidget(adjust);
    adjustRow->addStretch(1);
    auto* adjustBox = new QWidget;
    adjustBox->setLayout(adjustRow);
    layoutRows->addWidget(adjustBox);
    layoutRows->addWidget(segmentRow(s.display.displaySize));

    clear(rows("audio"));
    rows("audio")->addWidget(switchRow(s.audio, "audioForwardSwitch", &PanelModel::setAudioForward));

    auto* permissionRows = rows("permissions");
    clear(permissionRows);
    for (const auto& row : s.permissions.rows) permissionRows->addWidget(permissionRow(row));
    auto* guide = new RowButton(false);
    guide->setObjectName("permissionGuideButton");
    guide->setCursor(Qt::PointingHandCursor);
    auto* guideLayout = new QHBoxLayout(guide);
    guideLayout->setContentsMargins(0, 0, 0, 0);
    guideLayout->setSpacing(6);
    guideLayout->addWidget(iconLabel("questionmark.circle", panel::Tint::secondary, 14, 16));
    auto* guideTitle = lumaro::qt::plainLabel(q(s.permissions.guide));
    guideTitle->setFont(pixelFont(12.5));
    guideLayout->addWidget(guideTitle);
    guideLayout->addStretch(1);
    guideLayout->addWidget(iconLabel("chevron.right", panel::Tint::secondary, 10, 10));
    QObject::connect(guide, &QAbstractButton::clicked, this, [this] { model_->openPermissionGuide(); });
    permissionRows->addWidget(guide);

    auto* security = rows("security");
    clear(security);
    security->addWidget(switchRow(s.launchAtLogin, "launchAtLoginSwitch", &PanelModel::setLaunchAtLogin));
    security->addWidget(switchRow(s.bootAutoLock, "bootAutoLockSwitch", &PanelModel::setBootAutoLock));

    clear(rows("updates"));
    rows("updates")->addWidget(updateBlock(s.update));
    clear(rows("footer"));
    rows("footer")->addWidget(footer(s.footer));

    column_->adjustSize();
    verticalScrollBar()->setValue(scrolled);
    if (s.alert) {
        if (auto* shown = column_->findChild<QWidget*>("alertCard")) ensureWidgetVisible(shown);
    }
}

}  // namespace lumaro::panel_qt

/*
 * Builds the audio card shown for a transferred file and keeps its widgets matched to a player it
 * owns. Control goes one way: buttons and slider call the player, the player's observable state
 * changes, and the subscriptions queue refresh(), which writes the result back into labels, play
 * button and slider. The file is loaded when the card is shown and stopped when it is hidden or
 * destroyed, so building a card plays nothing. The sliding_ flag tells the slider's own updates
 * from the user's, and the factory that opens players sits in one process-wide slot that tests or
 * the app can replace.
 */
#include "ui/transfer/qt/AudioPlayerCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/linux/qt_multimedia/QtAudioFilePlayer.h"
#include "transfer/store/MacTransferItem.h"
#include "ui/qt/PlainText.h"
#include "ui/qt/UiSize.h"
#include "ui/transfer/MacTransferWindow.h"
#include "ui/transfer/qt/QtText.h"

namespace lumaro::qt {

namespace {

// A track whose press jumps the thumb to the pressed place (and drags on from there), instead
// of a page step towards it.
class SeekSlider final : public QSlider {
public:
    explicit SeekSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

protected:
    // The value is set before the base handler runs, so the thumb is already under the pointer
    // when QSlider does its hit test, and the same press begins a drag. In the other order the
    // base would see a press on the bare groove and take a page step.
    void mousePressEvent(QMouseEvent* event) override {
        // Until the length is known the range is 0 to 0, and no place on the groove stands for a
        // time.
        if (event->button() == Qt::LeftButton && maximum() > minimum()) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
            const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
            // The thumb's left edge can travel only the groove's width less its own. At least 1
            // keeps the bounds of the clamp below in order when the groove is narrower than the
            // thumb.
            const int span = std::max(1, groove.width() - handle.width());
            // Half the thumb is taken off so that its middle lands on the pointer. With a groove
            // 200 wide at x 0 and a thumb of 10, the span is 190; a press at x 100 gives 95, which
            // is half the span and so 30000 in a range of 0 to 60000.
            const int at = qRound(event->position().x()) - groove.x() - handle.width() / 2;
            setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(at, 0, span), span));
        }
        QSlider::mousePressEvent(event);
    }
};

// What a screen reader calls the card and its symbol buttons.
constexpr const char* kCardName = LMShown("音频播放器");
constexpr const char* kCloseName = LMShown("关闭播放器");
constexpr const char* kBackName = LMShown("后退 15 秒");
constexpr const char* kForwardName = LMShown("前进 15 秒");
constexpr const char* kPlayName = LMShown("播放");
constexpr const char* kPauseName = LMShown("暂停");
constexpr const char* kSliderName = LMShown("播放位置");

// A function-local static, so the slot is constructed at its first use and starts empty.
platform::AudioFilePlayerFactory& factorySlot() {
    static platform::AudioFilePlayerFactory factory;
    return factory;
}

QToolButton* circleButton(QWidget* parent, const char* name, const QString& glyph, int side, const QString& style) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(glyph);
    button->setFixedSize(side, side);
    button->setCursor(Qt::PointingHandCursor);
    // A radius of half the side turns the square button into a circle: 20 for a side of 40.
    button->setStyleSheet(QString("QToolButton { border: none; border-radius: %1px; %2 }").arg(side / 2).arg(style));
    return button;
}

// The gradient tile with the note.
class Artwork final : public QWidget {
public:
    explicit Artwork(QWidget* parent) : QWidget(parent) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QLinearGradient fill(rect().topLeft(), rect().bottomRight());
        fill.setColorAt(0, QColor::fromRgbF(0.30f, 0.72f, 0.90f));
        fill.setColorAt(1, QColor::fromRgbF(0.36f, 0.34f, 0.86f));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, fill);
        painter.setFont(pixelFont(font(), 15, QFont::DemiBold));
        painter.setPen(QColor(255, 255, 255, 235));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("♪"));
    }
};

}  // namespace

// Fills the slot with the Qt player on first need and hands out a copy. A factory set earlier is
// kept.
platform::AudioFilePlayerFactory QtAudioPlayerCard::defaultFactory() {
    auto& factory = factorySlot();
    if (!factory) {
        factory =
            platform::qt::qtAudioFilePlayerFactory([](const std::string& line) { LumaroGestureLog::write(line); });
    }
    return factory;
}

// Affects cards made afterwards, since a card receives its factory at construction. Setting an
// empty one brings the Qt player back at the next defaultFactory() call.
void QtAudioPlayerCard::setDefaultFactory(platform::AudioFilePlayerFactory factory) {
    factorySlot() = std::move(factory);
}

// Returns null when the item is not a file, has no local path yet, or the window has no executor,
// so callers must check. The window is held by reference in the close action and must outlive the
// card.
QtAudioPlayerCard* QtAudioPlayerCard::forItem(MacTransferWindow& window, const MacTransferItem& item, QWidget* parent,
                                              std::function<void()> closed) {
    const auto* file = std::get_if<MacTransferItem::File>(&item.body);
    if (!file || !file->url || !window.executor()) return nullptr;
    auto close = [&window, closed = std::move(closed)] {
        // A given callback replaces the default action; playingAudioID is then left for the
        // callback to clear.
        if (closed) return closed();
        window.playingAudioID.reset();
    };
    return new QtAudioPlayerCard(*file->url, file->name, std::move(close), window.executor()->mainQueue(),
                                 defaultFactory(), parent);
}

QtAudioPlayerCard::QtAudioPlayerCard(std::string path, std::string title, std::function<void()> onClose,
                                     platform::Queue& main, platform::AudioFilePlayerFactory open, QWidget* parent)
    : QWidget(parent),
      path_(std::move(path)),
      title_(std::move(title)),
      onClose_(std::move(onClose)),
      player_(main, std::move(open)) {
    setObjectName("audioPlayerCard");
    setFixedWidth(cardWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(11, 11, 11, 11);
    stack->setSpacing(9);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(9);
    titleRow->addWidget(new Artwork(this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    titleLabel_ = lumaro::qt::plainLabel(this);
    titleLabel_->setObjectName("audioTitle");
    titleLabel_->setStyleSheet("color: white; font-size: 12px; font-weight: 500;");
    time_ = lumaro::qt::plainLabel(this);
    time_->setObjectName("audioTime");
    QFont digits = pixelFont(time_->font(), 10);
    digits.setStyleHint(QFont::Monospace);
    digits.setFamilies({"DejaVu Sans Mono", "monospace"});
    time_->setFont(digits);
    time_->setStyleSheet("color: rgba(255,255,255,140);");
    texts->addWidget(titleLabel_);
    texts->addWidget(time_);
    titleRow->addLayout(texts, 1);
    auto* close = new QToolButton(this);
    close_ = close;
    close->setObjectName("audioClose");
    close->setText(QStringLiteral("✕"));
    close->setFixedSize(20, 20);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(
        "QToolButton { color: rgba(20,20,22,230); font-size: 8px; font-weight: bold; border: none;"
        " border-radius: 10px; background: rgba(255,255,255,89); }");
    titleRow->addWidget(close, 0, Qt::AlignVCenter);
    stack->addLayout(titleRow);

    // In milliseconds of the file's length, once it is known.
    slider_ = new SeekSlider(this);
    slider_->setObjectName("audioSlider");
    slider_->setRange(0, 0);
    slider_->setFixedHeight(14);
    slider_->setStyleSheet(
        "QSlider::groove:horizontal { height: 3px; background: rgba(255,255,255,51); border-radius: 1px; }"
        " QSlider::sub-page:horizontal { background: white; border-radius: 1px; }"
        " QSlider::handle:horizontal { background: white; width: 10px; margin: -4px 0;"
        " border-radius: 5px; }");
    stack->addWidget(slider_);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(20);
    const QString skipStyle =
        "color: rgba(255,255,255,204); font-size: 10px; font-weight: 500; background: transparent;";
    auto* back = circleButton(this, "audioBack15", QStringLiteral("↺15"), 32, skipStyle);
    back_ = back;
    // Made without a glyph, because refresh() picks play or pause from the player's state.
    play_ = circleButton(this, "audioPlayPause", QString(), 40,
                         "color: white; font-size: 14px; font-weight: bold; background: rgb(199,51,56);");
    auto* forward = circleButton(this, "audioForward15", QStringLiteral("15↻"), 32, skipStyle);
    forward_ = forward;
    controls->addStretch(1);
    controls->addWidget(back);
    controls->addWidget(play_);
    controls->addWidget(forward);
    controls->addStretch(1);
    stack->addLayout(controls);

    // After the click has finished: closing deletes the card.
    connect(close, &QToolButton::clicked, this, [this] {
        // The card is the context object, so Qt drops the queued call if the card is destroyed
        // first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (onClose_) onClose_();
            },
            Qt::QueuedConnection);
    });
    connect(back, &QToolButton::clicked, this, [this] { player_.skip(-15); });
    connect(forward, &QToolButton::clicked, this, [this] { player_.skip(15); });
    connect(play_, &QToolButton::clicked, this, [this] { player_.toggle(); });
    // Every change the user makes seeks at once; the ticks move the thumb otherwise.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        // refresh() also changes the range and value, which emits this signal. Without the check
        // each tick would seek the player to where it already is.
        if (sliding_) return;
        const double length = player_.duration().get();
        // Written as a negation so that a NaN length is turned away along with zero and negative
        // ones.
        if (!(length > 0)) return;
        // The player seeks by fraction: 50000 ms in a file of 200 s is 50000 / 200000 = 0.25.
        player_.seek(value / (length * 1000));
        refresh();
    });

    // Queued so that the player finishes its own update before refresh() reads several of its
    // values together.
    const auto later = [this] {
        QMetaObject::invokeMethod(
            this, [this] { refresh(); }, Qt::QueuedConnection);
    };
    watches_.push_back(player_.isPlaying().subscribe([later](const bool&) { later(); }));
    watches_.push_back(player_.current().subscribe([later](const double&) { later(); }));
    watches_.push_back(player_.duration().subscribe([later](const double&) { later(); }));
    refresh();
}

QtAudioPlayerCard::~QtAudioPlayerCard() {
    // Subscriptions go first, so that stopping the player cannot call back into a card being
    // destroyed.
    watches_.clear();
    player_.stop();
}

void QtAudioPlayerCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Pairs with the stop in hideEvent: a card shown again loads its path again.
    player_.load(path_);
    refresh();
}

void QtAudioPlayerCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    player_.stop();
    refresh();
}

// The one place that copies player state into the widgets. It reads everything afresh, so extra or
// late calls do no harm.
void QtAudioPlayerCard::refresh() {
    // The width left for the title is the card's less the two margins of 11, the artwork's 36, two
    // gaps of 9 and the close button's 20. Change it together with the layout in the constructor.
    const QString title = q(LMText(title_));
    // Cut at its end, like every name in the window.
    titleLabel_->setText(
        titleLabel_->fontMetrics().elidedText(title, Qt::ElideRight, cardWidth - 22 - 36 - 9 - 9 - 20));
    titleLabel_->setAccessibleName(title);
    setAccessibleName(q(LMText(kCardName)));
    setAccessibleDescription(title);
    close_->setAccessibleName(q(LMText(kCloseName)));
    back_->setAccessibleName(q(LMText(kBackName)));
    forward_->setAccessibleName(q(LMText(kForwardName)));
    play_->setAccessibleName(q(LMText(player_.isPlaying().get() ? kPauseName : kPlayName)));
    slider_->setAccessibleName(q(LMText(kSliderName)));
    lumaro::qt::setPlainToolTip(titleLabel_, title);
    // The label's own text may be shortened, so the whole title is kept here as well.
    titleLabel_->setProperty("fullText", title);
    time_->setText(q(LMText(player_.timeText())));
    play_->setText(player_.isPlaying().get() ? QStringLiteral("❚❚") : QStringLiteral("▶"));
    play_->setProperty("symbol", player_.isPlaying().get() ? "pause.fill" : "play.fill");
    // Must cover setRange as well as setValue, since a shrinking range can move the value and emit
    // valueChanged too.
    sliding_ = true;
    const double length = player_.duration().get();
    // An unknown or infinite length gives 0, which leaves the slider inert. The cap of 2e9 keeps
    // the result inside an int, whose largest value is 2147483647.
    const double ms = length > 0 && std::isfinite(length) ? std::min(length * 1000, 2e9) : 0;
    slider_->setRange(0, static_cast<int>(std::lround(ms)));
    // The reverse of the seek: a fraction of 0.25 in 200000 ms puts the thumb at 50000.
    slider_->setValue(static_cast<int>(std::lround(player_.fraction() * ms)));
    sliding_ = false;
}

void QtAudioPlayerCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 14, 14);
    painter.fillPath(shape, QColor(255, 255, 255, 20));
}

}  // namespace lumaro::qt

#include "ui/onboarding/qt/QtOnboardingWindowHost.h"

#include <QApplication>
#include <QBuffer>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

#include "ui/qt/Announce.h"
#include "ui/qt/Compositing.h"
#include "ui/qt/FocusRing.h"
#include "ui/qt/PlainText.h"
#include "ui/qt/UiSize.h"

namespace lumaro::qt {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// The platform's semantic colours, as the light appearance draws them.
QColor colour(OnboardingColour c) {
    switch (c) {
        case OnboardingColour::green:
            return QColor(52, 199, 89);
        case OnboardingColour::orange:
            return QColor(255, 149, 0);
        case OnboardingColour::secondary:
            // The system's secondary label at 0.76 where it has 0.6: its small texts meet 4.5:1 on
            // the cards too.
            return QColor(60, 60, 67, 194);
        case OnboardingColour::accent:
            return QColor(0, 122, 255);
        case OnboardingColour::primary:
            return QColor(0, 0, 0, 217);
        case OnboardingColour::white:
            return QColor(255, 255, 255);
    }
    return QColor(0, 0, 0);
}

// A state's colour as the ink of a small text or button label: the same hue, darkened until it
// meets 4.5:1 on the cards and on its own button's tint (green 52,199,89 was 1.8:1, the accent
// 0,122,255 2.7:1 on its tint and 4.0:1 under white, the secondary grey 60,60,67 4.2:1 on its
// tint).
QColor ink(OnboardingColour c) {
    switch (c) {
        case OnboardingColour::green:
            return QColor(31, 117, 52);
        case OnboardingColour::accent:
            return QColor(0, 83, 173);
        case OnboardingColour::secondary:
            return QColor(49, 49, 55, 194);
        default:
            return colour(c);
    }
}

QString rgba(QColor c, double opacity = 1.0) {
    return QString("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF() * opacity, 'f', 3));
}

QFont font(double size, QFont::Weight weight = QFont::Normal) {
    return lumaro::qt::pixelFont(QApplication::font(), size, weight);
}

// What a label is to a screen reader: a text; a mark for the eye (a glyph), which the texts
// beside it say all of; or an alert, a line that says what just went wrong.
enum class Reader { text, mark, alert };

QLabel* label(const QString& content, double size, QFont::Weight weight, QColor c, const char* name = nullptr,
              bool wrap = false, Reader reader = Reader::text) {
    auto* l = lumaro::qt::plainLabel();
    // Before its text: a screen reader keeps what it was first told of a widget.
    if (reader == Reader::mark) lumaro::qt::hideFromReader(l);
    if (reader == Reader::alert) lumaro::qt::markAlert(l, content);
    l->setText(content);
    if (name) l->setObjectName(name);
    l->setFont(font(size, weight));
    l->setStyleSheet("color: " + rgba(c) + "; background: transparent;");
    l->setWordWrap(wrap);
    l->setTextFormat(Qt::PlainText);
    // Clicks on texts fall through to the window, which is dragged by its background.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

QPushButton* button(const QString& content, const char* name, double size, QFont::Weight weight, QColor foreground,
                    const QString& background, int padV, int padH, int radius) {
    auto* b = new QPushButton(content);
    b->setObjectName(name);
    b->setFont(font(size, weight));
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    // Reached by Tab, not taken by a click: the ring shows where the keyboard is.
    b->setFocusPolicy(Qt::TabFocus);
    b->setAutoDefault(false);
    // The ring around it shows the focus; the style's own dotted mark would sit on the text.
    b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; outline: none; "
                             "border-radius: %3px; padding: %4px %5px; }")
                         .arg(rgba(foreground), background)
                         .arg(radius)
                         .arg(padV)
                         .arg(padH));
    return b;
}

QWidget* divider() {
    auto* line = new QFrame();
    line->setFixedHeight(1);
    line->setStyleSheet("background: " + rgba(QColor(60, 60, 67, 74), 0.5) + ";");
    return line;
}

const char* itemName(OnboardingItem item) {
    switch (item) {
        case OnboardingItem::screenCapture:
            return "screenCapture";
        case OnboardingItem::accessibility:
            return "accessibility";
        case OnboardingItem::localNetwork:
            return "localNetwork";
    }
    return "item";
}

}  // namespace

// The window itself: draws its rounded background, moves with a drag on it, and lays out the
// page it is given, afresh on every change.
class OnboardingWindow final : public QWidget {
public:
    explicit OnboardingWindow(OnboardingWindowHost::Content content)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
          content_(std::move(content)),
          rounded_(lumaro::qt::compositorRuns()) {
        setObjectName("lumaroOnboarding");
        setWindowTitle(text(content_.page.title));
        // Rounded corners only where a compositor shows the pixels around them.
        setAttribute(Qt::WA_TranslucentBackground, rounded_);
        // Closing only ever hides it; the controller shows the same window again.
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* root = new QVBoxLayout(this);
        root->setContentsMargins(0, 0, 0, 0);
        root->setSpacing(0);
        root->setSizeConstraint(QLayout::SetNoConstraint);
        // The page scrolls inside the window where the screen is shorter than the page.
        scroll_ = new QScrollArea(this);
        scroll_->setObjectName("onboardingScroll");
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setWidgetResizable(true);
        scroll_->setFocusPolicy(Qt::NoFocus);
        // The window's own background shows through.
        scroll_->viewport()->setAutoFillBackground(false);
        holder_ = new QWidget;
        holder_->setObjectName("onboardingHolder");
        // Scrolled only past the height its page takes at its width, never for the taller guess
        // a wrapped line's minimum makes.
        holder_->setMinimumSize(1, 1);
        auto* held = new QVBoxLayout(holder_);
        held->setContentsMargins(0, 0, 0, 0);
        held->setSpacing(0);
        scroll_->setWidget(holder_);
        // Which the scroll area turns on as it takes the page.
        holder_->setAutoFillBackground(false);
        root->addWidget(scroll_);
        render(content_.page);
        new lumaro::qt::FocusRing(this, lumaro::qt::FocusRing::Ground::light);
    }

    void render(const OnboardingPage& page) {
        // The page is made anew: the keyboard stays on the control of the same name.
        QString focused;
        if (QWidget* at = focusWidget(); at && body_ && body_->isAncestorOf(at)) focused = at->objectName();
        if (body_) {
            // A button of the old page may be the one whose click led here.
            body_->hide();
            body_->deleteLater();
        }
        body_ = build(page);
        static_cast<QVBoxLayout*>(holder_->layout())->addWidget(body_);
        layout()->activate();
        if (!focused.isEmpty()) {
            if (auto* again = body_->findChild<QWidget*>(focused); again && again->focusPolicy() != Qt::NoFocus)
                again->setFocus(Qt::OtherFocusReason);
        }
        // A note a card's button left is read whole, wherever the page was scrolled, and a
        // screen reader is told it once, as it comes (the page is made anew at every poll).
        const bool fresh = page.actionNote != noteAnnounced_;
        noteAnnounced_ = page.actionNote;
        if (auto* note = body_->findChild<QWidget*>("actionNote")) {
            QPointer<QWidget> shown = note;
            QTimer::singleShot(0, this, [this, shown, fresh] {
                if (!shown) return;
                scroll_->ensureWidgetVisible(shown, 0, 0);
                if (fresh) lumaro::qt::announce(shown);
            });
        }
    }

    // The keyboard starts on the first card's button, else the footer's, ringed and in sight.
    void startFocus() {
        QWidget* first = nullptr;
        for (auto* b : body_->findChildren<QPushButton*>()) {
            if (!b->objectName().startsWith(QLatin1String("action.")) || !b->isEnabled()) continue;
            first = b;
            break;
        }
        if (!first) first = body_->findChild<QPushButton*>("footerButton");
        if (!first) return;
        focusOnActivation_.place(first);
        QPointer<QWidget> shown = first;
        QTimer::singleShot(0, this, [this, shown] {
            if (shown) scroll_->ensureWidgetVisible(shown, 8, 8);
        });
    }

    double fittingHeight(int width) {
        if (!body_) return 0;
        layout()->activate();
        auto* bodyLayout = body_->layout();
        if (bodyLayout && bodyLayout->hasHeightForWidth()) return bodyLayout->totalHeightForWidth(width);
        return body_->sizeHint().height();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (rounded_) {
            path.addRoundedRect(frame, 16, 16);
        } else {
            painter.setRenderHint(QPainter::Antialiasing, false);
            path.addRect(QRectF(rect()).adjusted(0, 0, -1, -1));
        }
        painter.fillPath(path, rounded_ ? QColor(246, 246, 248, 250) : QColor(246, 246, 248));
        painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
        painter.drawPath(path);
    }

    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::ActivationChange && isActiveWindow())
            if (QWidget* target = focusOnActivation_.activated()) scroll_->ensureWidgetVisible(target, 8, 8);
        QWidget::changeEvent(event);
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
            dragging_ = true;
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (dragging_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - dragOffset_);
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

private:
    QWidget* build(const OnboardingPage& page) {
        auto* body = new QWidget(holder_);
        body->setObjectName("onboardingPage");
        body->setAttribute(Qt::WA_TranslucentBackground);
        body->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        // Header: the badge, the title and the product's name.
        auto* header = new QHBoxLayout();
        header->setContentsMargins(24, 24, 24, 14);
        header->setSpacing(14);
        auto* badge = label(QString::fromUtf8(QtOnboardingWindowHost::glyph("display")), 25, QFont::Medium,
                            QColor(255, 255, 255), "badge", false, Reader::mark);
        badge->setFixedSize(52, 52);
        badge->setAlignment(Qt::AlignCenter);
        badge->setStyleSheet(
            "color: white; border-radius: 13px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
            "stop:0 rgb(56, 133, 255), stop:1 rgb(31, 97, 235));");
        header->addWidget(badge);
        auto* titles = new QVBoxLayout();
        titles->setSpacing(3);
        titles->addWidget(label(text(page.title), 21, QFont::Bold, colour(OnboardingColour::primary), "title"));
        auto* product =
            label(text(page.productName), 12.5, QFont::DemiBold, colour(OnboardingColour::secondary), "productName");
        QFont productFont = product->font();
        productFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
        product->setFont(productFont);
        titles->addWidget(product);
        header->addLayout(titles);
        header->addStretch(1);
        column->addLayout(header);

        auto* intro = label(text(page.introduction), 12, QFont::Normal, colour(OnboardingColour::secondary),
                            "introduction", true);
        intro->setContentsMargins(24, 0, 24, 16);
        column->addWidget(intro);
        column->addWidget(divider());

        auto* cards = new QVBoxLayout();
        cards->setContentsMargins(20, 18, 20, 18);
        cards->setSpacing(10);
        for (const auto& card : page.cards) cards->addWidget(buildCard(card));
        // What a card's button could not open, under the cards it belongs to; it wraps rather
        // than being cut.
        if (page.actionNote)
            cards->addWidget(label(text(*page.actionNote), 11.5, QFont::Normal, colour(OnboardingColour::secondary),
                                   "actionNote", true, Reader::alert));
        column->addLayout(cards);
        column->addWidget(divider());

        auto* footer = new QHBoxLayout();
        footer->setContentsMargins(24, 16, 24, 16);
        footer->setSpacing(12);
        auto* status = new QHBoxLayout();
        status->setSpacing(6);
        status->addWidget(label(QString::fromUtf8(QtOnboardingWindowHost::glyph(page.footer.symbol)), 12, QFont::Normal,
                                colour(page.footer.symbolColour), "footerSymbol", false, Reader::mark));
        // The status takes what the button leaves and wraps there, so a long one (the English
        // ones) is never cut.
        auto* statusText = label(text(page.footer.status), 11.5, QFont::Normal, colour(OnboardingColour::secondary),
                                 "footerStatus", true);
        statusText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        status->addWidget(statusText, 1);
        footer->addLayout(status, 1);
        const bool ready = page.footer.ready;
        auto* close = button(text(page.footer.buttonText), "footerButton", 13, QFont::DemiBold,
                             colour(page.footer.buttonForeground),
                             ready ? rgba(ink(OnboardingColour::accent)) : rgba(QColor(0, 0, 0), 0.10), 7, 18, 8);
        QObject::connect(close, &QPushButton::clicked, this, [this] {
            if (content_.close) content_.close();
        });
        footer->addWidget(close);
        column->addLayout(footer);
        return body;
    }

    QWidget* buildCard(const OnboardingCard& card) {
        auto* frame = new QFrame();
        frame->setObjectName(QString("card_") + itemName(card.item));
        frame->setMinimumHeight(74);
        frame->setAccessibleName(text(card.title));
        frame->setStyleSheet(QString("QFrame#%1 { background: %2; border-radius: 12px; }")
                                 .arg(frame->objectName(), rgba(QColor(0, 0, 0), 0.055)));
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        // No alignment on the row itself: an aligned layout is only as tall as its size hint,
        // which guesses the wrapped explanation at another width and so cuts its last lines. Each
        // item is pinned to the top instead, and the texts' column keeps its spare room below.

        const QColor stateColour = colour(card.colour);
        auto* icon = label(QString::fromUtf8(QtOnboardingWindowHost::glyph(card.symbol)), 15, QFont::DemiBold,
                           stateColour, "cardSymbol", false, Reader::mark);
        icon->setFixedSize(34, 34);
        icon->setAlignment(Qt::AlignCenter);
        icon->setStyleSheet("color: " + rgba(stateColour) +
                            "; border-radius: 9px; background: " + rgba(stateColour, 0.16) + ";");
        row->addWidget(icon, 0, Qt::AlignTop);

        auto* middle = new QVBoxLayout();
        middle->setSpacing(3);
        middle->addWidget(
            label(text(card.title), 14.5, QFont::DemiBold, colour(OnboardingColour::primary), "cardTitle"));
        middle->addWidget(label(text(card.explanation), 11.5, QFont::Normal, colour(OnboardingColour::secondary),
                                "cardExplanation", true));
        if (card.restartNote && card.restartButton) {
            auto* restart = new QHBoxLayout();
            restart->setContentsMargins(0, 1, 0, 0);
            restart->setSpacing(6);
            restart->addWidget(
                label(text(*card.restartNote), 11, QFont::Normal, colour(OnboardingColour::secondary), "restartNote"));
            auto* now = button(text(*card.restartButton), "restartButton", 11, QFont::Medium,
                               ink(OnboardingColour::accent), "transparent", 0, 0, 0);
            QObject::connect(now, &QPushButton::clicked, this, [this] {
                if (content_.restart) content_.restart();
            });
            restart->addWidget(now);
            restart->addStretch(1);
            middle->addLayout(restart);
        }
        if (card.note)
            middle->addWidget(
                label(text(*card.note), 11.5, QFont::Normal, colour(OnboardingColour::secondary), "cardNote", true));
        middle->addStretch(1);
        row->addLayout(middle, 1);
        row->addSpacing(8);

        if (card.actionIsButton) {
            const QColor c = ink(card.actionColour);
            auto* ask = button(text(card.actionText), (std::string("action.") + itemName(card.item)).c_str(), 11.5,
                               QFont::DemiBold, c, rgba(c, 0.16), 4, 9, 6);
            // "去开启" alone does not say what it turns on: a screen reader hears the card's title.
            ask->setAccessibleName(text(card.title) + QString::fromUtf8(" · ") + text(card.actionText));
            ask->setAccessibleDescription(text(card.explanation) + (card.note ? " " + text(*card.note) : QString()));
            const OnboardingItem item = card.item;
            QObject::connect(ask, &QPushButton::clicked, this, [this, item] {
                if (content_.pressCard) content_.pressCard(item);
            });
            auto* holder = new QVBoxLayout();
            holder->setContentsMargins(0, 5, 0, 0);
            holder->addWidget(ask);
            holder->addStretch(1);
            row->addLayout(holder);
        } else {
            auto* done = label(text(card.actionText), 11.5, QFont::Medium, ink(card.actionColour),
                               (std::string("action.") + itemName(card.item)).c_str());
            done->setContentsMargins(0, 8, 0, 0);
            row->addWidget(done, 0, Qt::AlignTop);
        }
        return frame;
    }

    OnboardingWindowHost::Content content_;
    QScrollArea* scroll_ = nullptr;
    QWidget* holder_ = nullptr;
    QWidget* body_ = nullptr;
    lumaro::qt::FocusOnActivation focusOnActivation_;
    const bool rounded_;
    std::optional<std::string> noteAnnounced_;
    QPoint dragOffset_;
    bool dragging_ = false;
};

QtOnboardingWindowHost::QtOnboardingWindowHost() = default;
QtOnboardingWindowHost::~QtOnboardingWindowHost() = default;

const char* QtOnboardingWindowHost::glyph(const std::string& symbol) {
    if (symbol == "display") return "▣";
    if (symbol == "checkmark") return "✓";
    if (symbol == "rectangle.dock") return "▭";
    if (symbol == "hand.point.up.left") return "☝";
    if (symbol == "network") return "◎";
    if (symbol == "questionmark") return "?";
    if (symbol == "checkmark.seal.fill") return "✔";
    if (symbol == "circle.dashed") return "◌";
    return "•";
}

void QtOnboardingWindowHost::make(Content content) {
    window_ = std::make_unique<OnboardingWindow>(std::move(content));
    window_->move(0, 0);
}

void QtOnboardingWindowHost::update(const OnboardingPage& page) {
    if (window_) window_->render(page);
}

double QtOnboardingWindowHost::fittingHeight(double width) {
    return window_ ? window_->fittingHeight(static_cast<int>(width)) : 0;
}

void QtOnboardingWindowHost::setContentSize(platform::Size size) {
    if (!window_) return;
    window_->setFixedSize(static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
}

platform::Rect QtOnboardingWindowHost::frame() const {
    if (!window_) return {};
    const QRect f = window_->frameGeometry();
    return {static_cast<double>(f.x()), static_cast<double>(f.y()), static_cast<double>(f.width()),
            static_cast<double>(f.height())};
}

void QtOnboardingWindowHost::setOrigin(platform::Point origin) {
    if (window_) window_->move(static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(origin.y)));
}

std::optional<platform::Rect> QtOnboardingWindowHost::visibleFrame() const {
    auto* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    const QRect r = screen->availableGeometry();
    return platform::Rect{static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
                          static_cast<double>(r.height())};
}

void QtOnboardingWindowHost::makeKeyAndOrderFront() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
    window_->startFocus();
}

void QtOnboardingWindowHost::orderOut() {
    if (window_) window_->hide();
}

bool QtOnboardingWindowHost::isVisible() const { return window_ && window_->isVisible(); }

void QtOnboardingWindowHost::activateApplication() {
    if (window_) window_->activateWindow();
}

std::optional<std::string> QtOnboardingWindowHost::snapshotPng() {
    if (!window_) return std::nullopt;
    window_->layout()->activate();
    const QImage image = window_->grab().toImage();
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty()) return std::nullopt;
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QWidget* QtOnboardingWindowHost::window() const { return window_.get(); }

}  // namespace lumaro::qt

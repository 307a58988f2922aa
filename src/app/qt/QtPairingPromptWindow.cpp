#include "app/qt/QtPairingPromptWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "platform/linux/x11/XConnection.h"
#include "ui/qt/Announce.h"
#include "ui/qt/MotifHints.h"
#include "ui/qt/PlainText.h"
#include "ui/qt/UiSize.h"

namespace lumaro::qt {

namespace {

// Motif hints (functions and decorations given): moving and closing, under a border and a title
// with its menu; nothing to minimise, maximise or stretch.
const MotifHints kMoveAndCloseOnly{(1ul << 0) | (1ul << 1), (1ul << 2) | (1ul << 5),
                                   (1ul << 1) | (1ul << 3) | (1ul << 4), 0, 0};

QString text(const std::string& s) { return QString::fromStdString(s); }

QLabel* label(QWidget* parent, const char* name, double scale = 1.0, bool bold = false, const char* colour = nullptr) {
    auto* l = lumaro::qt::plainLabel(parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    // The prompt's body text is 13 pixels; the other lines are scaled from it.
    l->setFont(lumaro::qt::pixelFont(l->font(), 13 * scale, bold ? QFont::Bold : QFont::Normal));
    if (colour) l->setStyleSheet(QString("color: %1;").arg(colour));
    return l;
}

// A quieter line: the window's text colour laid over its ground at `share`, from the window's
// own palette, so that light and dark desktops alike keep small text at 4.5:1 or more (0.58 is
// 5:1 on Qt's light grey; the named greys were 3.4:1 and 2.1:1).
QLabel* toned(QLabel* l, double share) {
    const QColor ink = l->palette().color(QPalette::WindowText);
    const QColor ground = l->palette().color(QPalette::Window);
    const auto mix = [share](double a, double b) { return b + (a - b) * share; };
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText,
                     QColor::fromRgbF(float(mix(ink.redF(), ground.redF())), float(mix(ink.greenF(), ground.greenF())),
                                      float(mix(ink.blueF(), ground.blueF()))));
    l->setPalette(palette);
    return l;
}

double luminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The fill under a button's title, in the palette's own hue, deepened (or lightened, under a dark
// title) until the title reads at 4.5:1 on it: Qt's own highlight, #308cc6, is 3.7:1 under white.
QColor readableFill(QColor fill, const QColor& title) {
    const bool lightTitle = luminance(title) > luminance(fill);
    for (int step = 0; step < 60 && contrast(fill, title) < 4.6; ++step)
        fill = lightTitle ? fill.darker(104) : fill.lighter(104);
    return fill;
}

// Pressed only by the pointer: never focused, never default, and deaf to the keys that
// press a button (Space, Return), which go on to the window instead.
class ClickOnlyButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->ignore(); }
};

QPushButton* clickOnlyButton(QWidget* parent, const char* name) {
    auto* b = new ClickOnlyButton(parent);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

class PromptWidget final : public QWidget {
public:
    PromptWidget(const std::string& title, QtPairingPromptWindowFactory::Actions actions)
        // A dialog with a title and a close button only: the window manager offers no
        // minimise, maximise or stretching (its size is fixed below).
        : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                               Qt::WindowStaysOnTopHint),
          actions_(std::move(actions)) {
        setObjectName("lumaroPairingPrompt");
        setWindowTitle(text(title));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        setFixedWidth(lumaro::qt::px(430));

        // The lines scroll inside the window where the screen is shorter than they are.
        auto* frame = new QVBoxLayout(this);
        frame->setContentsMargins(0, 0, 0, 0);
        scroll_ = new QScrollArea(this);
        scroll_->setObjectName("promptScroll");
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setWidgetResizable(true);
        scroll_->setFocusPolicy(Qt::NoFocus);
        content_ = new QWidget;
        content_->setObjectName("promptContent");
        // Scrolled only past the height its lines take at its width, never for the taller guess
        // a wrapped line's minimum makes.
        content_->setMinimumSize(1, 1);
        scroll_->setWidget(content_);
        // The window's own ground, not the scroll area's.
        content_->setAutoFillBackground(false);
        scroll_->viewport()->setAutoFillBackground(false);
        frame->addWidget(scroll_);
        auto* outer = new QVBoxLayout(content_);
        outer->setContentsMargins(20, 20, 20, 20);
        outer->setSpacing(14);
        auto* headerRow = new QHBoxLayout();
        headerRow->setSpacing(10);
        symbol_ = label(this, "headerSymbol", 1.6, true, "palette(highlight)");
        // A mark for the eye: a screen reader hears the title beside it.
        lumaro::qt::hideFromReader(symbol_);
        symbol_->setText(QString::fromUtf8("⇥"));
        symbol_->setWordWrap(false);
        header_ = label(this, "header", 1.1, true);
        headerRow->addWidget(symbol_);
        headerRow->addWidget(header_, 1);
        outer->addLayout(headerRow);

        handled_ = toned(label(this, "handledText", 1.0, false), 0.66);
        outer->addWidget(handled_);

        body_ = new QWidget(this);
        auto* column = new QVBoxLayout(body_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        device_ = label(body_, "deviceLine", 1.0, true);
        fingerprint_ = label(body_, "fingerprintLine");
        fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont mono = fingerprint_->font();
        mono.setFamily("monospace");
        fingerprint_->setFont(mono);
        // In the window's own ink: a warning must read as well as the fingerprint above it.
        replacesKey_ = label(body_, "replacesKeyLine", 0.9, true);
        bodyText_ = toned(label(body_, "bodyText", 1.0, false), 0.66);
        subtitle_ = toned(label(body_, "subtitle", 0.9, false), 0.58);
        // Orange deepened in its hue: the named orange is 1.8:1 on the window.
        lock_ = label(body_, "lockHint", 0.9, false, "#a05000");
        auto* actionsRow = new QHBoxLayout();
        actionsRow->setSpacing(10);
        countdown_ = toned(label(body_, "countdown", 0.9, false), 0.66);
        countdown_->setWordWrap(false);
        refuse_ = clickOnlyButton(body_, "refuseButton");
        allow_ = clickOnlyButton(body_, "allowButton");
        const QColor allowTitle = allow_->palette().color(QPalette::HighlightedText);
        const QColor fill = readableFill(allow_->palette().color(QPalette::Highlight), allowTitle);
        allow_->setStyleSheet(
            QString("QPushButton { background: %1; color: %2; border-radius: 5px; padding: 4px 14px; }")
                .arg(fill.name(), allowTitle.name()));
        actionsRow->addWidget(countdown_);
        actionsRow->addStretch(1);
        actionsRow->addWidget(refuse_);
        actionsRow->addWidget(allow_);
        queue_ = toned(label(body_, "queueLine", 0.8, false), 0.58);
        column->addWidget(device_);
        column->addWidget(fingerprint_);
        column->addWidget(replacesKey_);
        column->addWidget(bodyText_);
        column->addWidget(subtitle_);
        column->addWidget(lock_);
        column->addLayout(actionsRow);
        column->addWidget(queue_);
        outer->addWidget(body_);

        QObject::connect(allow_, &QPushButton::clicked, [this] {
            if (actions_.allow) actions_.allow(shown_);
        });
        QObject::connect(refuse_, &QPushButton::clicked, [this] {
            if (actions_.refuse) actions_.refuse(shown_);
        });
        timer_.setInterval(1000);
        QObject::connect(&timer_, &QTimer::timeout, [this] { rebuild(); });
        // The panel that opens for the same request comes and moves by itself.
        qApp->installEventFilter(this);
    }
    ~PromptWidget() override { qApp->removeEventFilter(this); }

    // No window of ours covers the answers: where the panel overlaps the prompt, the prompt
    // moves beside it (left of it, right of it, under it, over it) while the screen has room for
    // that, else to where its buttons are clear of it, else over it.
    void keepClearOfPanel() {
        if (!isVisible()) return;
        QWidget* panel = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != this && top->objectName() == QLatin1String("lumaroPanel") && top->isVisible()) panel = top;
        if (!panel) return;
        const QRect other = panel->frameGeometry();
        const QRect frame = frameGeometry();
        if (!frame.intersects(other)) return;
        auto* screen = QGuiApplication::screenAt(frame.center());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect v = screen->availableGeometry();
        constexpr int kGap = 8;
        const QSize size = frame.size();
        const auto onScreen = [&](QPoint at) {
            at.setX(std::clamp(at.x(), v.left(), std::max(v.left(), v.right() + 1 - size.width())));
            at.setY(std::clamp(at.y(), v.top(), std::max(v.top(), v.bottom() + 1 - size.height())));
            return at;
        };
        const QPoint beside[] = {{other.left() - kGap - size.width(), frame.y()},
                                 {other.right() + 1 + kGap, frame.y()},
                                 {frame.x(), other.bottom() + 1 + kGap},
                                 {frame.x(), other.top() - kGap - size.height()}};
        for (const QPoint& want : beside) {
            const QPoint at = onScreen(want);
            if (!QRect(at, size).intersects(other)) {
                moveFrameTo(at);
                return;
            }
        }
        // The answers' row, where the frame is.
        const QRect answers = refuse_->geometry()
                                  .united(allow_->geometry())
                                  .translated(allow_->parentWidget()->mapTo(this, QPoint(0, 0)));
        const QPoint inside = mapToGlobal(QPoint(0, 0)) - frame.topLeft();
        const QPoint corners[] = {{v.left(), v.top()},
                                  {v.left(), v.bottom() + 1 - size.height()},
                                  {v.right() + 1 - size.width(), v.top()},
                                  {v.right() + 1 - size.width(), v.bottom() + 1 - size.height()}};
        for (const QPoint& want : corners) {
            const QPoint at = onScreen(want);
            if (!answers.translated(at + inside).intersects(other)) {
                moveFrameTo(at);
                return;
            }
        }
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) && watched != this &&
            watched->isWidgetType() && watched->objectName() == QLatin1String("lumaroPanel") && isVisible() &&
            !placing_) {
            placing_ = true;
            QTimer::singleShot(0, this, [this] {
                placing_ = false;
                keepClearOfPanel();
            });
        }
        return QWidget::eventFilter(watched, event);
    }

public:
    void rebuild() {
        if (!actions_.model) return;
        shown_ = actions_.model();
        header_->setText(text(shown_.header));
        handled_->setVisible(shown_.handledText.has_value());
        if (shown_.handledText) handled_->setText(text(*shown_.handledText));
        body_->setVisible(shown_.request.has_value());
        if (const auto& r = shown_.request) {
            device_->setText(text(r->deviceLine));
            fingerprint_->setText(text(r->fingerprintLine));
            replacesKey_->setVisible(r->replacesKeyLine.has_value());
            if (r->replacesKeyLine) replacesKey_->setText(text(*r->replacesKeyLine));
            bodyText_->setText(text(r->body));
            subtitle_->setVisible(r->subtitle.has_value());
            if (r->subtitle) subtitle_->setText(text(*r->subtitle));
            lock_->setVisible(r->lockHint.has_value());
            if (r->lockHint) {
                lock_->setText(QString::fromUtf8("🔒 ") + text(*r->lockHint));
                // A screen reader hears the words, not the lock.
                lock_->setAccessibleName(text(*r->lockHint));
            }
            countdown_->setText(text(r->countdown));
            refuse_->setText(text(r->refuse.title));
            allow_->setText(text(r->allow.title));
            queue_->setVisible(r->queueLine.has_value());
            if (r->queueLine) queue_->setText(text(*r->queueLine));
        }
        fitHeight();
    }

    void fitHeight() {
        // As tall as its lines at its fixed width: the size hint guesses the wrapped labels'
        // heights at another width, which left blank bands around the title. No taller than the
        // screen leaves under the window manager's title: the rest scrolls.
        // Measured in the fonts it is drawn in.
        ensurePolished();
        for (auto* child : content_->findChildren<QWidget*>()) child->ensurePolished();
        QLayout* lines = content_->layout();
        lines->activate();
        const int fitted = lines->totalHeightForWidth(width());
        int height = fitted > 0 ? fitted : content_->sizeHint().height();
        int room = height;
        if (auto* screen = QGuiApplication::primaryScreen()) {
            const int title = std::max(0, frameGeometry().height() - this->height());
            room = screen->availableGeometry().height() - std::max(title, kTitleGuess);
        }
        // The bar only where the lines do not fit: one that came and went would narrow them
        // into a line more, round and round.
        scroll_->setVerticalScrollBarPolicy(height > room ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        setFixedHeight(std::max(1, std::min(height, room)));
    }

    void present() {
        rebuild();
        if (auto* screen = QGuiApplication::primaryScreen()) {
            // Centred, and wholly on the screen with its title and border.
            // A window's place is its frame's top-left corner.
            const QRect v = screen->availableGeometry();
            const int title = std::max(kTitleGuess, frameGeometry().height() - height());
            const int tall = height() + title;
            QPoint at = v.center() - QPoint(width() / 2, tall / 2);
            at.setX(std::clamp(at.x(), v.left(), std::max(v.left(), v.right() + 1 - width())));
            at.setY(std::clamp(at.y(), v.top(), std::max(v.top(), v.bottom() + 1 - tall)));
            move(at);
        }
        show();
        raise();
        // Measured again once on screen, in the screen's own fonts, and clear of the panel.
        QTimer::singleShot(0, this, [this] {
            fitHeight();
            keepClearOfPanel();
        });
        timer_.start();
        askMoveAndCloseOnly();
    }

    void orderOut() {
        timer_.stop();
        hide();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // Painted means mapped: the hints go over the toolkit's own.
        if (!hinted_) {
            hinted_ = true;
            askMoveAndCloseOnly();
        }
        QWidget::paintEvent(event);
    }
    void hideEvent(QHideEvent* event) override {
        hinted_ = false;
        QWidget::hideEvent(event);
    }
    // Openbox offers minimising whatever the hints say: a request stays on screen, so the prompt
    // comes straight back.
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    setWindowState(windowState() & ~Qt::WindowMinimized);
                    show();
                    raise();
                },
                Qt::QueuedConnection);
        }
        QWidget::changeEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            if (actions_.refuse) actions_.refuse(shown_);
            event->accept();
            return;
        }
        // Return, Enter and Space allow nothing.
        event->accept();
    }
    void closeEvent(QCloseEvent* event) override {
        timer_.stop();
        if (actions_.closed) actions_.closed();
        QWidget::closeEvent(event);
    }

private:
    // Written as it shows and again once it is mapped, over the toolkit's own; through one
    // connection for the window's life, opened on the first show.
    void askMoveAndCloseOnly() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
        if (!x_ && !xTried_) {
            xTried_ = true;
            x_ = platform::x11::XConnection::open();
        }
        if (x_) writeMotifHints(*x_, *this, kMoveAndCloseOnly);
    }

    // A window's place is its frame's top-left corner.
    void moveFrameTo(QPoint at) { move(at); }

    // The window manager's title and border before the window is first mapped, when it has none
    // yet to measure.
    static constexpr int kTitleGuess = 32;
    bool placing_ = false;

    QtPairingPromptWindowFactory::Actions actions_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    std::unique_ptr<platform::x11::XConnection> x_;
    bool xTried_ = false;
    bool hinted_ = false;
    MacPairingPromptModel shown_;
    QTimer timer_;
    QLabel* symbol_;
    QLabel* header_;
    QLabel* handled_;
    QWidget* body_;
    QLabel* device_;
    QLabel* fingerprint_;
    QLabel* replacesKey_;
    QLabel* bodyText_;
    QLabel* subtitle_;
    QLabel* lock_;
    QLabel* countdown_;
    QPushButton* refuse_;
    QPushButton* allow_;
    QLabel* queue_;
};

class QtPromptWindow final : public PairingPromptWindowSeam {
public:
    explicit QtPromptWindow(std::unique_ptr<PromptWidget> widget) : widget_(std::move(widget)) {}
    void present() override { widget_->present(); }
    void orderOut() override { widget_->orderOut(); }
    void refresh() override {
        if (widget_->isVisible()) widget_->rebuild();
    }

private:
    std::unique_ptr<PromptWidget> widget_;
};

}  // namespace

std::unique_ptr<PairingPromptWindowSeam> QtPairingPromptWindowFactory::makeWindow(const std::string& title) {
    auto widget = std::make_unique<PromptWidget>(title, actions_);
    last_ = widget.get();
    return std::make_unique<QtPromptWindow>(std::move(widget));
}

}  // namespace lumaro::qt

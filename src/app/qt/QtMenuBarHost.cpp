#include "app/qt/QtMenuBarHost.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <optional>

#include "core/log/LumaroGestureLog.h"
#include "input/pointer/MacPanelScrollEdge.h"
#include "input/pointer/qt/QtPanelScrollViews.h"
#include "platform/Notifications.h"
#include "platform/linux/x11/X11DesktopChanges.h"
#include "platform/linux/x11/XApi.h"
#include "platform/linux/x11/XConnection.h"
#include "ui/panel/qt/QtPanelView.h"
#include "ui/qt/Announce.h"
#include "ui/qt/Compositing.h"
#include "ui/qt/FocusRing.h"
#include "ui/qt/MotifHints.h"
#include "ui/qt/PlainText.h"
#include "ui/qt/UiSize.h"

namespace lumaro::qt {

// A small display: the status item's picture. Its dark strokes go over a light outline, so that
// it reads on a dark panel as on a light one.
QIcon statusItemGlyph() {
    QPixmap pixmap(34, 34);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const auto strokes = [&p](const QPen& pen) {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(4, 5, 26, 18), 3, 3);
        p.drawLine(QPointF(17, 23), QPointF(17, 28));
        p.drawLine(QPointF(10, 29), QPointF(24, 29));
    };
    strokes(QPen(QColor(250, 250, 250, 235), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    strokes(QPen(QColor(40, 40, 40), 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    return QIcon(pixmap);
}

namespace {

using lumaro::qt::px;

QString text(const std::string& s) { return QString::fromStdString(s); }

platform::Rect toRect(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

QIcon displayIcon() { return statusItemGlyph(); }

// The app's own icon: "com.lumaro.mac" from the icon theme, else the pictures an install puts
// beside the program ("../share/icons/hicolor"), else the status item's small display.
QIcon applicationIcon() {
    const QString name = QStringLiteral("com.lumaro.mac");
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    QIcon icon;
    const QString share = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/icons/hicolor/");
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QString file = share + QString("%1x%1/apps/").arg(size) + name + QStringLiteral(".png");
        if (QFileInfo::exists(file)) icon.addFile(file, QSize(size, size));
    }
    return icon.isNull() ? displayIcon() : icon;
}

}  // namespace

// Motif hints (functions and decorations given): moving is the only function, no close, no
// decoration.
const MotifHints kMotifMoveOnly{(1ul << 0) | (1ul << 1), 1ul << 2, 0, 0, 0};

// Where the status window shows: on every desktop, in no taskbar or pager, without a frame the
// window manager could offer to close; set on the window before each time it is mapped, when
// the window manager reads them.
void markStatusWindow(QWidget* window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto connection = platform::x11::XConnection::open();
    if (!connection) return;
    auto& api = platform::x11::realXApi();
    const auto atom = [&](const char* name) { return api.internAtom(*connection, name, false); };
    const auto id = platform::x11::XId(window->winId());
    api.setCardinalProperty(*connection, id, atom("_NET_WM_STATE"), atom("ATOM"),
                            {atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_SKIP_TASKBAR"),
                             atom("_NET_WM_STATE_SKIP_PAGER"), atom("_NET_WM_STATE_ABOVE")});
    api.setCardinalProperty(*connection, id, atom("_NET_WM_DESKTOP"), atom("CARDINAL"), {0xFFFFFFFFul});
    writeMotifHints(*connection, *window, kMotifMoveOnly);
}

// The same asked of the window manager once the window is managed: some window managers read
// the desktop only from a request.
void askEveryDesktop(QWidget* window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto connection = platform::x11::XConnection::open();
    if (!connection) return;
    auto& api = platform::x11::realXApi();
    const auto atom = [&](const char* name) { return long(api.internAtom(*connection, name, false)); };
    const auto id = platform::x11::XId(window->winId());
    api.sendRootClientMessage(*connection, id, platform::x11::XId(atom("_NET_WM_DESKTOP")), {long(0xFFFFFFFFl), 2});
    api.sendRootClientMessage(*connection, id, platform::x11::XId(atom("_NET_WM_STATE")),
                              {1, atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_SKIP_TASKBAR"), 2});
    api.sendRootClientMessage(*connection, id, platform::x11::XId(atom("_NET_WM_STATE")),
                              {1, atom("_NET_WM_STATE_SKIP_PAGER"), 0, 2});
    // The toolkit writes its own hints as it maps the window; ours go over them.
    writeMotifHints(*connection, *window, kMotifMoveOnly);
}

// Out of the taskbar and pager, asked of the window manager once the window is mapped (the
// toolkit writes its own state as it maps it).
void askSkipTaskbar(QWidget* window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto connection = platform::x11::XConnection::open();
    if (!connection) return;
    auto& api = platform::x11::realXApi();
    const auto atom = [&](const char* name) { return long(api.internAtom(*connection, name, false)); };
    api.sendRootClientMessage(*connection, platform::x11::XId(window->winId()),
                              platform::x11::XId(atom("_NET_WM_STATE")),
                              {1, atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER"), 2});
}

QAccessibleInterface* statusWindowAccessible(const QString&, QObject* object);

// The status window of a desktop without a tray: a small frameless tool window with the icon
// and the link state, above the others, that only Quit in its menu ends.
class StatusWindow final : public QWidget {
public:
    StatusWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint) {
        setObjectName("lumaroStatusWindow");
        // Read as what it acts as, a button, before a screen reader first asks.
        lumaro::qt::announce_detail::keepFactory(&statusWindowAccessible);
        // How the desktop's rules (and tests) tell it from the app's other windows.
        setWindowRole("lumaroStatusWindow");
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(px(8), px(4), px(10), px(4));
        row->setSpacing(px(6));
        icon_ = lumaro::qt::plainLabel(this);
        icon_->setObjectName("statusIcon");
        line_ = lumaro::qt::plainLabel(this);
        line_->setObjectName("statusLine");
        line_->setFont(lumaro::qt::pixelFont(QFont(), 12.5));
        row->addWidget(icon_);
        row->addWidget(line_);
        // The host gives the window its size with its place (placeStatusWindow); a layout that
        // raised its minimum by itself would widen it where it stands first.
        row->setSizeConstraint(QLayout::SetNoConstraint);
        // Without a tray it is the app's only way in from the keyboard: once the desktop
        // activates it, it takes the keys itself.
        setFocusPolicy(Qt::StrongFocus);
    }
    void setImage(bool on) {
        if (on) {
            icon_->setPixmap(displayIcon().pixmap(px(17), px(17)));
        } else {
            icon_->clear();
        }
    }
    bool hasImage() const { return !icon_->pixmap().isNull(); }
    // Shows it where the window manager keeps it on every desktop.
    void present() {
        if (isVisible()) return;
        markStatusWindow(this);
        asked_ = false;
        show();
    }
    // A click, and whether a key (or a screen reader's press) gave it rather than the mouse.
    std::function<void(MenuBarHost::Click, bool byKey)> onClick;
    QLabel* line_ = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!onClick) return;
        onClick(event->button() == Qt::RightButton ? MenuBarHost::Click::right : MenuBarHost::Click::left, false);
    }
    // The app's only way back to its panel: a close from the desktop (a key, a task list) is
    // refused; Quit in its menu ends the app.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
    // The keys a status item answers: Space and Return as its left click (the panel), the menu
    // key and Shift+F10 as its right click (the menu).
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        std::optional<MenuBarHost::Click> click;
        if (plain && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
            click = MenuBarHost::Click::left;
        } else if ((plain && key == Qt::Key_Menu) || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
            click = MenuBarHost::Click::right;
        }
        if (!click) {
            QWidget::keyPressEvent(event);
            return;
        }
        event->accept();
        if (onClick) onClick(*click, true);
    }
    void focusInEvent(QFocusEvent* event) override {
        update();
        QWidget::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        update();
        QWidget::focusOutEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        // Painted means mapped, and so managed: the window manager now takes requests for it.
        if (!asked_) {
            asked_ = true;
            askEveryDesktop(this);
        }
        QPainter p(this);
        p.fillRect(rect(), QColor(246, 246, 247));
        p.setPen(QColor(0, 0, 0, 60));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        // The keys reach it: the ring of the app's other windows, inside its edge.
        if (hasFocus() && isActiveWindow()) {
            const int w = lumaro::qt::FocusRing::kWidth;
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(lumaro::qt::FocusRing::color(lumaro::qt::FocusRing::Ground::light), w));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(rect()).adjusted(w / 2.0 + 1, w / 2.0 + 1, -w / 2.0 - 1, -w / 2.0 - 1));
        }
    }

private:
    QLabel* icon_ = nullptr;
    bool asked_ = false;
};

// The status window as a screen reader meets it: a button named as the window is, whose press
// is the left click of a key.
class StatusWindowAccessible final : public QAccessibleWidget {
public:
    explicit StatusWindowAccessible(StatusWindow* window) : QAccessibleWidget(window, QAccessible::Button) {}
    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << pressAction(); }
    void doAction(const QString& name) override {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // After the reader's call has been answered.
        QPointer<StatusWindow> window = static_cast<StatusWindow*>(widget());
        QMetaObject::invokeMethod(
            window,
            [window] {
                if (window && window->onClick) window->onClick(MenuBarHost::Click::left, true);
            },
            Qt::QueuedConnection);
    }
};

QAccessibleInterface* statusWindowAccessible(const QString&, QObject* object) {
    auto* window = dynamic_cast<StatusWindow*>(object);
    return window ? new StatusWindowAccessible(window) : nullptr;
}

// The floating panel: frameless, above others, gone when a click lands elsewhere. It holds one
// content at a time.
class PanelWindow final : public QWidget {
public:
    PanelWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setObjectName("lumaroPanel");
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        // Rounded only where a compositor shows the corners' pixels; a plain rectangle
        // otherwise. Both have a 1-pixel border, drawn over the content.
        setAttribute(Qt::WA_TranslucentBackground, rounded_);
        border_ = new Border(rounded_, this);
    }
    bool isRounded() const { return rounded_; }
    ~PanelWindow() override { setContent(nullptr); }
    void setContent(std::unique_ptr<panel_qt::QtPanelView> content) {
        if (column_) column_->removeEventFilter(this);
        column_ = nullptr;
        if (content_) {
            layout_->removeWidget(content_.get());
            content_.reset();
        }
        content_ = std::move(content);
        if (content_) {
            layout_->addWidget(content_.get());
            column_ = content_->widget();
            if (column_) column_->installEventFilter(this);
        }
        border_->raise();
    }
    std::function<void()> onContentHeight;
    panel_qt::QtPanelView* content() const { return content_.get(); }
    double fittingHeight() const { return content_ ? content_->fittingHeight() : 0; }

    std::function<void(platform::Point)> onClickAway;
    std::function<bool()> onEscape;
    // After an Escape closed the panel: where the keyboard goes back to. Kept while the
    // watchers come and go.
    std::function<void()> afterEscape;
    // Without a window manager no focus change tells of a click elsewhere: while shown, the
    // panel holds the pointer, so that click reaches it.
    void setHoldsPointer(bool hold) { holdPointer_ = hold; }

protected:
    void paintEvent(QPaintEvent*) override {
        // Painted means mapped: only a viewable window can hold the pointer, and the window
        // manager now takes requests for it. A pop-up has no place in the taskbar.
        if (holdPointer_ && !holding_ && windowHandle()) holding_ = windowHandle()->setMouseGrabEnabled(true);
        if (!askedSkip_) {
            askedSkip_ = true;
            askSkipTaskbar(this);
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, rounded_);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(246, 246, 247));
        if (rounded_) {
            p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
        } else {
            p.drawRect(rect());
        }
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The column's own size follows its rows; a change is measured once the layouts settle.
        if (column_ && watched == column_ && event->type() == QEvent::Resize && onContentHeight && isVisible() &&
            !refitQueued_) {
            refitQueued_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    refitQueued_ = false;
                    if (onContentHeight) onContentHeight();
                },
                Qt::QueuedConnection);
        }
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override {
        border_->setGeometry(rect());
        border_->raise();
        QWidget::resizeEvent(event);
    }
    void hideEvent(QHideEvent* event) override {
        if (holding_ && windowHandle()) windowHandle()->setMouseGrabEnabled(false);
        holding_ = false;
        askedSkip_ = false;
        QWidget::hideEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (holding_ && !rect().contains(event->position().toPoint()) && onClickAway) {
            const QPoint at = event->globalPosition().toPoint();
            onClickAway({double(at.x()), double(at.y())});
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() && onClickAway) {
            const QPoint at = QCursor::pos();
            onClickAway({double(at.x()), double(at.y())});
        }
        QWidget::changeEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            // A card in the panel closes first; the next Escape closes the panel.
            if (content_ && content_->handleEscape()) {
                event->accept();
                return;
            }
            if (onEscape && onEscape()) {
                event->accept();
                if (afterEscape) afterEscape();
                return;
            }
        }
        QWidget::keyPressEvent(event);
    }

private:
    static constexpr double kRadius = 12;

    // The 1-pixel edge over everything, passing every click through.
    class Border final : public QWidget {
    public:
        Border(bool rounded, QWidget* parent) : QWidget(parent), rounded_(rounded) {
            setObjectName("panelBorder");
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing, rounded_);
            p.setPen(QColor(0, 0, 0, 56));
            p.setBrush(Qt::NoBrush);
            if (rounded_) {
                p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
            } else {
                p.drawRect(rect().adjusted(0, 0, -1, -1));
            }
        }

    private:
        bool rounded_;
    };

    const bool rounded_ = lumaro::qt::compositorRuns();
    bool holdPointer_ = false;
    bool refitQueued_ = false;
    QPointer<QWidget> column_;
    bool holding_ = false;
    bool askedSkip_ = false;
    Border* border_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    std::unique_ptr<panel_qt::QtPanelView> content_;
};

QtMenuBarHost::QtMenuBarHost(ContentFactory factory, platform::NotificationCenter* notifications, ScrollEdge scrollEdge)
    : factory_(std::move(factory)), notifications_(notifications), scrollEdge_(std::move(scrollEdge)) {
    // Every window of the app carries its icon, the windows made later too.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::setWindowIcon(applicationIcon());
}

QtMenuBarHost::~QtMenuBarHost() {
    for (auto& [id, menu] : menus_) delete menu;
}

bool QtMenuBarHost::installStatusItem(const std::string& tooltip, std::function<void(Click)> onClick) {
    tooltip_ = tooltip;
    onClick_ = std::move(onClick);
    const bool xcb = QGuiApplication::platformName() == QLatin1String("xcb");
    // The watches end before the context goes, so the context outlives every notice.
    if (xcb) context_ = std::make_unique<QObject>();
    useTray(QSystemTrayIcon::isSystemTrayAvailable());
    // A tray may come after us (a login whose panel starts later) and may go away again: the
    // status item follows the tray's selection.
    if (xcb) {
        QObject* context = context_.get();
        trayWatch_ = platform::x11::watchScreenSelection("_NET_SYSTEM_TRAY_S", [this, context](bool owned) {
            QMetaObject::invokeMethod(
                context, [this, owned] { useTray(owned); }, Qt::QueuedConnection);
        });
    }
    return true;
}

void QtMenuBarHost::useTray(bool tray) {
    if (tray && !tray_) {
        tray_ = std::make_unique<QSystemTrayIcon>(displayIcon());
        tray_->setToolTip(lumaro::qt::plainToolTip(text(tooltip_)));
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            if (!onClick_) return;
            if (reason == QSystemTrayIcon::Context) {
                onClick_(Click::right);
            } else if (reason == QSystemTrayIcon::Trigger) {
                onClick_(Click::left);
            }
        });
        tray_->show();
        if (statusWindow_) statusWindow_->hide();
        return;
    }
    if (tray) return;
    tray_.reset();
    if (!statusWindow_) {
        statusWindow_ = std::make_unique<StatusWindow>();
        statusWindow_->setWindowTitle(text(tooltip_));
        lumaro::qt::setPlainToolTip(statusWindow_.get(), text(tooltip_));
        statusWindow_->setImage(true);
        statusWindow_->line_->setText(text(statusLine_));
        statusWindow_->onClick = [this](Click click, bool byKey) {
            if (!onClick_) return;
            // The panel that this click opens asks how it came.
            openingByKey_ = byKey;
            onClick_(click);
            openingByKey_ = false;
        };
        // Kept wholly on screen when the screens change.
        QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, statusWindow_.get(),
                         [this] { placeStatusWindow(); });
        if (auto* screen = QGuiApplication::primaryScreen()) {
            QObject::connect(screen, &QScreen::availableGeometryChanged, statusWindow_.get(),
                             [this] { placeStatusWindow(); });
        }
    }
    placeStatusWindow();
    statusWindow_->present();
    watchStatusWindow();
}

void QtMenuBarHost::watchStatusWindow() {
    // Another client may destroy the window (some tools close that way); without it the app
    // has no way in, so it is made again.
    if (!context_ || !statusWindow_) return;
    const auto id = static_cast<unsigned long>(statusWindow_->winId());
    if (id == watchedStatusWindow_) return;
    watchedStatusWindow_ = id;
    QObject* context = context_.get();
    statusWatch_ = platform::x11::watchWindowDestroyed(id, [this, context, id] {
        QMetaObject::invokeMethod(
            context, [this, id] { statusWindowDestroyed(id); }, Qt::QueuedConnection);
    });
}

void QtMenuBarHost::statusWindowDestroyed(unsigned long id) {
    if (!statusWindow_ || id != watchedStatusWindow_) return;
    statusWatch_ = {};
    watchedStatusWindow_ = 0;
    LumaroGestureLog::write("状态窗：被别的程序销毁了 ⇒ 重新做一个");
    statusWindow_.reset();
    // Behind a tray it comes back when the tray goes.
    if (!tray_) useTray(false);
}

void QtMenuBarHost::placeStatusWindow() {
    statusWindow_->ensurePolished();
    const QSize size = statusWindow_->sizeHint();
    auto* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        statusWindow_->resize(size);
        return;
    }
    const QRect v = screen->availableGeometry();
    // The frame the window manager adds counts too, once there is one.
    const QRect frame = statusWindow_->frameGeometry();
    const int decoration = std::max(0, frame.width() - statusWindow_->width());
    const int x = std::max(v.left(), v.left() + v.width() - size.width() - decoration - 8);
    // Size and place in one request: resized first and moved after, the window would for a
    // moment reach past the screen's edge, and a click aimed at it then lands beside it.
    statusWindow_->setGeometry(x, v.top(), size.width(), size.height());
}

void QtMenuBarHost::setStatusLine(const std::string& line) {
    statusLine_ = line;
    if (statusWindow_) {
        statusWindow_->line_->setText(text(line));
        placeStatusWindow();
    }
}

bool QtMenuBarHost::statusItemHasImage() const {
    if (tray_) return !tray_->icon().isNull();
    return statusWindow_ && statusWindow_->hasImage();
}

void QtMenuBarHost::setStatusItemImage(const std::string& tooltip) {
    tooltip_ = tooltip;
    if (panel_) panel_->setWindowTitle(text(tooltip));
    if (tray_) {
        tray_->setIcon(displayIcon());
        tray_->setToolTip(lumaro::qt::plainToolTip(text(tooltip)));
    } else if (statusWindow_) {
        statusWindow_->setImage(true);
        lumaro::qt::setPlainToolTip(statusWindow_.get(), text(tooltip));
    }
}

std::optional<platform::Rect> QtMenuBarHost::statusItemRect() const {
    QRect r;
    if (tray_)
        r = tray_->geometry();
    else if (statusWindow_ && statusWindow_->isVisible())
        r = statusWindow_->frameGeometry();
    if (r.width() <= 1 || r.height() <= 1) return std::nullopt;
    return toRect(r);
}

std::vector<MenuBarHost::Screen> QtMenuBarHost::screens() const {
    std::vector<Screen> out;
    auto* primary = QGuiApplication::primaryScreen();
    if (primary) out.push_back({toRect(primary->geometry()), toRect(primary->availableGeometry())});
    for (auto* s : QGuiApplication::screens()) {
        if (s != primary) out.push_back({toRect(s->geometry()), toRect(s->availableGeometry())});
    }
    return out;
}

void QtMenuBarHost::makePanel(double width, double height) {
    if (panel_) return;
    panel_ = std::make_unique<PanelWindow>();
    // What window lists and the window manager call it: the app's name, not the program's id.
    panel_->setWindowTitle(text(tooltip_));
    if (factory_) panel_->setContent(factory_());
    panel_->resize(int(width), int(height));
    // Closed by Escape, the panel gives the keyboard back to the status window it came from.
    panel_->afterEscape = [this] {
        if (!statusWindow_ || !statusWindow_->isVisible() || tray_) return;
        statusWindow_->activateWindow();
        statusWindow_->setFocus(Qt::OtherFocusReason);
    };
    attachScrolling();
}

void QtMenuBarHost::replacePanelContent() {
    if (!panel_ || !factory_) return;
    // The old content and its model go first, so only one ticks.
    panel_->setContent(nullptr);
    panel_->setContent(factory_());
    if (panel_->isVisible() && panel_->content()) panel_->content()->panelDidAppear();
    attachScrolling();
}

void QtMenuBarHost::attachScrolling() {
    auto edge = scrollEdge_ ? scrollEdge_() : nullptr;
    if (!edge || !panel_) return;
    scrollWindow_ = std::make_shared<panel_scroll::QtWindow>(panel_.get());
    scrollRoot_ = std::make_shared<panel_scroll::QtView>(panel_.get());
    edge->attachPanel(scrollWindow_, scrollRoot_);
}

panel_qt::QtPanelView* QtMenuBarHost::panelContent() const { return panel_ ? panel_->content() : nullptr; }

double QtMenuBarHost::panelFittingHeight() const { return panel_ ? panel_->fittingHeight() : 0; }

platform::Rect QtMenuBarHost::panelFrame() const { return panel_ ? toRect(panel_->geometry()) : platform::Rect{}; }

void QtMenuBarHost::watchPanelContentHeight(std::function<void()> changed) {
    if (panel_) panel_->onContentHeight = std::move(changed);
}

void QtMenuBarHost::setPanelContentSize(double width, double height) {
    if (panel_) panel_->resize(int(width), int(height));
}

void QtMenuBarHost::setPanelOrigin(platform::Point origin) {
    if (panel_) panel_->move(int(origin.x), int(origin.y));
}

void QtMenuBarHost::orderPanelFront() {
    if (!panel_) return;
    // Asked on every show: a window manager may start or end while the app runs.
    panel_->setHoldsPointer(QGuiApplication::platformName() == QLatin1String("xcb") &&
                            !platform::x11::screenSelectionOwned("WM_S"));
    panel_->show();
    panel_->raise();
    // Key, so that Escape reaches it.
    panel_->activateWindow();
    if (auto* content = panel_->content()) content->panelDidAppear(openingByKey_);
}

void QtMenuBarHost::orderPanelOut() {
    if (!panel_) return;
    panel_->hide();
    if (auto* content = panel_->content()) content->panelDidDisappear();
}

bool QtMenuBarHost::isPanelVisible() const { return panel_ && panel_->isVisible(); }

void QtMenuBarHost::startDismissWatchers(std::function<void(platform::Point)> onClickAway,
                                         std::function<bool()> onEscape, std::function<void()> onOtherWindow) {
    if (!panel_) return;
    panel_->onClickAway = std::move(onClickAway);
    panel_->onEscape = std::move(onEscape);
    onOtherWindow_ = std::move(onOtherWindow);
    // After a switch by the keyboard (Alt+Tab) the pointer may rest anywhere, on the panel or
    // on the tray icon, and no click of ours tells of the window the user picked: the window
    // manager's focus moving on does. The app's desktop watch tells of it, on the main queue.
    if (!notifications_) return;
    activeWatch_ =
        notifications_->addObserver(platform::x11::kActiveWindowNote, [this](const platform::Notification& note) {
            const auto window = note.userInfo.find("window");
            if (window != note.userInfo.end() && window->is_number_unsigned())
                focusMovedTo(window->get<unsigned long>());
        });
}

void QtMenuBarHost::focusMovedTo(unsigned long window) {
    if (!panel_ || !panel_->isVisible() || !onOtherWindow_ || window == 0) return;
    if (window == static_cast<unsigned long>(panel_->winId())) return;
    // The status window's own click toggles the panel.
    if (statusWindow_ && window == static_cast<unsigned long>(statusWindow_->winId())) return;
    // Copied: the call hides the panel, which stops the watchers.
    const auto otherWindow = onOtherWindow_;
    otherWindow();
}

void QtMenuBarHost::stopDismissWatchers() {
    activeWatch_ = {};
    onOtherWindow_ = nullptr;
    if (!panel_) return;
    panel_->onClickAway = nullptr;
    panel_->onEscape = nullptr;
}

void QtMenuBarHost::popUpStatusMenu(uint64_t id, std::vector<MenuItem> items, MenuCallbacks callbacks) {
    auto* menu = new QMenu();
    for (auto& item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(lumaro::qt::plainMenuText(text(item.title)));
        action->setEnabled(item.enabled);
        if (!item.keyEquivalent.empty()) action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        if (item.action) QObject::connect(action, &QAction::triggered, [a = item.action] { a(); });
    }
    QObject::connect(menu, &QMenu::aboutToShow, [id, cb = callbacks.willOpen] {
        if (cb) cb(id);
    });
    QObject::connect(menu, &QMenu::aboutToHide, [this, id, menu, cb = callbacks.didClose] {
        if (cb) cb(id);
        menus_.erase(id);
        // Its action is delivered after the menu hides; the menu goes once that is done.
        menu->deleteLater();
    });
    menus_[id] = menu;
    attached_ = id;
    QPoint at = QCursor::pos();
    if (const auto r = statusItemRect()) at = QPoint(int(r->x), int(r->y + r->height));
    menu->popup(at);
}

void QtMenuBarHost::setMenuItemTitle(uint64_t id, int index, const std::string& title) {
    const auto it = menus_.find(id);
    if (it == menus_.end()) return;
    const auto actions = it->second->actions();
    if (index >= 0 && index < actions.size()) actions[index]->setText(lumaro::qt::plainMenuText(text(title)));
}

std::optional<uint64_t> QtMenuBarHost::attachedMenu() const { return attached_; }

void QtMenuBarHost::detachMenu() { attached_.reset(); }

QWidget* QtMenuBarHost::statusWindow() const { return statusWindow_.get(); }
QWidget* QtMenuBarHost::panelWindow() const { return panel_.get(); }

}  // namespace lumaro::qt

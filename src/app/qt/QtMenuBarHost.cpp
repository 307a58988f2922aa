#include "app/qt/QtMenuBarHost.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

namespace lumaro::qt {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

platform::Rect toRect(const QRect& r) {
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

// A small display: the status item's picture.
QIcon displayIcon() {
    QPixmap pixmap(34, 34);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 3));
    p.drawRoundedRect(QRectF(3, 5, 28, 19), 3, 3);
    p.drawLine(QPointF(17, 24), QPointF(17, 29));
    p.drawLine(QPointF(10, 30), QPointF(24, 30));
    return QIcon(pixmap);
}

}  // namespace

// The plain status window of a desktop without a tray.
class StatusWindow final : public QWidget {
  public:
    StatusWindow() : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint) {
        setObjectName("lumaroStatusWindow");
        auto* row = new QHBoxLayout(this);
        icon_ = new QLabel(this);
        icon_->setObjectName("statusIcon");
        line_ = new QLabel(this);
        line_->setObjectName("statusLine");
        row->addWidget(icon_);
        row->addWidget(line_);
    }
    void setImage(bool on) {
        if (on) {
            icon_->setPixmap(displayIcon().pixmap(17, 17));
        } else {
            icon_->clear();
        }
    }
    bool hasImage() const { return !icon_->pixmap().isNull(); }
    std::function<void(MenuBarHost::Click)> onClick;
    QLabel* line_ = nullptr;

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!onClick) return;
        onClick(event->button() == Qt::RightButton ? MenuBarHost::Click::right
                                                   : MenuBarHost::Click::left);
    }

  private:
    QLabel* icon_ = nullptr;
};

// The floating panel: frameless, above others, gone when a click lands elsewhere.
class PanelWindow final : public QWidget {
  public:
    PanelWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setObjectName("lumaroPanel");
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(8);
        title_ = new QLabel(this);
        title_->setObjectName("panelTitle");
        QFont f = title_->font();
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() * 1.2);
        title_->setFont(f);
        state_ = new QLabel(this);
        state_->setObjectName("panelState");
        fingerprint_ = new QLabel(this);
        fingerprint_->setObjectName("panelFingerprint");
        fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(title_);
        column->addWidget(state_);
        column->addWidget(fingerprint_);
        column->addStretch(1);
    }
    void setContent(const PanelPlaceholderModel& m) {
        title_->setText(text(m.title));
        state_->setText(text(m.stateLine));
        fingerprint_->setText(text(m.fingerprintLine));
    }
    double fittingHeight() const {
        return double(title_->sizeHint().height() + state_->sizeHint().height() +
                      fingerprint_->sizeHint().height() + 16 * 2 + 8 * 2);
    }

    std::function<void(platform::Point)> onClickAway;
    std::function<bool()> onEscape;

  protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() &&
            onClickAway) {
            const QPoint at = QCursor::pos();
            onClickAway({double(at.x()), double(at.y())});
        }
        QWidget::changeEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && onEscape && onEscape()) {
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

  private:
    QLabel* title_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* fingerprint_ = nullptr;
};

QtMenuBarHost::QtMenuBarHost() = default;

QtMenuBarHost::~QtMenuBarHost() {
    for (auto& [id, menu] : menus_) delete menu;
}

bool QtMenuBarHost::installStatusItem(const std::string& tooltip,
                                      std::function<void(Click)> onClick) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<QSystemTrayIcon>(displayIcon());
        tray_->setToolTip(text(tooltip));
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                         [onClick](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Context) {
                                 onClick(Click::right);
                             } else if (reason == QSystemTrayIcon::Trigger) {
                                 onClick(Click::left);
                             }
                         });
        tray_->show();
        return true;
    }
    statusWindow_ = std::make_unique<StatusWindow>();
    statusWindow_->setWindowTitle(text(tooltip));
    statusWindow_->setToolTip(text(tooltip));
    statusWindow_->setImage(true);
    statusWindow_->onClick = std::move(onClick);
    statusWindow_->adjustSize();
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const QRect v = screen->availableGeometry();
        statusWindow_->move(v.right() - statusWindow_->width() - 8, v.top());
    }
    statusWindow_->show();
    return true;
}

void QtMenuBarHost::setStatusLine(const std::string& line) {
    if (statusWindow_) {
        statusWindow_->line_->setText(text(line));
        statusWindow_->adjustSize();
    }
}

bool QtMenuBarHost::statusItemHasImage() const {
    if (tray_) return !tray_->icon().isNull();
    return statusWindow_ && statusWindow_->hasImage();
}

void QtMenuBarHost::setStatusItemImage(const std::string& tooltip) {
    if (tray_) {
        tray_->setIcon(displayIcon());
        tray_->setToolTip(text(tooltip));
    } else if (statusWindow_) {
        statusWindow_->setImage(true);
        statusWindow_->setToolTip(text(tooltip));
    }
}

std::optional<platform::Rect> QtMenuBarHost::statusItemRect() const {
    QRect r;
    if (tray_) r = tray_->geometry();
    else if (statusWindow_ && statusWindow_->isVisible()) r = statusWindow_->frameGeometry();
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

void QtMenuBarHost::makePanel(double width, double height, const PanelPlaceholderModel& content) {
    if (panel_) return;
    panel_ = std::make_unique<PanelWindow>();
    panel_->setContent(content);
    panel_->resize(int(width), int(height));
}

void QtMenuBarHost::setPanelContent(const PanelPlaceholderModel& content) {
    if (panel_) panel_->setContent(content);
}

double QtMenuBarHost::panelFittingHeight() const { return panel_ ? panel_->fittingHeight() : 0; }

platform::Rect QtMenuBarHost::panelFrame() const {
    return panel_ ? toRect(panel_->geometry()) : platform::Rect{};
}

void QtMenuBarHost::setPanelContentSize(double width, double height) {
    if (panel_) panel_->resize(int(width), int(height));
}

void QtMenuBarHost::setPanelOrigin(platform::Point origin) {
    if (panel_) panel_->move(int(origin.x), int(origin.y));
}

void QtMenuBarHost::orderPanelFront() {
    if (!panel_) return;
    panel_->show();
    panel_->raise();
    // Key, so that Escape reaches it.
    panel_->activateWindow();
}

void QtMenuBarHost::orderPanelOut() {
    if (panel_) panel_->hide();
}

bool QtMenuBarHost::isPanelVisible() const { return panel_ && panel_->isVisible(); }

void QtMenuBarHost::startDismissWatchers(std::function<void(platform::Point)> onClickAway,
                                         std::function<bool()> onEscape) {
    if (!panel_) return;
    panel_->onClickAway = std::move(onClickAway);
    panel_->onEscape = std::move(onEscape);
}

void QtMenuBarHost::stopDismissWatchers() {
    if (!panel_) return;
    panel_->onClickAway = nullptr;
    panel_->onEscape = nullptr;
}

void QtMenuBarHost::popUpStatusMenu(uint64_t id, std::vector<MenuItem> items,
                                    MenuCallbacks callbacks) {
    auto* menu = new QMenu();
    for (auto& item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(text(item.title));
        action->setEnabled(item.enabled);
        if (!item.keyEquivalent.empty())
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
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
    if (index >= 0 && index < actions.size()) actions[index]->setText(text(title));
}

std::optional<uint64_t> QtMenuBarHost::attachedMenu() const { return attached_; }

void QtMenuBarHost::detachMenu() { attached_.reset(); }

QWidget* QtMenuBarHost::statusWindow() const { return statusWindow_.get(); }
QWidget* QtMenuBarHost::panelWindow() const { return panel_.get(); }

}  // namespace lumaro::qt

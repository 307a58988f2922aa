#include "app/qt/QtMenuBarHost.h"

#include "ui/qt/PlainText.h"

#include <QAction>
#include <algorithm>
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

#include "input/pointer/MacPanelScrollEdge.h"
#include "input/pointer/qt/QtPanelScrollViews.h"
#include "ui/panel/qt/QtPanelView.h"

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
        icon_ = lumaro::qt::plainLabel(this);
        icon_->setObjectName("statusIcon");
        line_ = lumaro::qt::plainLabel(this);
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

// The floating panel: frameless, above others, gone when a click lands elsewhere. It holds one
// content at a time.
class PanelWindow final : public QWidget {
  public:
    PanelWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setObjectName("lumaroPanel");
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor(246, 246, 247));
        setPalette(pal);
    }
    void setContent(std::unique_ptr<panel_qt::QtPanelView> content) {
        if (content_) {
            layout_->removeWidget(content_.get());
            content_.reset();
        }
        content_ = std::move(content);
        if (content_) layout_->addWidget(content_.get());
    }
    panel_qt::QtPanelView* content() const { return content_.get(); }
    double fittingHeight() const { return content_ ? content_->fittingHeight() : 0; }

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
        if (event->key() == Qt::Key_Escape) {
            // A card in the panel closes first; the next Escape closes the panel.
            if ((content_ && content_->handleEscape()) || (onEscape && onEscape())) {
                event->accept();
                return;
            }
        }
        QWidget::keyPressEvent(event);
    }

  private:
    QVBoxLayout* layout_ = nullptr;
    std::unique_ptr<panel_qt::QtPanelView> content_;
};

QtMenuBarHost::QtMenuBarHost(ContentFactory factory) : factory_(std::move(factory)) {}

QtMenuBarHost::~QtMenuBarHost() {
    for (auto& [id, menu] : menus_) delete menu;
}

bool QtMenuBarHost::installStatusItem(const std::string& tooltip,
                                      std::function<void(Click)> onClick) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<QSystemTrayIcon>(displayIcon());
        tray_->setToolTip(lumaro::qt::plainToolTip(text(tooltip)));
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
    statusWindow_->setToolTip(lumaro::qt::plainToolTip(text(tooltip)));
    statusWindow_->setImage(true);
    statusWindow_->onClick = std::move(onClick);
    placeStatusWindow();
    statusWindow_->show();
    return true;
}

void QtMenuBarHost::placeStatusWindow() {
    statusWindow_->adjustSize();
    auto* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect v = screen->availableGeometry();
    // The frame the window manager adds counts too, once there is one.
    const QRect frame = statusWindow_->frameGeometry();
    const int decoration = std::max(0, frame.width() - statusWindow_->width());
    const int width = statusWindow_->width() + decoration;
    statusWindow_->move(std::max(v.left(), v.left() + v.width() - width - 8), v.top());
}

void QtMenuBarHost::setStatusLine(const std::string& line) {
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
    if (tray_) {
        tray_->setIcon(displayIcon());
        tray_->setToolTip(lumaro::qt::plainToolTip(text(tooltip)));
    } else if (statusWindow_) {
        statusWindow_->setImage(true);
        statusWindow_->setToolTip(lumaro::qt::plainToolTip(text(tooltip)));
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

void QtMenuBarHost::makePanel(double width, double height) {
    if (panel_) return;
    panel_ = std::make_unique<PanelWindow>();
    if (factory_) panel_->setContent(factory_());
    panel_->resize(int(width), int(height));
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
    auto edge = MacPanelScrollEdge::shared();
    if (!edge || !panel_) return;
    scrollWindow_ = std::make_shared<panel_scroll::QtWindow>(panel_.get());
    scrollRoot_ = std::make_shared<panel_scroll::QtView>(panel_.get());
    edge->attachPanel(scrollWindow_, scrollRoot_);
}

panel_qt::QtPanelView* QtMenuBarHost::panelContent() const {
    return panel_ ? panel_->content() : nullptr;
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
    if (auto* content = panel_->content()) content->panelDidAppear();
}

void QtMenuBarHost::orderPanelOut() {
    if (!panel_) return;
    panel_->hide();
    if (auto* content = panel_->content()) content->panelDidDisappear();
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
        QAction* action = menu->addAction(lumaro::qt::plainMenuText(text(item.title)));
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
    if (index >= 0 && index < actions.size()) actions[index]->setText(lumaro::qt::plainMenuText(text(title)));
}

std::optional<uint64_t> QtMenuBarHost::attachedMenu() const { return attached_; }

void QtMenuBarHost::detachMenu() { attached_.reset(); }

QWidget* QtMenuBarHost::statusWindow() const { return statusWindow_.get(); }
QWidget* QtMenuBarHost::panelWindow() const { return panel_.get(); }

}  // namespace lumaro::qt

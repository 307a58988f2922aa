/*
 * Puts one Qt panel on screen and, under X11, asks the window manager itself for desktop, stacking
 * level and activation. makePanel() has to come first, as it builds the panel, opens the X
 * connection and installs the application event filter; until then, calls that need the panel do
 * nothing or answer with a default. Requests leave as client messages on the X connection, and the
 * desktop and active window are read back from window properties. Without that connection Qt's own
 * calls have to do. The dialogs and the share menu answer later through a callback.
 */
#include "ui/transfer/qt/QtTransferPanelHost.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "core/log/LumaroGestureLog.h"
#include "input/pointer/qt/QtPanelScrollViews.h"
#include "platform/Files.h"
#include "platform/linux/x11/XApi.h"
#include "platform/linux/x11/XConnection.h"
#include "ui/qt/Compositing.h"
#include "ui/qt/PlainText.h"
#include "ui/transfer/qt/TransferDialogs.h"
#include "ui/transfer/qt/TransferPanel.h"

namespace lumaro::qt {

namespace {

using platform::x11::realXApi;
using platform::x11::XId;

// The _NET_WM_DESKTOP value of a window shown on all desktops; it equals no real desktop's number,
// so isOnActiveDesktop() tests for it apart.
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;

// Built from width and height, not from right() and bottom(), which in a QRect lie one pixel short
// of the true edge.
platform::Rect rectOf(const QRect& r) {
    return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
            static_cast<double>(r.height())};
}

}  // namespace

// Sees every event of the application: presses, keys and wheel turns in the panel raise it
// (and go on), key presses reach the controller's filter, which may consume them.
class QtTransferPanelHost::EventFilter final : public QObject {
public:
    explicit EventFilter(QtTransferPanelHost& host) : host_(host) {}

    std::function<void()> interacted;
    std::function<bool(const KeyPress&)> keys;

    // Runs for the whole application's events, so the cheap type test comes first. False lets an
    // event go on; only the key filter's answer can stop one.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress && type != QEvent::Wheel) return false;
        QWidget* panel = host_.panel();
        if (!panel || !belongsToPanel(watched, panel)) return false;
        // Comes before the key test below, so a key press counts as interaction even with no key
        // filter installed.
        if (interacted) interacted();
        // A key travels from the window to the focused widget and up its parents: it is
        // looked at once, where it first arrives.
        if (type != QEvent::KeyPress || !keys || !watched->isWindowType()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        KeyPress press;
        // Only Escape and V are told apart; a press of another key still reaches the filter, as
        // `other`.
        press.key = key->key() == Qt::Key_Escape ? KeyPress::Key::escape
                    : key->key() == Qt::Key_V    ? KeyPress::Key::v
                                                 : KeyPress::Key::other;
        press.control = key->modifiers().testFlag(Qt::ControlModifier);
        press.shift = key->modifiers().testFlag(Qt::ShiftModifier);
        press.alt = key->modifiers().testFlag(Qt::AltModifier);
        auto filter = keys;  // the filter may remove itself
        // True ends the event here, at the window, so the focused widget does not get the key.
        return filter(press);
    }

private:
    // Windows are matched by the panel's native handle, widgets by their top-level window. A popup
    // menu is a window of its own even as the panel's child, so events in it do not count as the
    // panel's.
    static bool belongsToPanel(QObject* watched, QWidget* panel) {
        if (watched->isWindowType()) return watched == panel->windowHandle();
        if (!watched->isWidgetType()) return false;
        return static_cast<QWidget*>(watched)->window() == panel;
    }

    QtTransferPanelHost& host_;
};

QtTransferPanelHost::QtTransferPanelHost(std::string saveFolder) : saveFolder_(std::move(saveFolder)) {
    if (saveFolder_.empty()) saveFolder_ = platform::files::downloadsDirectory();
}

QtTransferPanelHost::~QtTransferPanelHost() {
    // The host may outlive the application, and qApp is null then.
    if (filter_ && qApp) qApp->removeEventFilter(filter_.get());
}

QWidget* QtTransferPanelHost::panel() const { return panel_.get(); }

bool QtTransferPanelHost::makePanel(MacTransferWindow& window, platform::Size size, Events events) {
    // A second call keeps the first panel and ignores its arguments, the new callbacks included.
    if (panel_) return true;
    // Widgets need a full QApplication; with a plain core or GUI application the answer is false
    // and nothing is built.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    // On other platforms x_ stays null, and the methods below test it before they send or read
    // anything over X.
    if (QGuiApplication::platformName() == "xcb") x_ = platform::x11::XConnection::open();
    panel_ = std::make_unique<TransferPanel>(window, lumaro::qt::compositorRuns());
    panel_->resize(static_cast<int>(size.width), static_cast<int>(size.height));
    panel_->onResignKey = events.resignedKey;
    panel_->winId();  // the window exists, for the window list, before it is first shown
    filter_ = std::make_unique<EventFilter>(*this);
    filter_->interacted = events.interacted;
    qApp->installEventFilter(filter_.get());
    scrollWindow_ = std::make_shared<panel_scroll::QtWindow>(panel_.get());
    rootView_ = std::make_shared<panel_scroll::QtView>(panel_.get());
    return true;
}

std::optional<platform::Point> QtTransferPanelHost::pointerLocation() const {
    const QPoint p = QCursor::pos();
    return platform::Point{static_cast<double>(p.x()), static_cast<double>(p.y())};
}

std::vector<TransferPanelHost::Screen> QtTransferPanelHost::screens() const {
    std::vector<Screen> out;
    // The primary screen goes first and is skipped in the loop, so it is listed once. With no
    // primary, the loop still lists whatever screens there are.
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) out.push_back({rectOf(primary->geometry()), rectOf(primary->availableGeometry())});
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen == primary) continue;
        out.push_back({rectOf(screen->geometry()), rectOf(screen->availableGeometry())});
    }
    return out;
}

platform::Rect QtTransferPanelHost::frame() const {
    if (!panel_) return {};
    return rectOf(panel_->geometry());
}

void QtTransferPanelHost::setFrame(platform::Rect frame) {
    if (!panel_) return;
    // Rounded to the nearest pixel, since a plain cast cuts toward zero: -10.6 becomes -11 here,
    // not -10.
    panel_->setGeometry(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                        static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
}

bool QtTransferPanelHost::isVisible() const { return panel_ && panel_->isVisible(); }

bool QtTransferPanelHost::isOnActiveDesktop() const {
    // What cannot be known counts as on the active desktop, here and when either property is
    // missing below, so no needless move is asked for.
    if (!panel_ || !x_) return true;
    auto& api = realXApi();
    const auto current =
        api.cardinalProperty(*x_, api.defaultRootWindow(*x_), api.internAtom(*x_, "_NET_CURRENT_DESKTOP", false));
    const auto mine = api.cardinalProperty(*x_, panel_->winId(), api.internAtom(*x_, "_NET_WM_DESKTOP", false));
    if (current.empty() || mine.empty()) return true;
    // With desktop 1 current, a panel on 1 or on all desktops gives true, and one on 0 gives
    // false.
    return mine.front() == current.front() || mine.front() == kAllDesktops;
}

void QtTransferPanelHost::orderFrontAndMakeKey() {
    if (!panel_) return;
    // The move comes before the activation, so that the panel is activated here and the user is
    // not taken to its old desktop. A hidden panel is not asked to move.
    if (x_ && panel_->isVisible() && !isOnActiveDesktop()) {
        auto& api = realXApi();
        const auto current =
            api.cardinalProperty(*x_, api.defaultRootWindow(*x_), api.internAtom(*x_, "_NET_CURRENT_DESKTOP", false));
        if (!current.empty()) {
            // The data is the target desktop, then 2, which marks a request by a pager: with
            // desktop 3 current, {3, 2}.
            api.sendRootClientMessage(*x_, panel_->winId(), api.internAtom(*x_, "_NET_WM_DESKTOP", false),
                                      {static_cast<long>(current.front()), 2});
        }
    }
    // Shown first, because makeKey() sends its X request only for a visible panel.
    panel_->show();
    panel_->raise();
    makeKey();
    // The window manager may take the new window in after our requests on the other
    // connection: the level is asked again once it surely has.
    QPointer<QWidget> weak(panel_.get());
    // Asked twice, after 40 and 250 ms, for quick and slow window managers. level_ is read when
    // the timer fires, so a setLevel() in between counts. With the panel as context, the timers
    // die with it.
    for (int delay : {40, 250}) {
        QTimer::singleShot(delay, panel_.get(), [this, weak] {
            if (weak && weak->isVisible()) applyLevel();
        });
    }
}

void QtTransferPanelHost::makeKey() {
    if (!panel_) return;
    panel_->activateWindow();
    if (x_ && panel_->isVisible()) {
        auto& api = realXApi();
        // As a pager asks: the user's own request, which focus-stealing rules let through.
        api.sendRootClientMessage(*x_, panel_->winId(), api.internAtom(*x_, "_NET_ACTIVE_WINDOW", false), {2, 0, 0});
    }
}

bool QtTransferPanelHost::isKey() const {
    if (!panel_) return false;
    // The window manager's word: Qt hears of a focus change only once it gets round to the
    // event, and a window it still thinks active would not be asked to the front again.
    if (x_ && panel_->isVisible()) {
        auto& api = realXApi();
        const auto active =
            api.cardinalProperty(*x_, api.defaultRootWindow(*x_), api.internAtom(*x_, "_NET_ACTIVE_WINDOW", false));
        // The root window's property holds the active window's id. If it is absent, Qt's own view
        // below decides.
        if (!active.empty()) return active.front() == panel_->winId();
    }
    return panel_->isActiveWindow();
}

void QtTransferPanelHost::orderOut() {
    if (panel_) panel_->hide();
}

void QtTransferPanelHost::orderBack() {
    if (!panel_) return;
    if (x_) {
        auto& api = realXApi();
        // Below no sibling: the bottom of its layer.
        api.sendRootClientMessage(*x_, panel_->winId(), api.internAtom(*x_, "_NET_RESTACK_WINDOW", false), {2, 0, 1});
    }
    // Asked through Qt as well, which is the only way when there is no X connection.
    panel_->lower();
}

void QtTransferPanelHost::sendState(bool add, const char* atom) {
    if (!panel_ || !x_) return;
    auto& api = realXApi();
    // The data is 1 to add or 0 to remove, the state's atom, no second atom, and 2 for a pager's
    // request. Floating thus sends {1, atom, 0, 2}, normal {0, atom, 0, 2}.
    api.sendRootClientMessage(*x_, panel_->winId(), api.internAtom(*x_, "_NET_WM_STATE", false),
                              {add ? 1 : 0, static_cast<long>(api.internAtom(*x_, atom, false)), 0, 2});
}

void QtTransferPanelHost::applyLevel() { sendState(level_ == Level::floating, "_NET_WM_STATE_ABOVE"); }

void QtTransferPanelHost::setLevel(Level level) {
    // Kept even when nothing can be sent yet: orderFrontAndMakeKey() applies the stored level
    // after showing the panel.
    level_ = level;
    applyLevel();
}

int64_t QtTransferPanelHost::windowNumber() const { return panel_ ? static_cast<int64_t>(panel_->winId()) : 0; }

void QtTransferPanelHost::installKeyFilter(std::function<bool(const KeyPress&)> filter) {
    // Works only once makePanel() has run; before that the function is dropped. There is one
    // filter at a time, and a new one replaces the last.
    if (filter_) filter_->keys = std::move(filter);
}

void QtTransferPanelHost::removeKeyFilter() {
    // May be called from inside the filter itself, as eventFilter() runs a copy.
    if (filter_) filter_->keys = nullptr;
}

void QtTransferPanelHost::chooseSaveFile(const std::string& suggestedName,
                                         std::function<void(std::optional<std::string>)> done) {
    // A hidden panel is not used as the dialog's parent.
    TransferDialogs::saveFile(panel_ && panel_->isVisible() ? panel_.get() : nullptr, saveFolder_, suggestedName,
                              std::move(done));
}

void QtTransferPanelHost::chooseFolder(const std::string& prompt, const std::string& message,
                                       std::function<void(std::optional<std::string>)> done) {
    TransferDialogs::chooseFolder(panel_ && panel_->isVisible() ? panel_.get() : nullptr, saveFolder_, prompt, message,
                                  std::move(done));
}

void QtTransferPanelHost::chooseShareTarget(const std::vector<ShareTarget>& targets,
                                            std::function<void(std::optional<size_t>)> done) {
    if (!panel_) return;
    auto* menu = new QMenu(panel_.get());
    menu->setObjectName("shareMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    // The flag and the callback are shared by the menu's actions and the hide handler, so
    // whichever comes first answers and the other finds the flag set.
    auto answered = std::make_shared<bool>(false);
    auto once = std::make_shared<std::function<void(std::optional<size_t>)>>(std::move(done));
    for (size_t i = 0; i < targets.size(); ++i) {
        auto* action = menu->addAction(lumaro::qt::plainMenuText(QString::fromStdString(targets[i].name)));
        QObject::connect(action, &QAction::triggered, menu, [answered, once, i] {
            if (*answered) return;
            *answered = true;
            (*once)(i);
        });
    }
    // The timer hangs on the panel, not on the menu, which deletes itself on closing and may be
    // gone by then. The shared pointers keep the flag and callback alive meanwhile.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [answered, once, parent = panel_.get()] {
        // A choice is triggered after the menu hides: let it land first.
        QTimer::singleShot(0, parent, [answered, once] {
            if (*answered) return;
            *answered = true;
            (*once)(std::nullopt);
        });
    });
    // popup() returns at once, so `done` runs after this method has ended.
    menu->popup(panel_->mapToGlobal(panel_->rect().center()));
}

}  // namespace lumaro::qt

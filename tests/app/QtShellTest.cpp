#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/MenuBarController.h"
#include "app/qt/QtMenuBarHost.h"
#include "app/qt/QtPairingPromptWindow.h"
#include "platform/Files.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "platform/linux/x11/X11DesktopChanges.h"
#include "platform/linux/x11/XApi.h"
#include "platform/linux/x11/XConnection.h"
#include "support/RequireServer.h"
#include "support/ScopedLocalization.h"
#include "support/XGeometryWatch.h"
#include "support/XvfbServer.h"
#include "trust/MacPairingCoordinator.h"
#include "trust/MacPairingPromptModel.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/qt/QtPanelView.h"

// The desktop bus library that Qt asks about a tray keeps one buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

// Every X connection our code opens, counted on its way to Xlib.
std::atomic<int> gXOpens{0};
extern "C" struct _XDisplay* XOpenDisplay(const char* name) {
    using Open = struct _XDisplay* (*)(const char*);
    static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "XOpenDisplay"));
    ++gXOpens;
    return real(name);
}

namespace {

using Ticket = MacPairingCoordinator::PairingRequestTicket;
using Card = MacPairingCoordinator::PeerCard;

int gArgc = 1;
char gArg0[] = "app_qt_tests";
char* gArgv[] = {gArg0, nullptr};

// Starts a private Xvfb and points Qt's X11 platform at it.
std::unique_ptr<lumaro::test::XvfbServer> startDisplay(std::string* reason) {
    auto server = lumaro::test::XvfbServer::start(reason);
    if (server) {
        ::setenv("DISPLAY", server->displayName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    return server;
}

template <class Widget>
Widget* child(QWidget* window, const char* name) {
    return window->findChild<Widget*>(name);
}

QString shown(QWidget* window, const char* name) {
    auto* label = child<QLabel>(window, name);
    return label && label->isVisible() ? label->text() : QString();
}

// The menu bar of a Mac named "Studio Mac" whose identity is ready, over `host`.
MenuBarController::Environment studioMacShell(MenuBarHost& host, platform::Settings& settings,
                                              platform::NotificationCenter& notifications, platform::Queue& queue) {
    return {host,
            settings,
            notifications,
            queue,
            [] {
                return MenuBarController::Identity{"Studio Mac", "AB12-CD34-EF56-7890", true};
            },
            {}};
}

TEST(QtMainQueueTest, TasksFromSeveralThreadsRunOnTheGuiThreadInTheirOrder) {
    QCoreApplication app(gArgc, gArgv);
    platform::qt::QtMainQueue queue;
    EXPECT_TRUE(queue.isCurrent());
    EXPECT_EQ(queue.label(), "com.apple.main-thread");

    std::mutex postLock;
    int nextSequence = 0;
    std::vector<int> ran;
    std::atomic<int> offThread{0};
    QThread* gui = QThread::currentThread();
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::lock_guard lock(postLock);
                const int sequence = nextSequence++;
                queue.async([&, sequence] {
                    if (QThread::currentThread() != gui || !queue.isCurrent()) ++offThread;
                    ran.push_back(sequence);
                });
            }
            // From another thread, sync waits for the GUI thread to run the task.
            bool done = false;
            queue.sync([&] { done = QThread::currentThread() == gui; });
            EXPECT_TRUE(done);
        });
    }
    // A delayed task after all of them ends the loop.
    std::thread([&] {
        for (auto& p : posters) p.join();
        queue.asyncAfter(0.05, [&] { queue.stop(); });
    }).detach();
    const double started = queue.now();
    queue.run();
    EXPECT_GE(queue.now() - started, 0.05);
    EXPECT_EQ(offThread.load(), 0);
    ASSERT_EQ(ran.size(), 800u);
    for (size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i], int(i));

    // A cancelled delayed task never runs.
    bool cancelledRan = false;
    auto token = queue.asyncAfter(0.01, [&] { cancelledRan = true; });
    token.cancel();
    queue.asyncAfter(0.03, [&] { queue.stop(); });
    queue.run();
    EXPECT_FALSE(cancelledRan);
}

TEST(QtMainQueueTest, TheExecutorTakesItAsMainQueueAndRunsItsLoop) {
    QCoreApplication app(gArgc, gArgv);
    auto queue = std::make_shared<platform::qt::QtMainQueue>();
    platform::AsioExecutor executor(1, queue);
    EXPECT_EQ(&executor.mainQueue(), queue.get());
    // No socket completes on the GUI thread.
    EXPECT_EQ(platform::AsioExecutor::contextOf(executor.mainQueue()), nullptr);
    bool ranOnGui = false;
    auto serial = executor.makeSerialQueue("com.lumaro.test.worker");
    serial->async([&] {
        executor.mainQueue().async([&] {
            ranOnGui = QThread::currentThread() == QCoreApplication::instance()->thread();
            executor.stopMain();
        });
    });
    executor.runMain();
    EXPECT_TRUE(ranOnGui);
}

Ticket ticket(uint8_t id, const std::string& name, const std::string& fingerprint, double expiresAt) {
    return Ticket{{id},
                  Card{"D" + std::to_string(id), name, fingerprint, PeerRole::ipad, "2.3.0", std::string("iPad Pro")},
                  expiresAt - 60,
                  expiresAt};
}

// The prompt is as tall as what it shows, in Chinese and English: no label is taller than its
// lines (the blank bands around a wrapped title), and the window is its layout's height.
TEST(QtPairingPromptTest, ItIsSizedToItsContentInChineseAndEnglish) {
    std::string reason;
    auto server = startDisplay(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    QApplication app(gArgc, gArgv);
    platform::qt::QtMainQueue queue;
    std::vector<Ticket> pending = {ticket(1, "小林的 iPad", "AB12-CD34-EF56-7890", 100),
                                   ticket(2, "客厅 iPad", "1111-2222-3333-4444", 110)};
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        ScopedLocalization localization(queue, language);
        const std::string where = language == LMLanguage::english ? "en" : "zh";
        lumaro::qt::QtPairingPromptWindowFactory factory(
            {[&] { return MacPairingPromptModel::make(pending, 58.4, false); }, {}, {}, {}});
        auto window = factory.makeWindow(MacPairingPromptModel::windowTitle());
        window->present();
        QWidget* w = factory.lastWindow();
        ASSERT_TRUE(w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QCoreApplication::processEvents();
        // Each label is as tall as its lines, or as the row it shares (the title beside its
        // symbol, the countdown beside the buttons), and no taller.
        const auto lines = [](QLabel* label) {
            const QFontMetrics m(label->font());
            if (!label->wordWrap()) return m.height();
            return m.boundingRect(QRect(0, 0, label->contentsRect().width(), 10000), Qt::TextWordWrap, label->text())
                .height();
        };
        const std::map<std::string, int> rowmates{{"header", lines(child<QLabel>(w, "headerSymbol"))},
                                                  {"headerSymbol", lines(child<QLabel>(w, "header"))},
                                                  {"countdown", child<QPushButton>(w, "allowButton")->height()}};
        for (auto* label : w->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(w) || label->text().isEmpty()) continue;
            const std::string name = label->objectName().toStdString();
            const auto mate = rowmates.find(name);
            const int tallest = std::max(lines(label), mate == rowmates.end() ? 0 : mate->second);
            EXPECT_LE(label->height(), tallest + 4) << where << " " << name << " is taller than its text";
            EXPECT_GE(label->height(), lines(label) - 1) << where << " " << name << " is cut";
        }
        // The lines' own layout, inside the scroll area that takes over on a short screen.
        QWidget* content = child<QWidget>(w, "promptContent");
        ASSERT_TRUE(content) << where;
        EXPECT_LE(w->height(), content->layout()->totalHeightForWidth(w->width()) + 2) << where;
        EXPECT_EQ(child<QScrollArea>(w, "promptScroll")->verticalScrollBar()->maximum(), 0) << where;
        window.reset();
    }
}

// Under openbox the prompt is a dialog of one size: the window manager offers closing and moving,
// never minimising, maximising or stretching it.
TEST(QtPairingPromptTest, UnderAWindowManagerItIsAFixedSizeDialog) {
    std::string reason;
    lumaro::test::XvfbServer::Options options;
    options.windowManager = true;
    auto server = lumaro::test::XvfbServer::start(options, &reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    ::setenv("DISPLAY", server->displayName().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(gArgc, gArgv);
    platform::qt::QtMainQueue queue;
    ScopedLocalization localization(queue, LMLanguage::chinese);
    std::vector<Ticket> pending = {ticket(1, "小林的 iPad", "AB12-CD34-EF56-7890", 100)};
    lumaro::qt::QtPairingPromptWindowFactory factory(
        {[&] { return MacPairingPromptModel::make(pending, 58.4, false); }, {}, {}, {}});
    auto window = factory.makeWindow(MacPairingPromptModel::windowTitle());
    window->present();
    QWidget* w = factory.lastWindow();
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    auto x = platform::x11::XConnection::open(server->displayName());
    ASSERT_TRUE(x);
    auto& api = platform::x11::realXApi();
    const auto atom = [&](const char* name) { return api.internAtom(*x, name, false); };
    std::vector<unsigned long> actions;
    const auto allowed = [&](const char* name) {
        return std::find(actions.begin(), actions.end(), atom(name)) != actions.end();
    };
    // Openbox names the actions once it manages the window, and again when the hints change
    // (minimising it offers whatever the hints say, so the wait is for the others).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        actions = api.cardinalProperty(*x, platform::x11::XId(w->winId()), atom("_NET_WM_ALLOWED_ACTIONS"));
    } while ((actions.empty() || allowed("_NET_WM_ACTION_MAXIMIZE_HORZ")) &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_FALSE(actions.empty()) << "openbox named no actions";
    EXPECT_TRUE(allowed("_NET_WM_ACTION_CLOSE"));
    EXPECT_TRUE(allowed("_NET_WM_ACTION_MOVE"));
    for (const char* name : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
        EXPECT_FALSE(allowed(name)) << name;
    // Openbox offers minimising whatever the hints say; asked to, the prompt comes back at once.
    w->showMinimized();
    const auto back = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while ((w->isMinimized() || !w->isVisible()) && std::chrono::steady_clock::now() < back);
    EXPECT_FALSE(w->isMinimized());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    window.reset();
}

// Its Motif hints go out as it shows and once it is mapped, through one connection for the
// window's life: the shows open no connection each.
TEST(QtPairingPromptTest, ItsHintsGoOutThroughOneConnectionForAllItsShows) {
    std::string reason;
    auto server = startDisplay(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    QApplication app(gArgc, gArgv);
    std::vector<Ticket> pending = {ticket(1, "小林的 iPad", "AB12-CD34-EF56-7890", 100)};
    lumaro::qt::QtPairingPromptWindowFactory factory(
        {[&] { return MacPairingPromptModel::make(pending, 58.4, false); }, {}, {}, {}});
    auto window = factory.makeWindow(MacPairingPromptModel::windowTitle());
    auto x = platform::x11::XConnection::open(server->displayName());
    ASSERT_TRUE(x);
    auto& api = platform::x11::realXApi();
    const auto hints = api.internAtom(*x, "_MOTIF_WM_HINTS", false);
    const std::vector<unsigned long> moveAndClose{3, 36, 26, 0, 0};
    const int before = gXOpens.load();
    for (int show = 0; show < 3; ++show) {
        window->present();
        QWidget* w = factory.lastWindow();
        ASSERT_TRUE(w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return api.cardinalProperty(*x, platform::x11::XId(w->winId()), hints) == moveAndClose; }, 5000))
            << "show " << show;
        window->orderOut();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(gXOpens.load() - before, 1) << "the first show opens it";
    window.reset();
}

TEST(QtPairingPromptTest, ShowsTheOldestRequestAndOnlyAClickAllows) {
    std::string reason;
    auto server = startDisplay(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    QApplication app(gArgc, gArgv);

    std::vector<Ticket> pending = {ticket(1, "小林的 iPad", "AB12-CD34-EF56-7890", 100),
                                   ticket(2, "客厅 iPad", "1111-2222-3333-4444", 110),
                                   ticket(3, "小米的 iPad", "5555-6666-7777-8888", 120)};
    double now = 58.4;
    std::optional<std::string> pairedName;
    std::vector<platform::Bytes> allowed, refused;
    lumaro::qt::QtPairingPromptWindowFactory factory(
        {[&] { return MacPairingPromptModel::make(pending, now, false, pairedName); },
         [&](const MacPairingPromptModel& m) { allowed.push_back(m.request->requestID); },
         [&](const MacPairingPromptModel& m) { refused.push_back(m.request->requestID); },
         {}});
    auto window = factory.makeWindow(MacPairingPromptModel::windowTitle());
    window->present();
    QWidget* w = factory.lastWindow();
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Corvx：设备请求配对"));
    EXPECT_EQ(shown(w, "deviceLine"), QString::fromUtf8("设备：小林的 iPad（请求匹配）"));
    EXPECT_EQ(shown(w, "fingerprintLine"), QString::fromUtf8("指纹：AB12-CD34-EF56-7890"));
    EXPECT_EQ(shown(w, "countdown"), QString::fromUtf8("42 秒后自动作废"));
    EXPECT_EQ(shown(w, "queueLine"), QString::fromUtf8("还有 2 条请求在排队"));
    EXPECT_EQ(shown(w, "subtitle"), QString::fromUtf8("iPad Pro · v2.3.0"));
    EXPECT_TRUE(shown(w, "lockHint").isEmpty());
    // It came up without taking the focus from the user's work.
    EXPECT_FALSE(w->isActiveWindow());

    // The countdown moves with the once-a-second rebuild.
    now = 60.4;
    (void)QTest::qWaitFor([&] { return shown(w, "countdown") == QString::fromUtf8("40 秒后自动作废"); }, 5000);
    EXPECT_EQ(shown(w, "countdown"), QString::fromUtf8("40 秒后自动作废"));
    EXPECT_TRUE(shown(w, "replacesKeyLine").isEmpty());

    // A request under a device ID paired with another key says that allowing replaces that key.
    pairedName = "书房的 iPad";
    const QString replaces = QString::fromUtf8("允许会替换已配对的「书房的 iPad」的密钥：原来那台将不再被信任");
    (void)QTest::qWaitFor([&] { return shown(w, "replacesKeyLine") == replaces; }, 5000);
    EXPECT_EQ(shown(w, "replacesKeyLine"), replaces);
    pairedName.reset();
    (void)QTest::qWaitFor([&] { return shown(w, "replacesKeyLine").isEmpty(); }, 5000);

    const auto path = ::testing::TempDir() + "lumaro-pairing-prompt.png";
    ASSERT_TRUE(w->grab().save(QString::fromStdString(path)));
    std::printf("screenshot: %s\n", path.c_str());

    // Neither Return nor Space presses a button, even with the window key.
    w->activateWindow();
    (void)QTest::qWaitFor([&] { return w->isActiveWindow(); }, 5000);
    auto* allow = child<QPushButton>(w, "allowButton");
    auto* refuse = child<QPushButton>(w, "refuseButton");
    ASSERT_TRUE(allow && refuse);
    EXPECT_EQ(allow->text(), QString::fromUtf8("允许"));
    EXPECT_EQ(refuse->text(), QString::fromUtf8("不允许"));
    EXPECT_EQ(allow->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(allow->isDefault() || allow->autoDefault());
    for (auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        QTest::keyClick(w, key);
        QTest::keyClick(allow, key);
    }
    EXPECT_TRUE(allowed.empty());
    EXPECT_TRUE(refused.empty());

    // A click allows the ticket shown; Escape refuses the next one shown.
    QTest::mouseClick(allow, Qt::LeftButton);
    EXPECT_EQ(allowed, std::vector<platform::Bytes>{{1}});
    pending.erase(pending.begin());
    (void)QTest::qWaitFor([&] { return shown(w, "deviceLine") == QString::fromUtf8("设备：客厅 iPad（请求匹配）"); },
                          5000);
    EXPECT_EQ(shown(w, "deviceLine"), QString::fromUtf8("设备：客厅 iPad（请求匹配）"));
    EXPECT_EQ(shown(w, "queueLine"), QString::fromUtf8("还有 1 条请求在排队"));
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(refused, std::vector<platform::Bytes>{{2}});

    // Nothing pending: the handled line.
    pending.clear();
    (void)QTest::qWaitFor([&] { return shown(w, "handledText") == QString::fromUtf8("这条请求已经处理完了。"); }, 5000);
    EXPECT_EQ(shown(w, "handledText"), QString::fromUtf8("这条请求已经处理完了。"));
    EXPECT_TRUE(shown(w, "deviceLine").isEmpty());
    window->orderOut();
    EXPECT_FALSE(w->isVisible());
}

TEST(QtMenuBarHostTest, BareDisplayShowsThePlainStatusWindowWhoseClickOpensThePanel) {
    std::string reason;
    auto server = startDisplay(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    QApplication app(gArgc, gArgv);
    platform::qt::QtMainQueue queue;
    platform::MemorySettings settings;
    platform::NotificationCenter notifications(queue);
    FakePanelServices services;
    int contents = 0;
    lumaro::qt::QtMenuBarHost host([&] {
        ++contents;
        return std::make_unique<lumaro::panel_qt::QtPanelView>(PanelModel::make({services, queue}));
    });
    MenuBarController controller(studioMacShell(host, settings, notifications, queue));
    controller.install({[] { return std::optional<ConnectionState>(ConnectionState::idle()); }}, nullptr);

    EXPECT_FALSE(host.usesTray());  // no tray on a bare X server
    QWidget* status = host.statusWindow();
    ASSERT_TRUE(status);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(status));
    EXPECT_EQ(shown(status, "statusLine"), QString::fromUtf8("状态：未连接"));
    // Wholly on screen, its line included.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(status->frameGeometry()))
        << status->frameGeometry().x() << " " << status->frameGeometry().width();
    EXPECT_TRUE(screen.contains(
        status->findChild<QLabel*>("statusLine")->geometry().translated(status->mapToGlobal(QPoint(0, 0)))));

    QTest::mouseClick(status, Qt::LeftButton);
    QWidget* panel = host.panelWindow();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(contents, 1);
    EXPECT_EQ(panel->width(), 340);
    EXPECT_GE(panel->height(), 120);
    EXPECT_LE(panel->height(), 620);
    ASSERT_TRUE(host.panelContent());
    EXPECT_EQ(host.panelContent()->objectName(), QString("lmHomeContent"));
    EXPECT_EQ(shown(panel, "headerStatus"), QString::fromUtf8("未连接"));
    EXPECT_TRUE(host.panelContent()->model().isTicking());
    // Under the status window, 4 below it, and inside the screen.
    const QRect icon = status->frameGeometry();
    EXPECT_EQ(panel->y(), icon.y() + icon.height() + 4);
    EXPECT_TRUE(screen.contains(panel->frameGeometry()));
    const auto path = ::testing::TempDir() + "lumaro-panel.png";
    ASSERT_TRUE(panel->grab().save(QString::fromStdString(path)));
    std::printf("screenshot: %s\n", path.c_str());

    // Escape inside the panel closes it, and its tick stops.
    panel->activateWindow();
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(host.panelContent()->model().isTicking());
    // A second click on the status window opens it again, a third closes it.
    QTest::mouseClick(status, Qt::LeftButton);
    EXPECT_TRUE(panel->isVisible());
    QTest::mouseClick(status, Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
}

// The threads of this process that carry a name starting with `prefix`.
size_t threadsNamed(const std::string& prefix) {
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto comm = platform::files::readFile((task.path() / "comm").string());
        if (comm && comm->rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

// After a switch by the keyboard the focus moving to another window closes the panel. The app's
// one desktop watch tells of it: showing the panel starts no watch, connection or thread.
TEST(QtMenuBarHostTest, TheFocusMovingOnClosesThePanelThroughTheAppsOneDesktopWatch) {
    std::string reason;
    auto server = startDisplay(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    QApplication app(gArgc, gArgv);
    platform::qt::QtMainQueue queue;
    platform::MemorySettings settings;
    platform::NotificationCenter notifications(queue);
    FakePanelServices services;
    lumaro::qt::QtMenuBarHost host(
        [&] {
            return std::make_unique<lumaro::panel_qt::QtPanelView>(PanelModel::make({services, queue}));
        },
        &notifications);
    MenuBarController controller(studioMacShell(host, settings, notifications, queue));
    controller.install({[] { return std::optional<ConnectionState>(ConnectionState::idle()); }}, nullptr);
    QWidget* status = host.statusWindow();
    ASSERT_TRUE(status);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(status));
    const auto desktop = std::string("lumaro.x11.desktop").substr(0, 15);
    const size_t watches = threadsNamed(desktop);
    // What was posted before has been delivered once a later note is.
    const auto delivered = [&] {
        bool seen = false;
        auto marker = notifications.addObserver("test.marker", [&](const platform::Notification&) { seen = true; });
        notifications.post("test.marker");
        return QTest::qWaitFor([&] { return seen; }, 5000);
    };
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(status, Qt::LeftButton);
        QWidget* panel = host.panelWindow();
        ASSERT_TRUE(panel);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        EXPECT_EQ(threadsNamed(desktop), watches) << "round " << round;
        // Judged where the pointer is: away from the panel and the status window.
        QCursor::setPos(5, QGuiApplication::primaryScreen()->geometry().height() - 5);
        const struct {
            unsigned long window;
            bool closes;
        } moves[] = {
            {0, false},                                           // no window has the focus
            {static_cast<unsigned long>(panel->winId()), false},  // the panel itself
            {0x5a0001, true},
        };
        for (const auto& move : moves) {
            notifications.post(platform::x11::kActiveWindowNote, {{"window", move.window}});
            if (move.closes) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 5000)) << move.window;
            } else {
                ASSERT_TRUE(delivered());
                EXPECT_TRUE(panel->isVisible()) << move.window;
            }
        }
    }
}

// The status window keeps its right edge as its line grows and shrinks, in every geometry the
// X server gives it on the way: resized first and moved after, it would for a moment reach past
// the screen's edge, and a click aimed at it then (a test's, a quick user's) lands beside it.
TEST(QtMenuBarHostTest, TheStatusWindowChangesItsWidthAndPlaceInOneStep) {
    std::string reason;
    auto server = startDisplay(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    QApplication app(gArgc, gArgv);
    lumaro::qt::QtMenuBarHost host;
    ASSERT_TRUE(host.installStatusItem("Lumaro", [](MenuBarHost::Click) {}));
    host.setStatusLine("状态：未连接");
    QWidget* status = host.statusWindow();
    ASSERT_TRUE(status);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(status));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int right = status->frameGeometry().right();
    EXPECT_LE(right, screen.right());

    auto watch = lumaro::test::XGeometryWatch::start(server->displayName(), status->winId());
    ASSERT_TRUE(watch);
    std::vector<lumaro::test::XGeometryWatch::Geometry> seen;
    for (const char* line : {"状态：等待连接… 一行比刚才长得多的状态", "状态：未连接", "状态：已连接 iPad"}) {
        host.setStatusLine(line);
        const QSize wanted = status->size();
        // Until the server has the size the window asked for.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& g : watch->take()) seen.push_back(g);
                return !seen.empty() && seen.back().width == wanted.width() && seen.back().height == wanted.height();
            },
            10000))
            << line;
    }
    for (const auto& g : seen) {
        EXPECT_EQ(g.x + g.width - 1, right) << "a step at x " << g.x << ", " << g.width << " wide";
        EXPECT_GE(g.x, screen.left());
    }
}

}  // namespace

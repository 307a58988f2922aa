#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QTest>
#include <QThread>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/Workspace.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "platform/linux/x11/XConnection.h"
#include "platform/sim/SimPasteboard.h"
#include "platform/sim/SimulatedRandom.h"
#include "support/TempHome.h"
#include "support/XvfbSuite.h"
#include "transfer/store/MacTransferStore.h"
#include "transfer/store/MacTransferWindowState.h"
#include "ui/transfer/TransferWindowController.h"
#include "ui/transfer/qt/QtTransferPanelHost.h"

namespace transfer_qt_test {

inline int gArgc = 1;
inline char gArg0[] = "ui_transfer_qt_tests";
inline char* gArgv[] = {gArg0, nullptr};

// One Xvfb with openbox and one QApplication on it for a whole suite of the window's widgets:
// a server and window manager per test would cost more than the tests.
class QtOpenboxSuite : public lumaro::test::XvfbSuite {
protected:
    static void SetUpTestSuite() {
        lumaro::test::XvfbServer::Options options;
        options.windowManager = true;
        startServer(options);
        if (!server_) return;
        ::setenv("DISPLAY", server_->displayName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        platform::x11::initThreadsOnce();
        if (!QApplication::instance()) app_ = new QApplication(gArgc, gArgv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
        XvfbSuite::TearDownTestSuite();
    }

    static inline QApplication* app_ = nullptr;
};

// Runs the Qt loop until `done` holds or `seconds` of real time pass: the window manager and
// the server answer in their own time.
inline bool waitFor(const std::function<bool()>& done, double seconds = 5) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The attach dialog of the shown, active `panel` as a user opens it with the keys alone: Tab
// to the paper clip, Space. Null when it did not come up.
inline QFileDialog* openAttachDialogByKeys(QWidget* panel) {
    auto* attach = panel->findChild<QWidget*>("attachButton");
    if (!attach) return nullptr;
    for (int i = 0; i < 12 && !attach->hasFocus(); ++i) {
        QWidget* at = QApplication::focusWidget();
        QTest::keyClick(at ? at : panel, Qt::Key_Tab);
    }
    if (!attach->hasFocus()) return nullptr;
    QTest::keyClick(attach, Qt::Key_Space);
    QFileDialog* dialog = nullptr;
    waitFor([&] {
        dialog = panel->findChild<QFileDialog*>("transferFilesDialog");
        return dialog && dialog->isVisible();
    });
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// What the store asked of the desktop: files revealed and opened. Any thread.
class RecordingWorkspaceFiles final : public platform::WorkspaceFiles {
public:
    void revealFile(const std::string& path) override { add("reveal " + path); }
    void openFile(const std::string& path) override { add("open " + path); }
    std::optional<std::string> applicationFor(const std::string&) override { return std::nullopt; }
    void openFile(const std::string& path, const std::string&,
                  std::function<void(std::optional<std::string>)> done) override {
        add("open " + path);
        done(std::nullopt);
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Settings that count their writes per key: every write of the app's file settings replaces
// and syncs the whole file. Any thread.
class CountingSettings final : public platform::MemorySettings {
public:
    void set(const std::string& key, nlohmann::json value) override {
        {
            std::lock_guard lock(countLock_);
            ++writes_[key];
        }
        MemorySettings::set(key, std::move(value));
    }
    int writes(const std::string& key) {
        std::lock_guard lock(countLock_);
        return writes_[key];
    }

private:
    std::mutex countLock_;
    std::map<std::string, int> writes_;
};

// The real store and controller on the Qt main queue, over the Qt panel host, in a temporary
// home; what the header asks of the hub is the test's to set.
struct QtTransferWorld {
    // `clock`: what the store and the window read the time from; it outlives the world.
    explicit QtTransferWorld(platform::Clock& clock = platform::RealClock::shared()) {
        mainQueue = std::make_shared<platform::qt::QtMainQueue>();
        executor = std::make_unique<platform::AsioExecutor>(2, mainQueue);
        notifications = std::make_unique<platform::NotificationCenter>(executor->mainQueue());
        MacTransferStore::Environment env{clock, *executor, settings, random, windowState};
        env.pasteboard = pasteboard;
        env.files = files;
        env.inboxDirectory = home.path() + "/Downloads/Corvix";
        env.historyDirectory = home.path() + "/history";
        env.temporaryDirectory = home.path() + "/tmp";
        platform::files::createDirectories(env.temporaryDirectory);
        store = MacTransferStore::make(std::move(env));
        host = std::make_shared<lumaro::qt::QtTransferPanelHost>(home.path());
        TransferWindowController::Environment c{windowState};
        c.clock = &clock;
        c.executor = executor.get();
        c.settings = &settings;
        c.notifications = notifications.get();
        c.store = store;
        c.host = host;
        c.thumbnails = [this] { return thumbnails; };
        c.primaryConnected = [this] { return primary(); };
        c.lastPeerModel = [this] { return lastModel(); };
        c.secondaryReady = [] { return false; };
        c.secondaryModel = [] { return std::optional<std::string>(); };
        controller = TransferWindowController::make(std::move(c));
        store->setLowerBehind([weak = std::weak_ptr<TransferWindowController>(controller)] {
            if (auto c = weak.lock()) c->lowerBehind();
        });
    }
    ~QtTransferWorld() {
        controller->hide();
        QCoreApplication::processEvents();
        controller.reset();
        host.reset();
        store.reset();
        QCoreApplication::processEvents();
    }

    TempHome home;
    CountingSettings settings;
    platform::SimulatedRandom random;
    // Whether the panel is shown, as the controller sets it for the store.
    std::shared_ptr<MacTransferWindowState> windowState = std::make_shared<MacTransferWindowState>();
    std::shared_ptr<platform::SimPasteboard> pasteboard = std::make_shared<platform::SimPasteboard>();
    std::shared_ptr<RecordingWorkspaceFiles> files = std::make_shared<RecordingWorkspaceFiles>();
    std::shared_ptr<platform::qt::QtMainQueue> mainQueue;
    std::unique_ptr<platform::AsioExecutor> executor;
    std::unique_ptr<platform::NotificationCenter> notifications;
    std::shared_ptr<MacTransferStore> store;
    std::shared_ptr<lumaro::qt::QtTransferPanelHost> host;
    std::shared_ptr<TransferWindowController> controller;
    // The pictures' cache the window's views read; none until a test gives one.
    std::shared_ptr<TransferThumbnailCache> thumbnails;
    std::function<bool()> primary = [] { return false; };
    std::function<std::optional<std::string>()> lastModel = [] { return std::optional<std::string>(); };
};

}  // namespace transfer_qt_test

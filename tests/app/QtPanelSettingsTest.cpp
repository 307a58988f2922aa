/*
 * Drives the panel's controls with clicks and checks what arrives at the service behind them,
 * mostly through a services object that answers from fakes until a test plugs in a real one. A
 * test sets up its service and stores the pointer in the fixture's services first. It then opens
 * the panel, clicks controls by object name and compares both the service's record and the redrawn
 * widgets. Work that finishes outside the click, such as a download or a launched program, is
 * awaited by pumping the event loop until its result shows.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/BootAutoLock.h"
#include "app/MenuBarController.h"
#include "app/PanelAssembly.h"
#include "app/PermissionPanes.h"
#include "app/QtPanelFixture.h"
#include "app/qt/QtMenuBarHost.h"
#include "platform/AppBundle.h"
#include "platform/BootTime.h"
#include "platform/ChildProcess.h"
#include "platform/DetachedProcess.h"
#include "platform/HttpClient.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/ToolPaths.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "support/RequireServer.h"
#include "support/ScopedLocalization.h"
#include "support/TempHome.h"
#include "support/TestHttpsServer.h"
#include "support/XclipTool.h"
#include "support/XvfbServer.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/qt/QtPanelView.h"
#include "update/MacUpdateChecker.h"

// The panel's lower rows through their real controls under a private Xvfb, each reaching a real
// service where one is cheap to make: the boot auto-lock, the pasteboard with xclip on the other
// end, the update checker against a loopback HTTPS server, the settings tool's launcher, and the
// menu-bar controller's quit.
namespace {

// The fakes, with the few services a test makes real put in their place.
class MixedServices final : public FakePanelServices {
public:
    // Null means the fake answers for that service. The raw pointers are borrowed: the test owns
    // the objects they point to, while the pasteboard is shared.
    BootAutoLock* bootLock = nullptr;
    std::shared_ptr<platform::GeneralPasteboard> pasteboard;
    update::MacUpdateChecker* checker = nullptr;
    PermissionPanes* panes = nullptr;
    MenuBarController* menuBar = nullptr;

    bool bootAutoLockEnabled() override {
        return bootLock ? bootLock->isEnabled() : FakePanelServices::bootAutoLockEnabled();
    }
    void setBootAutoLock(bool on, const std::string& source) override {
        if (bootLock) {
            bootLock->setEnabled(on, source);
        } else {
            FakePanelServices::setBootAutoLock(on, source);
        }
    }
    void copyText(const std::string& text) override {
        if (!pasteboard) return FakePanelServices::copyText(text);
        pasteboard->clearContents();
        pasteboard->writeText(text);
    }
    UpdateState updateState() override {
        return checker ? panelUpdateState(*checker) : FakePanelServices::updateState();
    }
    // With no checker this does nothing at all, unlike updateState, which falls back to the fake.
    void checkUpdateNow() override {
        if (checker) checker->checkNow(true);
    }
    std::optional<std::string> openDisplaySettings() override {
        return panes ? panes->openDisplaySettings() : FakePanelServices::openDisplaySettings();
    }
    void quitApp() override {
        if (menuBar) menuBar->quitApp();
    }
    // The checker's phase is added to the fake's subscriptions, so a change in either one redraws
    // the panel. The pointer is read once, here: a checker set after this call would change phase
    // without the panel hearing of it. The inner lambda holds its own copy of the callback because
    // it outlives this call.
    std::vector<platform::Subscription> observe(std::function<void()> changed) override {
        auto subs = FakePanelServices::observe(changed);
        if (checker) subs.push_back(checker->phase().subscribe([changed](const auto&) { changed(); }));
        return subs;
    }
};

// It talks to xclip and the settings tool's stand-in, so it needs an X server of its own.
using QtPanelSettingsTest = panel_qt_test::QtPanelFixture<MixedServices, false>;

TEST_F(QtPanelSettingsTest, WifiStoresWifiAndReachesTheTransportPreference) {
    connectTrusted();
    open(560);
    ASSERT_TRUE(view->findChild<QWidget*>("displayLinkBlock"));
    // The third transport choice stays disabled even with a trusted tablet connected.
    EXPECT_FALSE(find("segment:transport:2")->isEnabled());
    click("segment:transport:1");
    // One click must do two things: store the preference under its key and pass the choice on to
    // the display side, which the next check reads from the recorded calls.
    EXPECT_EQ(services.store.string("lm.displayTransport"), "wifi");
    EXPECT_EQ(services.displayCalls, std::vector<std::string>{"transport wifi auto"});
    EXPECT_TRUE(find("segment:transport:1")->isChecked());
    // The mirror's fit row comes with the mirror.
    EXPECT_FALSE(view->findChild<QWidget*>("segmentRow:mirrorFit"));
    click("segment:captureMode:1");
    EXPECT_TRUE(view->findChild<QWidget*>("segmentRow:mirrorFit"));
    EXPECT_EQ(services.displayCalls.back(), "captureMode mirror Mac 面板");
}

TEST_F(QtPanelSettingsTest, TheAudioSwitchReachesTheForwarderAndARefusalShowsOff) {
    open(560);
    // The switch is looked up anew after each click, so the checks hold whether a redraw keeps the
    // widget or replaces it.
    auto* box = find<QCheckBox>("audioForwardSwitch");
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked());
    click("audioForwardSwitch");
    EXPECT_EQ(services.audioSets, std::vector<bool>{true});
    EXPECT_TRUE(find<QCheckBox>("audioForwardSwitch")->isChecked());
    click("audioForwardSwitch");
    EXPECT_FALSE(find<QCheckBox>("audioForwardSwitch")->isChecked());
    // The microphone is taken between two ticks: the forwarder refuses at once.
    services.mic = true;
    click("audioForwardSwitch");
    // The refused attempt is still recorded as a third call with true, so the switch's off state
    // below comes from the forwarder's answer and not from a click that was swallowed.
    EXPECT_EQ(services.audioSets, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(find<QCheckBox>("audioForwardSwitch")->isChecked());
}

TEST_F(QtPanelSettingsTest, BootAutoLockOnAsksAndConfirmStoresThroughTheRealSwitch) {
    platform::MemorySettings settings;
    platform::FixedBootTime boot(1'700'000'000);
    platform::TestClock clock;
    BootAutoLock lock({settings, boot, clock, [](std::string_view) {}});
    services.bootLock = &lock;
    open(560);
    // Turning the switch on only opens the card. Until it is confirmed the switch shows off and
    // the key is absent from the settings, which is stricter than being stored as false.
    click("bootAutoLockSwitch");
    ASSERT_TRUE(view->findChild<QWidget*>("alertCard"));
    EXPECT_EQ(text("alertTitle"), QString::fromUtf8("开启「开机后自动锁屏」？"));
    EXPECT_FALSE(find<QCheckBox>("bootAutoLockSwitch")->isChecked());
    EXPECT_FALSE(settings.contains("lm.bootAutoLock"));
    click("alertCancel");
    EXPECT_FALSE(view->findChild<QWidget*>("alertCard"));
    EXPECT_FALSE(settings.contains("lm.bootAutoLock"));

    click("bootAutoLockSwitch");
    click("alertConfirm");
    EXPECT_EQ(settings.boolValue("lm.bootAutoLock"), true);
    EXPECT_TRUE(find<QCheckBox>("bootAutoLockSwitch")->isChecked());
    // Turning it off needs no card: false is stored at once, and the key stays in place.
    click("bootAutoLockSwitch");
    EXPECT_FALSE(view->findChild<QWidget*>("alertCard"));
    EXPECT_EQ(settings.boolValue("lm.bootAutoLock"), false);
}

TEST_F(QtPanelSettingsTest, CopyPutsTheFirstAddressOnTheClipboard) {
    LUMARO_REQUIRE_SERVER(lumaro::test::xclip::available(), "xclip");
    std::string reason;
    services.pasteboard =
        platform::x11::X11Pasteboard::open(platform::RealClock::shared(), server->displayName(), &reason);
    ASSERT_TRUE(services.pasteboard) << reason;
    services.addresses = {{"192.168.1.20", "10.0.0.5"}, {}};
    open(560);
    EXPECT_EQ(text("directAddress"), QString::fromUtf8("192.168.1.20 · 10.0.0.5"));
    click("copyAddressButton");
    EXPECT_EQ(find("copyAddressButton")->text(), QString::fromUtf8("已复制"));
    // xclip is a separate client of the same X server, so this reads what other programs would get
    // from a paste, not the panel's own copy of the text.
    EXPECT_EQ(lumaro::test::xclip::paste(server->displayName()), std::optional<std::string>("192.168.1.20"));
}

TEST_F(QtPanelSettingsTest, CheckForUpdatesFindsTheOfferedVersion) {
    testing_support::TestHttpsServer https;
    // The server has to be running before this line, because the body it serves contains its own
    // URL for the download.
    https.serve("/update.json",
                {200,
                 R"({"version":"9.9.9","downloadURL":")" + https.url("/Lumaro-9.9.9.tar.gz") + R"(","notes":"更顺手"})",
                 {}});
    // The client is given the test server's certificate file, so the HTTPS request can verify a
    // certificate no public authority signed.
    platform::CurlHttpClient client(https.certificateFile());
    platform::SimAppBundle bundle;
    // The bundle supplies the installed version, 1.2, and the feed address. The feed offers 9.9.9,
    // which is newer, so the check must end in an offer.
    bundle.info = {{"CFBundleIdentifier", "com.lumaro.mac"},
                   {"CFBundleShortVersionString", "1.2"},
                   {"LMUpdateFeedURL", https.url("/update.json")}};
    platform::ToolPaths tools;
    platform::FakeProcessRunner processes;
    platform::PosixProcessSpawner spawner(tools);
    platform::FakeApplicationLauncher launcher;
    TempHome home;
    // The checker is declared after everything its environment names, so it is destroyed before
    // them.
    auto checker = update::MacUpdateChecker::make(
        update::MacUpdateChecker::Environment{platform::RealClock::shared(), *queue, *queue, client, bundle, processes,
                                              spawner, launcher, tools, std::nullopt, home.path(), 0, [] {}});
    services.checker = checker.get();
    services.version = checker->currentVersion();
    open(560);
    EXPECT_EQ(text("updateStatus"), QString::fromUtf8("当前 v1.2"));
    click("updateActionButton");
    // The answer comes over a real connection and is delivered through the main queue, so the loop
    // must run until the text changes; on a timeout the failure prints the last status shown.
    ASSERT_TRUE(pumpUntil([&] { return text("updateStatus") == QString::fromUtf8("发现新版本 v9.9.9"); }))
        << text("updateStatus").toStdString();
    EXPECT_EQ(find("updateActionButton")->text(), QString::fromUtf8("直接更新"));
    EXPECT_EQ(text("updateNotes"), QString::fromUtf8("更顺手"));
    // The checker dies with this body while the fixture's services live on, so the pointer is
    // cleared first.
    services.checker = nullptr;
}

TEST_F(QtPanelSettingsTest, AdjustDisplayRunsTheSettingsToolOnItsDisplayPage) {
    TempHome home;
    const std::string record = home.path() + "/settings-tool-args";
    const std::string tool = home.path() + "/fake-settings-tool";
    // The script writes one argument per line to a .part file and then renames it. The record
    // therefore appears only when complete, and waiting for it to exist is enough; writing to it
    // directly could let the test read an empty file.
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << ".part' && mv '" << record << ".part' '"
                        << record << "'\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    platform::ToolPaths tools;
    // The launcher is real, but the tool's usual path is redirected to the script, so no desktop
    // settings program is needed.
    tools.override("/usr/bin/gnome-control-center", tool);
    platform::FakeProcessRunner processes;
    platform::PosixApplicationLauncher launcher;
    PermissionPanes panes(processes, &launcher, &tools);
    services.panes = &panes;
    open(560);
    click("adjustDisplayButton");
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(record); }));
    std::ifstream in(record);
    std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One line means exactly one argument was passed: a second would add another line.
    EXPECT_EQ(args, "display\n");
    // The tool started: neither the address nor the script was tried.
    EXPECT_TRUE(processes.requests().empty());
}

TEST_F(QtPanelSettingsTest, QuitGoesThroughTheMenuBarController) {
    int quits = 0;
    // The callback stands in for ending the process, so the test can count quits and carry on.
    MenuBar bar(*this, [&quits] { ++quits; });
    services.menuBar = &bar.controller;
    bar.controller.install({[] { return std::optional<ConnectionState>(ConnectionState::idle()); }}, nullptr);
    bar.controller.openPanel();
    settle();
    // Here the menu-bar host shows the panel, not the fixture's open, so the buttons are searched
    // for in the host's content.
    auto* content = bar.host.panelContent();
    ASSERT_TRUE(content);
    auto* quit = content->findChild<QAbstractButton*>("quitButton");
    ASSERT_TRUE(quit);
    // The quit button may lie below the visible part of the scroll area, so it is brought into
    // sight before the mouse click at its centre.
    content->ensureWidgetVisible(quit);
    settle();
    QTest::mouseClick(quit, Qt::LeftButton, {}, quit->rect().center());
    settle();
    EXPECT_EQ(quits, 1);
    // The log button on the same row is the other half.
    auto* log = content->findChild<QAbstractButton*>("openLogButton");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->text(), QString::fromUtf8("打开日志"));
    services.menuBar = nullptr;
}

}  // namespace

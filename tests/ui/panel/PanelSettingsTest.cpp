/*
 * Drives one panel model through its lower rows and checks the words, switches and service calls
 * that come out. A test sets the faked services, calls show(), then reads either the whole
 * snapshot() or one row's own getter, and presses buttons by calling the model's methods. The
 * fakes write down what they were asked in counters and ordered lists, so effects are checked as
 * well as wording. Time is virtual: a test moves the executor's clock to let a changed service
 * value reach the snapshot, or to show that a label or note outlasts a wait.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "platform/Files.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/ScopedLocalization.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/PanelModel.h"
#include "ui/panel/PanelModelWorld.h"

// The panel's lower rows: transfer, display settings, audio, direct address, permissions, the
// two switches, the update block and the footer, on faked neighbours and a virtual clock.
namespace {

using Phase = MacPairingCoordinator::Phase;
using Newest = PanelServices::TransferSummary::Newest;
using Update = PanelServices::UpdateState;
using Action = panel::UpdateBlock::Action;

// The world of fakes comes in by protected inheritance, and TEST_F bodies are subclasses of this
// fixture, so they use its members unqualified. gtest builds a fresh fixture for each test, so
// settings put into the fixture's members by one test do not carry over to the next.
class PanelSettingsTest : public ::testing::Test, protected PanelModelWorld {
protected:
    // Makes the model on the first call and reuses it afterwards, so a show() after disappear()
    // brings back the same object, state included. Draining the queue before returning means the
    // first snapshot is read after the work that appearing started.
    void show() {
        if (!model) model = PanelModel::make({services, executor.mainQueue()});
        model->appear();
        executor.runUntilIdle();
    }
    // The titles of a picker row's selected and enabled segments.
    static std::vector<std::string> selected(const panel::SegmentRow& row) {
        // Gives back a list rather than one title, so comparing it with a one-element vector also
        // proves that no second segment is selected.
        std::vector<std::string> out;
        for (const auto& s : row.segments)
            if (s.selected) out.push_back(s.title);
        return out;
    }
    // The flags keep segment order, so position i here is the index that tapSegment takes; for the
    // transport row the third flag is the wired segment.
    static std::vector<bool> enabled(const panel::SegmentRow& row) {
        std::vector<bool> out;
        for (const auto& s : row.segments) out.push_back(s.enabled);
        return out;
    }
    void enable() { services.transfer.consent = TransferConsent::enabled; }
};

// Walks the precedence of the detail line: consent comes before progress, progress before unread,
// unread before the newest item. The first rows carry progress, unread and newest together, so a
// rule applied out of turn would show the wrong words.
TEST_F(PanelSettingsTest, TransferDetailFirstRuleWins) {
    show();
    // NaN compares false with any number, so a range check by itself lets it through; the table
    // expects it to read as 0%.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first four columns follow the field order of the services' transfer summary, because the
    // loop below hands them over by position.
    struct Row {
        TransferConsent consent;
        std::optional<double> progress;
        int64_t unread;
        std::optional<Newest> newest;
        std::string detail;
    };
    const Newest file{Newest::Kind::file, "报价单.pdf", false};
    // Progress is cut down, not rounded: 0.999 reads 99% and 0.425 reads 42%. A finite value out
    // of range goes to the nearer end, so 1e300 reads 100% and -0.3 reads 0%, while NaN and
    // infinity both read 0%. A progress of 0.0 still counts as a transfer and hides the 3 unread;
    // only an absent progress lets the later rules speak.
    const Row rows[] = {
        {TransferConsent::undecided, 0.5, 3, file, "点「打开」先启用"},
        {TransferConsent::disabled, 0.5, 3, file, "已关闭 · 点「打开」可再启用"},
        {TransferConsent::enabled, 0.999, 3, file, "正在传输 99%"},
        {TransferConsent::enabled, 0.425, 0, std::nullopt, "正在传输 42%"},
        {TransferConsent::enabled, 0.0, 3, std::nullopt, "正在传输 0%"},
        {TransferConsent::enabled, nan, 0, std::nullopt, "正在传输 0%"},
        {TransferConsent::enabled, 1e300, 0, std::nullopt, "正在传输 100%"},
        {TransferConsent::enabled, -0.3, 0, std::nullopt, "正在传输 0%"},
        {TransferConsent::enabled, std::numeric_limits<double>::infinity(), 0, std::nullopt, "正在传输 0%"},
        {TransferConsent::enabled, std::nullopt, 3, file, "收到 3 条新内容"},
        {TransferConsent::enabled, std::nullopt, 0, std::nullopt, "文字 · 图片 · 文件（两端都能收发）"},
        {TransferConsent::enabled, std::nullopt, 0, Newest{Newest::Kind::text, "", true}, "已发一条消息"},
        {TransferConsent::enabled, std::nullopt, 0, Newest{Newest::Kind::text, "", false}, "收到一条消息"},
        {TransferConsent::enabled, std::nullopt, 0, Newest{Newest::Kind::image, "", true}, "已发一张图片"},
        {TransferConsent::enabled, std::nullopt, 0, Newest{Newest::Kind::image, "", false}, "收到一张图片"},
        {TransferConsent::enabled, std::nullopt, 0, file, "收到 报价单.pdf"},
        {TransferConsent::enabled, std::nullopt, 0, Newest{Newest::Kind::file, "报价单.pdf", true}, "已发 报价单.pdf"},
    };
    for (const auto& row : rows) {
        // Replaces the whole summary, so nothing from the row before lingers. The clock does not
        // move between rows, so transferDetail() has to work from the services as they are at the
        // call.
        services.transfer = {row.consent, row.progress, row.unread, row.newest};
        EXPECT_EQ(model->transferDetail(), row.detail);
    }
    const auto r = model->snapshot().transfer;
    EXPECT_EQ(r.title, "跨设备传输");
    EXPECT_EQ(r.open, "打开");
    model->openTransferWindow();
    EXPECT_EQ(services.count("openTransferWindow"), 1);
}

// The connected state and trusted tablet are there to bring up the link block; nothing is put in
// the store, so each picker must fall back to its default.
TEST_F(PanelSettingsTest, NothingStoredSelectsTheDefaultsAndHidesTheMirrorFit) {
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad"));
    show();
    const auto d = model->snapshot().display;
    // Stops the test when the block is absent, since the lines below dereference the optional.
    ASSERT_TRUE(d.link);
    EXPECT_EQ(d.link->title, "第二屏幕");
    // The display link has its own state: the tablet is connected, yet this line says not
    // connected because no display link was set up.
    EXPECT_EQ(d.link->detail, "未连接");
    EXPECT_EQ(selected(d.link->transport), std::vector<std::string>{"自动"});
    EXPECT_EQ(selected(d.captureMode), std::vector<std::string>{"拓展屏"});
    EXPECT_EQ(d.captureMode.segments[1].title, "镜像同屏");
    EXPECT_FALSE(d.mirrorFit);
    EXPECT_EQ(selected(d.quality), std::vector<std::string>{"最佳"});
    EXPECT_EQ(selected(d.displaySize), std::vector<std::string>{"更大字体（推荐）"});
    EXPECT_EQ(d.adjustDisplay, "调整显示");
    // Showing defaults must not apply them, so drawing the rows makes no call to the display
    // service.
    EXPECT_TRUE(services.displayCalls.empty());
    // Pairing mode on while connected: no link block, the rows stay.
    services.pairingMode = true;
    EXPECT_FALSE(model->snapshot().display.link);
    EXPECT_EQ(model->snapshot().display.quality.segments.size(), 3u);
}

// Taps each picker, some of them twice, and compares two lists of equal length: the calls made,
// and what the store held at the moment of each call.
TEST_F(PanelSettingsTest, EachPickerStoresFirstThenCallsTheDisplayService) {
    show();
    // Mode, fit and quality call again for the current value; the size only on a change.
    model->tapSegment("captureMode", 1);
    model->tapSegment("captureMode", 1);
    // The fit row exists only in mirror mode, so the taps on it have to come after the mode tap;
    // the assert guards the dereference on the next line.
    ASSERT_TRUE(model->snapshot().display.mirrorFit);
    EXPECT_EQ(selected(*model->snapshot().display.mirrorFit), std::vector<std::string>{"完整"});
    model->tapSegment("mirrorFit", 1);
    model->tapSegment("quality", 2);
    model->tapSegment("quality", 2);
    model->tapSegment("displaySize", 1);  // already larger
    model->tapSegment("displaySize", 0);
    model->tapSegment("displaySize", 0);
    model->tapSegment("transport", 1);
    model->tapSegment("transport", 1);
    // The last word of a transport call is the choice in force before the tap: the first tap goes
    // from auto to wifi, the second from wifi to wifi. There is one displaySize entry for three
    // taps, because the first tap chose the default again and the third repeated the second.
    const std::vector<std::string> calls = {"captureMode mirror Mac 面板", "captureMode mirror Mac 面板",
                                            "mirrorFit fill Mac 面板",     "quality extreme Mac 面板",
                                            "quality extreme Mac 面板",    "displaySize native Mac 面板",
                                            "transport wifi auto",         "transport wifi wifi"};
    EXPECT_EQ(services.displayCalls, calls);
    // The five slots are mode, fit, quality, size and transport, empty until first chosen. The
    // first entry already reads mirror during the first call, which proves the store is written
    // before the service hears of it; the other way round it would be four bare commas.
    const std::vector<std::string> storedThen = {"mirror,,,,",
                                                 "mirror,,,,",
                                                 "mirror,fill,,,",
                                                 "mirror,fill,extreme,,",
                                                 "mirror,fill,extreme,,",
                                                 "mirror,fill,extreme,native,",
                                                 "mirror,fill,extreme,native,wifi",
                                                 "mirror,fill,extreme,native,wifi"};
    EXPECT_EQ(services.storedAtCall, storedThen);
    // Back to the virtual display: the fit row goes.
    model->tapSegment("captureMode", 0);
    EXPECT_FALSE(model->snapshot().display.mirrorFit);
    EXPECT_EQ(services.store.string("lm.displayCaptureMode"), "virtual");
}

// An unknown stored size is treated as larger when deciding whether a tap changes anything, and
// either tap replaces the unknown word in the store.
TEST_F(PanelSettingsTest, AnUnknownStoredSizeReadsAsLargerAndNativeApplies) {
    services.store.setString("lm.displaySize", "huge");
    show();
    EXPECT_EQ(selected(model->snapshot().display.displaySize), std::vector<std::string>{"更大字体（推荐）"});
    // Larger is what the row already shows, so the display service is not called, yet the store
    // still goes from the unknown word to a known one.
    model->tapSegment("displaySize", 1);
    EXPECT_TRUE(services.displayCalls.empty());
    EXPECT_EQ(services.store.string("lm.displaySize"), "larger");
    // Puts the unknown word back so the second half starts from the same place and tries the other
    // segment, which does differ from larger and so reaches the service.
    services.store.setString("lm.displaySize", "huge");
    executor.advance(1.0);
    model->tapSegment("displaySize", 0);
    EXPECT_EQ(services.displayCalls, std::vector<std::string>{"displaySize native Mac 面板"});
    EXPECT_EQ(services.store.string("lm.displaySize"), "native");
    // A value the display service stored shows within a second.
    services.store.setString("lm.displaySize", "larger");
    executor.advance(1.0);
    EXPECT_EQ(selected(model->snapshot().display.displaySize), std::vector<std::string>{"更大字体（推荐）"});
}

// Selection and availability come from different sources: the stored choice decides which segment
// is selected, the cable or a USB display link decides whether wired can be tapped.
TEST_F(PanelSettingsTest, WiredIsChosenOnlyWithACableOrAUSBLinkYetAStoredWiredStaysSelected) {
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad"));
    services.store.setString("lm.displayTransport", "wired");
    show();
    auto row = model->snapshot().display.link->transport;
    EXPECT_EQ(enabled(row), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(selected(row), std::vector<std::string>{"有线（USB）"});
    // A tap on a disabled segment is dropped before it reaches the display service, even though
    // that segment is the selected one.
    model->tapSegment("transport", 2);
    EXPECT_TRUE(services.displayCalls.empty());

    // A cable, then a display link over USB without the cable's presence.
    services.usbPresent = true;
    executor.advance(1.0);
    EXPECT_EQ(enabled(model->snapshot().display.link->transport), (std::vector<bool>{true, true, true}));
    services.usbPresent = false;
    // Cable presence is off again here, so the link's own transport name is the one thing that can
    // keep wired enabled.
    services.link = {true, "USB"};
    executor.advance(1.0);
    // The row was copied out of an earlier snapshot and does not follow the model, so it has to be
    // fetched again after the clock moves.
    row = model->snapshot().display.link->transport;
    EXPECT_TRUE(row.segments[2].enabled);
    EXPECT_EQ(model->snapshot().display.link->detail, "USB 通道");
    // Wired was stored from the start, so this repeats the current choice; transport calls the
    // service again all the same, with wired as both the new and the earlier value.
    model->tapSegment("transport", 2);
    EXPECT_EQ(services.displayCalls, std::vector<std::string>{"transport wired wired"});
}

TEST_F(PanelSettingsTest, LinkDetailNamesEachLinkAndReadsInEnglish) {
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad"));
    show();
    // Each pair is the transport name the service reports and the line shown for it. Names in
    // Latin letters get a space before the suffix and Chinese ones do not, and even the names for
    // other and unknown links go through the same pattern.
    const std::pair<std::string, std::string> links[] = {
        {"USB", "USB 通道"}, {"Wi-Fi", "Wi-Fi 通道"}, {"有线", "有线通道"}, {"其他", "其他通道"}, {"未知", "未知通道"}};
    for (const auto& [transport, detail] : links) {
        services.link = {true, transport};
        executor.advance(1.0);
        EXPECT_EQ(model->snapshot().display.link->detail, detail);
    }
    l10n.localization().set(LMLanguage::english);
    services.link = {true, "USB"};
    executor.advance(1.0);
    const auto d = model->snapshot().display;
    // Pins no English wording: it is enough that the line is no longer the Chinese one and has not
    // come out empty.
    EXPECT_NE(d.link->detail, "USB 通道");
    EXPECT_FALSE(d.link->detail.empty());
    EXPECT_NE(d.displaySize.segments[1].title, "更大字体（推荐）");
}

// The switch follows what the service ended up with, not what was asked, so a request that is
// turned down leaves the row off.
TEST_F(PanelSettingsTest, ARefusedAudioSwitchNeverShowsOn) {
    show();
    EXPECT_TRUE(model->audioRow().enabled);
    EXPECT_EQ(model->audioRow().title, "音频转发到 iPad");
    model->setAudioForward(true);
    EXPECT_TRUE(model->audioRow().on);
    EXPECT_TRUE(services.audioOn);

    model->setAudioForward(false);
    // With the microphone flag set the fake no longer lets forwarding start, and the row shows as
    // disabled once the clock has moved a second.
    services.mic = true;
    executor.advance(1.0);
    EXPECT_FALSE(model->audioRow().enabled);
    model->setAudioForward(true);
    // The third entry shows that the refused request did get to the service; the model does not
    // filter it out, it reads the result back and stays off.
    EXPECT_EQ(services.audioSets, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(model->audioRow().on);
    EXPECT_FALSE(model->snapshot().audio.on);
}

TEST_F(PanelSettingsTest, AdjustDisplayLogsThenOpensTheSettings) {
    show();
    model->openSystemDisplays();
    // Lets anything the press queued finish before the counts are read.
    executor.runUntilIdle();
    EXPECT_EQ(services.count("openDisplaySettings"), 1);
    EXPECT_EQ(log.count("面板：调整显示被点中"), 1u);
}

// Runs the block through a table of update states, then checks the version tooltip, then the
// buttons. The table reads updateBlock() straight after changing the services, without moving the
// clock.
TEST_F(PanelSettingsTest, UpdateBlockPerPhase) {
    show();
    struct Row {
        Update state;
        std::string version;
        std::string status;
        Action action;
        std::string actionTitle;
        bool spinner;
        std::optional<double> progress;
        std::optional<std::string> notes;
        std::optional<std::string> openDownload;
    };
    // Passes the fraction on untouched, so bad values such as NaN and 3.0 reach the model and its
    // own limits are what is tested.
    const auto downloading = [](double f) {
        Update u;
        u.kind = Update::Kind::downloading;
        u.version = "2.1";
        u.fraction = f;
        return u;
    };
    Update idle;
    Update checking;
    checking.kind = Update::Kind::checking;
    Update upToDate;
    upToDate.kind = Update::Kind::upToDate;
    Update available;
    available.kind = Update::Kind::available;
    available.version = "2.1";
    available.notes = "修复了若干问题";
    Update availableBare = available;
    // Empty notes must come out as no notes at all, so the block does not carry an empty text.
    availableBare.notes = "";
    Update installing;
    installing.kind = Update::Kind::installing;
    installing.version = "2.1";
    installing.status = "正在校验安装包…";
    Update failed;
    failed.kind = Update::Kind::failed;
    failed.failureMessage = "连不上更新服务器，稍后再试";
    Update failedKnown = failed;
    failedKnown.newerKnown = true;
    // Download percentages are rounded, unlike the transfer row's: 0.456 reads 46% and 0.005 reads
    // 1%. The progress value keeps its fraction but is held to 0 through 1, so 3.0 gives 1.0 with
    // 100% and NaN gives 0.0 with 0%. An empty version shows as a question mark, and the download
    // link appears after a failure only when a newer version is known.
    const Row rows[] = {
        {idle, "1.4.2", "当前 v1.4.2", Action::check, "检查更新", false, {}, {}, {}},
        {idle, "", "当前 v?", Action::check, "检查更新", false, {}, {}, {}},
        {checking, "1.4.2", "正在检查…", Action::none, "", true, {}, {}, {}},
        {upToDate, "1.4.2", "已是最新 · v1.4.2", Action::check, "检查更新", false, {}, {}, {}},
        {upToDate, "", "已是最新 · v?", Action::check, "检查更新", false, {}, {}, {}},
        {available, "1.4.2", "发现新版本 v2.1", Action::install, "直接更新", false, {}, "修复了若干问题", {}},
        {availableBare, "1.4.2", "发现新版本 v2.1", Action::install, "直接更新", false, {}, {}, {}},
        {downloading(0.456), "1.4.2", "正在下载 v2.1 · 46%", Action::cancel, "取消", false, 0.456, {}, {}},
        {downloading(0.005), "1.4.2", "正在下载 v2.1 · 1%", Action::cancel, "取消", false, 0.005, {}, {}},
        {downloading(1.0), "1.4.2", "正在下载 v2.1 · 100%", Action::cancel, "取消", false, 1.0, {}, {}},
        {downloading(std::nan("")), "1.4.2", "正在下载 v2.1 · 0%", Action::cancel, "取消", false, 0.0, {}, {}},
        {downloading(3.0), "1.4.2", "正在下载 v2.1 · 100%", Action::cancel, "取消", false, 1.0, {}, {}},
        {installing, "1.4.2", "正在校验安装包…", Action::none, "", true, {}, {}, {}},
        {failed, "1.4.2", "连不上更新服务器，稍后再试", Action::check, "检查更新", false, {}, {}, {}},
        {failedKnown, "1.4.2", "连不上更新服务器，稍后再试", Action::check, "检查更新", false, {}, {}, "前往网页下载"},
    };
    for (const auto& row : rows) {
        services.update = row.state;
        services.version = row.version;
        const auto b = model->updateBlock();
        EXPECT_EQ(b.title, "版本更新");
        EXPECT_EQ(b.status, row.status);
        EXPECT_EQ(b.action, row.action) << row.status;
        EXPECT_EQ(b.actionTitle, row.actionTitle) << row.status;
        // The emphasis is tied to the install action alone; check, cancel and none stay plain.
        EXPECT_EQ(b.prominent, row.action == Action::install) << row.status;
        EXPECT_EQ(b.spinner, row.spinner) << row.status;
        EXPECT_EQ(b.progress, row.progress) << row.status;
        EXPECT_EQ(b.notes, row.notes) << row.status;
        EXPECT_EQ(b.openDownload, row.openDownload) << row.status;
    }
    // The line keeps the short version; the build's own goes to its tooltip.
    services.update = idle;
    services.version = "0.1.0";
    services.build = "0.1.0+git20261219.153012.7bee399";
    EXPECT_EQ(model->updateBlock().status, "当前 v0.1.0");
    EXPECT_EQ(model->updateBlock().statusTooltip, "当前版本 v0.1.0+git20261219.153012.7bee399");
    services.update = upToDate;
    EXPECT_EQ(model->updateBlock().status, "已是最新 · v0.1.0");
    EXPECT_EQ(model->updateBlock().statusTooltip, "当前版本 v0.1.0+git20261219.153012.7bee399");
    // Without a build string there is nothing to add to the short version, so the tooltip is empty
    // rather than a bare prefix.
    services.build = "";
    EXPECT_EQ(model->updateBlock().statusTooltip, "");
    model->updateAction(Action::check);
    model->updateAction(Action::install);
    model->updateAction(Action::cancel);
    // None must be harmless: each counter below still stands at exactly 1 after it, so it set off
    // none of the other actions a second time.
    model->updateAction(Action::none);
    model->openUpdateDownload();
    EXPECT_EQ(services.count("checkUpdateNow"), 1);
    EXPECT_EQ(services.count("installAvailableUpdate"), 1);
    EXPECT_EQ(services.count("cancelUpdateDownload"), 1);
    EXPECT_EQ(services.count("openUpdateDownload"), 1);
}

// Switching on takes two steps, the card and then the confirmation, while switching off takes one.
// The list of sets is what counts, since it shows when the service was really asked.
TEST_F(PanelSettingsTest, BootAutoLockAsksBeforeSwitchingOnAndSwitchesOffAtOnce) {
    show();
    auto s = model->snapshot();
    EXPECT_EQ(s.bootAutoLock.title, "开机后自动锁屏");
    EXPECT_FALSE(s.alert);
    // On: the card only, nothing stored, the switch still off.
    model->setBootAutoLock(true);
    s = model->snapshot();
    ASSERT_TRUE(s.alert);
    EXPECT_EQ(s.alert->kind, panel::AlertCard::Kind::bootAutoLock);
    EXPECT_EQ(s.alert->title, "开启「开机后自动锁屏」？");
    EXPECT_EQ(s.alert->message,
              "需要提前在 Mac 端开启自动登录和 Corvix 开机自启动。为保障安全，请确保设备处于安全的物理环境。");
    EXPECT_EQ(s.alert->confirm, "确定");
    EXPECT_EQ(s.alert->cancel, "取消");
    EXPECT_FALSE(s.bootAutoLock.on);
    EXPECT_TRUE(services.bootSets.empty());
    // "取消" stays off.
    model->cancelBootAutoLock();
    EXPECT_FALSE(model->snapshot().alert);
    EXPECT_FALSE(model->snapshot().bootAutoLock.on);
    EXPECT_TRUE(services.bootSets.empty());
    // Escape closes the card the same way.
    model->setBootAutoLock(true);
    // True tells the caller that the key was used up by closing the card.
    EXPECT_TRUE(model->escape());
    EXPECT_TRUE(services.bootSets.empty());
    // "确定" stores with the confirmed source.
    model->setBootAutoLock(true);
    model->confirmBootAutoLock();
    // The first confirmation already closed the card, so this second one has nothing to act on;
    // the list below holds a single true entry.
    model->confirmBootAutoLock();
    EXPECT_TRUE(model->snapshot().bootAutoLock.on);
    // Off at once, without a card.
    model->setBootAutoLock(false);
    EXPECT_FALSE(model->snapshot().alert);
    EXPECT_FALSE(model->snapshot().bootAutoLock.on);
    // The source text tells a confirmed switch-on from a plain switch-off, and the two unconfirmed
    // attempts above left no entry.
    const std::vector<std::pair<bool, std::string>> sets = {{true, "Mac 面板（已确认）"}, {false, "Mac 面板"}};
    EXPECT_EQ(services.bootSets, sets);
    // A change from the tablet shows within a second.
    services.bootLock = true;
    executor.advance(1.0);
    EXPECT_TRUE(model->snapshot().bootAutoLock.on);
}

// Goes through three answers to the same request: refused, waiting for the user's approval, and
// granted. The row shows the resulting state in each case, and a note only while approval is
// pending.
TEST_F(PanelSettingsTest, TheLoginSwitchShowsWhatTheSystemDid) {
    show();
    EXPECT_EQ(model->launchAtLoginRow().title, "开机自动启动");
    // The answer takes the requested value and returns the state the system ends up in; a constant
    // false stands for a system that did not do it.
    services.loginAnswer = [](bool) { return false; };
    model->setLaunchAtLogin(true);
    EXPECT_FALSE(model->launchAtLoginRow().on);
    EXPECT_FALSE(model->launchAtLoginRow().note);

    services.loginAnswer = [](bool) { return false; };
    services.loginWaitsAfterSet = true;
    model->setLaunchAtLogin(true);
    EXPECT_FALSE(model->launchAtLoginRow().on);
    EXPECT_EQ(model->launchAtLoginRow().note, "已提交，需在「系统设置 → 通用 → 登录项」里点一次允许");

    services.loginAnswer = [](bool on) { return on; };
    services.loginWaitsAfterSet = false;
    model->setLaunchAtLogin(true);
    EXPECT_TRUE(model->launchAtLoginRow().on);
    EXPECT_FALSE(model->launchAtLoginRow().note);
    // Each press reaches the service, including the ones made after a request that did not take
    // effect.
    EXPECT_EQ(services.loginSets, (std::vector<bool>{true, true, true}));
}

// The line joins the first overlay address and the first local one, overlay in front, and leaves
// out the second local address. The copy button takes the one in front.
TEST_F(PanelSettingsTest, DirectAddressShowsTwoCopiesTheFirstAndResetsOnTheFirstCopysTime) {
    services.addresses = {{"192.168.1.20", "10.0.0.5"}, {"100.64.1.2"}};
    show();
    auto row = model->directAddressRow();
    EXPECT_EQ(row.title, "本机直连地址");
    EXPECT_EQ(row.address, "100.64.1.2 · 192.168.1.20");
    EXPECT_EQ(row.copy, "复制");
    model->copyDirectAddress();
    EXPECT_EQ(services.copied, std::vector<std::string>{"100.64.1.2"});
    EXPECT_EQ(model->directAddressRow().copy, "已复制");
    executor.advance(1.0);
    // The clock does not move between this and the copy, so the address has to be picked at the
    // moment of the press: with the overlay gone, the local one is copied.
    services.addresses.overlay.clear();
    model->copyDirectAddress();
    EXPECT_EQ(services.copied, (std::vector<std::string>{"100.64.1.2", "192.168.1.20"}));
    // The first copy was at 0 and the second at 1.0, so this is 1.49 and the label still holds;
    // 0.02 later, at 1.51, it is back. The reset is therefore 1.5 seconds after the first copy,
    // where a restarted wait would have run to 2.5.
    executor.advance(0.49);
    EXPECT_EQ(model->directAddressRow().copy, "已复制");
    executor.advance(0.02);
    EXPECT_EQ(model->directAddressRow().copy, "复制");
    executor.advance(1.0);
    EXPECT_EQ(model->directAddressRow().copy, "复制");

    // No usable address: the placeholder and no copy button.
    services.addresses = {};
    executor.advance(1.0);
    row = model->directAddressRow();
    EXPECT_EQ(row.address, "暂无可用网络地址");
    EXPECT_FALSE(row.hasAddress);
    EXPECT_FALSE(row.copy);
}

TEST_F(PanelSettingsTest, OpenLogRevealsTheFileWhenItIsThereElseOpensTheFolder) {
    const std::string folder = log.home().path() + "/Desktop/自制软件/";
    services.logFolder = folder;
    services.logFile = folder + "lumaro_gesture.log";
    show();
    model->openLogLocation();
    // The press has to leave a real directory at the configured path, since the folder is what
    // gets opened while there is no log file.
    EXPECT_TRUE(platform::files::isDirectory(folder));
    EXPECT_EQ(services.openedFolders, std::vector<std::string>{folder});
    EXPECT_TRUE(services.revealed.empty());
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the next press looks for it.
    std::ofstream(services.logFile) << "line\n";
    model->openLogLocation();
    EXPECT_EQ(services.revealed, std::vector<std::string>{services.logFile});
    // Still one from the first press: revealing the file takes the place of opening the folder and
    // does not come on top of it.
    EXPECT_EQ(services.openedFolders.size(), 1u);
}

// Nothing on the desktop can show or open the log: the panel says which under its footer, in the
// transfer window's words and for as long, in either language.
TEST_F(PanelSettingsTest, OpenLogThatNothingCanOpenSaysSoUnderTheFooterForFourSeconds) {
    const std::string folder = log.home().path() + "/logs/";
    services.logFolder = folder;
    services.logFile = folder + "lumaro_gesture.log";
    services.desktopFails = true;
    show();
    struct Case {
        bool fileThere;
        std::string note;
    };
    // The order of the cases matters: the second one creates the log file and nothing removes it,
    // so the case without a file has to run first. The English part below also relies on that file
    // being there.
    for (const Case& c : {Case{false, "没能打开：xdg-open 不可用或出错了"},
                          Case{true, "没能在文件管理器里显示：dbus-send 和 xdg-open 都没成功"}}) {
        if (c.fileThere) std::ofstream(services.logFile) << "line\n";
        EXPECT_FALSE(model->snapshot().footer.note);
        model->openLogLocation();
        executor.runUntilIdle();
        ASSERT_TRUE(model->snapshot().footer.note) << c.note;
        EXPECT_EQ(*model->snapshot().footer.note, c.note);
        // No timer takes it while the user scrolls to it and reads it; the next press does.
        executor.advance(60);
        EXPECT_TRUE(model->snapshot().footer.note);
        model->userActed();
        EXPECT_FALSE(model->snapshot().footer.note);
    }
    // In English, the English words.
    l10n.localization().set(LMLanguage::english);
    model->openLogLocation();
    executor.runUntilIdle();
    ASSERT_TRUE(model->snapshot().footer.note);
    // The expected words are looked up while English is set. A lookup that fell back to the
    // Chinese key would still match here, which is why the next line also checks how the text
    // begins.
    EXPECT_EQ(*model->snapshot().footer.note, LMText("没能在文件管理器里显示：dbus-send 和 xdg-open 都没成功"));
    EXPECT_EQ(model->snapshot().footer.note->rfind("Could not", 0), 0u) << *model->snapshot().footer.note;
    // The panel hiding takes it: a note belongs to the showing it came in.
    model->disappear();
    // This is the same model shown again, so the note is gone because hiding cleared it, not
    // because a new model started without one.
    show();
    EXPECT_FALSE(model->snapshot().footer.note);
    l10n.localization().set(LMLanguage::chinese);
    // A desktop that answers leaves no note.
    services.desktopFails = false;
    model->openLogLocation();
    executor.runUntilIdle();
    EXPECT_FALSE(model->snapshot().footer.note);
}

// "Adjust Display" and the permission rows' settings buttons that open nothing say so under the
// footer, with the opener's line naming what to install, as "Open log" does.
TEST_F(PanelSettingsTest, ASettingsButtonThatOpensNothingSaysWhatToInstall) {
    services.localNetwork = PanelServices::LocalNetwork::unknown;
    show();
    // The first press comes from the display rows and the other three from the permission rows,
    // and they share one loop because the footer note must behave alike for them.
    const std::function<void()> presses[] = {
        [&] { model->openSystemDisplays(); }, [&] { model->requestPermission("localNetwork"); },
        [&] { model->requestPermission("screenCapture"); }, [&] { model->requestPermission("accessibility"); }};
    for (const auto& press : presses) {
        // Each round begins with an opener that works, so the text left by the round before cannot
        // pass for this one's note.
        services.settingsMissing.reset();
        press();
        executor.runUntilIdle();
        EXPECT_FALSE(model->snapshot().footer.note) << "a settings window opened";
        services.settingsMissing = "install the settings program";
        press();
        executor.runUntilIdle();
        // Both sides are optionals, so this asks for a note that is present and equals the
        // opener's line word for word.
        EXPECT_EQ(model->snapshot().footer.note, services.settingsMissing);
        executor.advance(60);
        EXPECT_EQ(model->snapshot().footer.note, services.settingsMissing);
        model->userActed();
        EXPECT_FALSE(model->snapshot().footer.note);
    }
}

// The three rows start as missing, granted and unknown, so one snapshot covers each symbol. A row
// that still needs something offers a button, and a granted row shows a label in its place.
TEST_F(PanelSettingsTest, PermissionRowsShowAndAskAndTheGuideDismissesFirst) {
    services.screenGranted = false;
    services.axTrusted = true;
    services.localNetwork = PanelServices::LocalNetwork::unknown;
    show();
    auto p = model->snapshot().permissions;
    ASSERT_EQ(p.rows.size(), 3u);
    EXPECT_EQ(p.rows[0].title, "屏幕录制");
    EXPECT_EQ(p.rows[0].symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(p.rows[0].symbolTint, panel::Tint::orange);
    EXPECT_EQ(p.rows[0].button, "去授权");
    EXPECT_FALSE(p.rows[0].grantedLabel);
    EXPECT_EQ(p.rows[1].title, "辅助功能");
    EXPECT_EQ(p.rows[1].symbol, "checkmark.circle.fill");
    EXPECT_EQ(p.rows[1].grantedLabel, "已授权");
    EXPECT_FALSE(p.rows[1].button);
    EXPECT_EQ(p.rows[2].title, "本地网络");
    EXPECT_EQ(p.rows[2].symbol, "questionmark.circle.fill");
    EXPECT_EQ(p.rows[2].symbolTint, panel::Tint::secondary);
    EXPECT_EQ(p.rows[2].button, "打开设置");
    EXPECT_EQ(p.rows[2].tooltip, "iPad 通过局域网连 Mac 必需。若显示未授权，点右侧按钮在系统设置里勾上 Corvix。");
    EXPECT_EQ(p.guide, "权限引导");
    services.localNetwork = PanelServices::LocalNetwork::denied;
    // Calls permissions() directly because the clock has not moved since the change; the row has
    // to follow the service at once.
    EXPECT_EQ(model->permissions().rows[2].button, "去授权");
    EXPECT_EQ(model->permissions().rows[2].symbolTint, panel::Tint::orange);
    services.localNetwork = PanelServices::LocalNetwork::granted;
    EXPECT_EQ(model->permissions().rows[2].grantedLabel, "已授权");

    model->requestPermission("screenCapture");
    model->requestPermission("accessibility");
    model->requestPermission("localNetwork");
    model->openPermissionGuide();
    // Screen capture and local network each do their request or probe before opening their
    // settings pane, while accessibility, already trusted here, brings the request alone. Local
    // network was granted just above and is still probed and opened. The panel is dismissed before
    // the guide is shown.
    const std::vector<std::string> order = {
        "requestScreenCapture", "pane Privacy_ScreenCapture", "requestAccessibility",
        "probeLocalNetwork",    "pane Privacy_LocalNetwork",  "dismissPanel",
        "showOnboarding"};
    EXPECT_EQ(services.order, order);
}

// Covers the footer's two labels and the quit call; what the log button does when pressed is
// covered by the log tests above.
TEST_F(PanelSettingsTest, FooterOpensTheLogAndQuits) {
    show();
    const auto f = model->snapshot().footer;
    EXPECT_EQ(f.openLog, "打开日志");
    EXPECT_EQ(f.quit, "退出");
    model->quit();
    EXPECT_EQ(services.count("quitApp"), 1);
}

}  // namespace

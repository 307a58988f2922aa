/*
 * Tests who may hold a display service's single video slot, when a running session is displaced,
 * and how its end, a pulled cable, a closed page or a changed setting is passed on. Fake
 * connections go into the services, and the calls recorded by fake sessions, dialer and hub are
 * compared together with the log. A session is made first and claims the slot afterwards, while a
 * displaced one is torn down by queued work. Tests that look at a displaced session must therefore
 * drain the executor first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "display/service/DisplayServiceFixture.h"

namespace {

using platform::LinkKind;
using Kind = LumaroMessage::Kind;

class AdmissionTest : public DisplayServiceFixture {};

// What becomes of a second video connection while a session runs.
enum class Outcome { kept, preempted, switched };

// One takeover case. The old session is described by its label, since that text is what the
// preference is matched against, while the newcomer is described by its link kind. The silence is
// the time since the old session last received anything.
struct TakeoverRow {
    const char* name;
    DisplayTransport preference;
    bool usbPresent;
    const char* oldLabel;
    bool ready;
    bool ending;
    double silentSeconds;
    LinkKind newcomer;
    Outcome outcome;
};

// Two questions decide a row. First, is the old session still alive: ready, not ending and silent
// for less than 6 s? At 5.9 s it stays, at 6.0 s even a newcomer on the same kind of link
// displaces it. If it is alive, the newcomer must fit the preference better. With a cable present
// auto favours USB, so USB displaces Wi-Fi but a second Wi-Fi connection is refused.
TEST_F(AdmissionTest, TakeoverTable) {
    const TakeoverRow rows[] = {
        {"live Wi-Fi session keeps its slot", DisplayTransport::auto_, false, "Wi-Fi", true, false, 0, LinkKind::wifi,
         Outcome::kept},
        {"5.9 s silent still counts as alive", DisplayTransport::auto_, false, "Wi-Fi", true, false, 5.9,
         LinkKind::wifi, Outcome::kept},
        {"6.0 s silent is a dead peer", DisplayTransport::auto_, false, "Wi-Fi", true, false, 6.0, LinkKind::wifi,
         Outcome::preempted},
        {"old connection still preparing", DisplayTransport::auto_, false, "Wi-Fi", false, false, 0, LinkKind::wifi,
         Outcome::preempted},
        {"old session already ending", DisplayTransport::auto_, false, "Wi-Fi", true, true, 0, LinkKind::wifi,
         Outcome::preempted},
        {"auto with a cable: USB takes over Wi-Fi", DisplayTransport::auto_, true, "Wi-Fi", true, false, 0,
         LinkKind::loopback, Outcome::switched},
        {"auto with a cable: Wi-Fi newcomer refused", DisplayTransport::auto_, true, "Wi-Fi", true, false, 0,
         LinkKind::wifi, Outcome::kept},
        {"wired: Ethernet takes over Wi-Fi", DisplayTransport::wired, false, "Wi-Fi", true, false, 0,
         LinkKind::wiredEthernet, Outcome::switched},
        {"wifi: Wi-Fi takes over USB", DisplayTransport::wifi, false, "USB", true, false, 0, LinkKind::wifi,
         Outcome::switched},
        {"wifi: USB newcomer refused", DisplayTransport::wifi, false, "USB", true, false, 0, LinkKind::loopback,
         Outcome::kept},
        {"unknown old label satisfies auto", DisplayTransport::auto_, false, "未知", true, false, 0, LinkKind::wifi,
         Outcome::kept},
        {"unclassified newcomer never beats a preference", DisplayTransport::wired, false, "Wi-Fi", true, false, 0,
         LinkKind::none, Outcome::kept},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so its records are emptied here; otherwise the session, call
        // and log counts below would add up from row to row.
        sessions.clear();
        dialer->calls.clear();
        log.clear();
        // Preference and cable state are in place before the service is made, so the old session
        // is also admitted under this row's conditions.
        DisplayTransport::set(settings, row.preference);
        dialer->present = row.usbPresent;
        // A new service for each row starts with an empty slot, whatever the previous row left
        // behind.
        auto service = make(MacDisplayService::Role::primary);
        auto old = admitted(*service, row.oldLabel);
        // Applied after admission: the old session enters a free slot normally, and only then is
        // put into the state the newcomer will find.
        old->ready = row.ready;
        old->terminating = row.ending;
        old->silentSeconds = row.silentSeconds;
        auto newcomer = connectionFrom("192.168.1.10", row.newcomer);

        service->acceptVideo(newcomer);
        // Tearing down the displaced session is queued, so its "preempted" call can be checked
        // only after this drain.
        executor.runUntilIdle();

        switch (row.outcome) {
            case Outcome::kept:
                EXPECT_TRUE(newcomer->cancelled);
                // The count staying at one shows that the newcomer was turned away without a
                // session being made for it.
                EXPECT_EQ(sessions.size(), 1u);
                EXPECT_FALSE(old->ended);
                EXPECT_EQ(
                    log.count("🖥 显示器：已有会话仍在服务，新的视频连接被取消（first-claim-"
                              "wins。若 iPad 反复重连却总连不上，看这一行）"),
                    1u)
                    << log.dump();
                break;
            case Outcome::preempted:
            case Outcome::switched:
                EXPECT_FALSE(newcomer->cancelled);
                ASSERT_EQ(sessions.size(), 2u);
                // Index 0 is the old session and index 1 the one made for the newcomer, which must
                // hold that very connection.
                EXPECT_EQ(sessions[1]->video, newcomer);
                EXPECT_EQ(old->calls.back(), "preempted");
                EXPECT_TRUE(service->hasActiveSession());
                break;
        }
        if (row.outcome == Outcome::preempted) {
            // The pre-empted session's end no longer touches the slot: the dialer hears of it once.
            EXPECT_EQ(std::count(dialer->calls.begin(), dialer->calls.end(), "sessionEnded"), 1);
            EXPECT_EQ(log.countContaining("⇒ 抢占：拆掉旧会话，接纳新连接"), 1u);
        }
        if (row.outcome == Outcome::switched) {
            EXPECT_EQ(log.countContaining("」相符 ⇒ 抢占切换"), 1u) << log.dump();
        }
        // The exact comparison works because the row stores the same literal. It singles out the
        // row whose silence is the reason, and the log gives it with one decimal.
        if (row.silentSeconds == 6.0) {
            EXPECT_EQ(log.count("🖥 显示器：旧会话的连接虽报 ready，但已经 6.0s 没收到任何上行"
                                "（对端早就不在了）⇒ 抢占：拆掉旧会话，接纳新连接"),
                      1u);
        }
        // Ends both sessions before the row's service goes away. In a kept row the two names mean
        // the same session, so ending one twice has to be harmless.
        old->end();
        sessions.back()->end();
    }
}

TEST_F(AdmissionTest, APreemptedSessionIsTornDownOnTheTeardownQueueAfterTheNewOneIsAdmitted) {
    auto old = admitted(*primary, "Wi-Fi");
    // An unready session loses its slot whatever its link, so no preference has to be set up.
    old->ready = false;
    primary->acceptVideo(connectionFrom("192.168.1.10"));
    ASSERT_EQ(sessions.size(), 2u);
    // The new session has started while the old one has not yet been told to stop, so for a short
    // time both exist.
    EXPECT_EQ(sessions[1]->calls, (std::vector<std::string>{"start"}));
    EXPECT_FALSE(old->ended);  // not yet: queued
    executor.runUntilIdle();
    EXPECT_EQ(old->calls.back(), "preempted");
    // The old session's end arrives after the slot has changed hands and must not empty it for the
    // new owner.
    EXPECT_TRUE(primary->hasActiveSession());
}

TEST_F(AdmissionTest, CursorConnectionsWaitForTheirSessionAndTheNewestWins) {
    auto early = connectionFrom("192.168.1.10");
    auto later = connectionFrom("192.168.1.10");
    primary->acceptCursor(early);
    // Without a session the service holds a single waiting cursor connection. The second replaces
    // the first, which is cancelled and not queued.
    primary->acceptCursor(later);
    EXPECT_TRUE(early->cancelled);
    EXPECT_FALSE(later->cancelled);
    auto session = admitted(*primary, "Wi-Fi");
    // The waiting connection is handed over only after the session has started, and the cancelled
    // one does not reach it.
    EXPECT_EQ(session->calls, (std::vector<std::string>{"start", "cursor"}));
    EXPECT_EQ(session->cursors, (std::vector<platform::StreamConnectionPtr>{later}));
    auto third = connectionFrom("192.168.1.10");
    // With a session in the slot there is nothing to wait for, so the connection goes to it
    // directly.
    primary->acceptCursor(third);
    EXPECT_EQ(session->cursors.back(), third);
    EXPECT_EQ(menuBar->calls, 1);
}

TEST_F(AdmissionTest, TheSessionsEndFreesTheSlotAndTellsTheDialerOnThePrimaryOnly) {
    auto one = admitted(*primary, "USB", LinkKind::loopback);
    auto two = admitted(*secondary, "Wi-Fi");
    // The flag follows the service's role: the second slot's session is made with extension
    // forced, the primary's is not.
    EXPECT_FALSE(one->forceExtended);
    EXPECT_TRUE(two->forceExtended);
    // Admission may itself have called the dialer, so the record is emptied before the two ends
    // are compared.
    dialer->calls.clear();
    two->end();
    EXPECT_TRUE(dialer->calls.empty());
    EXPECT_FALSE(secondary->hasActiveSession());
    one->end();
    EXPECT_EQ(dialer->calls, (std::vector<std::string>{"sessionEnded"}));
    // With the slot empty the status text says "not connected" and no longer gives the label of
    // the last session.
    EXPECT_EQ(primary->displayLinkStatus(), (std::pair<bool, std::string>{false, "未连接"}));
}

TEST_F(AdmissionTest, UsbAdmissionOnThePrimarySlotTurnsTheQualityToExtreme) {
    DisplayQuality::set(settings, DisplayQuality::balanced);
    // Neither USB on the second slot nor Wi-Fi on the primary changes the quality; it takes both
    // the primary role and a USB link.
    admitted(*secondary, "USB", LinkKind::loopback);
    EXPECT_EQ(DisplayQuality::current(settings), DisplayQuality::balanced);
    admitted(*primary, "Wi-Fi", LinkKind::wifi);
    EXPECT_EQ(DisplayQuality::current(settings), DisplayQuality::balanced);
    // Frees the primary slot, so the USB connection meets an empty one and not the takeover rules.
    sessions.back()->end();
    admitted(*primary, "USB", LinkKind::loopback);
    EXPECT_EQ(DisplayQuality::current(settings), DisplayQuality::extreme);
    EXPECT_EQ(log.count("🖥 显示器：USB 链路 ⇒ 画质默认切到「极致」（" +
                        DisplayQuality(DisplayQuality::balanced).displayName() + " → 极致）"),
              1u)
        << log.dump();
    // Two admissions on the primary, one over Wi-Fi and one over USB. The second slot logs under
    // its own prefix and is not counted here.
    EXPECT_EQ(log.count("🖥 显示器：iPad 已连上视频通道"), 2u);
    EXPECT_EQ(log.countStartingWith("🖥 显示器[第二屏]：第二台设备 ⇒ 采「"), 1u);
    EXPECT_EQ(log.countContaining("（serial 4C4D0002）"), 1u);
}

TEST_F(AdmissionTest, APulledCableResendsTheEndpointsAndEndsOnlyAUsbSession) {
    primary->startUSBKeepAlive();
    // The cable watcher reports through this hook, which starting the keep-alive installs. The
    // test calls it by hand to play the unplugging.
    ASSERT_TRUE(dialer->onPresence);
    // The handshake opens the listeners; without it there would be no ports to read here or to
    // resend later.
    primary->handleHandshakeRequest(std::nullopt);
    executor.runUntilIdle();
    const uint16_t video = *primary->videoPort();
    const uint16_t cursor = *primary->cursorPort();

    // The same unplugging is played against two sessions that differ only in their label. The
    // endpoints are resent both times, but only the session labelled "USB" is stopped.
    for (const char* label : {"USB", "Wi-Fi"}) {
        SCOPED_TRACE(label);
        hub->toPrimary.clear();
        dialer->calls.clear();
        auto session = admitted(*primary, label);
        dialer->onPresence(false);
        // The dialer is stopped by force before anything else, in contrast to the gentle stop for
        // a closed page.
        EXPECT_EQ(dialer->calls.front(), "stop(force)");
        ASSERT_EQ(hub->toPrimary.size(), 2u);
        EXPECT_EQ(hub->toPrimary[0], LumaroMessage::displayService(video, {"10.0.0.2", "192.168.1.5"}));
        EXPECT_EQ(hub->toPrimary[1], LumaroMessage::displayCursorChannel(cursor));
        if (std::string(label) == "USB") {
            EXPECT_EQ(session->calls.back(), "stop:USB 线已断开：立刻切回 Wi-Fi");
            EXPECT_FALSE(primary->hasActiveSession());
        } else {
            EXPECT_FALSE(session->ended);
            // The Wi-Fi session survives the unplugging, so the test has to end it itself.
            session->end();
        }
    }
    // Two unpluggings but one such line: its ending speaks of closing the old session on USB,
    // which fits the first round only.
    EXPECT_EQ(log.count("🖥 显示器：USB 断开 ⇒ 立刻重推 Wi-Fi 端点（视频 " + std::to_string(video) +
                        "，候选 10.0.0.2, 192.168.1.5），并收掉跑在 USB 上的旧会话"),
              1u)
        << log.dump();
}

TEST_F(AdmissionTest, PresenceAndKeepAlive) {
    dialer->present = true;
    primary->startUSBKeepAlive();
    // The last two entries are the pair that a cable report gives further down. As the cable is
    // already present, starting the keep-alive takes that step at once.
    EXPECT_EQ(dialer->calls, (std::vector<std::string>{"keepAlive(on)", "presenceMonitor", "keepAlive(on)", "start"}));
    dialer->calls.clear();
    dialer->onPresence(true);
    EXPECT_EQ(dialer->calls, (std::vector<std::string>{"keepAlive(on)", "start"}));
    dialer->calls.clear();
    // With Wi-Fi preferred, a cable that appears must not cause any dialling.
    DisplayTransport::set(settings, DisplayTransport::wifi);
    dialer->onPresence(true);
    EXPECT_TRUE(dialer->calls.empty());
    // The dialer serves the primary slot, so the same request on the second service leaves it
    // untouched.
    secondary->startUSBKeepAlive();
    EXPECT_TRUE(dialer->calls.empty());
}

TEST_F(AdmissionTest, TransportPreferenceRows) {
    auto usb = admitted(*primary, "USB", LinkKind::loopback);
    primary->setTransportPreference(DisplayTransport::auto_, DisplayTransport::auto_);
    // Admission may have left entries in the record, so only the last one is examined. The size
    // test comes first because back() on an empty vector is undefined.
    EXPECT_TRUE(dialer->calls.size() == 0 || dialer->calls.back() != "start");
    dialer->calls.clear();
    // A USB session satisfies wired as well as auto, so it keeps running and the dialer is simply
    // asked to stay up.
    primary->setTransportPreference(DisplayTransport::wired);
    EXPECT_FALSE(usb->ended);
    EXPECT_EQ(dialer->calls, (std::vector<std::string>{"keepAlive(on)", "keepAlive(on)", "start"}));
    dialer->calls.clear();
    primary->setTransportPreference(DisplayTransport::auto_);
    EXPECT_FALSE(usb->ended);
    dialer->calls.clear();
    // USB does not satisfy the Wi-Fi preference. Keep-alive goes off first, then the dialer is
    // stopped by force, and the session's own end is reported to the dialer last.
    primary->setTransportPreference(DisplayTransport::wifi);
    EXPECT_EQ(DisplayTransport::current(settings), DisplayTransport::wifi);
    EXPECT_EQ(dialer->calls, (std::vector<std::string>{"keepAlive(off)", "stop(force)", "sessionEnded"}));
    EXPECT_EQ(usb->calls.back(), "stop:传输通道切换：断开以落到「Wi-Fi 通道」");
    EXPECT_EQ(
        log.count(
            "🖥 显示器：当前走「USB」通道，与「Wi-Fi 通道」不符 → 断开重连（iPad 约 1.2 "
            "秒后自动重连）"),
        1u)
        << log.dump();
    // The forced end above freed the slot, so this connection is admitted without a takeover.
    auto wifi = admitted(*primary, "Wi-Fi");
    primary->setTransportPreference(DisplayTransport::wired);
    EXPECT_EQ(wifi->calls.back(), "stop:传输通道切换：断开以落到「有线（USB）通道」");
    // The stored preference belongs to the primary: a change asked of the second service is not
    // written, and wired stays in force.
    secondary->setTransportPreference(DisplayTransport::wifi);
    EXPECT_EQ(DisplayTransport::current(settings), DisplayTransport::wired);
}

TEST_F(AdmissionTest, PageClosedEndsTheSessionAndAsksTheDialerToStopGently) {
    auto session = admitted(*primary, "Wi-Fi");
    dialer->calls.clear();
    primary->handleDisplayClosed();
    // The plain "stop" entry is the gentle form; a pulled cable or a switch to Wi-Fi records
    // "stop(force)".
    EXPECT_EQ(dialer->calls.front(), "stop");
    EXPECT_EQ(session->calls.back(), "pageClosed");
    auto second = admitted(*secondary, "Wi-Fi");
    dialer->calls.clear();
    secondary->handleDisplayClosed();
    EXPECT_TRUE(dialer->calls.empty());
    // The second slot's session is told of the closed page just like the primary's, though the
    // dialer hears nothing.
    EXPECT_EQ(second->calls.back(), "pageClosed");
    EXPECT_EQ(log.count("🖥 显示器[第二屏]：设备已关闭显示器页面"), 1u);
}

// Every link that leaves the second slot closes its page, a stranger's too: one line a second,
// the next counting those held back.
TEST_F(AdmissionTest, PageClosedLinesAreWrittenOnceASecondWithACount) {
    const std::string line = "🖥 显示器[第二屏]：设备已关闭显示器页面";
    // Virtual time stands still in this loop, so all 200 closes fall in the same instant: the
    // first is written and 199 are held back.
    for (int i = 0; i < 200; ++i) secondary->handleDisplayClosed();
    EXPECT_EQ(log.count(line), 1u) << log.dump();
    // A full second of virtual time lets the next close be written, and that line carries the
    // count of 200 − 1 = 199.
    executor.advance(1.0);
    secondary->handleDisplayClosed();
    EXPECT_EQ(log.countStartingWith(line), 2u) << log.dump();
    EXPECT_EQ(log.count(line + "；此前另有 199 条同类记录未逐条写出"), 1u) << log.dump();
}

TEST_F(AdmissionTest, SettingsRows) {
    // No session: stored and logged.
    primary->applyCaptureMode(DisplayCaptureMode::mirror, "Mac 面板");
    EXPECT_EQ(DisplayCaptureMode::current(settings), DisplayCaptureMode::mirror);
    EXPECT_EQ(log.count("🖥 显示器：Mac 面板把采集模式设为「" +
                        DisplayCaptureMode(DisplayCaptureMode::mirror).displayName() +
                        "」（当前没在推流，已落盘，下次打开外接显示器时生效）"),
              1u)
        << log.dump();
    // The second slot keeps its capture mode under a setting of its own, read here through a
    // separate accessor.
    secondary->handleCaptureModeChange(DisplayWire::CaptureMode::mirror);
    EXPECT_EQ(DisplayCaptureMode::currentSecondary(settings), DisplayCaptureMode::mirror);

    auto session = admitted(*primary, "Wi-Fi");
    // The fake session does not follow the settings, so its mode, streaming state and quality are
    // set by hand in this test. The service compares them with the request to choose between
    // logging, switching and restarting.
    session->mode = DisplayCaptureMode::mirror;
    primary->applyCaptureMode(DisplayCaptureMode::mirror, "iPad 端");
    EXPECT_EQ(session->calls.back(), "start");  // the same mode only logs
    primary->applyCaptureMode(DisplayCaptureMode::virtual_, "iPad 端");
    EXPECT_EQ(session->calls.back(), "switch:virtual");

    primary->applyMirrorFit(DisplayMirrorFit::fill, "设备端");
    EXPECT_EQ(log.countContaining("把镜像画面设为「" + DisplayMirrorFit(DisplayMirrorFit::fill).displayName() +
                                  "」（镜像还没开始推流，已落盘）"),
              1u);
    session->streaming = true;
    // The same value as before, yet now it causes a restart: what counts is that the session is
    // streaming, not that the setting changed.
    primary->applyMirrorFit(DisplayMirrorFit::fill, "设备端");
    EXPECT_EQ(session->calls.back(),
              "restart:镜像画面切到「" + DisplayMirrorFit(DisplayMirrorFit::fill).displayName() + "」");

    session->quality = DisplayQuality::best;
    primary->applyQuality(DisplayQuality::best, "Mac 面板");
    // Searching from position 0 tests for a prefix. The last call is still the mirror restart, so
    // asking for the quality already in use added nothing.
    EXPECT_EQ(session->calls.back().rfind("restart:镜像", 0), 0u);
    primary->applyQuality(DisplayQuality::balanced, "Mac 面板");
    EXPECT_EQ(session->calls.back(),
              "restart:画质切到「" + DisplayQuality(DisplayQuality::balanced).displayName() + "」");

    primary->applyDisplaySize(DisplaySize::native, "Mac 面板");
    // The virtual display is told of the size even in mirror mode, where the size has no effect on
    // the picture being sent.
    EXPECT_EQ(virtualDisplay->sizes.size(), 1u);
    EXPECT_EQ(
        log.count("🖥 显示器：Mac 面板把画面尺寸设为「" + DisplaySize(DisplaySize::native).title() +
                  "」（当前是镜像档，画面尺寸只对拓展屏生效，已落盘）"),
        1u);
    // In extended mode the size does shape the picture, so the next change restarts the session.
    session->mode = DisplayCaptureMode::virtual_;
    primary->applyDisplaySize(DisplaySize::larger, "Mac 面板");
    EXPECT_EQ(session->calls.back(), "restart:画面尺寸切到「" + DisplaySize(DisplaySize::larger).title() + "」");

    // Put back to native first: the primary has just stored larger, so a wrong write of larger by
    // the second service would otherwise go unnoticed.
    DisplaySize::set(settings, DisplaySize::native);
    const auto stored = settings.object(DisplaySize::defaultsKey);
    secondary->applyDisplaySize(DisplaySize::larger, "Mac 面板");
    EXPECT_EQ(settings.object(DisplaySize::defaultsKey), stored);
    EXPECT_EQ(virtualDisplay->sizes.size(), 2u);
    EXPECT_EQ(primary->displayLinkStatus(), (std::pair<bool, std::string>{true, "Wi-Fi"}));
}

}  // namespace

namespace {

// Making a session opens a display connection, logs and makes queues: none of it under the
// service's lock, which every reader of the slot takes.
TEST_F(AdmissionTest, TheSessionIsMadeWithTheLockFreeAndAdmittedAfterwards) {
    std::vector<bool> seenWhileMaking;
    bool lockWasFree = false;
    // The hook runs while the session is being made, which is in the middle of accepting the
    // connection.
    whileMakingSession = [&] {
        // Asked from another thread, so a held lock shows as a wait instead of a deadlock.
        auto asked = std::async(std::launch::async, [&] { return primary->hasActiveSession(); });
        lockWasFree = asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        seenWhileMaking.push_back(asked.get());
    };
    auto session = admitted(*primary, "Wi-Fi");
    EXPECT_TRUE(lockWasFree);
    // A single entry, false: one session was made, and while that went on the slot still read as
    // empty.
    EXPECT_EQ(seenWhileMaking, std::vector<bool>{false});
    EXPECT_TRUE(primary->hasActiveSession());
    EXPECT_EQ(session->calls, (std::vector<std::string>{"start"}));
}

// While one connection's session is being made another takes the slot: the first claim holds,
// the late session is never started and its connection meets the newcomer rules.
TEST_F(AdmissionTest, ASlotTakenWhileTheSessionWasMadeKeepsTheFirstClaim) {
    auto late = connectionFrom("192.168.1.10");
    auto first = connectionFrom("192.168.1.11");
    whileMakingSession = [&] {
        // Cleared before the nested call, because that call makes a session too and would run the
        // hook again without end.
        whileMakingSession = nullptr;
        primary->acceptVideo(first);
        // The takeover rules read this label when the late connection comes back to claim the
        // slot.
        sessions.back()->label = "Wi-Fi";
    };
    // The late connection enters first but is overtaken inside its own call. While its session is
    // being made, the hook admits the other connection, and on return the slot is already taken.
    primary->acceptVideo(late);
    executor.runUntilIdle();
    ASSERT_EQ(sessions.size(), 2u);
    // The nested admission's session is made (and kept) first.
    const auto& firstSession = sessions[0];
    const auto& lateSession = sessions[1];
    EXPECT_EQ(firstSession->video, first);
    EXPECT_EQ(firstSession->calls, (std::vector<std::string>{"start"}));
    // An empty record means the late session was made but not started, so there is nothing in it
    // to stop.
    EXPECT_TRUE(lateSession->calls.empty());
    EXPECT_TRUE(late->cancelled);
    EXPECT_FALSE(first->cancelled);
    EXPECT_TRUE(primary->hasActiveSession());
    EXPECT_EQ(
        log.count(
            "🖥 显示器：已有会话仍在服务，新的视频连接被取消（first-claim-wins。若 iPad "
            "反复重连却总连不上，看这一行）"),
        1u);
    // The late session holds no hook back into the service.
    EXPECT_FALSE(lateSession->onTerminated);
}

}  // namespace

/*
 * Exercises the first-run guide against a fixture of fakes: the decision to present it, the
 * permission model, and the window that shows its pages. Tests set fixture fields such as
 * screenGranted or environmentValues, act through decision(), model() or window(), and then look
 * at what the fake host, settings, spawner and log recorded. Time moves when executor.advance() is
 * called, so delays and polls are checked without waiting. A test that changes launch inputs after
 * an object was made resets that object first, so that the next accessor call starts afresh.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/Files.h"
#include "ui/onboarding/OnboardingFixture.h"

namespace {

using Decision = OnboardingFixture;

constexpr const char* kForcedLine = "引导：强制显示开关生效 ⇒ 本次忽略判定，直接弹首次引导";
constexpr const char* kSeenLine = "引导：已记录「看过首次引导」";

TEST_F(Decision, OnlyTheExactSwitchesForce) {
    struct Case {
        std::optional<std::string> environment;
        std::vector<std::string> arguments;
        bool stored;
        bool forced;
    };
    // The environment value must be exactly "1", so "true", "01" and "1 " with a trailing space do
    // not force. The argument must match whole but may stand anywhere in the list. The stored
    // setting forces without either of them.
    const Case cases[] = {
        {"1", {"Lumaro"}, false, true},
        {"true", {"Lumaro"}, false, false},
        {"01", {"Lumaro"}, false, false},
        {"1 ", {"Lumaro"}, false, false},
        {std::nullopt, {"Lumaro", "--force-onboarding"}, false, true},
        {std::nullopt, {"Lumaro", "-x", "--force-onboarding", "y"}, false, true},
        {std::nullopt, {"Lumaro", "--force-onboarding=1"}, false, false},
        {std::nullopt, {"Lumaro"}, true, true},
        {"0", {"Lumaro"}, false, false},
    };
    for (const auto& c : cases) {
        environmentValues.clear();
        if (c.environment) environmentValues[MacOnboarding::kForceEnvironment] = *c.environment;
        arguments = c.arguments;
        // Rows share one settings store, so the stored switch of an earlier row has to go before
        // this row is set up.
        settings.remove(MacOnboarding::kForceKey);
        if (c.stored) settings.setBool(MacOnboarding::kForceKey, true);
        onboarding.reset();
        // The failure message calls back() on the arguments, so every row needs at least one.
        EXPECT_EQ(decision().forceRequested(), c.forced)
            << (c.environment ? *c.environment : "-") << " " << c.arguments.back();
    }
}

TEST_F(Decision, ForcedPresentsEvenWhenSeenAndNeverTouchesTheFlag) {
    settings.setBool(MacOnboarding::kSeenKey, true);
    // The seen flag and the two granted permissions would each keep the guide closed in an
    // unforced launch, so presenting here can come from the switch alone.
    screenGranted = accessibilityGranted = true;
    environmentValues[MacOnboarding::kForceEnvironment] = "1";
    // Setup goes through the same settings object, so the records are emptied to leave just what
    // shouldAutoPresent() does.
    settings.reads.clear();
    settings.writes.clear();
    EXPECT_TRUE(decision().shouldAutoPresent());
    EXPECT_EQ(settings.reads.count(MacOnboarding::kSeenKey), 0u);
    EXPECT_TRUE(settings.writes.empty());
    EXPECT_EQ(linesContaining(kForcedLine), 1u);
}

TEST_F(Decision, TheLaunchDecisionByFlagAndRequiredPermissions) {
    struct Case {
        bool seen, screen, trusted;
        LocalNetwork network;
        bool presents, seenAfter;
    };
    // A set flag wins even with nothing granted. Without it, one required permission is not
    // enough: the guide is presented and the flag stays unset.
    const Case cases[] = {
        {true, false, false, LocalNetwork::unknown, false, true},
        {false, false, false, LocalNetwork::unknown, true, false},
        {false, true, false, LocalNetwork::granted, true, false},
        {false, false, true, LocalNetwork::granted, true, false},
        // Both required: remembered quietly, whatever the local network says.
        {false, true, true, LocalNetwork::denied, false, true},
        {false, true, true, LocalNetwork::unknown, false, true},
    };
    for (const auto& c : cases) {
        // The fifth row ends with the flag stored. Without this removal the sixth would stay
        // closed because of that flag, and its permissions would go untested.
        settings.remove(MacOnboarding::kSeenKey);
        if (c.seen) settings.setBool(MacOnboarding::kSeenKey, true);
        screenGranted = c.screen;
        accessibilityGranted = c.trusted;
        network = c.network;
        EXPECT_EQ(decision().shouldAutoPresent(), c.presents) << c.seen << c.screen << c.trusted;
        EXPECT_EQ(settings.boolValue(MacOnboarding::kSeenKey), c.seenAfter);
    }
    // No case writes a line: the flag of the last step is stored without markSeen's.
    EXPECT_EQ(linesContaining("引导："), 0u) << log.dump();
}

TEST_F(Decision, HardRequirementsAreScreenRecordingAndAccessibility) {
    EXPECT_FALSE(decision().hardRequirementsMet());
    screenGranted = true;
    // Screen recording alone does not satisfy the requirement; the two must hold together.
    EXPECT_FALSE(decision().hardRequirementsMet());
    accessibilityGranted = true;
    EXPECT_TRUE(decision().hardRequirementsMet());
}

TEST_F(Decision, MarkSeenStoresAndLogsOnce) {
    decision().markSeen();
    // The second call finds the flag already stored and must not log again.
    decision().markSeen();
    EXPECT_TRUE(settings.boolValue(MacOnboarding::kSeenKey));
    EXPECT_EQ(linesContaining(kSeenLine), 1u);
}

TEST_F(Decision, RelaunchHandsThePathsToTheShellAsArgumentsThenTerminates) {
    // The space in the path shows that it travels as one argument and is not split by the shell.
    tools.override(MacOnboarding::kSetsid, "/tmp/fake setsid");
    decision().relaunch();
    const auto requests = spawner.requests();
    ASSERT_EQ(requests.size(), 1u);
    // After the -c script, a shell takes the next word as $0 and the rest as $1 onwards. So "sh"
    // is a placeholder name, "4242" is $1, the setsid path $2 and the program $3. Changing the
    // order here means changing the script too.
    const std::vector<std::string> expected{
        "/bin/sh", "-c", MacOnboarding::restartScript(), "sh", "4242", "/tmp/fake setsid", "/opt/Lumaro/Lumaro"};
    EXPECT_EQ(requests[0].arguments, expected);
    // The script text holds no program path, so a path with quotes or spaces cannot alter the
    // script.
    EXPECT_EQ(std::string(MacOnboarding::restartScript()).find("Lumaro"), std::string::npos);
    EXPECT_EQ(linesContaining("引导：点中「立即重启」→ 退出后由 shell 拉起 /opt/Lumaro/Lumaro"), 1u);
    // 0.29 s and then 0.02 s more bracket a delay of about 0.3 s between starting the shell and
    // terminating.
    executor.advance(0.29);
    EXPECT_EQ(terminations, 0);
    executor.advance(0.02);
    EXPECT_EQ(terminations, 1);
}

TEST_F(Decision, ARestartThatCannotStartKeepsTheAppAndTheWindow) {
    window().show();
    spawner.failNext("No such file or directory");
    host.content.restart();
    // Five seconds is far past the 0.3 s delay of a successful restart, so a termination still
    // pending would show up here.
    executor.advance(5);
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(window().isVisible());
    EXPECT_FALSE(settings.boolValue(MacOnboarding::kSeenKey));
    EXPECT_EQ(linesContaining("引导：重启的 shell 起不来 No such file or directory"), 1u) << log.dump();
}

using Permissions = OnboardingFixture;

TEST_F(Permissions, RefreshPublishesOnlyWhatChanged) {
    auto& m = model();
    int screen = 0, trusted = 0, net = 0;
    auto a = m.screenCapture().subscribe([&](bool) { ++screen; });
    auto b = m.accessibility().subscribe([&](bool) { ++trusted; });
    auto c = m.localNetwork().subscribe([&](LocalNetwork) { ++net; });
    m.refresh();
    m.refresh();
    // Nothing has changed since the model was made, so neither refresh publishes. The zero also
    // shows that subscribing does not deliver the current value.
    EXPECT_EQ(screen + trusted + net, 0);
    EXPECT_EQ(m.grantedCount(), 0);
    accessibilityGranted = true;
    network = LocalNetwork::granted;
    m.refresh();
    EXPECT_EQ(screen, 0);
    EXPECT_EQ(trusted, 1);
    EXPECT_EQ(net, 1);
    // The count includes the local network, although that permission is not a hard requirement:
    // accessibility and network make 2.
    EXPECT_EQ(m.grantedCount(), 2);
    m.refresh();
    EXPECT_EQ(trusted + net, 2);
}

using Window = OnboardingFixture;

TEST_F(Window, TheFirstShowMakesCentresFrontsAndLogs) {
    host.fitting = 548.7;
    window().show();
    EXPECT_EQ(host.makes, 1);
    EXPECT_EQ(host.lastFittingWidth, 460);
    // Made at max(fitting, 520), then fitted.
    ASSERT_EQ(host.sizes.size(), 2u);
    EXPECT_EQ(host.sizes[0], (platform::Size{460, 548.7}));
    EXPECT_EQ(host.sizes[1], (platform::Size{460, 548.7}));
    EXPECT_EQ(window().measuredHeight(), 548.7);
    // The window is centred on a screen area 1920 wide and 1055 high that starts at y 25. With
    // size 460 by 548.7 this gives x = 960 - 230 = 730 and y = 25 + 527.5 - 274.35 = 278.15.
    EXPECT_DOUBLE_EQ(host.rect.x, 960 - 230);
    EXPECT_DOUBLE_EQ(host.rect.y, 25 + 527.5 - 548.7 / 2);
    EXPECT_TRUE(host.visible);
    EXPECT_EQ(host.activations, 1);
    EXPECT_TRUE(window().isPolling());
    EXPECT_TRUE(window().hasKeyMonitor());
    // The log drops the fraction, so 548.7 reads 548.
    EXPECT_EQ(linesContaining("引导：窗口已打开 460×548（内容需求 548）"), 1u) << log.dump();
}

TEST_F(Window, ASmallFittingHeightKeepsTheSizeAndNoScreenCentresOn1440By900) {
    host.fitting = 150;
    host.screen.reset();
    window().show();
    // The window is made at max(150, 520) = 520, and a fitting height of 150 causes no second
    // sizing, hence one entry. Centring on 1440 by 900 then gives x = 490 and y = 190.
    ASSERT_EQ(host.sizes.size(), 1u);
    EXPECT_EQ(host.sizes[0], (platform::Size{460, 520}));
    EXPECT_EQ(window().measuredHeight(), 520);
    EXPECT_DOUBLE_EQ(host.rect.x, 720 - 230);
    EXPECT_DOUBLE_EQ(host.rect.y, 450 - 260);
}

// A screen shorter (or narrower) than the page, as a scaled desktop gives (1920x1080 at 2x is
// 960x540, 1280x720 at 2x is 640x360): the window shrinks to it inside an 8-point margin, its page
// scrolls inside, and it is placed wholly on it; a window moved half off is brought back when its
// page changes. On a screen large enough nothing changes.
TEST_F(Window, AWindowTallerThanItsScreenShrinksToItAndStaysOnIt) {
    struct Row {
        platform::Rect screen;
        platform::Size size;
    };
    // The margin takes 8 points from each side, 16 in all. A height of 540 leaves 524, less than
    // the 529 wanted, and 400 by 300 leaves 384 by 284, so the width shrinks too. The last row has
    // room and keeps 460 by 529.
    for (const Row& row : {Row{{0, 0, 960, 540}, {460, 524}}, Row{{0, 0, 640, 360}, {460, 344}},
                           Row{{0, 0, 400, 300}, {384, 284}}, Row{{0, 25, 1920, 1055}, {460, 529}}}) {
        RecordingOnboardingHost fresh;
        // Assigning over host clears what it recorded but keeps its address, which matters because
        // a controller is given a pointer to it.
        host = fresh;
        host.screen = row.screen;
        host.fitting = 529;
        controller.reset();
        window().show();
        const auto& v = row.screen;
        EXPECT_EQ(host.rect.width, row.size.width) << v.width << "x" << v.height;
        EXPECT_EQ(host.rect.height, row.size.height) << v.width << "x" << v.height;
        EXPECT_GE(host.rect.x, v.x);
        EXPECT_GE(host.rect.y, v.y);
        EXPECT_LE(host.rect.x + host.rect.width, v.x + v.width);
        EXPECT_LE(host.rect.y + host.rect.height, v.y + v.height);
        // Dragged half off the bottom right, it comes back with the next page.
        host.setOrigin({v.x + v.width - 50, v.y + v.height - 50});
        // A granted permission makes the next poll redraw the page, and that redraw is what brings
        // the window back.
        screenGranted = true;
        executor.advance(1.0);
        EXPECT_LE(host.rect.x + host.rect.width, v.x + v.width);
        EXPECT_LE(host.rect.y + host.rect.height, v.y + v.height);
        // Withdrawn again so that the next row can grant it as a change.
        screenGranted = false;
        window().close(false);
    }
}

TEST_F(Window, ShowingTwiceKeepsOneWindowAtItsPlaceOnePollAndOneMonitor) {
    window().show();
    host.setOrigin({33, 44});  // the user dragged it
    // Half a second puts the second show between two polls, so a second timer would run beside the
    // first and not in step with it.
    executor.advance(0.5);
    window().show();
    EXPECT_EQ(host.makes, 1);
    EXPECT_EQ(host.rect.x, 33);
    EXPECT_EQ(host.rect.y, 44);
    EXPECT_EQ(host.frontings, 2);
    EXPECT_EQ(keys.consumingHandlerCount(), 1u);
    const int before = checkReads;
    executor.advance(3.0);
    // One poll a second gives 3 reads in 3 s; a second timer would double that to 6.
    EXPECT_EQ(checkReads - before, 3);
}

TEST_F(Window, ThePollRedrawsOnlyOnAChangeAndNeverCloses) {
    window().show();
    const size_t pages = host.pages.size();
    executor.advance(3);
    EXPECT_EQ(host.pages.size(), pages);
    screenGranted = accessibilityGranted = true;
    executor.advance(1);
    // Two permissions changed within one poll, and each change draws a page, hence two more.
    // Having everything required marks the footer ready but leaves closing to the user.
    ASSERT_EQ(host.pages.size(), pages + 2);
    EXPECT_TRUE(host.pages.back().footer.ready);
    EXPECT_TRUE(window().isVisible());
}

// A page redrawn while the window is open may need more height (its texts wrap differently);
// the window takes the new fitting height, as on show, but never below the minimum.
TEST_F(Window, APageRedrawnWhileOpenRefitsTheHeight) {
    host.fitting = 548;
    window().show();
    host.fitting = 590;
    screenGranted = true;
    executor.advance(1);
    ASSERT_FALSE(host.sizes.empty());
    EXPECT_EQ(host.sizes.back(), (platform::Size{460, 590}));
    EXPECT_EQ(window().measuredHeight(), 590);

    const size_t sizes = host.sizes.size();
    // A fitting height below the minimum is ignored, not raised to 520: the redraw adds no size
    // and the window stays at 590.
    host.fitting = 150;
    accessibilityGranted = true;
    executor.advance(1);
    EXPECT_EQ(host.sizes.size(), sizes);
    EXPECT_EQ(host.rect.height, 590);
}

TEST_F(Window, EscapeClosesSetsTheFlagIsConsumedAndPassesOnAfterwards) {
    window().show();
    EXPECT_FALSE(keys.keyDown(36));  // Return passes on
    EXPECT_TRUE(window().isVisible());
    // keyDown reports whether the key was consumed. 53 is Escape, which the open window keeps for
    // itself.
    EXPECT_TRUE(keys.keyDown(53));
    EXPECT_FALSE(window().isVisible());
    EXPECT_TRUE(settings.boolValue(MacOnboarding::kSeenKey));
    EXPECT_FALSE(window().isPolling());
    EXPECT_FALSE(window().hasKeyMonitor());
    EXPECT_EQ(host.orderOuts, 1);
    // The monitor went away with the window, so a hidden guide no longer swallows Escape.
    EXPECT_FALSE(keys.keyDown(53));
    // The window stays for the next show.
    window().show();
    // Closing hid the window without destroying it, so showing again makes no new one but does put
    // the key monitor back.
    EXPECT_EQ(host.makes, 1);
    EXPECT_TRUE(keys.keyDown(53));
}

TEST_F(Window, TheFooterButtonClosesForGoodAndTheCardsAsk) {
    window().show();
    host.content.pressCard(OnboardingItem::screenCapture);
    host.content.pressCard(OnboardingItem::accessibility);
    host.content.pressCard(OnboardingItem::localNetwork);
    // The screen and network cards first ask or probe and then open their settings pane. The
    // accessibility card makes a single call, as its request opens the settings itself.
    const std::vector<std::string> expected{"requestScreenCapture", "open Privacy_ScreenCapture",
                                            "requestAccessibility", "probeLocalNetwork", "open Privacy_LocalNetwork"};
    EXPECT_EQ(calls, expected);
    host.content.close();
    EXPECT_FALSE(host.visible);
    EXPECT_TRUE(settings.boolValue(MacOnboarding::kSeenKey));
    // Closing has to stop the poll: five seconds later the permissions have not been read again.
    const int before = checkReads;
    executor.advance(5);
    EXPECT_EQ(checkReads, before);
}

// A card whose settings cannot be opened says so in the window, in one line naming what to
// install, until a later press opens them.
TEST_F(Window, ACardWhoseSettingsCannotOpenSaysWhatToInstall) {
    window().show();
    const size_t pages = host.pages.size();
    host.content.pressCard(OnboardingItem::localNetwork);
    EXPECT_EQ(host.pages.size(), pages) << "opened: nothing to say";
    settingsMissing = "install the settings program";
    host.content.pressCard(OnboardingItem::localNetwork);
    // The failed press redraws once to show the note, where the successful one before it drew
    // nothing.
    ASSERT_EQ(host.pages.size(), pages + 1);
    EXPECT_EQ(host.pages.back().actionNote, settingsMissing);
    // The poll keeps it.
    screenGranted = true;
    executor.advance(1);
    EXPECT_EQ(host.pages.back().actionNote, settingsMissing);
    settingsMissing.reset();
    host.content.pressCard(OnboardingItem::screenCapture);
    // A successful press on a different card clears the note too, so it belongs to the page and
    // not to one card.
    EXPECT_EQ(host.pages.back().actionNote, std::nullopt);
    // The accessibility card opens its settings itself, and says so the same way.
    settingsMissing = "install the settings program";
    host.content.pressCard(OnboardingItem::accessibility);
    EXPECT_EQ(host.pages.back().actionNote, settingsMissing);
}

TEST_F(Window, AForcedShowSnapshotsAfter800MsAnUnforcedOneNever) {
    const std::string path = log.home().path() + "/corvix-onboarding.png";
    window().show();
    executor.advance(5);
    EXPECT_EQ(host.snapshots, 0);
    EXPECT_FALSE(platform::files::exists(path));

    arguments.push_back("--force-onboarding");
    // The switch was added after the first show, so the controller and the decision are dropped
    // and made again with the new arguments.
    controller.reset();
    onboarding.reset();
    window().show();
    // 0.79 s and then 0.02 s more bracket the 0.8 s delay from both sides.
    executor.advance(0.79);
    EXPECT_EQ(host.snapshots, 0);
    executor.advance(0.02);
    EXPECT_EQ(host.snapshots, 1);
    EXPECT_EQ(platform::files::readFile(path), host.png);
    EXPECT_EQ(linesContaining("引导：调试快照已写入 " + path), 1u) << log.dump();
}

TEST_F(Window, TheSnapshotReplacesAPlantedLinkInsteadOfFollowingIt) {
    const std::string path = log.home().path() + "/corvix-onboarding.png";
    const std::string victim = log.home().path() + "/victim";
    ASSERT_TRUE(platform::files::atomicWrite(victim, "keep"));
    // The snapshot path now leads to the victim file, so a plain write through it would overwrite
    // "keep". The link itself must give way to a regular file.
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    environmentValues[MacOnboarding::kForceEnvironment] = "1";
    window().show();
    executor.advance(1);
    EXPECT_EQ(platform::files::readFile(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(platform::files::readFile(path), host.png);
}

TEST_F(Window, AFailedSnapshotWriteIsLogged) {
    environmentValues[MacOnboarding::kForceEnvironment] = "1";
    // Installed before window() is first called, so show() runs on this controller. Its snapshot
    // path lies in a folder that does not exist, which makes the write fail while the rest works
    // as usual.
    controller = std::make_unique<MacOnboardingWindowController>(
        MacOnboardingWindowController::Environment{&host,
                                                   decision(),
                                                   model(),
                                                   executor.mainQueue(),
                                                   &keys,
                                                   {},
                                                   log.home().path() + "/no-such-folder/corvix-onboarding.png"});
    window().show();
    executor.advance(1);
    EXPECT_EQ(linesContaining("引导：调试快照写入失败 No such file or directory"), 1u) << log.dump();
}

TEST_F(Window, WithoutADisplayShowDoesNothing) {
    // With no host, show() must give up before it starts the poll, registers for keys or logs,
    // since there would be no window to close and undo them.
    auto& w = window(nullptr);
    w.show();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.isPolling());
    EXPECT_EQ(keys.consumingHandlerCount(), 0u);
    EXPECT_EQ(linesContaining("引导："), 0u);
}

}  // namespace

/*
 * Drives the virtual display through creation, size choice, mode enforcement and switching off on
 * simulated displays, and checks both the resulting arrangement and the exact log lines. The
 * fixture-based tests share one pattern: arm the simulation to fail, delay or land on another
 * mode, call the display, then let virtual time pass so that queued checks run. Because log lines
 * add up, a test clears them before the step it wants to measure. The last test leaves virtual
 * time for real threads, to show that a creation waiting for its display doesn't hold up the main
 * queue.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "display/service/VirtualDisplayFixture.h"

using platform::SimDisplayArrangement;
using platform::VirtualDisplayModeSpec;

namespace {

// --- identity ---

struct LabelCase {
    int slot;
    // Unset means that the key is left out of the settings altogether, so the label has to come
    // from the slot: iPad for 0, iPhone for 1.
    std::optional<std::string> model;
    const char* label;
};

// The word is looked for in the stored model without regard to case: `IPHONE15,2` turns slot 0
// into iPhone and `ipad Pro` turns slot 1 into iPad. When both words occur iPhone wins, and a
// model with neither, such as `Galaxy Tab`, leaves the slot's default.
TEST(MacVirtualDisplayLabel, FollowsTheSlotsModelName) {
    const LabelCase cases[] = {
        {0, std::nullopt, "iPad"},   {1, std::nullopt, "iPhone"},
        {0, "IPHONE15,2", "iPhone"}, {0, "iPad13,8", "iPad"},
        {1, "ipad Pro", "iPad"},     {0, "iPad and iPhone", "iPhone"},
        {1, "Galaxy Tab", "iPhone"}, {0, "", "iPad"},
    };
    for (const auto& c : cases) {
        platform::MemorySettings settings;
        if (c.model) {
            settings.setString(c.slot == 0 ? "lm.panel.lastPeerModel" : "lm.panel.secondPeerModel", *c.model);
        }
        EXPECT_EQ(MacVirtualDisplay::panelLabel(settings, c.slot), c.label) << c.slot << " " << c.model.value_or("-");
        // The name holds the label but not the slot, so two peers of one kind give both slots the
        // same name.
        EXPECT_EQ(MacVirtualDisplay::panelName(settings, c.slot), std::string("Corvix 虚拟屏（") + c.label + "）");
    }
    // Each slot reads its own key only.
    platform::MemorySettings settings;
    settings.setString("lm.panel.secondPeerModel", "iPad");
    EXPECT_EQ(MacVirtualDisplay::panelLabel(settings, 0), "iPad");
    settings.setString("lm.panel.lastPeerModel", "iPhone");
    EXPECT_EQ(MacVirtualDisplay::panelLabel(settings, 1), "iPad");
}

using MacVirtualDisplayCreation = VirtualDisplayFixture;

// With no panel size reported the target is 2732×2048 pixels. The points are that size divided by
// 1.25 and by the scale of 2, taken down to an even number: 2732 / 2.5 = 1092.8 gives 1092, and
// 2048 / 2.5 = 819.2 gives 818. Doubled, they are the 2184×1636 pixels of the current mode.
TEST_F(MacVirtualDisplayCreation, DefaultPanelMakesTheFallBackSizeWithItsIdentity) {
    auto display = make();
    EXPECT_EQ(display->sizeInMillimeters(), (platform::Size{262, 197}));
    ASSERT_TRUE(display->ensureExists());
    const uint32_t id = display->displayID();
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(display->isAvailable());
    // The pixel size in this line is the panel's, 2732×2048, and not that of the mode, 2184×1636.
    EXPECT_EQ(logs.count("🖥 虚拟屏：已创建 display " + std::to_string(id) +
                         "（槽位 0，身份 serial 4c4d0001），请求 1092×818@2x（= 2732×2048 像素），桌面位置 1440,0 "
                         "1092×818 点 —— 12.9\"/13\" 兜底尺寸"),
              1u)
        << logs.dump();
    const auto descriptor = sim->lastDescriptor();
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->name, "Corvix 虚拟屏（iPad）");
    // The serial goes up with the slot, 0x4C4D0001 here and 0x4C4D0002 for slot 1 below, so it
    // tells the displays apart even when their names are equal. The log line prints it in
    // hexadecimal as the identity.
    EXPECT_EQ(descriptor->serialNum, 0x4C4D0001u);
    EXPECT_EQ(descriptor->productID, 0x4F53u);
    EXPECT_EQ(descriptor->vendorID, 0x4356u);
    EXPECT_EQ(descriptor->maxPixelsWide, 8192u);
    EXPECT_EQ(descriptor->maxPixelsHigh, 8192u);
    EXPECT_EQ(descriptor->sizeInMillimeters, (platform::Size{262, 197}));
    EXPECT_EQ(descriptor->whitePoint, (platform::Point{0.3127, 0.329}));
    EXPECT_EQ(display->currentModePixels(), (StreamPlan::PixelSize{2184, 1636}));
    // A second call on the live display does nothing.
    EXPECT_TRUE(display->ensureExists());
    EXPECT_EQ(sim->createCalls(), 1u);

    // The first display is still alive, so the second must get another id. Lines of slot 1 carry
    // `[第二屏]` after the common start, which separates the two in one log.
    auto second = make(1);
    ASSERT_TRUE(second->ensureExists());
    EXPECT_NE(second->displayID(), id);
    EXPECT_EQ(sim->lastDescriptor()->name, "Corvix 虚拟屏（iPhone）");
    EXPECT_EQ(sim->lastDescriptor()->serialNum, 0x4C4D0002u);
    EXPECT_EQ(logs.countStartingWith("🖥 虚拟屏[第二屏]：已创建 display "), 1u);
}

// The display is created through the session's face and read through the service, so equal ids
// mean that both act on one display. Without a service there is nothing to share, and
// `sessionFace` gives back an empty value.
TEST_F(MacVirtualDisplayCreation, TheServiceAndTheSessionSeeOneDisplay) {
    std::shared_ptr<MacVirtualDisplaySeam> service = make();
    auto session = MacVirtualDisplay::sessionFace(service);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->ensureExists());
    EXPECT_NE(service->displayID(), 0u);
    EXPECT_EQ(service->displayID(), session->displayID());
    EXPECT_EQ(service->serialNumberForLog(), 0x4C4D0001u);
    EXPECT_FALSE(MacVirtualDisplay::sessionFace(nullptr));
}

// The list is in order of preference: the target size at the chosen rate, the same size at the
// other rate, then three quarters of the size at the chosen rate. 1092 × 0.75 = 819, and 818 ×
// 0.75 = 613.5 is cut to 613. A setting of 45 ends up at 60, as does no setting.
TEST_F(MacVirtualDisplayCreation, ModeListFollowsTheRateSetting) {
    struct Case {
        std::optional<int> fps;
        std::vector<VirtualDisplayModeSpec> modes;
        const char* rate;
    };
    const Case cases[] = {
        {30, {{1092, 818, 30}, {1092, 818, 60}, {819, 613, 30}}, "30.0"},
        {45, {{1092, 818, 60}, {1092, 818, 30}, {819, 613, 60}}, "60.0"},
        {std::nullopt, {{1092, 818, 60}, {1092, 818, 30}, {819, 613, 60}}, "60.0"},
    };
    for (const auto& c : cases) {
        if (c.fps) {
            settings.setInteger("lm.virtualDisplayFPS", *c.fps);
        } else {
            // The fixture's `settings` still hold 45 from the case before; without the removal
            // this case would test 45 a second time.
            settings.remove("lm.virtualDisplayFPS");
        }
        clearLogs();
        // A new display for each pass, because a live one answers `ensureExists` without
        // publishing its modes again.
        auto display = make();
        ASSERT_TRUE(display->ensureExists());
        ASSERT_TRUE(sim->lastSettings());
        EXPECT_TRUE(sim->lastSettings()->hiDPI);
        EXPECT_EQ(sim->lastSettings()->modes, c.modes) << c.fps.value_or(0);
        EXPECT_EQ(logs.count(std::string("🖥 虚拟屏：发布 3 条显示模式（首选 1092×818@") + c.rate +
                             "Hz，hiDPI 沿用原设置；备选 = 另一刷新率 / 降一档点尺寸；v3.108.205）"),
                  1u)
            << logs.dump();
    }
}

// Three quarters of 800×600 is 600×450, so both sides are lifted to the floor of 640×480. For
// 640×480 the floor gives the same size back; a third entry would only repeat the first, so the
// list ends after two.
TEST_F(MacVirtualDisplayCreation, StepDownSizeIsAtLeastVgaAndDroppedWhenEqual) {
    auto display = make();
    EXPECT_EQ(display->modeList({800, 600, 60}),
              (std::vector<VirtualDisplayModeSpec>{{800, 600, 60}, {800, 600, 30}, {640, 480, 60}}));
    EXPECT_EQ(display->modeList({640, 480, 60}), (std::vector<VirtualDisplayModeSpec>{{640, 480, 60}, {640, 480, 30}}));
}

// The cases go from the missing class over mode, display, settings and id to the registration.
// `fail` is applied after the display object is made and just before the call. Where `heal` is
// empty, the failure was armed for one use and is spent by the first call.
TEST_F(MacVirtualDisplayCreation, EachFailingStepAnswersFalseLeavesNothingAndTheNextCallRetries) {
    struct Case {
        const char* line;
        std::function<void(SimDisplayArrangement&)> fail;
        std::function<void(SimDisplayArrangement&)> heal;
    };
    // In the last case the display would register, but after 3.5 s, which is past the three
    // seconds that the creation waits.
    const Case cases[] = {
        {"🖥 虚拟屏：私有类缺失（macOS 升级改了 API？）→ 回退镜像模式",
         [](auto& s) { s.setAvailable(false); }, [](auto& s) { s.setAvailable(true); }},
        {"🖥 虚拟屏：CGVirtualDisplayMode 造不出来 → 回退镜像模式",
         [](auto& s) { s.setMakeModeFails(true); }, [](auto& s) { s.setMakeModeFails(false); }},
        {"🖥 虚拟屏：CGVirtualDisplay 创建失败 → 回退镜像模式", [](auto& s) { s.failCreations(1); },
         [](auto&) {}},
        {"🖥 虚拟屏：applySettings 返回 false → 回退镜像模式",
         [](auto& s) { s.refuseSettings({false}); }, [](auto&) {}},
        {"🖥 虚拟屏：拿不到 displayID → 回退镜像模式", [](auto& s) { s.giveNoIDOnce(); },
         [](auto&) {}},
        {"🖥 虚拟屏：屏 3 秒内没注册进来 → 回退镜像模式",
         [](auto& s) { s.setRegistrationDelay(3.5); }, [](auto& s) { s.setRegistrationDelay(0); }},
    };
    for (const auto& c : cases) {
        clearLogs();
        auto display = make();
        c.fail(*sim);
        EXPECT_FALSE(display->ensureExists()) << c.line;
        EXPECT_EQ(logs.count(c.line), 1u) << logs.dump();
        // Exactly one fall-back line: a failing step has to end the attempt, or a later one would
        // add its own.
        EXPECT_EQ(logs.countContaining("→ 回退镜像模式"), 1u) << logs.dump();
        EXPECT_EQ(display->displayID(), 0u);
        EXPECT_FALSE(display->isAvailable());
        // Some steps fail when the simulated display is already made, so zero live ones shows that
        // it was given up again. The one active display left is the main one.
        EXPECT_EQ(sim->liveVirtualDisplays(), 0u) << c.line;
        EXPECT_EQ(sim->activeDisplays().size(), 1u);
        c.heal(*sim);
        // The same object is asked again: a failure must leave nothing in it that blocks a later
        // try. The object ends with the pass, so the next case counts live displays from zero.
        EXPECT_TRUE(display->ensureExists()) << c.line;
        EXPECT_EQ(sim->liveVirtualDisplays(), 1u);
    }
}

// A refusal can come at two points. A missing output or CRTC shows when the display is created, a
// screen at its maximum when the settings are applied; each case expects the fall-back line that
// belongs to its point.
TEST_F(MacVirtualDisplayCreation, ARefusalWithACauseNamesItBeforeTheFallBackLine) {
    struct Case {
        platform::VirtualDisplayFailure cause;
        bool atCreation;  // else the settings are refused
        const char* cause_line;
        const char* line;
    };
    const Case cases[] = {
        {platform::VirtualDisplayFailure::noFreeOutput, true,
         "🖥 虚拟屏：X 上没有空闲的输出口（要一个未接显示器的或 VIRTUAL 输出）⇒ 建不了扩展屏",
         "🖥 虚拟屏：CGVirtualDisplay 创建失败 → 回退镜像模式"},
        {platform::VirtualDisplayFailure::noFreeCrtc, true,
         "🖥 虚拟屏：X 上的空闲输出口都没有空闲的 CRTC 可驱动 ⇒ 建不了扩展屏",
         "🖥 虚拟屏：CGVirtualDisplay 创建失败 → 回退镜像模式"},
        {platform::VirtualDisplayFailure::screenAtMaximum, false,
         "🖥 虚拟屏：X 屏幕已到最大尺寸，放不下这块屏 ⇒ 建不了扩展屏",
         "🖥 虚拟屏：applySettings 返回 false → 回退镜像模式"},
    };
    for (const auto& c : cases) {
        clearLogs();
        auto display = make();
        sim->setFailureCause(c.cause);
        if (c.atCreation) {
            sim->failCreations(1);
        } else {
            sim->refuseSettings({false});
        }
        EXPECT_FALSE(display->ensureExists());
        const auto lines = logs.lines();
        // The cause and then the fall-back, as the last two lines.
        ASSERT_GE(lines.size(), 2u) << logs.dump();
        // Counting from the end works however many lines earlier steps wrote. The size check above
        // keeps `size() - 2` from wrapping round below zero.
        EXPECT_EQ(lines[lines.size() - 2], c.cause_line);
        EXPECT_EQ(lines[lines.size() - 1], c.line);
        EXPECT_EQ(logs.countContaining("⇒ 建不了扩展屏"), 1u) << logs.dump();
        EXPECT_EQ(sim->liveVirtualDisplays(), 0u);
        sim->setFailureCause(platform::VirtualDisplayFailure::none);
    }
    // Without a cause only the fall-back line is written.
    clearLogs();
    auto display = make();
    sim->failCreations(1);
    EXPECT_FALSE(display->ensureExists());
    EXPECT_EQ(logs.countContaining("⇒ 建不了扩展屏"), 0u) << logs.dump();
}

// Streams are counted: two began, so after the first end one still runs and the display stands 30
// s later. The ten seconds start when the last one ends. A stream that begins at 9.9 s cancels the
// switch-off, and the end of that stream starts a full ten seconds again.
TEST_F(MacVirtualDisplayCreation, SwitchedOffTenSecondsAfterTheLastStreamUnlessAnotherBegins) {
    auto display = make();
    display->streamBegan();
    display->streamBegan();
    ASSERT_TRUE(display->ensureExists());
    const uint32_t id = display->displayID();
    // Creation also starts a guard that checks every two seconds, five times. Letting 10.5 s pass
    // gets those checks over, so that what follows depends on the streams.
    executor.advance(10.5);
    display->streamEnded();
    executor.advance(30);
    EXPECT_EQ(display->displayID(), id) << "one stream still runs";
    display->streamEnded();
    executor.advance(9.9);
    EXPECT_EQ(sim->liveVirtualDisplays(), 1u);
    // A new stream within the ten seconds keeps it.
    display->streamBegan();
    executor.advance(20);
    EXPECT_EQ(display->displayID(), id);
    display->streamEnded();
    clearLogs();
    // Exactly ten seconds is enough. The object then reports no id and a 0×0 size but stays
    // usable, as the second creation below shows.
    executor.advance(10.0);
    EXPECT_EQ(display->displayID(), 0u);
    EXPECT_FALSE(display->isAvailable());
    EXPECT_EQ(sim->liveVirtualDisplays(), 0u);
    EXPECT_EQ(display->createdPixelSize(), (std::pair<int64_t, int64_t>{0, 0}));
    EXPECT_EQ(logs.count("🖥 虚拟屏：最后一路画面结束 10 秒没有新的 ⇒ 已关掉 display " +
                         std::to_string(id) + "（输出口关闭、屏幕缩回；下次打开外接显示器时重建）"),
              1u)
        << logs.dump();
    // The next request makes it again, with the guard loop of a new display.
    display->streamBegan();
    ASSERT_TRUE(display->ensureExists());
    EXPECT_EQ(sim->liveVirtualDisplays(), 1u);
    EXPECT_EQ(sim->createCalls(), 2u);
    EXPECT_NE(display->displayID(), 0u);
}

// The wait ends as soon as the display registers: with a delay of 2.4 s the clock moves by 2.4 s
// and not by the full three.
TEST_F(MacVirtualDisplayCreation, RegistrationWaitsUpToThreeSecondsOfTheClock) {
    sim->setRegistrationDelay(2.4);
    auto display = make();
    const double before = clock.uptime();
    ASSERT_TRUE(display->ensureExists());
    EXPECT_NEAR(clock.uptime() - before, 2.4, 1e-9);
}

// Two more requests arrive while the first waits for the registration. The synchronous one finds a
// creation under way and gets false; the queued one is expected to answer true, so it has to run
// after the first has finished. One create call in total shows that neither started a display of
// its own.
TEST_F(MacVirtualDisplayCreation, EnsureExistsQueuedDuringCreationMakesNoSecondDisplay) {
    // The capturer asks from its own queue; the registration is waited for there.
    auto display = make();
    std::optional<bool> queued;
    std::optional<bool> onMainMeanwhile;
    sim->setRegistrationDelay(1.0);
    // The hook runs inside the wait, when the display is made but not yet registered.
    sim->setDuringWait([&] {
        executor.mainQueue().async([&] { queued = display->ensureExists(); });
        // The main queue is free while the wait goes on; asked there, it answers at once.
        executor.mainQueue().sync([&] { onMainMeanwhile = display->ensureExists(); });
    });
    const bool first = display->ensureExists();
    executor.runUntilIdle();
    EXPECT_TRUE(first);
    EXPECT_EQ(queued, true);
    EXPECT_EQ(onMainMeanwhile, false);
    EXPECT_EQ(sim->createCalls(), 1u);
    EXPECT_EQ(sim->liveVirtualDisplays(), 1u);
}

// A wait here would hold up everything else on the main queue, so the registration is looked at
// once. A delay of 1.0 s is within the limit for a caller elsewhere; here it fails with the clock
// unmoved and writes the same line as a real timeout.
TEST_F(MacVirtualDisplayCreation, OnTheMainQueueTheRegistrationGetsOneLookAndNoWait) {
    auto display = make();
    sim->setRegistrationDelay(1.0);
    const double before = clock.uptime();
    std::optional<bool> answer;
    executor.mainQueue().async([&] { answer = display->ensureExists(); });
    executor.runUntilIdle();
    EXPECT_EQ(answer, false);
    EXPECT_EQ(clock.uptime(), before);
    EXPECT_EQ(logs.count("🖥 虚拟屏：屏 3 秒内没注册进来 → 回退镜像模式"), 1u) << logs.dump();
    EXPECT_EQ(sim->liveVirtualDisplays(), 0u);
}

// Before a display exists, `adaptTargetAsync` stores the panel size and has nothing pending, so an
// empty callback will do. The creation then uses the size: 2388 / 1668 = 1.43165, printed as
// 1.4317. `createdPixelSize` gives the panel's pixels, not the mode's.
TEST_F(MacVirtualDisplayCreation, NativePanelSizeIsNamedInTheCreationLine) {
    auto display = make();
    EXPECT_TRUE(display->adaptTargetAsync(2388, 1668, {}).pending == false);
    EXPECT_EQ(display->targetPixelWidth(), 2388);
    EXPECT_EQ(display->targetPixelHeight(), 1668);
    ASSERT_TRUE(display->ensureExists());
    EXPECT_EQ(logs.countContaining("（= 2388×1668 像素）"), 1u) << logs.dump();
    EXPECT_EQ(logs.countContaining(" —— **按这台设备上报的原生分辨率建屏**（v3.108.10 自适应，比例 1.4317）"), 1u)
        << logs.dump();
    EXPECT_EQ(display->createdPixelSize(), (std::pair<int64_t, int64_t>{2388, 1668}));
}

// One switch comes with the creation and one with each of the five later checks, so there are n +
// 1 after tick n. The sixth tick adds none: min(6, 5) + 1 = 6, which is also the number of switch
// lines in the log.
TEST_F(MacVirtualDisplayCreation, GuardChecksAtCreationAndEveryTwoSecondsFiveTimes) {
    // The display keeps falling back to its low-resolution duplicate, so each check switches it.
    sim->setLanding(SimDisplayArrangement::Landing::lowResolution);
    auto display = make();
    ASSERT_TRUE(display->ensureExists());
    const double start = clock.uptime();
    const auto modeSwitches = [&] {
        size_t count = 0;
        for (const auto& c : sim->completions()) {
            // `front()` needs an element, so completions without changes are passed over first.
            // `rfind` from position 0 tests just the start of the text, which leaves out changes
            // of mirroring.
            if (!c.changes.empty() && c.changes.front().rfind("mode ", 0) == 0) ++count;
        }
        return count;
    };
    executor.runUntilIdle();
    EXPECT_EQ(modeSwitches(), 1u);
    for (int tick = 1; tick <= 6; ++tick) {
        // Set before each tick, because a check that finds the target in place makes no switch to
        // count.
        sim->setCurrentMode(display->displayID(), lowResolution(1092, 818));
        executor.advanceTo(start + 2.0 * tick);
        EXPECT_EQ(modeSwitches(), static_cast<size_t>(std::min(tick, 5) + 1)) << tick;
    }
    EXPECT_EQ(
        logs.count(
            "🖥 虚拟屏：建屏短守护结束（5 次校准） —— 之后模式全权交还用户/系统，不再强制"),
        1u)
        << logs.dump();
    // The first switch out of the duplicate counts as quiet only when it was already in place.
    EXPECT_EQ(logs.count("🖥 虚拟屏：模式已切回 1092×818@2x（2184×1636 像素）"), 6u);
}

// --- size choice and 1x ---

TEST_F(MacVirtualDisplayCreation, SizeChoiceBeforeAnyDisplayChangesNothing) {
    auto display = make();
    // False says that nothing changed on screen, not that the choice is wrong: there is no display
    // yet to publish modes for.
    EXPECT_FALSE(display->applyDisplaySize(DisplaySize::larger));
    EXPECT_EQ(
        logs.count(
            "🖥 虚拟屏：画面尺寸「更大字体」未生效（虚拟屏还没建 —— 下次打开外接显示器时按新档建屏）"),
        1u)
        << logs.dump();
    EXPECT_EQ(sim->applySettingsCalls(), 0u);
}

// `native` divides the panel by the scale alone, 2732 / 2 = 1366 and 2048 / 2 = 1024, while
// `larger` also divides by 1.25. The tablet then has to stretch 2184 pixels over 2732, the 1.25×
// in the line.
TEST_F(MacVirtualDisplayCreation, SizeChoicePublishesAndSwitches) {
    auto display = created();
    EXPECT_TRUE(display->applyDisplaySize(DisplaySize::native));
    EXPECT_EQ(display->effectivePointSize(), (std::pair<int, int>{1366, 1024}));
    EXPECT_EQ(display->currentModePixels(), (StreamPlan::PixelSize{2732, 2048}));
    EXPECT_EQ(
        logs.count(
            "🖥 虚拟屏：画面尺寸「原版」⇒ 1366×1024 点 @2x（2732×2048 像素，面板 2732×2048）"),
        1u)
        << logs.dump();
    EXPECT_TRUE(display->applyDisplaySize(DisplaySize::larger));
    EXPECT_EQ(
        logs.count(
            "🖥 虚拟屏：画面尺寸「更大字体」⇒ 1092×818 点 @2x（2184×1636 像素，面板 2732×2048），iPad "
            "将放大 1.25× 铺满"),
        1u)
        << logs.dump();
    const auto calls = sim->applySettingsCalls();
    // A refused publication leaves the earlier choice in force, so the points stay 1092×818. One
    // more settings call, not two, shows that the refusal isn't retried.
    sim->refuseSettings({false});
    EXPECT_FALSE(display->applyDisplaySize(DisplaySize::native));
    EXPECT_EQ(logs.count("🖥 虚拟屏：画面尺寸「原版」applySettings 失败（保持现状）"), 1u);
    EXPECT_EQ(display->effectivePointSize(), (std::pair<int, int>{1092, 818}));
    EXPECT_EQ(sim->applySettingsCalls(), calls + 1);
}

// --- enforcement ---

using MacVirtualDisplayEnforcement = VirtualDisplayFixture;

// In these tests `enforceTargetMode` answers true when it has published the mode list again. It
// answers false when the target is in place, when a switch is made or refused, and during the
// back-off. Its argument permits the republication.
TEST_F(MacVirtualDisplayEnforcement, TargetInPlaceChangesNothing) {
    auto display = created();
    const auto before = sim->completions().size();
    EXPECT_FALSE(display->enforceTargetMode(true));
    EXPECT_EQ(display->modeRefusals(), 0);
    EXPECT_EQ(sim->completions().size(), before);
    EXPECT_TRUE(logs.lines().empty()) << logs.dump();
}

// The display sits in the low-resolution mode, its target isn't listed and publishing doesn't move
// it, so a call can do no more than publish again. The fifth miss in a row also publishes the 1x
// form, in which points equal pixels: 5 + 1 = 6 settings calls.
TEST_F(MacVirtualDisplayEnforcement, FiveMissingModesRepublishFallBackTo1xThenBackOff) {
    auto display = created();
    sim->setLanding(SimDisplayArrangement::Landing::unchanged);
    sim->setModesListed(false);
    sim->setCurrentMode(display->displayID(), lowResolution(1092, 818));
    const auto calls = sim->applySettingsCalls();
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(display->enforceTargetMode(true)) << i;
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(logs.count("🖥 虚拟屏：目标模式不在列表里，重新发布（第 " + std::to_string(i) +
                             " 次）"),
                  1u)
            << i;
    }
    EXPECT_EQ(
        logs.count(
            "🖥 虚拟屏：macOS 连续拒绝 @2x ⇒ 已降级为 2184×1636@1x（= v3.108.0 的旧行为：字小但像素原生、不糊）"),
        1u)
        << logs.dump();
    EXPECT_EQ(display->effectiveScale(), 1);
    EXPECT_FALSE(sim->lastSettings()->hiDPI);
    // Five republications and the 1x publication.
    EXPECT_EQ(sim->applySettingsCalls(), calls + 6);
    // 30 s of quiet, then counting from 1 again.
    clearLogs();
    // 29.9 s is still inside the quiet time; 0.2 s more passes the 30 s, and the next call acts
    // again.
    clock.advance(29.9);
    EXPECT_FALSE(display->enforceTargetMode(true));
    EXPECT_EQ(sim->applySettingsCalls(), calls + 6);
    EXPECT_TRUE(logs.lines().empty()) << logs.dump();
    clock.advance(0.2);
    EXPECT_TRUE(display->enforceTargetMode(true));
    EXPECT_EQ(logs.count("🖥 虚拟屏：目标模式不在列表里，重新发布（第 1 次）"), 1u)
        << logs.dump();
    // Without permission to republish a missing mode only waits.
    clearLogs();
    EXPECT_FALSE(display->enforceTargetMode(false));
    EXPECT_TRUE(logs.lines().empty());
    // At 1x the fall-back does nothing more.
    display->downgradeToOneXIfNeeded();
    EXPECT_EQ(logs.countContaining("已降级为"), 0u);
}

// Here the mode is listed but the switch itself is refused. Four refusals leave the scale at 2;
// the fifth is logged and falls back to 1x in the same call, and the count starts from 0 for the
// new target.
TEST_F(MacVirtualDisplayEnforcement, TheFifthRefusedSwitchFallsBackTo1x) {
    auto display = created();
    sim->setCurrentMode(display->displayID(), lowResolution(1092, 818));
    sim->refuseCompletions({1000, 1000, 1000, 1000, 1000});
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(display->enforceTargetMode(true));
    EXPECT_EQ(display->effectiveScale(), 2);
    EXPECT_FALSE(display->enforceTargetMode(true));
    EXPECT_EQ(logs.count("🖥 虚拟屏：切模式被拒（结果 1000，第 5 次）"), 1u) << logs.dump();
    EXPECT_EQ(
        logs.count(
            "🖥 虚拟屏：macOS 连续拒绝 @2x ⇒ 已降级为 2184×1636@1x（= v3.108.0 的旧行为：字小但像素原生、不糊）"),
        1u)
        << logs.dump();
    EXPECT_EQ(display->effectiveScale(), 1);
    EXPECT_EQ(display->modeRefusals(), 0);
    // The 1x target is in place now: the next check only resets the count, even in the back-off.
    sim->setCurrentMode(display->displayID(), platform::DisplayMode{2184, 1636, 2184, 1636, 60});
    EXPECT_FALSE(display->enforceTargetMode(true));
    EXPECT_EQ(display->modeRefusals(), 0);
}

// The other outcome of a fifth refusal: no 1x mode can be made, so the display stays at 2x and the
// count isn't reset. Past five it goes on without a line, which keeps a lasting refusal from
// filling the log.
TEST_F(MacVirtualDisplayEnforcement, RefusedSwitchesFallBackOnTheFifthAndCountSilentlyPastIt) {
    auto display = created();
    sim->setCurrentMode(display->displayID(), lowResolution(1092, 818));
    sim->refuseCompletions({1000, 1000, 1000, 1000});
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(display->enforceTargetMode(true));
    EXPECT_EQ(display->modeRefusals(), 4);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(logs.count("🖥 虚拟屏：切模式被拒（结果 1000，第 " + std::to_string(i) + " 次）"), 1u)
            << i;
    }
    // The fifth refusal falls back; here the 1x mode cannot be made, so the count goes on.
    sim->setMakeModeFails(true);
    sim->refuseCompletions({1000, 1000});
    EXPECT_FALSE(display->enforceTargetMode(true));
    EXPECT_EQ(logs.count("🖥 虚拟屏：切模式被拒（结果 1000，第 5 次）"), 1u);
    EXPECT_EQ(logs.count("🖥 虚拟屏：@2x 被拒但 1x 模式也造不出来（保持现状）"), 1u)
        << logs.dump();
    EXPECT_EQ(display->effectiveScale(), 2);
    clearLogs();
    EXPECT_FALSE(display->enforceTargetMode(true));  // backed off
    // The call during the back-off made no attempt, so the second armed refusal is met only now,
    // after exactly 30 s. That is why the count reads 6 and not 7.
    clock.advance(30.0);
    EXPECT_FALSE(display->enforceTargetMode(true));
    EXPECT_EQ(display->modeRefusals(), 6);
    EXPECT_EQ(logs.countContaining("切模式被拒"), 0u) << logs.dump();
    // A switch that goes through after refusals is always logged.
    sim->setMakeModeFails(false);
    clock.advance(30.0);
    EXPECT_FALSE(display->enforceTargetMode(true));
    EXPECT_EQ(display->modeRefusals(), 0);
    EXPECT_EQ(logs.count("🖥 虚拟屏：模式已切回 1092×818@2x（2184×1636 像素）"), 1u) << logs.dump();
}

// When ours mirrors display 1, freeing ours is enough. When display 1 mirrors ours, both are freed
// in one configuration, ours first. The first pass leaves no mirror set behind, so the second
// starts from separate displays.
TEST_F(MacVirtualDisplayEnforcement, LeavesAMirrorSetAndStopsTheDisplayMirroringIt) {
    auto display = created();
    const uint32_t id = display->displayID();
    for (const bool virtualMirrors : {true, false}) {
        if (virtualMirrors) {
            sim->setMirror(id, 1);
        } else {
            sim->setMirror(1, id);
        }
        clearLogs();
        display->enforceModeOnce();
        executor.runUntilIdle();
        EXPECT_FALSE(sim->isInMirrorSet(id));
        const auto last = sim->completions().back();
        EXPECT_EQ(last.scope, platform::ConfigureScope::forSession);
        const std::vector<std::string> expected =
            virtualMirrors ? std::vector<std::string>{"mirror " + std::to_string(id) + " none"}
                           : std::vector<std::string>{"mirror " + std::to_string(id) + " none", "mirror 1 none"};
        EXPECT_EQ(last.changes, expected);
        EXPECT_EQ(logs.count("🖥 虚拟屏：曾被系统挪进镜像集 → 已解绑回扩展模式（结果 0）"),
                  1u)
            << logs.dump();
    }
    // A configuration that cannot be begun is dropped without a line.
    sim->setMirror(id, 1);
    sim->setBeginFails(true);
    clearLogs();
    display->enforceModeOnce();
    executor.runUntilIdle();
    EXPECT_EQ(logs.countContaining("镜像集"), 0u);
}

}  // namespace

// --- a failing creation and the main queue ---

#include <chrono>
#include <future>
#include <thread>

#include "platform/linux/AsioExecutor.h"

namespace {

// The simulated displays, but the registration wait holds until the test lets it go and then
// reports a display that never registered.
class HeldRegistration final : public platform::VirtualDisplayFactory {
public:
    explicit HeldRegistration(std::shared_ptr<platform::SimDisplayArrangement> sim) : sim_(std::move(sim)) {}
    bool isAvailable() override { return sim_->isAvailable(); }
    std::optional<VirtualDisplayModeSpec> makeMode(int w, int h, double r) override { return sim_->makeMode(w, h, r); }
    std::unique_ptr<platform::VirtualDisplay> create(const platform::VirtualDisplayDescriptor& d) override {
        return sim_->create(d);
    }
    // Blocks its caller until `release` is set. It works once per object: a second `set_value` or
    // `get_future` on the same promise throws `std::future_error`.
    bool waitForRegistration(uint32_t, double) override {
        entered.set_value();
        release.get_future().wait();
        return false;
    }
    // `entered` tells the test that the creation has reached the wait; `release` goes the other
    // way and ends it.
    std::promise<void> entered;
    std::promise<void> release;

private:
    std::shared_ptr<platform::SimDisplayArrangement> sim_;
};

// Virtual time can't show a queue being held, so this runs on real threads. One thread stops
// inside the registration wait, and another then puts an empty block through the main queue that
// `mainThread` serves. If the creation held the queue, that block couldn't finish before the
// release.
TEST(MacVirtualDisplayMainQueue, AFailingCreationLeavesTheMainQueueServing) {
    LogCapture logs;
    platform::AsioExecutor executor{2};
    std::thread mainThread([&] { executor.runMain(); });
    platform::MemorySettings settings;
    auto sim = std::make_shared<platform::SimDisplayArrangement>();
    sim->addDisplay(1, {0, 0, 1440, 900}, {{1440, 900, 2880, 1800, 60}});
    auto factory = std::make_shared<HeldRegistration>(sim);
    auto display = MacVirtualDisplay::make({.slot = 0,
                                            .clock = platform::RealClock::shared(),
                                            .executor = executor,
                                            .settings = settings,
                                            .displays = sim,
                                            .factory = factory,
                                            .blockFor = {}});
    // `std::launch::async` is needed: a deferred call wouldn't start before `answer.get()`, and
    // `entered` would stay unset.
    auto answer = std::async(std::launch::async, [&] { return display->ensureExists(); });
    auto entered = factory->entered.get_future();
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // While the registration is waited for, main-queue work runs at once.
    auto served = std::async(std::launch::async, [&] { executor.mainQueue().sync([] {}); });
    // Kept in a variable and reported without ending the test, because the creation must be
    // released and the threads finished either way.
    const bool free = served.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(free) << "the main queue is held by the registration wait";
    factory->release.set_value();
    EXPECT_FALSE(answer.get());
    // A block that was held up gets through after the release; it must be done before the main
    // loop stops serving the queue.
    if (!free) served.wait();
    EXPECT_EQ(logs.count("🖥 虚拟屏：屏 3 秒内没注册进来 → 回退镜像模式"), 1u) << logs.dump();
    EXPECT_EQ(display->displayID(), 0u);
    EXPECT_EQ(sim->liveVirtualDisplays(), 0u);
    executor.stopMain();
    mainThread.join();
}

}  // namespace

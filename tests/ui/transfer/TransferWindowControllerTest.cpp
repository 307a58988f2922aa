/*
 * Drives the controller of the transfer window against fakes and checks what the panel is told,
 * what lands on disk and which note the user reads. A case first sets the fake host's answers,
 * such as the pointer, a save path or a chosen share target, then calls the controller and reads
 * the recorded calls. The panel is built by the first show(), so cases about the window itself
 * start there, while saving and sharing also work without it. Queued work is seen after run(), and
 * notes are read after executor.advance(0). Placement, file names, stamps and share targets are
 * static or free functions, tested directly with tables.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <thread>
#include <type_traits>

#include "support/ScopedLocalization.h"
#include "ui/transfer/TransferFakes.h"
#include "ui/transfer/TransferShareTargets.h"

namespace {

// The window and its view model must be handed the root's one open state (the store's
// configuration holds it the same way): neither builds without it, and no empty one can be
// written in its place.
static_assert(!std::is_default_constructible_v<TransferWindowController::Environment>);
static_assert(!std::is_default_constructible_v<MacTransferWindow::Environment>);
// A null pointer is refused when compiling, so a missing state can't turn up as a crash at run
// time.
static_assert(!std::is_constructible_v<SharedWindowState<MacTransferWindowState>, std::nullptr_t>);
// A read-only holder can be built from the pointer to the writable state, so reader and writer
// share one object and no copy can go stale.
static_assert(
    std::is_constructible_v<SharedWindowState<const MacTransferWindowState>, std::shared_ptr<MacTransferWindowState>>);

using namespace transfer_test;
using platform::Point;
using platform::Rect;
using Level = TransferPanelHost::Level;
using Key = TransferPanelHost::KeyPress::Key;
using Screen = TransferPanelHost::Screen;

// The default time is 2024-05-01 13:07:09 UTC, which the expected file names below spell out.
MacTransferItem textItem(std::string id, std::string text, double at = 1714568829) {
    return {std::move(id), MacTransferItem::Text{std::move(text)}, true, at, TransferSourceDevice::mac};
}
// The size is a fixed 3, whatever the file on disk holds, and the name is separate from the last
// part of the path. Cases rely on the two being different.
MacTransferItem fileItem(std::string id, std::optional<std::string> url, std::string name = "f") {
    return {std::move(id), MacTransferItem::File{std::move(name), std::move(url), 3}, false, 1714568829,
            TransferSourceDevice::ipad};
}
// The characters of the preview become the picture's bytes, so a saved picture can be compared as
// a plain string.
MacTransferItem imageItem(std::string id, std::optional<std::string> url, std::string preview) {
    return {std::move(id), MacTransferItem::Image{platform::Bytes(preview.begin(), preview.end()), std::move(url)},
            false, 1714568829, TransferSourceDevice::ipad};
}

// --- placement ---

struct PlacementCase {
    const char* name;
    Point pointer;
    platform::Size size;
    // The order counts: the first screen is used when the pointer is on none of them.
    std::vector<Screen> screens;
    // Empty means there is no screen to place a panel on.
    std::optional<platform::Rect> frame;
    // Defaulted so that rows without a status window can leave it out.
    std::optional<platform::Rect> strip = std::nullopt;
};

TEST(TransferPlacementTest, CentresOnThePointerWhollyInsideTheVisibleFrameOfItsScreenBelowTheStrip) {
    // The first rectangle is the whole screen, the second the part left free by the desktop's
    // panels. Here that part ends at 24 + 736 = 760, not at 800.
    const Screen main{{0, 0, 1280, 800}, {0, 24, 1280, 736}};  // a bar on top, a dock below
    const Screen right{{1280, 0, 1920, 1080}, {1280, 0, 1920, 1080}};
    const Screen bare{{0, 0, 1440, 900}, {0, 0, 1440, 900}};  // no panel of the desktop at all
    const platform::Rect strip{1200, 0, 240, 24};             // the status window at its top right
    // The panel is centred, then pushed inside. For a pointer at 640, 400 and a size of 430 by 560
    // that gives 640 - 215 = 425 and 400 - 280 = 120. At the bottom right the limits are 1280 -
    // 430 = 850 and 760 - 560 = 200. A strip moves the upper limit to its lower edge, 24, which
    // leaves 900 - 24 = 876 for a panel that asked for 1000. The height doesn't go below 320, so
    // in a room of 300 the panel keeps its top edge visible and runs over at the bottom.
    const std::vector<PlacementCase> cases{
        {"middle", {640, 400}, {430, 560}, {main}, platform::Rect{425, 120, 430, 560}},
        {"bottom right corner", {1279, 799}, {430, 560}, {main}, platform::Rect{850, 200, 430, 560}},
        {"top left corner", {0, 0}, {430, 560}, {main}, platform::Rect{0, 24, 430, 560}},
        {"larger than the visible frame: shrunk to it",
         {640, 400},
         {1400, 900},
         {main},
         platform::Rect{0, 24, 1280, 736}},
        {"second screen", {2000, 500}, {430, 560}, {main, right}, platform::Rect{1785, 220, 430, 560}},
        {"pointer on no screen: the first one",
         {-500, -500},
         {430, 560},
         {main, right},
         platform::Rect{0, 24, 430, 560}},
        {"no screen at all", {10, 10}, {430, 560}, {}, std::nullopt},
        {"below the status window, opened near the top",
         {1250, 40},
         {440, 600},
         {bare},
         platform::Rect{1000, 24, 440, 600},
         strip},
        {"taller than the room below the strip: shrunk",
         {700, 450},
         {440, 1000},
         {bare},
         platform::Rect{480, 24, 440, 876},
         strip},
        {"a strip on another screen keeps nothing clear",
         {2000, 10},
         {430, 560},
         {main, right},
         platform::Rect{1785, 0, 430, 560},
         platform::Rect{1000, 0, 240, 24}},
        {"a room lower than the smallest panel: its top edge",
         {400, 150},
         {430, 560},
         {Screen{{0, 0, 800, 300}, {0, 0, 800, 300}}},
         platform::Rect{185, 0, 430, 320}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TransferWindowController::placement(c.pointer, c.size, c.screens, c.strip), c.frame) << c.name;
    }
}

// Adds nothing to the shared fixture except the suite name.
class TransferWindowControllerTest : public ControllerFixture {};

TEST_F(TransferWindowControllerTest, ShowBuildsOncePlacesAtThePointerAndFloatsAsTheKeyWindow) {
    int shows = 0;
    auto watch = notifications.addObserver(lmTransferWindowDidShow, [&](const platform::Notification&) { ++shows; });
    store->append(fileItem("a", std::nullopt));
    // A corner pointer shows that the frame is pushed inside: 1280 - 430 = 850 and 800 - 560 =
    // 240, as this fake screen is free down to its lower edge.
    host->pointer = Point{1279, 799};
    controller->show();
    run();
    EXPECT_EQ(host->builds, 1);
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(host->visible);
    EXPECT_TRUE(host->key);
    EXPECT_EQ(host->levelNow, Level::floating);
    EXPECT_EQ(host->rect, (Rect{850, 240, 430, 560}));
    EXPECT_TRUE(windowState->isOpen());
    EXPECT_EQ(shows, 1);

    // A second show re-centres the same panel.
    host->pointer = Point{600, 400};
    controller->show();
    run();
    EXPECT_EQ(host->builds, 1);
    EXPECT_EQ(host->rect, (Rect{385, 120, 430, 560}));
    EXPECT_EQ(shows, 2);

    controller->hide();
    EXPECT_FALSE(host->visible);
    EXPECT_FALSE(windowState->isOpen());
}

TEST_F(TransferWindowControllerTest, WithoutADisplayShowLogsOnceAndDoesNothing) {
    host->hasDisplay = false;
    // The first show tries to build and fails. The second must not try again, or each press of the
    // shortcut would add a line to the log.
    controller->show();
    controller->show();
    run();
    EXPECT_EQ(host->builds, 1);
    EXPECT_FALSE(host->visible);
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_EQ(log.countContaining("没有可用的显示"), 1u);
    EXPECT_FALSE(windowState->isOpen());
}

TEST_F(TransferWindowControllerTest, ShowOnAnotherDesktopOrdersOutFirst) {
    controller->show();
    host->onActiveDesktop = false;
    // Cleared so that the first recorded calls belong to the second show.
    host->calls.clear();
    controller->show();
    // The panel drops its level and is ordered out before it is shown again. It is then on the
    // desktop the user is looking at, not on the one where it was left.
    EXPECT_EQ(host->calls.front(), "normal");
    EXPECT_EQ(host->calls.at(1), "out");
    EXPECT_TRUE(host->visible);
    EXPECT_TRUE(host->onActiveDesktop);
}

TEST_F(TransferWindowControllerTest, LevelsFollowShowResignInteractionAndLowerBehind) {
    controller->lowerBehind();  // nothing to lower yet
    EXPECT_TRUE(host->calls.empty());
    controller->show();
    EXPECT_EQ(host->levelNow, Level::floating);

    // The fake doesn't lose the keyboard by itself: the flag is set by hand, then the event is
    // fired as the desktop would.
    host->key = false;
    host->events.resignedKey();
    EXPECT_EQ(host->levelNow, Level::normal);

    // A click or touch in the panel brings back both what resigning took away: the floating level
    // and the keyboard.
    host->events.interacted();
    EXPECT_EQ(host->levelNow, Level::floating);
    EXPECT_TRUE(host->key);

    host->calls.clear();
    controller->lowerBehind();
    EXPECT_EQ(host->levelNow, Level::normal);
    EXPECT_EQ(host->calls, (std::vector<std::string>{"normal", "back"}));

    controller->hide();
    host->calls.clear();
    controller->lowerBehind();
    // Neither call may bring up or move a hidden panel, so both do nothing after hide().
    controller->raiseForInteraction();
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(TransferWindowControllerTest, ToggleHidesAShownPanelAndShowsOtherwise) {
    controller->toggle();
    EXPECT_TRUE(host->visible);
    controller->toggle();
    EXPECT_FALSE(host->visible);
    controller->toggle();
    // Shown, but on a desktop the user can't see. Toggling then brings the panel over instead of
    // hiding it, which would look as if nothing had happened.
    host->onActiveDesktop = false;
    controller->toggle();
    EXPECT_TRUE(host->visible);
    EXPECT_TRUE(host->onActiveDesktop);
}

TEST_F(TransferWindowControllerTest, EscapeHidesAndCtrlVIsConsumedOnlyWhenThePasteStagedSomething) {
    controller->show();
    // Text only on the clipboard: the paste leaves it to the focused field.
    pasteboard->setText("hello");
    // press() has three answers: true when the key was consumed, false when it goes on to the
    // focused field, and nothing when no key filter is installed.
    EXPECT_EQ(host->press(Key::v, true), false);
    EXPECT_EQ(host->press(Key::v, true, true), false);
    EXPECT_EQ(host->press(Key::v, false), false);

    const auto path = file(home() + "/files/a.bin", "abc");
    pasteboard->setFiles({path});
    EXPECT_EQ(host->press(Key::v, true), true);
    EXPECT_EQ(host->press(Key::v, true, true), true);  // Shift is not looked at
    EXPECT_EQ(host->press(Key::v, false), false);
    // Two pastes of the same file leave one staged entry.
    EXPECT_EQ(store->staged().get().size(), 1u);

    // Another window of the app is active: nothing is handled.
    host->key = false;
    // The filter is still installed, so the answer is false and not empty, and the window stays
    // up.
    EXPECT_EQ(host->press(Key::escape, false), false);
    EXPECT_TRUE(host->visible);
    host->key = true;
    EXPECT_EQ(host->press(Key::other, false), false);
    EXPECT_EQ(host->press(Key::escape, false), true);
    EXPECT_FALSE(host->visible);
    EXPECT_FALSE(windowState->isOpen());
    EXPECT_EQ(host->press(Key::escape, false), std::nullopt);  // the filter went with the panel
}

TEST_F(TransferWindowControllerTest, EscapeClosesAnOpenReaderBeforeTheWindow) {
    controller->show();
    auto* window = controller->window();
    ASSERT_TRUE(window);
    uint64_t closings = 0;
    auto watch = window->readerClosed().subscribe([&](const uint64_t&) { ++closings; });
    // Set directly on the view model, since Escape looks only at whether an item is being read.
    window->reading =
        MacTransferItem{"t", MacTransferItem::Text{"a long text"}, false, 1714568829, TransferSourceDevice::ipad};
    EXPECT_EQ(host->press(Key::escape, false), true);
    EXPECT_FALSE(window->reading.has_value());
    EXPECT_TRUE(host->visible);
    EXPECT_GE(closings, 1u);
    // The second Escape hides; the window comes back without the reader.
    EXPECT_EQ(host->press(Key::escape, false), true);
    EXPECT_FALSE(host->visible);
    // The window object outlives hide(), so the pointer taken above is still good here.
    controller->show();
    EXPECT_FALSE(window->reading.has_value());
}

TEST_F(TransferWindowControllerTest, CtrlVWithTransferOffNotesAndPassesTheKeyOn) {
    store->setConsent(TransferConsent::disabled);
    controller->show();
    // A file on the clipboard would be staged if transfer were on. With it off, nothing is staged,
    // the key is passed on, and the note tells the user why.
    pasteboard->setFiles({file(home() + "/files/a.bin", "abc")});
    EXPECT_EQ(host->press(Key::v, true), false);
    run();
    executor.advance(0);
    EXPECT_EQ(store->status().get(), "跨设备传输未启用，点「打开」就能开启");
}

TEST_F(TransferWindowControllerTest, IsOverTransferWindowOnlyForTheTopmostOwnWindowWithThePanelsNumber) {
    // Splits the screen into bands 100 wide, one for each answer: the panel itself, another window
    // of this app, a window of the app under a foreign one, and something else.
    zOrder = [](Point p) {
        if (p.x < 100) return OwnWindowZOrderPolicy::Result::topmostOwn(0x1e00007);
        if (p.x < 200) return OwnWindowZOrderPolicy::Result::topmostOwn(0x2200001);
        if (p.x < 300) return OwnWindowZOrderPolicy::Result::coveredOwn("xterm", {}, 0);
        return OwnWindowZOrderPolicy::Result::other(true);
    };
    EXPECT_FALSE(controller->isOverTransferWindow({50, 50}));  // not built
    // Before the panel exists the answer is known, so the stacking order isn't even asked for.
    EXPECT_EQ(hitTests, 0);
    controller->show();
    bool answers[4] = {};
    // The question is put from a second thread, as touch input would do, so the method must not
    // depend on running on the main one. The join comes before the answers are read.
    std::thread touch([&] {
        for (int i = 0; i < 4; ++i) answers[i] = controller->isOverTransferWindow({50.0 + 100 * i, 50});
    });
    touch.join();
    EXPECT_TRUE(answers[0]);
    EXPECT_FALSE(answers[1]);
    EXPECT_FALSE(answers[2]);
    EXPECT_FALSE(answers[3]);
    controller->hide();
    // The stacking fake would still report the panel's number here; being hidden is enough for a
    // no.
    EXPECT_FALSE(controller->isOverTransferWindow({50, 50}));
}

TEST_F(TransferWindowControllerTest, TinyDeltasBeforeAFlushApplyNothing) {
    controller->show();
    host->transcript->setY(500);
    controller->beginTranscriptScroll();
    // Deltas are collected and applied together when the queue runs. The two add up to 0.008, too
    // little to scroll by.
    controller->scrollTranscript(0.004);
    controller->scrollTranscript(0.004);
    run();
    EXPECT_EQ(host->transcript->scrolls, 0);
    controller->scrollTranscript(30);
    run();
    // The result is 470, not 469.992: the tiny sum was dropped by the first flush and not carried
    // over.
    EXPECT_DOUBLE_EQ(host->transcript->y(), 470);  // a finger moving down shows what is above
}

TEST_F(TransferWindowControllerTest, MomentumCoastsAndStopsAtTheEndOnItsFirstTick) {
    controller->show();
    host->transcript->setY(500);
    controller->beginTranscriptScroll();
    // Speed needs time between moves, so the clock is advanced by hand: six moves of 10 in 0.06
    // seconds.
    for (int i = 0; i < 6; ++i) {
        clock.advance(0.01);
        controller->scrollTranscript(-10);
    }
    controller->endTranscriptScroll();
    run();
    executor.advance(0.0);
    EXPECT_TRUE(controller->momentumRunning());
    executor.advance(0.2);
    // The finger accounts for 60, from 500 to 560, so anything beyond that was added by coasting.
    EXPECT_GT(host->transcript->y(), 560);

    // At the bottom the first tick moves nothing and the timer stops.
    controller->beginTranscriptScroll();
    run();
    host->transcript->setY(1600);
    for (int i = 0; i < 6; ++i) {
        clock.advance(0.01);
        controller->scrollTranscript(-10);
    }
    controller->endTranscriptScroll();
    run();
    // Taken after the finger's own moves were applied, so that only the tick of the timer could
    // change it.
    const int scrolls = host->transcript->scrolls;
    executor.advance(1.0 / 60);
    EXPECT_FALSE(controller->momentumRunning());
    EXPECT_EQ(host->transcript->scrolls, scrolls);
}

TEST_F(TransferWindowControllerTest, ANewGestureOrHidingStopsMomentum) {
    controller->show();
    // A failed assertion in here leaves the lambda only, and the case carries on after the call.
    const auto fling = [&] {
        host->transcript->setY(500);
        controller->beginTranscriptScroll();
        for (int i = 0; i < 6; ++i) {
            clock.advance(0.01);
            controller->scrollTranscript(-10);
        }
        controller->endTranscriptScroll();
        run();
        executor.advance(1.0 / 60);
        ASSERT_TRUE(controller->momentumRunning());
    };
    fling();
    // Putting the finger down is enough; the coasting stops before any move is made.
    controller->beginTranscriptScroll();
    run();
    EXPECT_FALSE(controller->momentumRunning());

    fling();
    controller->hide();
    // Two ticks' worth of time, to show that no timer is left running behind the hidden panel.
    executor.advance(1.0 / 30);
    EXPECT_FALSE(controller->momentumRunning());
}

TEST_F(TransferWindowControllerTest, ResizeKeepsTheBottomLeftCornerAndTheMinimumAndTheFrameIsKept) {
    controller->show();
    host->rect = {100, 100, 430, 560};
    auto* window = controller->window();
    // The lower edge stays at 100 + 560 = 660. The width would be 230 and the height 160, so the
    // minimum of 360 by 320 applies and the top moves to 660 - 320 = 340.
    window->resizeChanged(-200, -400);
    EXPECT_EQ(host->rect, (Rect{100, 340, 360, 320}));
    window->resizeEnded();
    // After resizeEnded() the deltas count from the new frame: 360 + 20 and 320 + 40, with the top
    // at 660 - 360 = 300.
    window->resizeChanged(20, 40);
    EXPECT_EQ(host->rect, (Rect{100, 300, 380, 360}));
    window->resizeEnded();
    window->dragChanged(10, 5);
    // Drag deltas are measured from the start of the drag, not from the last move. The frame ends
    // at 100 + 30 and 300 + 15; adding up both moves would give 140 and 320.
    window->dragChanged(30, 15);
    EXPECT_EQ(host->rect, (Rect{130, 315, 380, 360}));
    // Only the end of the drag keeps the frame.
    EXPECT_EQ(settings.string(TransferWindowController::frameKey), "100 300 380 360");
    window->dragEnded();
    EXPECT_EQ(settings.string(TransferWindowController::frameKey), "130 315 380 360");

    // A new run builds the panel at the kept size and centres it on the pointer again.
    auto second = std::make_shared<RecordingHost>();
    // The settings are kept while host and controller are new, as after a restart. Only the size
    // 380 by 360 is taken from the stored frame, and the stored position 130, 315 is not.
    host = second;
    makeController();
    controller->show();
    EXPECT_EQ(second->rect, (Rect{310, 220, 380, 360}));
}

// --- saving and sharing ---

TEST_F(TransferWindowControllerTest, SuggestedNamesAndUniqueNames) {
    // Stamps are in local time, so the zone is fixed for the expected names and given back
    // afterwards.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(TransferWindowController::suggestedFileName(textItem("t", "hi", 1714568829)),
              "Corvix 文字 2024-05-01 13.07.09.txt");
    // The name comes from the path, not from the item's own name, which is f here.
    EXPECT_EQ(TransferWindowController::suggestedFileName(fileItem("f", "/x/report.pdf")), "report.pdf");
    // Without a path there is no extension to take over, so the stamp ends the name.
    EXPECT_EQ(TransferWindowController::suggestedFileName(imageItem("i", std::nullopt, "png")),
              "Corvix 2024-05-01 13.07.09");
    unsetenv("TZ");
    tzset();

    const auto out = folder("out");
    file(out + "/notes", "x");
    // Numbering starts at 2, and with no extension the number goes at the end.
    EXPECT_EQ(TransferWindowController::uniqueURL(out, "notes"), out + "/notes 2");
    EXPECT_EQ(TransferWindowController::uniqueURL(out, "free.txt"), out + "/free.txt");
}

TEST_F(TransferWindowControllerTest, SaveManyNumbersTakenNamesAndSkipsMissingFiles) {
    const auto out = folder("out");
    file(out + "/photo.jpg", "old");
    const auto first = file(home() + "/a/photo.jpg", "first");
    const auto second = file(home() + "/b/photo.jpg", "second");
    const auto notes = file(home() + "/c/notes", "n");
    file(out + "/notes", "old notes");
    host->folderAnswer = out;
    controller->show();
    // Five items are offered and the prompt says 5, but one file is missing, so the note at the
    // end says 4.
    controller->saveItems({fileItem("1", first), fileItem("2", second), fileItem("gone", home() + "/nowhere"),
                           fileItem("3", notes), imageItem("4", std::nullopt, "PNGDATA")});
    run();
    EXPECT_EQ(host->folderPrompts, (std::vector<std::string>{"保存到这里|选择保存 5 条内容的位置"}));
    // Saving into a folder must not overwrite what is there. The two photos share a name with each
    // other as well, so the second has to step over the number the first has just taken.
    EXPECT_EQ(read(out + "/photo.jpg"), "old");
    EXPECT_EQ(read(out + "/photo 2.jpg"), "first");
    EXPECT_EQ(read(out + "/photo 3.jpg"), "second");
    EXPECT_EQ(read(out + "/notes 2"), "n");
    // The name depends on the time alone, so an item with an empty preview finds the same file.
    EXPECT_EQ(read(out + "/" + TransferWindowController::suggestedFileName(imageItem("4", std::nullopt, ""))),
              "PNGDATA");
    executor.advance(0);
    EXPECT_EQ(store->status().get(), "已保存 4 条到「out」");
}

TEST_F(TransferWindowControllerTest, ReceivedNamesOfUpTo255BytesSaveOneByOneAndMany) {
    std::string wide;
    for (int i = 0; i < 83; ++i) wide += "长";  // 249 bytes
    // The lengths are 245, 255, 255 and 254 bytes. 255 is the usual limit for one file name, so
    // any suffix added while saving can go over it.
    const std::string names[] = {std::string(245, 'a'), std::string(251, 'b') + ".pdf", std::string(255, 'c'),
                                 wide + ".jpeg"};
    const auto out = folder("out");
    std::vector<MacTransferItem> items;
    for (size_t i = 0; i < std::size(names); ++i) {
        ASSERT_LE(names[i].size(), 255u);
        const auto source = file(home() + "/in" + std::to_string(i) + "/" + names[i], "contents " + std::to_string(i));
        items.push_back(fileItem(std::to_string(i), source, names[i]));
        // One at a time, over a file already there (the dialog confirmed the replace).
        file(out + "/" + names[i], "old");
        host->saveAnswer = out + "/" + names[i];
        // saveOne() has written the file by the time it returns; only its note comes later.
        controller->saveOne(items.back());
        EXPECT_EQ(read(out + "/" + names[i]), "contents " + std::to_string(i)) << names[i].size() << " bytes";
    }
    // All at once into a folder that holds every name: the numbered names keep the extension.
    host->folderAnswer = out;
    controller->saveMany(items);
    run();
    executor.advance(0);
    EXPECT_EQ(store->status().get(), "已保存 4 条到「out」");
    // The stem is cut only as far as needed: 245 + 2 still fits, while 251 has to become 249,
    // since 249 + 2 + 4 is 255.
    EXPECT_EQ(read(out + "/" + std::string(245, 'a') + " 2"), "contents 0");
    EXPECT_EQ(read(out + "/" + std::string(249, 'b') + " 2.pdf"), "contents 1");
    EXPECT_EQ(read(out + "/" + std::string(253, 'c') + " 2"), "contents 2");
    // 249 + 2 + 5 would be 256, one byte too many. A character is cut whole, never in the middle,
    // so three bytes go and the name is 253 long.
    EXPECT_EQ(read(out + "/" + wide.substr(0, 246) + " 2.jpeg"), "contents 3");
    // Four files from the single saves and four numbered ones.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator{}), 8)
        << "no temporary file is left";
}

TEST_F(TransferWindowControllerTest, AFileStampOfAnyTimeIsADate) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Row {
        double at;
        std::string stamp;
    };
    // Fractions are cut off. Values beyond the calendar stop at the last second of 9999, values
    // far below zero and the one that is no number become the start of 1970. Each must be settled
    // before the conversion to an integer, which is undefined for a number out of range.
    const Row rows[] = {
        {1714568829.75, "2024-05-01 13.07.09"},
        {1e19, "9999-12-31 23.59.59"},
        {1e300, "9999-12-31 23.59.59"},
        {std::numeric_limits<double>::infinity(), "9999-12-31 23.59.59"},
        {-1e19, "1970-01-01 00.00.00"},
        {-std::numeric_limits<double>::infinity(), "1970-01-01 00.00.00"},
        {std::numeric_limits<double>::quiet_NaN(), "1970-01-01 00.00.00"},
    };
    for (const auto& row : rows) EXPECT_EQ(TransferWindowController::fileStamp(row.at), row.stamp) << row.at;
    unsetenv("TZ");
    tzset();
}

TEST_F(TransferWindowControllerTest, SaveManyOfOnlyMissingFilesWritesAndNotesNothing) {
    const auto out = folder("out");
    host->folderAnswer = out;
    // One item has no path and the other a path to nothing. With none saved there is no note at
    // all, not one about 0 items.
    controller->saveMany({fileItem("1", std::nullopt), fileItem("2", home() + "/gone")});
    run();
    executor.advance(0);
    EXPECT_EQ(store->status().get(), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator{}), 0);
}

TEST_F(TransferWindowControllerTest, SaveOneWritesTextsImagesAndFilesAndAConfirmedReplaceReplaces) {
    const auto out = folder("out");
    controller->show();

    // A text as UTF-8 under the name the dialog suggested.
    const auto text = textItem("t", "你好，Mac");
    host->saveAnswer = out + "/" + TransferWindowController::suggestedFileName(text);
    // The file can be read right after the call, but the note needs the executor to move on first.
    controller->saveOne(text);
    EXPECT_EQ(host->suggestedNames.back(), TransferWindowController::suggestedFileName(text));
    EXPECT_EQ(read(*host->saveAnswer), "你好，Mac");
    executor.advance(0);
    EXPECT_EQ(store->status().get(), "已保存「" + TransferWindowController::suggestedFileName(text) + "」");

    // An image whose file is gone: its preview.
    host->saveAnswer = out + "/pic.png";
    // The path is tried first; as it leads nowhere, the bytes held by the item are written
    // instead.
    controller->saveOne(imageItem("i", home() + "/gone.png", "PREVIEW"));
    EXPECT_EQ(read(out + "/pic.png"), "PREVIEW");

    // The dialog confirmed the replace of an existing file: the file is replaced, nothing else
    // is left beside it.
    const auto source = file(home() + "/in/report.pdf", "new report");
    file(out + "/report.pdf", "old report");
    host->saveAnswer = out + "/report.pdf";
    controller->saveOne(fileItem("f", source, "report.pdf"));
    EXPECT_EQ(read(out + "/report.pdf"), "new report");
    executor.advance(0);
    EXPECT_EQ(store->status().get(), "已保存「report.pdf」");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(out)) ++entries;
    // The text, the picture and the report: the replace left neither a backup nor a half-written
    // file.
    EXPECT_EQ(entries, 3u);

    // A file without its local copy.
    controller->saveOne(fileItem("g", home() + "/gone.pdf"));
    executor.advance(0);
    EXPECT_EQ(store->status().get(), "本地找不到这个文件了（被删掉或搬走了）");

    // A folder that cannot be written.
    host->saveAnswer = home() + "/no/such/folder/x.txt";
    // The folder is missing, so the write fails. Only the start of the note is compared, because
    // the rest gives the reason.
    controller->saveOne(text);
    run();
    executor.advance(0);
    EXPECT_EQ(store->status().get().rfind("保存失败：", 0), 0u) << store->status().get();

    // Cancelled: nothing.
    host->saveAnswer.reset();
    store->note("");
    executor.advance(0);
    controller->saveOne(text);
    executor.advance(0);
    EXPECT_EQ(store->status().get(), "");
}

TEST_F(TransferWindowControllerTest, ShareOffersTheAppsForTheExistingFilesAndSkipsTheRest) {
    const auto a = file(home() + "/f/a.png", "a");
    const auto b = file(home() + "/f/b.png", "b");
    targets = {{"Image Viewer", "/apps/viewer.desktop"}, {"Editor", "/apps/editor.desktop"}};
    // An index into the offered targets, so 1 picks the second, the editor.
    host->shareAnswer = 1;
    controller->show();
    // Only items with a file on disk are passed on, in their order: the text and the missing file
    // drop out.
    controller->share(
        {textItem("t", "skip me"), imageItem("i", a, ""), fileItem("gone", home() + "/gone"), fileItem("b", b)});
    EXPECT_EQ(sharedPaths, (std::vector<std::string>{a, b}));
    EXPECT_EQ(host->offered.size(), 2u);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].first, "/apps/editor.desktop");
    EXPECT_EQ(launched[0].second, (std::vector<std::string>{a, b}));

    // Nothing local, or nobody takes the files.
    controller->share({textItem("t", "only text"), fileItem("gone", std::nullopt)});
    executor.advance(0);
    EXPECT_EQ(store->status().get(), "这些内容没有可分享的本地文件");
    store->note("");
    executor.advance(0);
    // The file is here but no application takes its type: the note says so, not that it is gone.
    targets.clear();
    controller->share({fileItem("b", b)});
    executor.advance(0);
    EXPECT_EQ(store->status().get(), "没有应用能接收这些文件");
    // Still the one launch from above: neither refusal started anything.
    EXPECT_EQ(launched.size(), 1u);
}

}  // namespace

namespace {

TEST_F(TransferWindowControllerTest, ShareTargetsAreTheShownAppsThatTakeEveryType) {
    const auto apps = folder("apps");
    // Writes a real desktop entry, because the targets are judged by what stands in the file and
    // not by the app's name.
    const auto entry = [&](const std::string& name, const std::string& body) {
        return InstalledApp{
            name, name,
            file(apps + "/" + name + ".desktop", "[Desktop Entry]\nType=Application\nName=" + name + "\n" + body)};
    };
    // Each of the last three fails for its own reason: one asks not to be shown, one names no
    // types, and one has no file behind its path.
    const std::vector<InstalledApp> installed{
        entry("viewer", "MimeType=image/png;image/jpeg;\n"),
        entry("editor", "MimeType=image/png;\n"),
        entry("hidden", "MimeType=image/png;image/jpeg;\nNoDisplay=true\n"),
        entry("plain", "Exec=plain\n"),
        {"gone", "gone", apps + "/gone.desktop"},
    };
    const auto names = [](const std::vector<TransferPanelHost::ShareTarget>& targets) {
        std::vector<std::string> out;
        for (const auto& t : targets) out.push_back(t.name);
        return out;
    };
    // An app must take every type in the list. The editor knows only PNG, so it drops out as soon
    // as a JPEG is among the files.
    EXPECT_EQ(names(transfer_share::targetsFor({"image/png", "image/jpeg"}, installed)),
              (std::vector<std::string>{"viewer"}));
    // The editor comes first although it was listed after the viewer, so the order is not that of
    // the installed apps.
    EXPECT_EQ(names(transfer_share::targetsFor({"image/png"}, installed)),
              (std::vector<std::string>{"editor", "viewer"}));
    // With no types at all, each app would meet the condition; the answer must be nobody instead.
    EXPECT_TRUE(transfer_share::targetsFor({}, installed).empty());
    // Each path is an argument of its own, so the space in the first one needs no quoting.
    EXPECT_EQ(transfer_share::launchArguments("/a/viewer.desktop", {"/x/a b.png", "/x/c.png"}),
              (std::vector<std::string>{"/usr/bin/gio", "launch", "/a/viewer.desktop", "/x/a b.png", "/x/c.png"}));
}

}  // namespace

// The saving notes are looked up as templates, so each language shows its own whole sentence.
TEST_F(TransferWindowControllerTest, SavingNotesSpeakTheChosenLanguage) {
    struct Case {
        LMLanguage language;
        std::string one, many, folderPrompt;
    };
    for (const auto& c : {Case{LMLanguage::chinese, "已保存「report.pdf」", "已保存 1 条到「out」",
                               "保存到这里|选择保存 2 条内容的位置"},
                          Case{LMLanguage::english, "Saved “report.pdf”", "Saved 1 item to “out”",
                               "Save Here|Choose where to save 2 items"}}) {
        ScopedLocalization localization(executor.mainQueue(), c.language);
        const auto out = folder("out");
        const auto source = file(home() + "/in/report.pdf", "report");
        // The first language left this file behind; without it both rounds start alike.
        platform::files::removeFile(out + "/report.pdf");
        host->saveAnswer = out + "/report.pdf";
        controller->saveOne(fileItem("f", source, "report.pdf"));
        executor.advance(0);
        EXPECT_EQ(store->status().get(), c.one);
        // A nested folder, while the notes name just its last part, out.
        host->folderAnswer = folder("more/out");
        // Two items are asked for and one exists, so the English round shows both forms: 2 items
        // in the prompt, 1 item in the note.
        controller->saveItems({fileItem("1", source), fileItem("2", home() + "/nowhere")});
        run();
        executor.advance(0);
        EXPECT_EQ(store->status().get(), c.many);
        EXPECT_EQ(host->folderPrompts.back(), c.folderPrompt);
    }
}

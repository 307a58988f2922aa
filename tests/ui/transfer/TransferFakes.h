/*
 * Supplies the fixture and fakes that put the transfer window controller and a real store on a
 * virtual clock, without a desktop. The controller talks to a recording host, which keeps panel
 * state in public fields and answers dialogs from values set beforehand. Calls the controller
 * makes outward land in counters and lists on the fixture, and its questions about links and
 * models read fixture fields at the time they are asked. A test sets fields, acts, calls run() and
 * then reads the records.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/sim/SimPasteboard.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "transfer/store/MacTransferStore.h"
#include "transfer/store/MacTransferWindowState.h"
#include "ui/transfer/TransferWindowController.h"

namespace transfer_test {

using platform::Rect;

// A scroll view whose clip origin is the scroll position.
class FakeScroll final : public panel_scroll::ScrollView {
public:
    // The width is fixed at 400 and only heights vary. With a clip of 400 and a document of 2000,
    // the bottom is reached at y = 2000 - 400 = 1600.
    FakeScroll(double clipHeight, double docHeight) : clip_{0, 0, 400, clipHeight}, docHeight_(docHeight) {}
    bool isHidden() const override { return false; }
    Rect bounds() const override { return {0, 0, 400, clip_.height}; }
    Rect clipBounds() const override { return clip_; }
    std::optional<Rect> documentBounds() const override { return Rect{0, 0, 400, docHeight_}; }
    // Flipped means that y grows downwards, so a clip y of 0 is the top of the document.
    bool isDocumentFlipped() const override { return true; }
    bool isInWindow() const override { return true; }
    // Stores the origin as given, without holding it inside the document, so a test sees exactly
    // what was asked for, even past the end.
    void scrollClipTo(platform::Point origin) override {
        clip_.x = origin.x;
        clip_.y = origin.y;
        ++scrolls;
    }
    double y() const { return clip_.y; }
    // Moves the clip without adding to `scrolls`, so a test can place the view and then count only
    // the moves made through the interface.
    void setY(double y) { clip_.y = y; }
    int scrolls = 0;

private:
    Rect clip_;
    double docHeight_;
};

class FakeView final : public panel_scroll::View {
public:
    explicit FakeView(std::shared_ptr<FakeScroll> scroll) : scroll_(std::move(scroll)) {}
    // There is nothing to descend into: the root view itself answers as the scroll view, so a
    // search ends at once.
    std::vector<std::shared_ptr<View>> subviews() const override { return {}; }
    std::shared_ptr<panel_scroll::ScrollView> asScrollView() override { return scroll_; }

private:
    std::shared_ptr<FakeScroll> scroll_;
};

// The desktop as a record: the panel's frame, level, focus and place in the stack, and what
// each dialog would answer.
class RecordingHost final : public TransferPanelHost {
public:
    // Reads the host's flag at each call, so it follows orderOut and orderFrontAndMakeKey with no
    // update. It holds only a reference, so a kept pointer to it must not outlive the host.
    class Visible final : public panel_scroll::Window {
    public:
        explicit Visible(RecordingHost& host) : host_(host) {}
        bool isVisible() const override { return host_.visible; }

    private:
        RecordingHost& host_;
    };

    bool makePanel(MacTransferWindow& w, platform::Size size, Events e) override {
        // Counted before the display check, so failed attempts are included. Without a display,
        // the window, events and frame keep their earlier values.
        ++builds;
        if (!hasDisplay) return false;
        window = &w;
        events = std::move(e);
        rect = {0, 0, size.width, size.height};
        return true;
    }
    std::optional<platform::Point> pointerLocation() const override { return pointer; }
    std::vector<Screen> screens() const override { return screenList; }
    Rect frame() const override { return rect; }
    void setFrame(Rect f) override { rect = f; }
    bool isVisible() const override { return visible; }
    bool isOnActiveDesktop() const override { return onActiveDesktop; }
    // Showing also brings the panel to the active desktop and gives it the keyboard. The single
    // entry "front" stands for all three changes.
    void orderFrontAndMakeKey() override {
        visible = true;
        onActiveDesktop = true;
        key = true;
        calls.push_back("front");
    }
    void makeKey() override {
        key = true;
        calls.push_back("key");
    }
    bool isKey() const override { return key; }
    // Drops visibility and focus but leaves the desktop flag, level and frame, so a later show
    // finds them as they were.
    void orderOut() override {
        visible = false;
        key = false;
        calls.push_back("out");
    }
    // Recorded only: the panel stays visible and keeps its focus flag.
    void orderBack() override { calls.push_back("back"); }
    void setLevel(Level l) override {
        levelNow = l;
        calls.push_back(l == Level::floating ? "floating" : "normal");
    }
    Level level() const override { return levelNow; }
    int64_t windowNumber() const override { return number; }
    // One filter is held at a time. Installing another replaces it, and after removal press()
    // returns nullopt.
    void installKeyFilter(std::function<bool(const KeyPress&)> f) override { filter = std::move(f); }
    void removeKeyFilter() override { filter = nullptr; }
    std::shared_ptr<panel_scroll::Window> scrollWindow() override { return visibleWindow; }
    std::shared_ptr<panel_scroll::View> rootView() override { return root; }
    // Answers before returning, so the caller's callback runs inside its own call. An unset answer
    // passes nullopt.
    void chooseSaveFile(const std::string& suggested, std::function<void(std::optional<std::string>)> done) override {
        suggestedNames.push_back(suggested);
        done(saveAnswer);
    }
    void chooseFolder(const std::string& prompt, const std::string& message,
                      std::function<void(std::optional<std::string>)> done) override {
        folderPrompts.push_back(prompt + "|" + message);
        done(folderAnswer);
    }
    void chooseShareTarget(const std::vector<ShareTarget>& targets,
                           std::function<void(std::optional<size_t>)> done) override {
        // Holds only the latest offer, unlike the save names and folder prompts, which add up over
        // calls.
        offered = targets;
        done(shareAnswer);
    }

    // Answers a key press as the application's filter would: consumed or passed on.
    std::optional<bool> press(KeyPress::Key k, bool control, bool shift = false) {
        // No filter at all gives nullopt, which differs from false, where a filter saw the key and
        // passed it on.
        if (!filter) return std::nullopt;
        return filter(KeyPress{k, control, shift, false});
    }

    bool hasDisplay = true;
    int builds = 0;
    MacTransferWindow* window = nullptr;
    Events events;
    std::optional<platform::Point> pointer = platform::Point{500, 400};
    // The second rectangle starts 24 further down and ends at the same edge: 24 + 776 = 800.
    std::vector<Screen> screenList{{{0, 0, 1280, 800}, {0, 24, 1280, 776}}};
    Rect rect;
    bool visible = false;
    bool onActiveDesktop = true;
    bool key = false;
    Level levelNow = Level::normal;
    int64_t number = 0x1e00007;
    std::vector<std::string> calls;
    std::function<bool(const KeyPress&)> filter;
    std::shared_ptr<FakeScroll> transcript = std::make_shared<FakeScroll>(400, 2000);
    // Built from `transcript`, so that member has to be declared first.
    std::shared_ptr<FakeView> root = std::make_shared<FakeView>(transcript);
    std::shared_ptr<Visible> visibleWindow = std::make_shared<Visible>(*this);
    std::optional<std::string> saveAnswer;
    std::optional<std::string> folderAnswer;
    std::optional<size_t> shareAnswer;
    std::vector<std::string> suggestedNames;
    std::vector<std::string> folderPrompts;
    std::vector<ShareTarget> offered;
};

// The controller over a recording host and a real store, on the virtual clock, in a temporary
// home.
class ControllerFixture : public ::testing::Test {
protected:
    ControllerFixture() {
        // Consent is in the settings before the store is made, so the store finds it from the
        // start.
        settings.setString("lm.transfer.consent", "enabled");
        MacTransferStore::Environment env{clock, executor, settings, random, windowState};
        env.pasteboard = pasteboard;
        env.inboxDirectory = home() + "/Downloads/Corvix";
        env.temporaryDirectory = home() + "/tmp";
        // The temporary folder is made here, the inbox folder is not. The store must exist before
        // makeController copies its pointer.
        platform::files::createDirectories(env.temporaryDirectory);
        store = MacTransferStore::make(std::move(env));
        makeController();
    }
    ~ControllerFixture() override {
        // The controller goes first because it was handed the store. Work still queued then runs
        // while the fixture's members are alive, since callbacks given to the controller capture
        // `this`.
        controller.reset();
        store.reset();
        executor.runUntilIdle();
    }

    // `linked`: how the header learns of the primary tablet; unset: `primary`.
    void makeController(std::function<bool()> linked = {}) {
        // May be called again to replace the controller over the same store, host and window
        // state. The new one is made before the assignment releases the old one.
        TransferWindowController::Environment env{windowState};
        env.clock = &clock;
        env.executor = &executor;
        env.settings = &settings;
        env.notifications = &notifications;
        env.store = store;
        env.host = host;
        env.dismissMenuBarPanel = [this] { ++dismissals; };
        // Calls through the fixture's `zOrder` member, so a test can swap the answer after the
        // controller exists. The count shows whether a hit test was made at all.
        env.zOrderHit = [this](platform::Point p) {
            ++hitTests;
            return zOrder(p);
        };
        env.shareTargets = [this](const std::vector<std::string>& paths) {
            sharedPaths = paths;
            return targets;
        };
        env.launch = [this](const std::string& entry, const std::vector<std::string>& paths) {
            launched.push_back({entry, paths});
        };
        // An empty `linked` falls back to the `primary` flag, read anew at each question. Changing
        // the flag therefore needs no new controller, but it sends no notice either.
        env.primaryConnected = linked ? linked : std::function<bool()>([this] { return primary; });
        env.lastPeerModel = [this] { return lastModel; };
        env.secondaryReady = [this] { return secondary; };
        env.secondaryModel = [this] { return secondModel; };
        env.openInbox = [this] { ++inboxOpened; };
        controller = TransferWindowController::make(std::move(env));
    }

    std::string home() const { return log.home().path(); }
    // Runs what is queued until nothing is left; many checks depend on it because store and
    // composer finish work on the queue.
    void run() { executor.runUntilIdle(); }
    std::string folder(const std::string& name) {
        const auto path = home() + "/" + name;
        platform::files::createDirectories(path);
        return path;
    }
    // Makes missing parent folders first. A failed write marks the test as failed but still
    // returns the path.
    std::string file(const std::string& path, std::string_view contents) {
        platform::files::createDirectories(platform::files::parentPath(path));
        EXPECT_TRUE(platform::files::atomicWrite(path, contents));
        return path;
    }
    static std::string read(const std::string& path) { return platform::files::readFile(path).value_or("<none>"); }

    // The order is needed: the executor and log use the clock, the notifications use the
    // executor's queue, and home() asks the log for its temporary folder.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    platform::MemorySettings settings;
    platform::SimulatedRandom random;
    // Whether the panel is shown, as the controller sets it for the store.
    std::shared_ptr<MacTransferWindowState> windowState = std::make_shared<MacTransferWindowState>();
    platform::NotificationCenter notifications{executor.mainQueue()};
    std::shared_ptr<platform::SimPasteboard> pasteboard = std::make_shared<platform::SimPasteboard>();
    std::shared_ptr<MacTransferStore> store;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<TransferWindowController> controller;

    int dismissals = 0;
    int hitTests = 0;
    int inboxOpened = 0;
    // By default each point gives the same `other(false)` result; tests that care about stacking
    // assign their own function.
    std::function<OwnWindowZOrderPolicy::Result(platform::Point)> zOrder = [](platform::Point) {
        return OwnWindowZOrderPolicy::Result::other(false);
    };
    std::vector<TransferPanelHost::ShareTarget> targets;
    std::vector<std::string> sharedPaths;
    std::vector<std::pair<std::string, std::vector<std::string>>> launched;
    bool primary = false;
    std::optional<std::string> lastModel;
    bool secondary = false;
    std::optional<std::string> secondModel;
};

}  // namespace transfer_test

/*
 * Drives the transfer window's model through its controller and store, moving time by hand with
 * the executor, and compares the text, flags and settings that come out. A test shows the window,
 * then either changes the fixture's link and model variables and refreshes the online line, or
 * changes the store and calls run() before reading the result. These variables belong to the
 * fixture, so what one step sets stays in force for the rest of that test.
 */
#include <gtest/gtest.h>

#include "support/ScopedLocalization.h"
#include "ui/transfer/TransferFakes.h"

namespace {

using namespace transfer_test;

MacTransferItem textItem(std::string id) {
    return {std::move(id), MacTransferItem::Text{"hi"}, true, 1714568829, TransferSourceDevice::mac};
}

std::vector<std::string> titles(const std::vector<MacTransferWindow::MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.title);
    return out;
}

class MacTransferWindowTest : public ControllerFixture {
protected:
    // The window belongs to the controller, and tests go on using this reference across hide() and
    // show().
    MacTransferWindow& shown() {
        controller->show();
        run();
        return *controller->window();
    }
};

// One row: which of the two slots is linked, the model known for each, and the line and colour
// flag that must follow. A model can be present while its slot is unlinked.
struct OnlineCase {
    const char* name;
    bool primary;
    std::optional<std::string> lastModel;
    bool secondary;
    std::optional<std::string> secondModel;
    std::string line;
    bool green;
};

TEST_F(MacTransferWindowTest, TheOnlineLineNamesTheLinkedTablets) {
    // A model counts only while its slot is linked: the first row has iPhone 15 on record yet
    // reports nobody. Letter case does not matter, since IPHONE SE reads as iPhone, and a missing
    // model or one such as Galaxy Tab falls back to iPad.
    const std::vector<OnlineCase> cases{
        {"none", false, "iPhone 15", false, std::nullopt, "没有设备在线 · 消息会先存在这台 Mac 上", false},
        {"primary iPhone", true, "iPhone 15", false, std::nullopt, "iPhone 在线 · 文字 / 图片 / 文件", true},
        {"second slot only", false, std::nullopt, true, "IPHONE SE", "iPhone 在线 · 文字 / 图片 / 文件", true},
        {"both", true, "iPad Pro", true, "iPhone 13", "iPad + iPhone 在线 · 文字 / 图片 / 文件", true},
        {"no model", true, std::nullopt, false, std::nullopt, "iPad 在线 · 文字 / 图片 / 文件", true},
        {"unknown model", true, "Galaxy Tab", false, std::nullopt, "iPad 在线 · 文字 / 图片 / 文件", true},
    };
    auto& window = shown();
    for (const auto& c : cases) {
        primary = c.primary;
        lastModel = c.lastModel;
        secondary = c.secondary;
        secondModel = c.secondModel;
        window.refreshOnline();
        EXPECT_EQ(window.onlineText().get(), c.line) << c.name;
        EXPECT_EQ(window.onlineGreen().get(), c.green) << c.name;
    }
}

TEST_F(MacTransferWindowTest, TheOnlineLineSpeaksTheChosenLanguage) {
    struct Case {
        LMLanguage language;
        std::string nobody, one, two;
    };
    auto& window = shown();
    for (const auto& c :
         {Case{LMLanguage::chinese, "没有设备在线 · 消息会先存在这台 Mac 上", "iPad 在线 · 文字 / 图片 / 文件",
               "iPad + iPhone 在线 · 文字 / 图片 / 文件"},
          Case{LMLanguage::english, "No device online · Messages wait on this Mac",
               "iPad online · Text / Images / Files", "iPad + iPhone online · Text / Images / Files"}}) {
        ScopedLocalization localization(executor.mainQueue(), c.language);
        // The pass before left both slots linked, so they are cleared first. In the second pass
        // secondModel is still iPhone 13, and the line for one device must name only the iPad
        // because the second slot is off.
        primary = false;
        secondary = false;
        window.refreshOnline();
        EXPECT_EQ(window.onlineText().get(), c.nobody);
        primary = true;
        lastModel = "iPad Pro";
        window.refreshOnline();
        EXPECT_EQ(window.onlineText().get(), c.one);
        secondary = true;
        secondModel = "iPhone 13";
        window.refreshOnline();
        EXPECT_EQ(window.onlineText().get(), c.two);
    }
}

TEST_F(MacTransferWindowTest, TheOnlineLineIsRebuiltEachSecondOnlyWhileShown) {
    auto& window = shown();
    EXPECT_EQ(window.onlineText().get(), MacTransferWindow::nobodyOnline);
    // Changing the link alone does not touch the line: it is the same after 0.5 seconds and
    // changes once the second half-step completes one second.
    primary = true;
    executor.advance(0.5);
    EXPECT_EQ(window.onlineText().get(), MacTransferWindow::nobodyOnline);
    executor.advance(0.5);
    EXPECT_EQ(window.onlineText().get(), "iPad 在线 · 文字 / 图片 / 文件");

    controller->hide();
    primary = false;
    // While hidden, the line keeps its old text for three seconds although the link is already
    // down. The next show() rebuilds it at once, with no time advanced.
    executor.advance(3);
    EXPECT_EQ(window.onlineText().get(), "iPad 在线 · 文字 / 图片 / 文件");
    controller->show();
    EXPECT_EQ(window.onlineText().get(), MacTransferWindow::nobodyOnline);
}

TEST_F(MacTransferWindowTest, TheMenuFollowsTheItemsAndTheConsent) {
    auto& window = shown();
    EXPECT_EQ(titles(window.menuEntries()), (std::vector<std::string>{"关闭跨设备传输"}));
    store->append(textItem("a"));
    run();
    // A copy of the list, so its actions can be called by position even after they change the
    // menu: 0 starts selection, 1 clears the session.
    auto entries = window.menuEntries();
    EXPECT_EQ(titles(entries), (std::vector<std::string>{"多选消息", "清空本次会话", "关闭跨设备传输"}));

    entries[0].action();
    EXPECT_TRUE(window.selectionMode().get());
    entries[1].action();
    run();
    EXPECT_TRUE(store->items().get().empty());
    EXPECT_EQ(store->status().get(), "已清空本次会话");
    // The list is fetched again after the clearing; the entry that turns the feature off comes
    // last with or without items.
    window.menuEntries().back().action();
    EXPECT_EQ(store->consent().get(), TransferConsent::disabled);
    EXPECT_EQ(settings.string("lm.transfer.consent"), "disabled");
    EXPECT_TRUE(window.menuEntries().empty());
}

TEST_F(MacTransferWindowTest, TheConsentCardHasTwoWordings) {
    const auto undecided = MacTransferWindow::consentCard(TransferConsent::undecided);
    EXPECT_EQ(undecided.heading, "是否启用「跨设备传输」？");
    EXPECT_FALSE(undecided.question);
    EXPECT_EQ(undecided.bullets.size(), 3u);
    EXPECT_EQ(undecided.declineLabel, "不启用");
    EXPECT_EQ(undecided.acceptLabel, "启用");
    const auto disabled = MacTransferWindow::consentCard(TransferConsent::disabled);
    EXPECT_EQ(disabled.heading, "「跨设备传输」还没启用");
    EXPECT_EQ(disabled.question, "是否现在开启？");
    EXPECT_EQ(disabled.bullets.size(), 1u);
    EXPECT_EQ(disabled.declineLabel, "不用了");
    EXPECT_EQ(disabled.acceptLabel, "现在开启");
}

TEST_F(MacTransferWindowTest, DeclineStoresDisabledEvenWhenItIsNotesAndHides) {
    // Setting and store both start out disabled, so declining changes no consent value; the status
    // text and the hiding must happen all the same.
    settings.setString("lm.transfer.consent", "disabled");
    store->setConsent(TransferConsent::disabled);
    run();
    store->note("");
    auto& window = shown();
    window.declineConsent();
    run();
    EXPECT_EQ(settings.string("lm.transfer.consent"), "disabled");
    EXPECT_EQ(store->status().get(), "已关闭跨设备传输，其它功能不受影响");
    EXPECT_FALSE(host->visible);
    EXPECT_FALSE(windowState->isOpen());
}

TEST_F(MacTransferWindowTest, AcceptEnablesMarksSeenAndFocusesTheComposer) {
    store->setConsent(TransferConsent::undecided);
    auto& window = shown();
    controller->hide();
    // An item from the tablet while hidden counts as unread.
    store->append({"r", MacTransferItem::Text{"from pad"}, false, clock.wallTime(), TransferSourceDevice::ipad});
    run();
    ASSERT_EQ(store->unread().get(), 1);
    int focusRequests = 0;
    auto watch = window.inputFocused().subscribe([&](bool focused) { focusRequests += focused ? 1 : 0; });
    window.acceptConsent();
    run();
    EXPECT_EQ(store->consent().get(), TransferConsent::enabled);
    EXPECT_EQ(settings.string("lm.transfer.consent"), "enabled");
    EXPECT_EQ(store->unread().get(), 0);
    EXPECT_EQ(focusRequests, 1);
    EXPECT_EQ(store->status().get(), "已启用跨设备传输");
}

// However it was closed and wherever the focus was left, every appearance asks for the composer.
TEST_F(MacTransferWindowTest, EveryAppearanceFocusesTheComposer) {
    auto& window = shown();
    int focusRequests = 0;
    // Counting starts after the window has been shown once, so that first show is not included and
    // round 1 must give exactly 1.
    auto watch = window.inputFocused().subscribe([&](bool focused) { focusRequests += focused ? 1 : 0; });
    for (int round = 1; round <= 3; ++round) {
        controller->hide();
        run();
        EXPECT_FALSE(window.inputFocused().get());
        controller->show();
        run();
        EXPECT_TRUE(window.inputFocused().get());
        EXPECT_EQ(focusRequests, round);
    }
}

TEST_F(MacTransferWindowTest, TheStatusLineAndProgressComeFromTheStore) {
    auto& window = shown();
    EXPECT_EQ(window.statusLine(), "");
    store->note("已复制文字");
    run();
    EXPECT_EQ(window.statusLine(), "已复制文字");
    // Notes expire by themselves: 4.1 seconds on, the text has left the line without another call
    // to the store.
    executor.advance(4.1);
    EXPECT_EQ(window.statusLine(), "");
    EXPECT_FALSE(window.progress());
}

TEST_F(MacTransferWindowTest, ItemsArrivingWhileShownAreSeenAtOnce) {
    shown();
    // Even when the open flag was lost on the way, the window marks what arrives as seen.
    windowState->set(false);
    store->append({"r1", MacTransferItem::Text{"from pad"}, false, clock.wallTime(), TransferSourceDevice::ipad});
    run();
    EXPECT_EQ(store->unread().get(), 0);

    // The same kind of item stays unread once the window is hidden. The count is 1, not 2, because
    // r1 was already seen.
    controller->hide();
    store->append({"r2", MacTransferItem::Text{"later"}, false, clock.wallTime(), TransferSourceDevice::ipad});
    run();
    EXPECT_EQ(store->unread().get(), 1);
}

TEST_F(MacTransferWindowTest, TheHeaderButtonsOpenTheInboxAndClose) {
    auto& window = shown();
    window.openInbox();
    EXPECT_EQ(inboxOpened, 1);
    window.close();
    EXPECT_FALSE(host->visible);
}

}  // namespace

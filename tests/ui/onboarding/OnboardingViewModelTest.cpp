/*
 * Checks how permission values become the texts, colours, symbols and buttons of the onboarding
 * page, with no window involved. Each test hands a set of values to makeOnboardingPage and
 * compares the plain data that comes back. The cards keep the order of the values: screen
 * recording, accessibility, local network. Texts are looked up through the localization the
 * fixture holds, so the expected strings are Chinese except where a test switches the language
 * before building its page.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"
#include "ui/onboarding/OnboardingViewModel.h"

namespace {

using LocalNetwork = MacOnboardingPermissions::LocalNetwork;

class OnboardingViewModelTest : public ::testing::Test {
protected:
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    ScopedLocalization localization{executor.mainQueue()};
};

// Without the discovery daemon no probe can answer: the local network's card says so, as the
// panel's row does; the other cards and a page with the daemon say nothing of it.
TEST_F(OnboardingViewModelTest, WithoutTheDaemonTheLocalNetworkCardSaysSo) {
    // The fourth value says that the daemon is missing; the pages built with three values leave it
    // unset.
    const auto page = makeOnboardingPage({false, false, LocalNetwork::unknown, true});
    EXPECT_EQ(page.cards[2].note, "没有 Avahi 守护进程在跑，iPad 在局域网里找不到这台电脑：请安装并启动 avahi-daemon");
    EXPECT_FALSE(page.cards[0].note || page.cards[1].note);
    // The same three permission values without the fourth give no note, so the note comes from the
    // missing daemon and not from the unknown state.
    EXPECT_FALSE(makeOnboardingPage({false, false, LocalNetwork::unknown}).cards[2].note);
}

TEST_F(OnboardingViewModelTest, NothingGranted) {
    const auto page = makeOnboardingPage({false, false, LocalNetwork::unknown});
    EXPECT_EQ(page.title, "欢迎使用科维");
    EXPECT_EQ(page.productName, "Corvix");
    EXPECT_EQ(page.introduction,
              "把 iPad 变成这台 Mac 的触屏。先开启下面三项系统权限 —— 缺任何一项，都会连不上或黑屏。");
    // An assert, not an expect: the lines below index the cards, and with fewer of them they would
    // read past the end.
    ASSERT_EQ(page.cards.size(), 3u);
    const auto& screen = page.cards[0];
    EXPECT_EQ(screen.item, OnboardingItem::screenCapture);
    EXPECT_EQ(screen.title, "屏幕录制");
    EXPECT_EQ(screen.explanation, "让 iPad 看到这台 Mac 的画面。不开：连上了也是黑屏。");
    EXPECT_EQ(screen.state, OnboardingRowState::missing);
    EXPECT_EQ(screen.colour, OnboardingColour::orange);
    EXPECT_EQ(screen.symbol, "rectangle.dock");
    EXPECT_EQ(screen.actionText, "去开启");
    EXPECT_TRUE(screen.actionIsButton);
    EXPECT_EQ(screen.actionColour, OnboardingColour::accent);
    // Only this card has a restart note, and only while the permission is off; the accessibility
    // card below has none, and the granted cases check that it disappears.
    EXPECT_EQ(screen.restartNote, "勾选后需要重启 Corvix 才生效");
    EXPECT_EQ(screen.restartButton, "立即重启");

    const auto& access = page.cards[1];
    EXPECT_EQ(access.item, OnboardingItem::accessibility);
    EXPECT_EQ(access.title, "辅助功能");
    EXPECT_EQ(access.explanation, "让 iPad 的触摸能移动鼠标、敲键盘。不开：画面能看，但点不动。");
    EXPECT_EQ(access.colour, OnboardingColour::orange);
    EXPECT_EQ(access.symbol, "hand.point.up.left");
    EXPECT_EQ(access.actionText, "去开启");
    EXPECT_FALSE(access.restartNote);

    const auto& net = page.cards[2];
    EXPECT_EQ(net.item, OnboardingItem::localNetwork);
    EXPECT_EQ(net.title, "本地网络");
    EXPECT_EQ(net.explanation, "让 iPad 在局域网里找到这台 Mac。不开：一直连不上。");
    // Unknown is kept apart from denied: the card turns grey with a question mark and offers to
    // open the settings, instead of the orange prompt used for a permission known to be off.
    EXPECT_EQ(net.state, OnboardingRowState::undetermined);
    EXPECT_EQ(net.colour, OnboardingColour::secondary);
    EXPECT_EQ(net.symbol, "questionmark");
    EXPECT_EQ(net.actionText, "打开设置");
    EXPECT_TRUE(net.actionIsButton);
    EXPECT_EQ(net.actionColour, OnboardingColour::secondary);

    EXPECT_FALSE(page.footer.ready);
    EXPECT_EQ(page.footer.symbol, "circle.dashed");
    // An unknown local network does not count as on, so the line starts at 0 of 3.
    EXPECT_EQ(page.footer.status, "已开启 0 / 3 项");
    EXPECT_EQ(page.footer.buttonText, "以后再说");
    EXPECT_EQ(page.footer.buttonForeground, OnboardingColour::primary);
}

TEST_F(OnboardingViewModelTest, BothRequiredGrantedLocalNetworkDenied) {
    const auto page = makeOnboardingPage({true, true, LocalNetwork::denied});
    EXPECT_EQ(page.cards[0].state, OnboardingRowState::granted);
    EXPECT_FALSE(page.cards[0].restartNote);
    // Denied gives the same orange card and prompt as the other missing permissions, unlike the
    // undetermined state above.
    EXPECT_EQ(page.cards[2].state, OnboardingRowState::missing);
    EXPECT_EQ(page.cards[2].colour, OnboardingColour::orange);
    EXPECT_EQ(page.cards[2].symbol, "network");
    EXPECT_EQ(page.cards[2].actionText, "去开启");
    // Ready depends on the first two permissions alone, so a denied local network does not hold it
    // back. Once ready, the status sentence replaces the count and the button changes from later
    // to start.
    EXPECT_TRUE(page.footer.ready);
    EXPECT_EQ(page.footer.symbol, "checkmark.seal.fill");
    EXPECT_EQ(page.footer.symbolColour, OnboardingColour::green);
    EXPECT_EQ(page.footer.status, "必需的两项都已开启，可以开始了");
    EXPECT_EQ(page.footer.buttonText, "开始使用");
    EXPECT_EQ(page.footer.buttonForeground, OnboardingColour::white);
    EXPECT_EQ(page.footer.buttonBackground, OnboardingColour::accent);
}

TEST_F(OnboardingViewModelTest, AllGrantedAndTheCountBetween) {
    const auto page = makeOnboardingPage({true, true, LocalNetwork::granted});
    for (const auto& card : page.cards) {
        EXPECT_EQ(card.state, OnboardingRowState::granted);
        EXPECT_EQ(card.colour, OnboardingColour::green);
        EXPECT_EQ(card.symbol, "checkmark");
        EXPECT_EQ(card.actionText, "已开启");
        // A granted card keeps its action text but as plain words, so there is nothing left to
        // press.
        EXPECT_FALSE(card.actionIsButton);
        EXPECT_FALSE(card.restartNote);
    }
    EXPECT_TRUE(page.footer.ready);
    // Local network counts in the line, but not towards being ready.
    EXPECT_EQ(makeOnboardingPage({false, true, LocalNetwork::granted}).footer.status, "已开启 2 / 3 项");
    // One granted, one off and one denied make 1 of 3; in the line above, accessibility and the
    // local network make 2, though the screen permission is still off.
    EXPECT_EQ(makeOnboardingPage({true, false, LocalNetwork::denied}).footer.status, "已开启 1 / 3 项");
}

TEST_F(OnboardingViewModelTest, InEnglishTheTextsComeFromTheTableAndTheNameStays) {
    // Has to come before the page is built: the page holds finished strings, so a later switch
    // would not change it.
    localization.localization().set(LMLanguage::english);
    const auto page = makeOnboardingPage({false, true, LocalNetwork::unknown});
    EXPECT_EQ(page.productName, "Corvix");
    // Only a difference from the Chinese text is asked for, so the English wording can change
    // without breaking the test.
    EXPECT_NE(page.title, "欢迎使用科维");
    EXPECT_NE(page.footer.buttonText, "以后再说");
    for (const auto& card : page.cards) {
        // CJK characters in UTF-8 start with a byte of 0xE0 or more, while ASCII and two-byte
        // letters stay below it. A long dash or curly quote starts with 0xE2 and would fail too.
        // The bytes must be unsigned, as a signed char would be negative and pass.
        for (unsigned char ch : card.title + card.explanation + card.actionText)
            EXPECT_LT(ch, 0xE0) << card.title;  // no CJK left
    }
    // Accessibility is the one permission granted here, so the count in the line is 1 whatever the
    // words around it.
    EXPECT_NE(page.footer.status.find('1'), std::string::npos);
}

}  // namespace

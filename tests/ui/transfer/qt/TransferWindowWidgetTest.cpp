#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/linux/x11/XApi.h"
#include "platform/linux/x11/XConnection.h"
#include "support/QtFocusWalk.h"
#include "support/RequireServer.h"
#include "support/ScopedLocalization.h"
#include "support/XvfbSuite.h"
#include "ui/transfer/qt/ComposerView.h"
#include "ui/transfer/qt/QtTransferFixture.h"

namespace {

using namespace transfer_qt_test;
using platform::x11::realXApi;
using platform::x11::XId;

// One Xvfb with openbox and one QApplication on it for the whole suite.
class TransferWindowWidgetTest : public QtOpenboxSuite {
protected:
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_ != nullptr, reason_);
        x_ = platform::x11::XConnection::open(server_->displayName());
        ASSERT_TRUE(x_);
        world_ = std::make_unique<QtTransferWorld>();
    }
    void TearDown() override { world_.reset(); }

    XId atom(const char* name) { return realXApi().internAtom(*x_, name, false); }
    XId root() { return realXApi().defaultRootWindow(*x_); }
    XId panelID() { return static_cast<XId>(world_->host->windowNumber()); }
    XId activeWindow() {
        const auto active = realXApi().cardinalProperty(*x_, root(), atom("_NET_ACTIVE_WINDOW"));
        return active.empty() ? 0 : active.front();
    }
    bool floating() {
        const auto states = realXApi().cardinalProperty(*x_, panelID(), atom("_NET_WM_STATE"));
        return std::find(states.begin(), states.end(), atom("_NET_WM_STATE_ABOVE")) != states.end();
    }
    // Bottom to top, as the window manager keeps them.
    std::vector<unsigned long> stacking() {
        return realXApi().cardinalProperty(*x_, root(), atom("_NET_CLIENT_LIST_STACKING"));
    }
    ptrdiff_t stackIndex(XId window) {
        const auto list = stacking();
        const auto it = std::find(list.begin(), list.end(), window);
        return it == list.end() ? -1 : it - list.begin();
    }
    void movePointer(int x, int y) {
        realXApi().testFakeMotion(*x_, x, y);
        realXApi().sync(*x_);
    }
    QWidget* panel() { return world_->host->panel(); }
    template <class W>
    W* child(const char* name) {
        return panel() ? panel()->findChild<W*>(name) : nullptr;
    }
    void showAt(int x, int y) {
        movePointer(x, y);
        world_->controller->show();
        // Qt has taken the focus in too: its own activation of the new window, which it sends
        // once the window is mapped, is out before a test picks another window.
        ASSERT_TRUE(
            waitFor([&] { return panel() && activeWindow() == panelID() && panel()->isActiveWindow() && floating(); }));
    }

    std::unique_ptr<platform::x11::XConnection> x_;
    std::unique_ptr<QtTransferWorld> world_;
};

TEST_F(TransferWindowWidgetTest, ShowCentresOnThePointerAsTheActiveFloatingWindow) {
    showAt(500, 400);
    const auto geometry = realXApi().geometry(*x_, panelID());
    ASSERT_TRUE(geometry);
    EXPECT_EQ(panel()->size(), QSize(430, 560));
    // Centred on the pointer as far as the screen lets it.
    const QRect frame = panel()->geometry();
    EXPECT_NEAR(frame.center().x(), 500, 2);
    EXPECT_LE(frame.bottom(), 768);
    EXPECT_GE(frame.top(), 0);
    EXPECT_TRUE(world_->controller->isShown());
    EXPECT_TRUE(world_->windowState->isOpen());
    // The window list knows it by its window id.
    EXPECT_GE(stackIndex(panelID()), 0);
}

// The user picks another window and at once comes back to the panel, before Qt has heard of the
// first switch: the panel still asks to be the active window again.
TEST_F(TransferWindowWidgetTest, BackInThePanelBeforeQtHeardItLostTheFocusItIsActiveAgain) {
    showAt(400, 300);
    QWidget other;
    other.setWindowTitle("other");
    other.setGeometry(700, 100, 300, 300);
    other.show();
    ASSERT_TRUE(waitFor([&] { return stackIndex(static_cast<XId>(other.winId())) >= 0; }));
    // Openbox answers once it is done with the new window (it may still be giving it the focus
    // after listing it, which would take the focus from the panel raised meanwhile).
    ASSERT_TRUE(waitFor([] { return server_->windowManagerAnswers(); }));
    // The window manager may have given the new window the focus: the panel is active again, as
    // both X and Qt see it, before the user picks the other window.
    world_->controller->raiseForInteraction();
    ASSERT_TRUE(waitFor([&] { return activeWindow() == panelID() && panel()->isActiveWindow(); }));
    realXApi().sendRootClientMessage(*x_, static_cast<XId>(other.winId()), atom("_NET_ACTIVE_WINDOW"), {2, 0, 0});
    // Watched on the test's own connection only, so Qt's events wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (activeWindow() != static_cast<XId>(other.winId()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(activeWindow(), static_cast<XId>(other.winId()));
    ASSERT_TRUE(panel()->isActiveWindow()) << "Qt has not heard of the switch yet";
    world_->controller->raiseForInteraction();
    EXPECT_TRUE(waitFor([&] { return activeWindow() == panelID(); }));
}

TEST_F(TransferWindowWidgetTest, AFocusedWindowClearsTheFloatAndLowerBehindPutsThePanelUnder) {
    showAt(400, 300);
    QWidget other;
    other.setWindowTitle("other");
    other.setGeometry(700, 100, 300, 300);
    other.show();
    ASSERT_TRUE(waitFor([&] { return stackIndex(static_cast<XId>(other.winId())) >= 0; }));
    // The user picks it in the task bar.
    realXApi().sendRootClientMessage(*x_, static_cast<XId>(other.winId()), atom("_NET_ACTIVE_WINDOW"), {2, 0, 0});
    ASSERT_TRUE(waitFor([&] { return activeWindow() == static_cast<XId>(other.winId()); }))
        << std::hex << activeWindow() << " other " << other.winId() << " panel " << panelID() << std::dec << " at "
        << other.geometry().x() << "," << other.geometry().y() << " panel " << panel()->geometry().x() << ","
        << panel()->geometry().y();
    EXPECT_TRUE(waitFor([&] { return !floating(); }));
    EXPECT_EQ(world_->host->level(), TransferPanelHost::Level::normal);

    // Back in the panel it floats again.
    world_->controller->raiseForInteraction();
    ASSERT_TRUE(waitFor([&] { return floating() && activeWindow() == panelID(); }));
    EXPECT_GT(stackIndex(panelID()), stackIndex(static_cast<XId>(other.winId())));

    // Opening a file elsewhere lowers the panel under the other window.
    const auto file = world_->home.path() + "/note.txt";
    ASSERT_TRUE(platform::files::atomicWrite(file, "x"));
    world_->store->setConsent(TransferConsent::enabled);
    world_->controller->lowerBehind();
    EXPECT_TRUE(waitFor([&] {
        return !floating() && stackIndex(panelID()) >= 0 &&
               stackIndex(panelID()) < stackIndex(static_cast<XId>(other.winId()));
    }));
}

TEST_F(TransferWindowWidgetTest, EscapeHides) {
    showAt(600, 400);
    // Escape closes only the key window, and Qt learns of the focus a moment after the server.
    ASSERT_TRUE(waitFor([&] { return panel()->isActiveWindow(); }));
    QTest::keyClick(panel()->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !panel()->isVisible(); }));
    EXPECT_FALSE(world_->windowState->isOpen());
}

TEST_F(TransferWindowWidgetTest, ClicksDriveTheStoreThroughTheCardAndTheMenu) {
    showAt(500, 400);
    auto* accept = child<QPushButton>("consentAccept");
    ASSERT_TRUE(accept);
    EXPECT_TRUE(accept->isVisible());
    EXPECT_EQ(accept->text().toStdString(), "启用");
    QTest::mouseClick(accept, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return world_->store->consent().get() == TransferConsent::enabled; }));
    EXPECT_EQ(world_->settings.string("lm.transfer.consent"), "enabled");
    EXPECT_TRUE(waitFor([&] { return !accept->isVisible(); }));
    auto* status = child<QLabel>("statusLine");
    EXPECT_TRUE(waitFor([&] { return status->isVisible() && status->text() == "已启用跨设备传输"; }));

    // "清空本次会话" empties the transcript.
    world_->store->append({"a", MacTransferItem::Text{"hi"}, true, 1714568829, TransferSourceDevice::mac});
    auto* menu = child<QMenu>("headerMenuPopup");
    ASSERT_TRUE(waitFor([&] { return menu->actions().size() == 3; }));
    const auto trigger = [&](const char* title) {
        for (auto* action : menu->actions()) {
            if (action->text() == QString::fromUtf8(title)) {
                action->trigger();
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(trigger("清空本次会话"));
    EXPECT_TRUE(waitFor([&] { return world_->store->items().get().empty(); }));

    // "关闭跨设备传输" brings the card back, in its second wording.
    ASSERT_TRUE(trigger("关闭跨设备传输"));
    EXPECT_TRUE(waitFor([&] { return accept->isVisible(); }));
    EXPECT_EQ(world_->store->consent().get(), TransferConsent::disabled);
    EXPECT_EQ(accept->text().toStdString(), "现在开启");
    EXPECT_FALSE(child<QToolButton>("headerMenu")->isVisible());
}

// Tab goes through the header's buttons and the composer, and each one shows a ring where the
// focus is; after Escape the window comes back with the composer focused, in either language.
TEST_F(TransferWindowWidgetTest, TabShowsWhereTheFocusIsAndTheComposerHasItOnEveryShow) {
    QApplication::setCursorFlashTime(0);
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        const std::string where = language == LMLanguage::english ? "en" : "zh";
        world_ = std::make_unique<QtTransferWorld>();
        ScopedLocalization localization(world_->executor->mainQueue(), language);
        world_->primary = [] { return true; };
        world_->store->setConsent(TransferConsent::enabled);
        showAt(500, 400);
        auto* field = child<QWidget>("composerField");
        ASSERT_TRUE(field) << where;
        ASSERT_TRUE(waitFor([&] { return field->hasFocus(); })) << where << " the composer has no focus at first";

        const auto settle = [] {
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        };
        const auto steps = lumaro::test::walkWithTab(panel(), settle);
        std::vector<std::string> reached;
        for (const auto& step : steps) {
            reached.push_back(step.name);
            EXPECT_GE(step.markedPixels, step.bandLength / 2) << where << " no mark around " << step.name << " ("
                                                              << step.markedPixels << " of " << step.bandLength << ")";
        }
        for (auto* stop : lumaro::test::tabStops(panel())) {
            EXPECT_NE(std::find(reached.begin(), reached.end(), lumaro::test::describe(stop)), reached.end())
                << where << " Tab never reaches " << lumaro::test::describe(stop);
        }
        for (const char* name : {"headerMenu", "inboxButton", "closeButton", "composerField"}) {
            EXPECT_NE(std::find(reached.begin(), reached.end(), name), reached.end()) << where << " " << name;
        }

        // Away from the composer, then Escape: the next show puts the focus back in it.
        auto* menu = child<QWidget>("headerMenu");
        ASSERT_TRUE(menu);
        for (int i = 0; i < 40 && !menu->hasFocus(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(menu->hasFocus()) << where;
        QTest::keyClick(panel()->windowHandle(), Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !panel()->isVisible(); })) << where;
        world_->controller->show();
        ASSERT_TRUE(waitFor([&] { return panel()->isVisible() && activeWindow() == panelID(); })) << where;
        // What the window hands the keys to: the composer, not the button the focus was left on.
        EXPECT_TRUE(waitFor([&] { return panel()->focusWidget() == field; }))
            << where << " the focus is on " << lumaro::test::describe(panel()->focusWidget());
        QTest::keyClick(panel()->windowHandle(), 'k');
        EXPECT_TRUE(waitFor([&] { return world_->controller->window()->draft == "k"; }))
            << where << " the typed key went elsewhere: " << world_->controller->window()->draft;
        world_->controller->hide();
        world_.reset();
    }
    world_ = std::make_unique<QtTransferWorld>();
}

TEST_F(TransferWindowWidgetTest, TheOnlineLineFollowsTheHubWithinASecond) {
    showAt(500, 400);
    auto* online = child<QLabel>("onlineLine");
    EXPECT_EQ(online->text().toStdString(), MacTransferWindow::nobodyOnline);
    world_->primary = [] { return true; };
    EXPECT_TRUE(waitFor([&] { return online->text().toStdString() == "iPad 在线 · 文字 / 图片 / 文件"; }, 1.5));
}

}  // namespace

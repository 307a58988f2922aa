// The onboarding window's widgets on a private Xvfb and on Qt's off-screen platform, driven
// by QTest, with the app's own permission services on simulated systems.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/AccessibilityPermission.h"
#include "app/LocalNetworkPermission.h"
#include "app/OnboardingAssembly.h"
#include "app/PermissionPanes.h"
#include "l10n/LMText.h"
#include "platform/AccessibilityTrust.h"
#include "platform/Bonjour.h"
#include "platform/ChildProcess.h"
#include "platform/linux/qt/QtLocalKeyMonitor.h"
#include "support/QtFocusWalk.h"
#include "support/ReaderTree.h"
#include "support/RequireServer.h"
#include "support/ScopedLocalization.h"
#include "support/XvfbServer.h"
#include "ui/onboarding/OnboardingFixture.h"
#include "ui/onboarding/qt/QtOnboardingWindowHost.h"
#include "ui/qt/FocusRing.h"

namespace {

// QApplication takes argc by reference and wants argc and argv to stay valid as long as it lives,
// so the three stand at namespace scope, where they outlast the application that SetUp makes for a
// test.
int gArgc = 1;
char gArg0[] = "ui_onboarding_qt_tests";
char* gArgv[] = {gArg0, nullptr};

// The parameter of the suite: SetUp turns it into the Qt platform plugin, xcb on an own X server
// or offscreen with no server.
enum class Screen { xvfb, offscreen };

// A window that notes every key that reaches it.
class KeyProbe final : public QWidget {
public:
    std::vector<int> keys;

protected:
    // The base handler is not called, so the key stays accepted here. A key that is swallowed
    // before it reaches the widget leaves no entry in keys.
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

// Joins the simulated clock, executor, log and settings of OnboardingFixture with a real
// QApplication and the Qt window host. A test first calls REQUIRE_SCREEN, then sets what is
// granted, then calls qtWindow() and show(), and looks up widgets by their object names.
class OnboardingWidgetTest : public OnboardingFixture, public ::testing::WithParamInterface<Screen> {
protected:
    // Qt picks its platform plugin when the application is constructed, so the environment is set
    // before that. If the server does not start, app_ stays null and reason_ holds why; ready()
    // then reports false.
    void SetUp() override {
        if (GetParam() == Screen::xvfb) {
            std::string reason;
            server_ = lumaro::test::XvfbServer::start(&reason);
            if (!server_) {
                reason_ = reason;
                return;
            }
            ::setenv("DISPLAY", server_->displayName().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        } else {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        app_ = std::make_unique<QApplication>(gArgc, gArgv);
    }
    // The order matters. The controller holds a raw pointer to the host, and it is a member of the
    // base class, which would otherwise outlive the members declared here. The host's widgets in
    // turn must be gone before the QApplication.
    void TearDown() override {
        controller.reset();
        qtHost_.reset();
        app_.reset();
        ::unsetenv("QT_QPA_PLATFORM");
    }

    bool ready() const { return app_ != nullptr; }

    // The controller on the Qt window, the app's permission services behind the card buttons.
    MacOnboardingWindowController& qtWindow() {
        // Assigning a new host frees the former one, to which an earlier controller still points.
        // A test that calls this more than once therefore resets controller, then qtHost_, between
        // the calls.
        qtHost_ = std::make_unique<lumaro::qt::QtOnboardingWindowHost>();
        // The pane opener given here records the anchor in accessibilityPanes and starts no
        // program, so a test can compare which pane was asked for.
        accessibility_ = std::make_unique<AccessibilityPermission>(AccessibilityPermission::Environment{
            trust_, clock, executor.mainQueue(), [this](const std::string& anchor) {
                accessibilityPanes.push_back(anchor);
                return std::optional<std::string>();
            }});
        localNetwork_ = std::make_unique<LocalNetworkPermission>(
            LocalNetworkPermission::Environment{browser_, clock, executor.mainQueue()});
        panes_ = std::make_unique<PermissionPanes>(processes);
        // Every call of qtWindow() sets the default answer back to exit code 0. A test that wants
        // programs to fail must change it after this call, as the test without the daemon does
        // inside its check.
        processes.respondDefault(
            [](const platform::ProcessRequest&) { return platform::FakeProcessRunner::exited(0); });
        // The window reads the permissions as the app does: from these services.
        if (appChecks_)
            permissions = std::make_unique<MacOnboardingPermissions>(
                makeOnboardingPermissionChecks(*accessibility_, *localNetwork_));
        // Built last, after the checks may have been replaced, because decision() and model() are
        // called here. The host and the key monitor are handed over as raw pointers and must
        // outlive the controller.
        controller = std::make_unique<MacOnboardingWindowController>(MacOnboardingWindowController::Environment{
            qtHost_.get(), decision(), model(), executor.mainQueue(), &qtKeys_,
            makeOnboardingPermissionActions(*accessibility_, *localNetwork_, *panes_),
            log.home().path() + "/corvix-onboarding.png"});
        return *controller;
    }

    // qtHost_ is null until qtWindow() has run, so that call must come first.
    QWidget* shownWindow() { return qtHost_->window(); }
    template <class W>
    W* find(const char* name) {
        // Both the name and the type must match, otherwise the result is null. Tests use this to
        // tell states apart: a card's action is a QPushButton while it asks and a QLabel of the
        // same name once granted.
        return shownWindow()->findChild<W*>(name);
    }
    // The one of that name on the page shown now: a page made anew leaves the old one, hidden,
    // until the loop deletes it.
    template <class W>
    W* findShown(const char* name) {
        // Visibility on screen decides here, so the window itself must be shown; on a hidden
        // window the result is null.
        for (auto* w : shownWindow()->findChildren<W*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // A failed ASSERT leaves this helper but not the test that called it, so the test's next lines
    // still run without the click having happened.
    void click(const char* name) {
        auto* b = find<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(b->isVisible()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // `check` in Chinese and then in English (`where` says which), each time on the window made
    // and shown afresh.
    void inEachLanguage(const std::function<void(QWidget* window, const std::string& where)>& check) {
        // The fixture's state is not reset between the passes: permissions, trust, started probes
        // and recorded requests from the Chinese pass are still there in the English one.
        for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
            // Made before the window and destroyed at the end of the pass, after the window is
            // gone, so the texts are built and torn down in one language.
            ScopedLocalization localization(executor.mainQueue(), language);
            const std::string where = language == LMLanguage::english ? "en" : "zh";
            // The inner lambda catches the return of a failed ASSERT, so that the resets below
            // still run and the next language starts without the old window.
            [&] {
                qtWindow().show();
                QWidget* window = shownWindow();
                ASSERT_NE(window, nullptr) << where;
                check(window, where);
            }();
            // The controller goes before the host it points to.
            controller.reset();
            qtHost_.reset();
        }
    }
    // Asks for `window` to be made active and runs the loop until it is, 10 s at most.
    static void activate(QWidget* window) {
        // The window system answers in real time, so the deadline uses the steady clock and not
        // the simulated one. Running out of time is no failure here: the caller checks
        // isActiveWindow() itself.
        window->activateWindow();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!window->isActiveWindow() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Filters the recorded requests down to those with exactly two arguments, the opener's path
    // and the address, and keeps their order, so back() is the latest address opened.
    std::vector<std::string> openedAddresses() {
        std::vector<std::string> out;
        for (const auto& r : processes.requests()) {
            if (r.arguments.size() == 2 && r.arguments[0] == "/usr/bin/xdg-open") out.push_back(r.arguments[1]);
        }
        return out;
    }

    // Declared before app_, so that it is destroyed after it: the application has closed its
    // connection by the time the server goes.
    std::unique_ptr<lumaro::test::XvfbServer> server_;
    std::string reason_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<lumaro::qt::QtOnboardingWindowHost> qtHost_;
    // Starts untrusted. It feeds the AccessibilityPermission service, while the fixture's
    // accessibilityGranted is a separate switch, so tests that grant accessibility during a run
    // set both.
    platform::SimAccessibilityTrust trust_{false};
    platform::SimBonjourBrowser browser_;
    platform::FakeProcessRunner processes;
    // Constructed with the fixture, before SetUp has made a QApplication, and destroyed after
    // TearDown has deleted it.
    platform::qt::QtLocalKeyMonitor qtKeys_;
    std::unique_ptr<AccessibilityPermission> accessibility_;
    std::unique_ptr<LocalNetworkPermission> localNetwork_;
    std::unique_ptr<PermissionPanes> panes_;
    std::vector<std::string> accessibilityPanes;
    // False keeps the fixture's own permission checks, set through screenGranted,
    // accessibilityGranted and network. True makes qtWindow() read the services instead, so it
    // must be set before that call.
    bool appChecks_ = false;
};

// Belongs at the top of a test, since what follows needs the QApplication. reason_ carries the
// server's message and stays empty on the off-screen platform, where no server is started.
#define REQUIRE_SCREEN() LUMARO_REQUIRE_SERVER(ready(), reason_)

TEST_P(OnboardingWidgetTest, AFramelessToolWindow460WideOnTopCentred) {
    REQUIRE_SCREEN();
    auto& w = qtWindow();
    w.show();
    auto* window = shownWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    const auto flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // The window type is a value of several bits, not a single flag: Qt::Tool contains the bits of
    // Qt::Dialog and Qt::Popup. Masking and comparing tells it from those, which testFlag would
    // not.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_EQ(window->width(), 460);
    EXPECT_GE(window->height(), 200);
    // The controller's measured height has a fraction that is cut off for the window, hence the
    // cast. On a screen with enough room the two agree; the scaled test below expects the window
    // to be smaller.
    EXPECT_EQ(window->height(), static_cast<int>(*w.measuredHeight()));
    // A window left in the corner would be at 0. Centred on a screen wider than 460 it starts to
    // the right of that.
    EXPECT_GT(window->x(), 0);
    // The log must hold the line exactly once and with the height the window really got, so a
    // second opening or a height logged before fitting fails.
    EXPECT_EQ(linesContaining("引导：窗口已打开 460×" + std::to_string(window->height())), 1u) << log.dump();
    // Nothing granted: both required cards ask, local network is undetermined.
    EXPECT_EQ(find<QPushButton>("action.screenCapture")->text().toStdString(), "去开启");
    EXPECT_EQ(find<QPushButton>("action.localNetwork")->text().toStdString(), "打开设置");
    EXPECT_EQ(find<QLabel>("footerStatus")->text().toStdString(), "已开启 0 / 3 项");
    // The restart button is there while a required permission is missing; the ready footer is made
    // without it.
    EXPECT_NE(find<QPushButton>("restartButton"), nullptr);
}

TEST_P(OnboardingWidgetTest, TheAccessibilityButtonPromptsAndOpensItsPane) {
    REQUIRE_SCREEN();
    qtWindow().show();
    // Counted after show(), so that a prompt made by opening the window would not be taken for the
    // button's.
    const int prompts = trust_.prompts();
    click("action.accessibility");
    // One click has three effects: the system prompt, the opened pane and a poll that waits for
    // the grant.
    EXPECT_EQ(trust_.prompts(), prompts + 1);
    EXPECT_EQ(accessibilityPanes, std::vector<std::string>{"Privacy_Accessibility"});
    EXPECT_TRUE(accessibility_->isPollingForGrant());
    // Granted in the settings: the next poll turns the card green.
    trust_.setTrusted(true);
    // The trust above is what the polling service sees; this switch is what the window's check
    // reads, as appChecks_ is false here. With one of them alone the two would disagree.
    accessibilityGranted = true;
    // Moves the simulated time by one second, which runs the due poll at once without real
    // waiting.
    executor.advance(1.0);
    // The lookup asks for a QLabel: the granted card has a label under the name its button had.
    EXPECT_EQ(find<QLabel>("action.accessibility")->text().toStdString(), "已开启");
}

TEST_P(OnboardingWidgetTest, TheLocalNetworkButtonProbesAndOpensItsPane) {
    REQUIRE_SCREEN();
    qtWindow().show();
    click("action.localNetwork");
    // Exactly one browse has started from the click, and it is still unanswered, so the service
    // counts as probing while the pane is already opened.
    ASSERT_EQ(browser_.started.size(), 1u);
    EXPECT_EQ(browser_.started[0].type, "_lumaro._tcp");
    EXPECT_TRUE(localNetwork_->isProbing());
    EXPECT_EQ(openedAddresses(),
              std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"});
    click("action.screenCapture");
    // Two addresses are recorded by now, the local network's and this one, so the last is
    // compared.
    EXPECT_EQ(openedAddresses().back(),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
}

TEST_P(OnboardingWidgetTest, LaterHidesTheWindowSetsTheFlagAndTheSameWindowComesBack) {
    REQUIRE_SCREEN();
    auto& w = qtWindow();
    w.show();
    // Kept to compare the address later: the second show() must bring back this very widget and
    // not make another.
    QWidget* first = shownWindow();
    EXPECT_EQ(find<QPushButton>("footerButton")->text().toStdString(), "以后再说");
    click("footerButton");
    EXPECT_FALSE(first->isVisible());
    // The widget and the controller are asked separately, as each has its own notion of being
    // visible.
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(settings.boolValue(MacOnboarding::kSeenKey));
    w.show();
    EXPECT_EQ(shownWindow(), first);
    EXPECT_TRUE(first->isVisible());
}

TEST_P(OnboardingWidgetTest, EscapeClosesAndIsSwallowedOnlyWhileOpen) {
    REQUIRE_SCREEN();
    auto& w = qtWindow();
    // A second window of the same application, to see whether Escape typed elsewhere closes the
    // onboarding and whether it still arrives there.
    KeyProbe probe;
    probe.resize(100, 100);
    probe.show();
    // A widget has a window handle only once its native window is made, which show() does.
    ASSERT_NE(probe.windowHandle(), nullptr);
    w.show();
    // Sent to the QWindow and not to the widget, so that the key takes the way of a key from the
    // window system through the application. The plain A must pass while the onboarding is open.
    QTest::keyClick(probe.windowHandle(), Qt::Key_A);
    QTest::keyClick(probe.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(settings.boolValue(MacOnboarding::kSeenKey));
    // Of the two keys only the A came through: the Escape was used up by closing the window.
    EXPECT_EQ(probe.keys, std::vector<int>{Qt::Key_A});
    QCoreApplication::processEvents();
    QTest::keyClick(probe.windowHandle(), Qt::Key_Escape);
    // With the onboarding closed the same key is no longer held back, so the list grows from one
    // entry to two.
    EXPECT_EQ(probe.keys, (std::vector<int>{Qt::Key_A, Qt::Key_Escape}));
}

TEST_P(OnboardingWidgetTest, ReadyFooterOnceBothRequiredHold) {
    REQUIRE_SCREEN();
    // Only the two required permissions are granted; the local network is left alone and must not
    // keep the footer from being ready. Both are set before the controller is made.
    screenGranted = accessibilityGranted = true;
    qtWindow().show();
    EXPECT_EQ(find<QPushButton>("footerButton")->text().toStdString(), "开始使用");
    EXPECT_EQ(find<QLabel>("footerStatus")->text().toStdString(), "必需的两项都已开启，可以开始了");
    EXPECT_EQ(find<QPushButton>("restartButton"), nullptr);
}

// The ready footer in both languages: its status is whole (wrapped, never cut) beside the button
// and everything lies inside the window.
TEST_P(OnboardingWidgetTest, TheReadyFooterIsWholeInsideTheWindowInChineseAndEnglish) {
    REQUIRE_SCREEN();
    screenGranted = accessibilityGranted = true;
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        ScopedLocalization english(executor.mainQueue(), language);
        const std::string where = language == LMLanguage::english ? "en" : "zh";
        auto& w = qtWindow();
        w.show();
        // Lets posted layout and paint events run, so that the geometry below is the final one.
        QCoreApplication::processEvents();
        auto* window = shownWindow();
        auto* status = find<QLabel>("footerStatus");
        auto* button = find<QPushButton>("footerButton");
        ASSERT_NE(status, nullptr) << where;
        ASSERT_NE(button, nullptr) << where;
        EXPECT_EQ(status->text().toStdString(), LMText("必需的两项都已开启，可以开始了")) << where;
        const QRect area = window->rect();
        for (QWidget* part : window->findChildren<QWidget*>()) {
            // isVisibleTo leaves out parts that are hidden inside the window, whose geometry may
            // be stale.
            if (!part->isVisibleTo(window)) continue;
            const QRect box(part->mapTo(window, QPoint(0, 0)), part->size());
            EXPECT_TRUE(area.contains(box)) << where << " " << part->objectName().toStdString() << " outside";
        }
        // Whole: on one line it fits, wrapped its lines fit the height it got; and it ends
        // before the button.
        const QFontMetrics metrics(status->font());
        // The width inside the label's margins, which is what the text really has to itself.
        const int room = status->contentsRect().width();
        if (status->wordWrap()) {
            // The 10000 high box sets no practical limit, so the result is the full height of the
            // wrapped lines at this width. If they need 32 pixels and the label has 30, the check
            // 32 <= 31 fails; one pixel is allowed for rounding.
            const QRect needed = metrics.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, status->text());
            EXPECT_LE(needed.height(), status->contentsRect().height() + 1) << where << " cut below";
        } else {
            EXPECT_LE(metrics.horizontalAdvance(status->text()), room + 1) << where << " cut without an ellipsis";
        }
        // Compares the label's right edge with the button's left edge, both in window coordinates.
        // They may touch but not overlap.
        EXPECT_LE(status->mapTo(window, QPoint(status->width(), 0)).x(), button->mapTo(window, QPoint(0, 0)).x())
            << where << " under the button";
        w.close(false);
        controller.reset();
        qtHost_.reset();
    }
}

// Each card's parts inside the card, the cards inside the window, and no wrapped text given
// less height than its lines need.
void expectEveryCardWhole(QWidget* window, const std::string& where) {
    // Puts parts of any depth into the window's coordinates, so a card and what is nested in it
    // can be compared directly.
    const auto box = [window](QWidget* part) { return QRect(part->mapTo(window, QPoint(0, 0)), part->size()); };
    // Earlier pages are hidden and deleted later.
    std::vector<QFrame*> cards;
    // The underscore matters: card_localNetwork matches, while the parts named cardNote and
    // cardSymbol do not.
    for (QFrame* card : window->findChildren<QFrame*>(QRegularExpression("^card_"))) {
        if (card->isVisibleTo(window)) cards.push_back(card);
    }
    // Without this count a page whose cards were missing or renamed would pass, as the loop below
    // would have nothing to check.
    ASSERT_EQ(cards.size(), 3u) << where;
    for (QFrame* card : cards) {
        const std::string name = where + " " + card->objectName().toStdString();
        EXPECT_TRUE(window->rect().contains(box(card))) << name << " outside the window";
        for (QWidget* part : card->findChildren<QWidget*>()) {
            if (!part->isVisibleTo(window)) continue;
            EXPECT_TRUE(box(card).contains(box(part)))
                << name << " " << part->objectName().toStdString() << " outside its card";
        }
    }
    // Goes over the wrapped labels of the whole window, so the introduction and the footer are
    // held to the same rule as the cards.
    for (QLabel* text : window->findChildren<QLabel*>()) {
        if (!text->wordWrap() || !text->isVisibleTo(window)) continue;
        const QRect room = text->contentsRect();
        const QRect needed =
            QFontMetrics(text->font()).boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, text->text());
        EXPECT_LE(needed.height(), room.height() + 1)
            << where << " " << text->objectName().toStdString() << " cut below: " << text->text().toStdString();
    }
}

// Every card grows with its wrapped explanation, in both languages and whatever is granted:
// in the window the controller opens (its page is redrawn by the first poll, after the height
// was fitted) and in the page the window draws for a snapshot at its fitting height.
TEST_P(OnboardingWidgetTest, EveryCardHoldsItsWholeExplanationInChineseAndEnglish) {
    REQUIRE_SCREEN();
    struct Case {
        const char* name;
        bool granted;
        LocalNetwork network;
    };
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        // Three states in two languages make six passes, and each looks at two windows: the one
        // the controller shows and one made directly by a host.
        for (const auto& c :
             {Case{"nothing granted", false, LocalNetwork::unknown}, Case{"network denied", true, LocalNetwork::denied},
              Case{"all granted", true, LocalNetwork::granted}}) {
            ScopedLocalization localization(executor.mainQueue(), language);
            const std::string where = std::string(language == LMLanguage::english ? "en " : "zh ") + c.name;
            screenGranted = accessibilityGranted = c.granted;
            network = c.network;
            auto& w = qtWindow();
            w.show();
            QCoreApplication::processEvents();
            expectEveryCardWhole(shownWindow(), where + " shown");
            w.close(false);
            controller.reset();
            qtHost_.reset();

            lumaro::qt::QtOnboardingWindowHost drawn;
            // This host gets its page straight from the case, with no controller, polls or
            // permission checks behind it; the other three fields are left empty.
            drawn.make({makeOnboardingPage({c.granted, c.granted, c.network}), {}, {}, {}});
            // The width comes first, because it decides where the text wraps and so how high the
            // page must be.
            drawn.setContentSize(
                {MacOnboardingWindowController::kWidth, drawn.fittingHeight(MacOnboardingWindowController::kWidth)});
            ASSERT_TRUE(drawn.snapshotPng()) << where;
            expectEveryCardWhole(drawn.window(), where + " drawn");
        }
    }
}

// Tab goes through every button of the window, and where the focus goes a ring stands out from
// the card it is on, in either language.
TEST_P(OnboardingWidgetTest, TabReachesEachButtonAndShowsWhereTheFocusIs) {
    REQUIRE_SCREEN();
    inEachLanguage([&](QWidget* window, const std::string& where) {
        activate(window);
        ASSERT_TRUE(window->isActiveWindow()) << where;
        // The callback runs after the walk's steps to let the window settle. Several rounds are
        // run because handling one event can post another, such as a repaint after a focus change.
        const auto steps = lumaro::test::walkWithTab(window, [] {
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        });
        ASSERT_GE(steps.size(), 3u) << where;
        std::vector<QWidget*> reached;
        for (const auto& step : steps) {
            reached.push_back(step.widget);
            // At least half of the band round the widget must be marked: of 200 pixels, 100 are
            // enough. This leaves room for gaps while a missing ring still fails.
            EXPECT_GE(step.markedPixels, step.bandLength / 2) << where << " no ring round " << step.name << " ("
                                                              << step.markedPixels << " of " << step.bandLength << ")";
        }
        // The walk shows what Tab reached; this list is what it should have reached, so a button
        // left out of the chain is named here.
        for (auto* stop : lumaro::test::tabStops(window)) {
            EXPECT_NE(std::find(reached.begin(), reached.end(), stop), reached.end())
                << where << " Tab never reaches " << lumaro::test::describe(stop);
        }
    });
}

// It opens with the keyboard on the first card's button, its ring showing, in sight; the focus
// stays there as the page is made again.
TEST_P(OnboardingWidgetTest, ItOpensWithTheFocusRingedOnTheFirstButton) {
    REQUIRE_SCREEN();
    inEachLanguage([&](QWidget* window, const std::string& where) {
        activate(window);
        // Where the platform did not make the window active in time, Qt is told to treat it as
        // active, since focus is shown in the active window.
        if (!window->isActiveWindow()) QApplication::setActiveWindow(window);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        auto* first = find<QPushButton>("action.screenCapture");
        ASSERT_TRUE(first) << where;
        // Asks the window for its own focus child, which is remembered even when another window
        // has the application's focus.
        EXPECT_EQ(window->focusWidget(), first) << where << " " << lumaro::test::describe(window->focusWidget());
        auto* ring = window->findChild<lumaro::qt::FocusRing*>("focusRing");
        ASSERT_TRUE(ring);
        EXPECT_EQ(ring->ringed(), first) << where << " no ring";
        // A change of the page keeps it there.
        accessibilityGranted = true;
        trust_.setTrusted(true);
        executor.advance(2.0);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        // Names are compared and not pointers, because a page made again has a new button in the
        // old one's place. With no focus at all the empty string differs from the name and the
        // check fails.
        EXPECT_EQ(window->focusWidget() ? window->focusWidget()->objectName() : QString(), first->objectName())
            << where;
    });
}

// The badge, the cards' symbols and the footer's are for the eye: a screen reader passes them by,
// and nothing it reaches is named by a glyph alone.
TEST_P(OnboardingWidgetTest, TheMarksAreHiddenFromTheScreenReader) {
    REQUIRE_SCREEN();
    inEachLanguage([&](QWidget* window, const std::string& where) {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        int read = 0;
        lumaro::test::walkReaderTree(window, [&](QAccessibleInterface* iface) {
            ++read;
            const QString name = iface->text(QAccessible::Name);
            // An accessible interface need not have a QObject behind it; such a one counts with an
            // empty name and can still fail the check of its text.
            const QString object = iface->object() ? iface->object()->objectName() : QString();
            EXPECT_FALSE(lumaro::test::onlyMarks(name))
                << where << " " << object.toStdString() << " is named \"" << name.toStdString() << "\"";
            EXPECT_TRUE(object != "badge" && object != "cardSymbol" && object != "footerSymbol")
                << where << " " << object.toStdString() << " reaches the screen reader";
        });
        // Guards against a walk that finds little or nothing, in which the checks above would pass
        // without having looked.
        EXPECT_GT(read, 10) << where;
    });
}

// No Avahi daemon and no settings program: the local network's "Open Settings", pressed by the
// keyboard, probes and finds no daemon, and its card then says so in the panel's words (its
// button tells a screen reader too); what could not open is an alert to a screen reader, in
// Chinese and English.
TEST_P(OnboardingWidgetTest, WithoutTheDaemonTheLocalNetworkCardSaysSoAndItsNoteIsAnAlert) {
    REQUIRE_SCREEN();
    // Set before inEachLanguage, which calls qtWindow(), where it is read. The card can then show
    // what the real service found.
    appChecks_ = true;
    inEachLanguage([&](QWidget* window, const std::string& where) {
        // Placed inside the check because qtWindow() has just set the answer to 0. With exit code
        // 1 no settings program can be opened, which brings up the note tested at the end.
        processes.respondDefault(
            [](const platform::ProcessRequest&) { return platform::FakeProcessRunner::exited(1); });
        activate(window);
        if (!window->isActiveWindow()) QApplication::setActiveWindow(window);
        auto* ask = find<QPushButton>("action.localNetwork");
        ASSERT_TRUE(ask) << where;
        // Presses Tab at most eight times, so a button that cannot be reached ends in the
        // assertion below and not in an endless loop. With no focus yet the key goes to the
        // window.
        for (int i = 0; i < 8 && !ask->hasFocus(); ++i) {
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at ? at : window, Qt::Key_Tab);
        }
        ASSERT_TRUE(ask->hasFocus()) << where << " " << lumaro::test::describe(QApplication::focusWidget());
        // The browser is shared by both languages and its list keeps growing, so the test counts
        // from here and expects one more.
        const size_t probes = browser_.started.size();
        QTest::keyClick(ask, Qt::Key_Space);
        ASSERT_EQ(browser_.started.size(), probes + 1) << where;
        // Plays the browser's answer into the probe just started, the last in the list.
        browser_.started.back().onEvent(
            {platform::BonjourBrowseEvent::Kind::unavailable, 0, "org.freedesktop.Avahi not running"});
        // The next poll reads what the probe found.
        executor.advance(1.0);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

        const std::string missing =
            LMText("没有 Avahi 守护进程在跑，iPad 在局域网里找不到这台电脑：请安装并启动 avahi-daemon");
        // The poll has made the page again, and the old card may still exist, hidden, with the
        // same name. The plain find could return that one.
        auto* card = findShown<QFrame>("card_localNetwork");
        ASSERT_TRUE(card) << where;
        auto* said = card->findChild<QLabel*>("cardNote");
        ASSERT_TRUE(said) << where << " the card does not say the daemon is missing";
        EXPECT_EQ(said->text().toStdString(), missing) << where;
        auto* again = findShown<QPushButton>("action.localNetwork");
        ASSERT_TRUE(again) << where;
        // The description may hold more than this sentence, so it is searched for and not compared
        // as a whole.
        EXPECT_NE(again->accessibleDescription().toStdString().find(missing), std::string::npos) << where;
        // The focus must have moved from the pressed button to its successor on the new page, or a
        // keyboard user would lose their place.
        EXPECT_EQ(QApplication::focusWidget(), again) << where;

        auto* note = findShown<QLabel>("actionNote");
        ASSERT_TRUE(note && note->isVisible()) << where;
        const std::string line = LMFormat("打不开设置：请安装 %@", {std::string("gnome-control-center")});
        EXPECT_EQ(note->text().toStdString(), line) << where;
        QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(note);
        ASSERT_TRUE(alert) << where;
        // The role is what makes a screen reader treat the label as an alert; its name must be the
        // full line, so that the text is read as it is seen.
        EXPECT_EQ(alert->role(), QAccessible::AlertMessage) << where;
        EXPECT_EQ(alert->text(QAccessible::Name).toStdString(), line) << where;
    });
}

TEST_P(OnboardingWidgetTest, TheSnapshotIsAPng460Wide) {
    REQUIRE_SCREEN();
    qtWindow().show();
    auto png = qtHost_->snapshotPng();
    ASSERT_TRUE(png);
    QImage image;
    // Naming the format makes the load fail if the bytes are anything but a PNG, and not fall back
    // to another decoder.
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()), "PNG"));
    EXPECT_EQ(image.width(), 460);
    // Image pixels equal window units here because the screen is at 1x.
    EXPECT_EQ(image.height(), shownWindow()->height());
}

TEST_P(OnboardingWidgetTest, ADragOnTheBackgroundMovesTheWindowAndTheNextShowKeepsIt) {
    REQUIRE_SCREEN();
    auto& w = qtWindow();
    w.show();
    QWidget* window = shownWindow();
    const QPoint start = window->pos();
    // A point of the background between the header and the introduction.
    const QPointF local(6, 6);
    const QPointF global = QPointF(window->mapToGlobal(local.toPoint()));
    // The events are made by hand and sent directly, so that local and global positions are exact
    // and handled at once. The drag must begin on bare background: on a button the press would
    // belong to the button.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    // For a move the changed button is NoButton, while the held buttons still say left; the held
    // state is what marks it as a drag.
    QMouseEvent move(QEvent::MouseMove, local + QPointF(40, 30), global + QPointF(40, 30), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(40, 30), global + QPointF(40, 30), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
    // The window has gone exactly as far as the pointer, 40 to the right and 30 down.
    EXPECT_EQ(window->pos(), start + QPoint(40, 30));
    w.close(true);
    w.show();
    // Opening again must not centre the window anew, so the place the user chose is kept.
    EXPECT_EQ(window->pos(), start + QPoint(40, 30));
}

// A desktop at 2x on 1280x720 (Qt's screen is 640x360, shorter than the page): the window
// shrinks to the screen and lies wholly on it, its title in sight, and the keyboard alone reaches
// the footer's button, scrolled into sight, in Chinese and English.
class OnboardingScaledTest : public OnboardingWidgetTest {
protected:
    // The screen of the case, at 2x.
    virtual const char* screen() const { return "1280x720x24"; }
    // Stands in for the base's SetUp without calling it, because that reads GetParam(), which a
    // TEST_F does not have, and starts the server without a screen size.
    void SetUp() override {
        lumaro::test::XvfbServer::Options options;
        options.screen = screen();
        server_ = lumaro::test::XvfbServer::start(options, &reason_);
        if (!server_) return;
        ::setenv("DISPLAY", server_->displayName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_SCALE_FACTOR", "2", 1);
        // Made after the scale factor is set, since Qt reads it as the application starts.
        app_ = std::make_unique<QApplication>(gArgc, gArgv);
    }
    // The base closes the application first; then the factor is removed so that later tests in
    // this process run at 1x.
    void TearDown() override {
        OnboardingWidgetTest::TearDown();
        ::unsetenv("QT_SCALE_FACTOR");
    }
};

TEST_F(OnboardingScaledTest, OnAScreenShorterThanThePageItShrinksAndScrolls) {
    REQUIRE_SCREEN();
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        const std::string where = language == LMLanguage::english ? "en" : "zh";
        ScopedLocalization localization(executor.mainQueue(), language);
        auto& w = qtWindow();
        w.show();
        QWidget* window = shownWindow();
        ASSERT_TRUE(window) << where;
        // Waits until the window is really on the screen, since its frame and position may be
        // settled late by the window system.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << where;
        const QRect screen = window->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(window->frameGeometry()))
            << where << ": at " << window->y() << "+" << window->height() << " of " << screen.height();
        // The measured height is still that of the whole page. The window being lower shows that
        // it was cut to the screen and has something to scroll.
        EXPECT_LT(window->height(), static_cast<int>(*w.measuredHeight())) << where;
        auto* scroll = find<QScrollArea>("onboardingScroll");
        ASSERT_TRUE(scroll) << where;
        auto* title = find<QLabel>("title");
        EXPECT_TRUE(
            scroll->viewport()->rect().contains(QRect(title->mapTo(scroll->viewport(), QPoint(0, 0)), title->size())))
            << where << " the title is out of sight";
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << where;
        auto* close = find<QPushButton>("footerButton");
        // Twenty presses are a bound, not the expected number; the loop ends as soon as the
        // footer's button has the focus.
        for (int press = 0; press < 20 && QApplication::focusWidget() != close; ++press) {
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at ? at : window, Qt::Key_Tab);
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(QApplication::focusWidget(), close) << where;
        // In the viewport's coordinates a button below the fold has a y beyond the viewport's
        // height, so being contained proves that the focus scrolled it up.
        const QRect shown(close->mapTo(scroll->viewport(), QPoint(0, 0)), close->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << where << " the button at " << shown.y();
        // Space presses the focused button, so the window can be closed without a mouse.
        QTest::keyClick(close, Qt::Key_Space);
        EXPECT_FALSE(window->isVisible()) << where;
        controller.reset();
        qtHost_.reset();
    }
}

// At 2x on 1366x768 with the first two permissions given, the first button is the local
// network's, below the fold: it opens there, ringed and scrolled into sight.
class OnboardingLaptopTest : public OnboardingScaledTest {
protected:
    // At 2x this is 683x384 for Qt, a little more than the 640x360 of the parent's screen.
    const char* screen() const override { return "1366x768x24"; }
};

TEST_F(OnboardingLaptopTest, TheFirstButtonBelowTheFoldIsRingedAndInSight) {
    REQUIRE_SCREEN();
    screenGranted = true;
    accessibilityGranted = true;
    // Keeps the accessibility service in step with the granted card.
    trust_.setTrusted(true);
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        const std::string where = language == LMLanguage::english ? "en" : "zh";
        ScopedLocalization localization(executor.mainQueue(), language);
        qtWindow().show();
        QWidget* window = shownWindow();
        ASSERT_TRUE(window) << where;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << where;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << where;
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        // Granted cards have labels and no buttons, so the first visible button named action. is
        // the first one still to be pressed. It is searched for and not named, and the focus must
        // be on it.
        QPushButton* first = nullptr;
        for (auto* b : window->findChildren<QPushButton*>())
            if (b->objectName().startsWith("action.") && b->isVisible() && !first) first = b;
        ASSERT_TRUE(first) << where;
        EXPECT_EQ(QApplication::focusWidget(), first)
            << where << " " << lumaro::test::describe(QApplication::focusWidget());
        auto* ring = window->findChild<lumaro::qt::FocusRing*>("focusRing");
        ASSERT_TRUE(ring);
        EXPECT_EQ(ring->ringed(), first) << where << " no ring";
        auto* scroll = find<QScrollArea>("onboardingScroll");
        ASSERT_TRUE(scroll);
        // The window opened with the focus on this button, no key was pressed, and yet it must
        // already be scrolled into the viewport.
        const QRect shown(first->mapTo(scroll->viewport(), QPoint(0, 0)), first->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << where << " the button at " << shown.y();
        controller.reset();
        qtHost_.reset();
    }
}

// Runs each TEST_P once per platform, with the platform as the end of the test's name. The scaled
// fixtures use TEST_F and so run once, on Xvfb.
INSTANTIATE_TEST_SUITE_P(Screens, OnboardingWidgetTest, ::testing::Values(Screen::xvfb, Screen::offscreen),
                         [](const auto& info) { return info.param == Screen::xvfb ? "Xvfb" : "Offscreen"; });

}  // namespace

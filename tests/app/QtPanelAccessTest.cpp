// The panel as a screen reader and the keyboard meet it: the names and the reading order in the
// accessibility tree (what AT-SPI hands on), where the focus starts, and the notes under the
// footer, in Chinese and English.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "app/QtPanelFixture.h"
#include "l10n/LMText.h"
#include "support/QtFocusWalk.h"
#include "support/ReaderTree.h"
#include "support/ScopedLocalization.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/qt/QtPanelView.h"
#include "ui/qt/FocusRing.h"

namespace {

using Phase = MacPairingCoordinator::Phase;
using QtPanelAccessTest = panel_qt_test::QtPanelFixture<FakePanelServices, true>;

// Every interface under `iface`, depth first: the order a screen reader reads them in.
void accessWalk(QAccessibleInterface* iface, std::vector<QAccessibleInterface*>& out) {
    if (!iface) return;
    out.push_back(iface);
    for (int i = 0; i < iface->childCount(); ++i) accessWalk(iface->child(i), out);
}

std::vector<QAccessibleInterface*> accessTree(QWidget* root) {
    std::vector<QAccessibleInterface*> out;
    accessWalk(QAccessible::queryAccessibleInterface(root), out);
    return out;
}

// Where in the reading order the widget named `name` comes; -1 when it is not read.
int accessReadAt(const std::vector<QAccessibleInterface*>& order, const QString& name) {
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i]->object() && order[i]->object()->objectName() == name) return int(i);
    return -1;
}

QString accessName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

const char* accessWhere(LMLanguage language) { return language == LMLanguage::english ? "en" : "zh"; }

TEST_F(QtPanelAccessTest, EveryControlHasANameAndIsReadWhereItIsDrawn) {
    connectTrusted();
    services.virtualIDs[0] = 77;
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n->localization().set(language);
        open(620);
        const auto order = accessTree(view.get());
        for (QAccessibleInterface* iface : order) {
            const QString n = iface->text(QAccessible::Name);
            const QString d = iface->text(QAccessible::Description);
            const std::string what = iface->object() ? iface->object()->objectName().toStdString() : "?";
            EXPECT_FALSE(n.contains("<qt>") || d.contains("<qt>")) << accessWhere(language) << " " << what;
            const auto role = iface->role();
            if (role == QAccessible::Button || role == QAccessible::CheckBox || role == QAccessible::PushButton)
                EXPECT_FALSE(n.trimmed().isEmpty()) << accessWhere(language) << " " << what << " has no name";
        }
        // A check box is named by the title beside it.
        for (const char* box : {"audioForwardSwitch", "launchAtLoginSwitch", "bootAutoLockSwitch"}) {
            auto* b = view->findChild<QCheckBox*>(box);
            auto* title = view->findChild<QLabel*>(QString(box) + "Title");
            ASSERT_TRUE(b && title) << box;
            EXPECT_EQ(accessName(b), title->text()) << accessWhere(language) << " " << box;
        }
        // The device row says which tablet and its state; the guide says what it opens.
        auto* device = view->findChild<QWidget*>("deviceRow:primary");
        ASSERT_TRUE(device);
        EXPECT_TRUE(accessName(device).startsWith(QString::fromUtf8("Lin 的 iPad")))
            << accessName(device).toStdString();
        auto* guide = view->findChild<QWidget*>("permissionGuideButton");
        ASSERT_TRUE(guide);
        EXPECT_EQ(accessName(guide),
                  view->findChild<QLabel*>("permissionGuideTitle")->property("lmFullText").toString());
        // The second screen's block is read under "Transfer", where it is drawn, before the
        // display's pickers and long before "Quit".
        const int transfer = accessReadAt(order, "transferRow");
        const int secondScreen = accessReadAt(order, "displayLinkBlock");
        const int pickers = accessReadAt(order, "segmentRow:captureMode");
        const int quit = accessReadAt(order, "quitButton");
        ASSERT_GE(transfer, 0);
        EXPECT_LT(transfer, secondScreen) << accessWhere(language);
        EXPECT_LT(secondScreen, pickers) << accessWhere(language);
        EXPECT_LT(pickers, quit) << accessWhere(language);
        view.reset();
    }
    l10n->localization().set(LMLanguage::chinese);
}

// A tablet's name too long for its row is cut at its end, and what the row says of it stays:
// "Living Room iPad Pro of…(connected)" never, "Living Room iPad … (connected)" always; a screen
// reader hears the whole.
TEST_F(QtPanelAccessTest, ANameCutAtItsEndKeepsItsStateWhole) {
    const std::string tablet = "Living Room iPad Pro of the Whole Family (accepted)";
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n->localization().set(language);
        services.state = ConnectionState::connected();
        services.phase = Phase::trusted(tabletCard("D1", tablet));
        services.peers = {trustedTablet("D1", tablet)};
        open(620);
        auto* label = view->findChild<QLabel*>("deviceName");
        ASSERT_TRUE(label);
        const QString whole = QString::fromStdString(LMFormat("%@（已连接）", {tablet}));
        const QString state = whole.mid(QString::fromStdString(tablet).size());
        EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026) + state) || label->text().endsWith(state))
            << accessWhere(language) << " " << label->text().toStdString();
        EXPECT_TRUE(label->text().startsWith("Living Room")) << label->text().toStdString();
        EXPECT_EQ(accessName(label), whole);
        EXPECT_EQ(accessName(view->findChild<QWidget*>("deviceRow:primary")), whole);
        view.reset();
    }
    l10n->localization().set(LMLanguage::chinese);
}

// The marks drawn beside the texts (symbols, the state's dot) are for the eye: a screen reader
// passes them by, and nothing it reaches is named by a glyph alone.
TEST_F(QtPanelAccessTest, TheMarksAreHiddenFromTheScreenReader) {
    connectTrusted();
    services.tickets = {tabletTicket("D9", "Wu 的 iPad", services.now + 60, 9)};
    services.localNetwork = PanelServices::LocalNetwork::unknown;
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n->localization().set(language);
        open(620);
        std::vector<QObject*> reached;
        lumaro::test::walkReaderTree(view.get(), [&](QAccessibleInterface* iface) {
            reached.push_back(iface->object());
            const QString name = iface->text(QAccessible::Name);
            EXPECT_FALSE(lumaro::test::onlyMarks(name))
                << accessWhere(language) << " " << (iface->object() ? iface->object()->objectName().toStdString() : "?")
                << " is named \"" << name.toStdString() << "\"";
        });
        int marks = 0;
        for (auto* w : view->findChildren<QWidget*>()) {
            const QString name = w->objectName();
            if (!name.startsWith("symbol:") && name != "sectionSymbol" && name != "headerDot" &&
                name != "headerUpdateDot")
                continue;
            ++marks;
            EXPECT_EQ(std::find(reached.begin(), reached.end(), w), reached.end())
                << accessWhere(language) << " " << name.toStdString() << " reaches the screen reader";
        }
        EXPECT_GT(marks, 10) << accessWhere(language);
        // The controls are still there for it.
        EXPECT_NE(std::find(reached.begin(), reached.end(), view->findChild<QObject*>("quitButton")), reached.end());
        view.reset();
    }
    l10n->localization().set(LMLanguage::chinese);
}

// The line beside "Disconnect" names the tablet whole where the row holds it, the buttons going
// under it when they would not leave it room; a name too long even so is cut at its end with
// "…", its quotes kept, never to nothing. The same in both languages.
TEST_F(QtPanelAccessTest, TheActionLineNamesTheTabletWholeOrCutAtItsEnd) {
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n->localization().set(language);
        for (const std::string tablet : {"iPad (Lin's Living Room)", "Living Room iPad Pro of the Whole Family"}) {
            services.state = ConnectionState::connected();
            services.phase = Phase::trusted(tabletCard("D1", tablet));
            services.peers = {trustedTablet("D1", tablet)};
            open(620);
            auto* label = view->findChild<QLabel*>("actionLabel");
            ASSERT_TRUE(label) << accessWhere(language);
            auto* disconnect = view->findChild<QWidget*>("disconnectButton");
            ASSERT_TRUE(disconnect);
            const QString whole = QString::fromStdString(LMFormat("对「%@」", {tablet}));
            const QString head = whole.left(whole.indexOf(QString::fromStdString(tablet)));
            const QString tail = whole.mid(head.size() + int(QString::fromStdString(tablet).size()));
            const QString shown = label->text();
            const std::string where = std::string(accessWhere(language)) + " " + tablet + ": " + shown.toStdString();
            if (!shown.contains(QChar(0x2026))) {
                EXPECT_EQ(shown, whole) << where;
            } else {
                // Cut at the name's end: its start and the closing quote stay.
                EXPECT_TRUE(shown.startsWith(head + QString::fromStdString(tablet).left(6))) << where;
                EXPECT_TRUE(shown.endsWith(QChar(0x2026) + tail)) << where;
            }
            // The short name is never cut: the buttons make room by going under it.
            if (tablet.size() < 30) EXPECT_FALSE(shown.contains(QChar(0x2026))) << where;
            const QRect at(label->mapTo(view.get(), QPoint(0, 0)), label->size());
            EXPECT_LE(at.right(), view->viewport()->width()) << where;
            EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(shown)) << where;
            const QRect button(disconnect->mapTo(view.get(), QPoint(0, 0)), disconnect->size());
            EXPECT_FALSE(button.intersects(at)) << where;
            EXPECT_LE(button.right(), view->viewport()->width()) << where;
            EXPECT_EQ(accessName(label), whole) << where;
            view.reset();
        }
    }
    l10n->localization().set(LMLanguage::chinese);
}

// At every opening the first Tab lands on a control a screen reader can name, its ring showing
// and the control in sight: never on the panel's unnamed scroll area. Every stop Tab reaches
// after it is named too.
TEST_F(QtPanelAccessTest, EveryOpeningsFirstTabLandsOnANamedControlInSight) {
    connectTrusted();
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n->localization().set(language);
        open(300);
        auto* ring = view->findChild<lumaro::qt::FocusRing*>("focusRing");
        ASSERT_TRUE(ring);
        for (int opening = 0; opening < 3; ++opening) {
            const std::string where = std::string(accessWhere(language)) + " opening " + std::to_string(opening);
            view->activateWindow();
            // Xvfb without a window manager keeps the focus where it reverted once the window
            // was hidden: the activation a window manager would give, given here.
            if (!pumpUntil([&] { return view->isActiveWindow(); }, 2)) QApplication::setActiveWindow(view.get());
            ASSERT_TRUE(pumpUntil([&] { return view->isActiveWindow(); }, 10)) << where;
            settle();
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at ? at : view.get(), Qt::Key_Tab);
            settle();
            QWidget* first = QApplication::focusWidget();
            ASSERT_TRUE(first) << where;
            EXPECT_NE(first, view.get()) << where << " the scroll area takes the focus";
            EXPECT_TRUE(view->widget()->isAncestorOf(first)) << where << " " << lumaro::test::describe(first);
            EXPECT_FALSE(accessName(first).trimmed().isEmpty()) << where << " " << lumaro::test::describe(first);
            EXPECT_EQ(ring->ringed(), first) << where << " no ring on " << lumaro::test::describe(first);
            EXPECT_EQ(lumaro::test::describe(first), "headerVersion") << where;
            const QRect shown(first->mapTo(view->viewport(), QPoint(0, 0)), first->size());
            EXPECT_TRUE(view->viewport()->rect().contains(shown)) << where;
            // Every later stop, to the end and round again, is named.
            for (int press = 0; press < 60; ++press) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                settle();
                QWidget* now = QApplication::focusWidget();
                ASSERT_TRUE(now) << where;
                if (now == first) break;
                EXPECT_NE(now, view.get())
                    << where << " the scroll area takes the focus after " << press + 1 << " presses";
                EXPECT_FALSE(accessName(now).trimmed().isEmpty()) << where << " " << lumaro::test::describe(now);
            }
            view->panelDidDisappear();
            view->hide();
            settle();
            view->show();
            view->panelDidAppear();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
            settle();
        }
        view.reset();
    }
    l10n->localization().set(LMLanguage::chinese);
}

// Without a tray the status window is a button to a screen reader, named as the app. Space,
// Return or the reader's press on it opens the panel with the keyboard's focus shown on the first
// control, and the first Tab goes on to the next; a click opens it with no control ringed, and the
// first Tab rings the first.
TEST_F(QtPanelAccessTest, OpenedByAKeyThePanelShowsTheFocusOnItsFirstControl) {
    connectTrusted();
    enum class Opening { space, returnKey, readerPress, click };
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n->localization().set(language);
        MenuBar bar(*this, {});
        bar.controller.install({[] { return std::optional<ConnectionState>(ConnectionState::connected()); }}, nullptr);
        ASSERT_FALSE(bar.host.usesTray());
        QWidget* status = bar.host.statusWindow();
        ASSERT_TRUE(status);
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(status);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->role(), QAccessible::Button) << accessWhere(language);
        EXPECT_EQ(reader->text(QAccessible::Name), status->windowTitle()) << accessWhere(language);
        EXPECT_FALSE(status->windowTitle().isEmpty());
        for (const auto opening : {Opening::space, Opening::returnKey, Opening::readerPress, Opening::click}) {
            const std::string where = std::string(accessWhere(language)) + " opening " + std::to_string(int(opening));
            switch (opening) {
                case Opening::space:
                    QTest::keyClick(status, Qt::Key_Space);
                    break;
                case Opening::returnKey:
                    QTest::keyClick(status, Qt::Key_Return);
                    break;
                case Opening::readerPress:
                    ASSERT_TRUE(reader->actionInterface()) << where;
                    reader->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                    break;
                case Opening::click:
                    QTest::mouseClick(status, Qt::LeftButton, {}, status->rect().center());
                    break;
            }
            QWidget* panel = bar.host.panelWindow();
            ASSERT_TRUE(pumpUntil([&] { return panel && panel->isVisible(); }, 10)) << where;
            if (!pumpUntil([&] { return panel->isActiveWindow(); }, 2)) QApplication::setActiveWindow(panel);
            ASSERT_TRUE(pumpUntil([&] { return panel->isActiveWindow(); }, 10)) << where;
            settle();
            auto* content = bar.host.panelContent();
            auto* ring = content->findChild<lumaro::qt::FocusRing*>("focusRing");
            QWidget* first = content->findChild<QWidget*>("headerVersion");
            ASSERT_TRUE(ring && first) << where;
            if (opening == Opening::click) {
                EXPECT_EQ(ring->ringed(), nullptr) << where << " " << lumaro::test::describe(ring->ringed());
                QWidget* at = QApplication::focusWidget();
                QTest::keyClick(at ? at : panel, Qt::Key_Tab);
                settle();
                EXPECT_EQ(QApplication::focusWidget(), first) << where;
                EXPECT_EQ(ring->ringed(), first) << where;
            } else {
                EXPECT_EQ(QApplication::focusWidget(), first)
                    << where << " " << lumaro::test::describe(QApplication::focusWidget());
                EXPECT_EQ(ring->ringed(), first) << where << " no ring on the first control";
                QTest::keyClick(first, Qt::Key_Tab);
                settle();
                QWidget* next = QApplication::focusWidget();
                EXPECT_NE(next, first) << where << " the first Tab lands where the focus was";
                EXPECT_TRUE(next && content->isAncestorOf(next)) << where;
                EXPECT_EQ(ring->ringed(), next) << where;
            }
            bar.controller.dismissPanelForExternalWindow();
            settle();
        }
    }
    l10n->localization().set(LMLanguage::chinese);
}

// Each opening starts at the top: on a waiting request's "Allow", its ring showing, or before the
// first control; a confirmation card takes the focus as it opens and gives it back as it closes.
TEST_F(QtPanelAccessTest, TheFocusStartsOnTheRequestAndACardTakesIt) {
    connectTrusted();
    services.tickets = {tabletTicket("D9", "Wu 的 iPad", services.now + 60, 9)};
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n->localization().set(language);
        open(300);
        view->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return view->isActiveWindow(); }, 10)) << accessWhere(language);
        settle();
        auto* allow = view->findChild<QWidget*>("requestRow:0")->findChild<QWidget*>("allowButton");
        EXPECT_EQ(QApplication::focusWidget(), allow) << lumaro::test::describe(QApplication::focusWidget());
        auto* ring = view->findChild<lumaro::qt::FocusRing*>("focusRing");
        ASSERT_TRUE(ring);
        EXPECT_EQ(ring->ringed(), allow) << accessWhere(language) << " the focus is not shown";

        // Scrolled to the bottom with the focus on Quit, hidden, the request gone: it opens again
        // at its top, and the first Tab reaches a control at the top.
        auto* quit = view->findChild<QWidget*>("quitButton");
        quit->setFocus(Qt::TabFocusReason);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        view->panelDidDisappear();
        view->hide();
        services.tickets.clear();
        settle();
        view->show();
        view->panelDidAppear();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
        // Where the window's focus is, whether the window manager has made it active yet or not.
        EXPECT_EQ(view->verticalScrollBar()->value(), 0) << accessWhere(language);
        EXPECT_NE(view->focusWidget(), quit) << accessWhere(language);
        QWidget* at = view->focusWidget();
        QTest::keyClick(at ? at : view.get(), Qt::Key_Tab);
        settle();
        const std::string top = lumaro::test::describe(view->focusWidget());
        EXPECT_TRUE(top == "headerVersion" || top == "deviceRow:primary") << accessWhere(language) << " " << top;

        // The auto-lock box by the keyboard: its card takes the focus on its confirmation, in
        // sight; Escape closes it and the focus is back on the box.
        auto* box = view->findChild<QCheckBox*>("bootAutoLockSwitch");
        view->ensureWidgetVisible(box);
        box->setFocus(Qt::TabFocusReason);
        QTest::keyClick(box, Qt::Key_Space);
        settle();
        auto* card = view->findChild<QWidget*>("alertCard");
        ASSERT_TRUE(card) << accessWhere(language);
        EXPECT_TRUE(pumpUntil([&] { return view->focusWidget() == card->findChild<QWidget*>("alertConfirm"); }, 5))
            << accessWhere(language) << " the focus is on " << lumaro::test::describe(view->focusWidget());
        const QRect at2(card->mapTo(view->viewport(), QPoint(0, 0)), card->size());
        EXPECT_TRUE(view->viewport()->rect().intersects(at2)) << accessWhere(language);
        ASSERT_TRUE(view->handleEscape());
        settle();
        EXPECT_FALSE(view->findChild<QWidget*>("alertCard"));
        EXPECT_EQ(view->focusWidget(), view->findChild<QCheckBox*>("bootAutoLockSwitch")) << accessWhere(language);
        services.tickets = {tabletTicket("D9", "Wu 的 iPad", services.now + 60, 9)};
        view.reset();
    }
    l10n->localization().set(LMLanguage::chinese);
}

// What "Open log" could not do is scrolled into sight, is an alert to a screen reader (which
// speaks an alert as it shows), and stays until the user's next press; a new showing starts
// without it.
TEST_F(QtPanelAccessTest, ANoteUnderTheFooterIsAnnouncedAndStaysUntilTheNextPress) {
    services.desktopFails = true;
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n->localization().set(language);
        open(300);
        click("openLogButton");
        QLabel* note = nullptr;
        ASSERT_TRUE(pumpUntil(
            [&] {
                note = view->findChild<QLabel*>("footerNote");
                if (!note || !note->isVisible()) return false;
                return view->viewport()->rect().contains(
                    QRect(note->mapTo(view->viewport(), QPoint(0, 0)), note->size()));
            },
            5))
            << accessWhere(language);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(note);
        ASSERT_TRUE(iface);
        EXPECT_EQ(iface->role(), QAccessible::AlertMessage);
        EXPECT_EQ(iface->text(QAccessible::Name).toStdString(), LMText("没能打开：xdg-open 不可用或出错了"));
        // Many redraws later it is still there; a press elsewhere takes it.
        for (int i = 0; i < 3; ++i) {
            services.publish();
            settle();
        }
        ASSERT_TRUE(view->findChild<QLabel*>("footerNote")) << accessWhere(language);
        click("segment:quality:1");
        settle();
        EXPECT_FALSE(view->findChild<QLabel*>("footerNote")) << accessWhere(language);
        // A note, then the panel hides: the next showing has none.
        click("openLogButton");
        ASSERT_TRUE(pumpUntil([&] { return view->findChild<QLabel*>("footerNote") != nullptr; }, 5));
        view->panelDidDisappear();
        view->panelDidAppear();
        settle();
        EXPECT_FALSE(view->findChild<QLabel*>("footerNote")) << accessWhere(language);
        view.reset();
    }
    l10n->localization().set(LMLanguage::chinese);
}

// "Adjust Display" pressed by the keyboard where nothing can open the display settings: the note
// comes wholly into sight under the footer whatever the panel's height, in both languages; the
// button the keyboard is on stays in sight with its ring where the two fit together.
TEST_F(QtPanelAccessTest, ANoteAKeyBringsUpComesIntoSightWithTheButtonWhereBothFit) {
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n->localization().set(language);
        services.settingsMissing = LMFormat("打不开设置：请安装 %@", {std::string("gnome-control-center")});
        for (const int height : {560, 420, 140}) {
            const std::string where = std::string(accessWhere(language)) + " " + std::to_string(height);
            open(height);
            view->activateWindow();
            if (!pumpUntil([&] { return view->isActiveWindow(); }, 2)) QApplication::setActiveWindow(view.get());
            ASSERT_TRUE(pumpUntil([&] { return view->isActiveWindow(); }, 10)) << where;
            auto* adjust = view->findChild<QWidget*>("adjustDisplayButton");
            ASSERT_TRUE(adjust) << where;
            view->ensureWidgetVisible(adjust);
            adjust->setFocus(Qt::TabFocusReason);
            settle();
            QTest::keyClick(adjust, Qt::Key_Space);
            QLabel* note = nullptr;
            ASSERT_TRUE(
                pumpUntil([&] { return (note = view->findChild<QLabel*>("footerNote")) && note->isVisible(); }, 5))
                << where;
            settle();
            ASSERT_EQ(view->focusWidget(), adjust) << where;
            const QRect shown(note->mapTo(view->viewport(), QPoint(0, 0)), note->size());
            EXPECT_TRUE(view->viewport()->rect().contains(shown)) << where << " the note is cut";
            const QRect button(adjust->mapTo(view->viewport(), QPoint(0, 0)), adjust->size());
            auto* ring = view->findChild<lumaro::qt::FocusRing*>("focusRing");
            if (shown.bottom() - button.top() < view->viewport()->height() - 8) {
                EXPECT_TRUE(view->viewport()->rect().contains(button)) << where << " the focused button went";
                EXPECT_EQ(ring->ringed(), adjust) << where;
            }
            view.reset();
        }
    }
    services.settingsMissing.reset();
    l10n->localization().set(LMLanguage::chinese);
}

// A session's note after the link state shows whole, wrapped, in the header: never cut to
// "Wayland s…" with the rest only in a tooltip.
TEST_F(QtPanelAccessTest, TheSessionsNoteShowsWholeInTheHeader) {
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n->localization().set(language);
        services.session = {LMText("这是 Wayland 会话：指针、键盘、第二屏幕和窗口控制在这里用不了（它们靠 X11），"
                                   "传输、声音和小助手照常。"),
                            LMText("Wayland 会话：指针、键盘和第二屏幕不可用")};
        open(620);
        auto* status = view->findChild<QLabel*>("headerStatus");
        ASSERT_TRUE(status);
        const QString shown = QString(status->text()).remove(QChar(0x200B));
        EXPECT_TRUE(shown.endsWith(QString::fromStdString(services.session.brief))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(status->heightForWidth(status->width()), status->height() + 1) << accessWhere(language) << " cut";
        const QRect at(status->mapTo(view.get(), QPoint(0, 0)), status->size());
        EXPECT_LE(at.right(), view->viewport()->width()) << accessWhere(language);
        view.reset();
    }
    services.session = {};
    l10n->localization().set(LMLanguage::chinese);
}

}  // namespace

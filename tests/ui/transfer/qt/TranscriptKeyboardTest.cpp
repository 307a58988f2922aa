#include <QAccessible>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTime>
#include <QWidget>

#include <set>
#include <string>
#include <vector>

#include "l10n/LMText.h"
#include "platform/Files.h"
#include "support/QtFocusWalk.h"
#include "support/RequireServer.h"
#include "support/ScopedLocalization.h"
#include "ui/transfer/qt/QtTranscriptFixture.h"
#include "ui/transfer/qt/QtTransferWindowTest.h"
#include "ui/transfer/qt/TranscriptView.h"
#include "ui/transfer/qt/TransferPanel.h"

// The message list with the keyboard alone, in both languages: one Tab stop whose current
// message is ringed, walked with the arrows, Home, End and the page keys, opened with Return,
// its menu on the menu key and Shift+F10, ticked with Space and deleted with Delete; a screen
// reader is told each message the keys land on, with its kind, time and sender.
namespace {

using namespace transfer_qt_test;

// The list item a screen reader finds focused: the current message's.
std::string focusedItem(QWidget* list) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
    for (int i = 0; face && i < face->childCount(); ++i) {
        QAccessibleInterface* item = face->child(i);
        if (item && item->state().focused) return item->text(QAccessible::Name).toStdString();
    }
    return "(none)";
}

class TranscriptKeyboardTest : public QtTransferWindowTest {
protected:
    lumaro::qt::TranscriptView* view() { return transferPanel()->transcript(); }
    void open(const Language& l) { QtTransferWindowTest::open(l, platform::Size{420, 520}); }
    // The message the list's ring stands round, and the ring inside the list's viewport.
    std::string current() { return view()->currentMessage().value_or("(none)"); }
    bool ringShown() {
        const auto ring = view()->focusRect();
        return ring && view()->viewport()->rect().intersects(*ring);
    }
    // Shift+Tab from the composer, as a user comes back up the window, until the list has it.
    bool tabToList() {
        for (int i = 0; i < 8 && !view()->hasFocus(); ++i) press(Qt::Key_Backtab, Qt::ShiftModifier);
        return view()->hasFocus();
    }
};

TEST_F(TranscriptKeyboardTest, TheKeysWalkOpenSelectAndDeleteTheMessages) {
    for (const auto& l : kLanguages) {
        open(l);
        // Four groups of three texts, then a received picture file and a long text: more than
        // the list shows.
        for (int i = 0; i < 12; ++i)
            world_->store->append(textFrom("m" + std::to_string(i), "消息 " + std::to_string(i),
                                           todayAt(8 + i / 3, i % 3), TransferSourceDevice::ipad));
        const auto photo = world_->home.path() + "/photo.png";
        const auto picture = pngPicture(40, 30);
        ASSERT_TRUE(platform::files::atomicWrite(
            photo, std::string(reinterpret_cast<const char*>(picture.data()), picture.size())));
        world_->store->append(fileFrom("f", "photo.png", photo, 2048, todayAt(12, 0), TransferSourceDevice::ipad));
        world_->store->append(
            textFrom("t", std::string(60, 'a') + "\n第二行", todayAt(12, 1), TransferSourceDevice::ipad));
        ASSERT_TRUE(waitFor([&] { return view()->hitFor("t").has_value() && view()->atBottom(); })) << l.tag;
        auto* bar = view()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << l.tag << " the list does not scroll";

        // One stop: the newest message is the current one, ringed, and a screen reader hears it.
        ASSERT_TRUE(tabToList()) << l.tag << " Shift+Tab never reached the list, the focus is on "
                                 << lumaro::test::describe(QApplication::focusWidget());
        EXPECT_EQ(current(), "t") << l.tag;
        EXPECT_TRUE(ringShown()) << l.tag;
        EXPECT_EQ(focusedItem(view()), std::string(60, 'a') + "\n第二行") << l.tag;

        // Return opens the text in the reader; Escape closes it with the keys back on the list.
        press(Qt::Key_Return);
        auto* card = child("readerCard");
        ASSERT_TRUE(card && waitFor([&] { return card->isVisible(); })) << l.tag << " Return opened no reader";
        press(Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !card->isVisible(); })) << l.tag;
        EXPECT_TRUE(waitFor([&] { return view()->hasFocus(); }))
            << l.tag << " the focus went to " << lumaro::test::describe(QApplication::focusWidget());
        EXPECT_EQ(current(), "t") << l.tag;

        // Up to the received file, Return opens it.
        press(Qt::Key_Up);
        EXPECT_EQ(current(), "f") << l.tag;
        EXPECT_EQ(focusedItem(view()), LMFormat(TransferTranscript::receivedName,
                                                {std::string("photo.png"), std::string("2 KB"), std::string("12:00")}))
            << l.tag;
        press(Qt::Key_Return);
        EXPECT_TRUE(waitFor([&] {
            const auto calls = world_->files->calls();
            return std::find(calls.begin(), calls.end(), "open " + photo) != calls.end();
        })) << l.tag
            << " Return did not open the file";

        // The menu key and Shift+F10 open the message's menu by its bubble; its "Select" ticks it.
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier)},
                                             std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
            press(key, modifiers);
            QPointer<QMenu> menu;
            ASSERT_TRUE(waitFor([&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu && menu->isVisible();
            })) << l.tag
                << " no menu for key " << key;
            const QRect bubble = view()->hitFor("f")->bubble;
            EXPECT_TRUE(
                menu->geometry().contains(view()->viewport()->mapToGlobal(bubble.bottomLeft()) + QPoint(16, 1)) ||
                menu->geometry().top() <= view()->viewport()->mapToGlobal(bubble.bottomLeft()).y() + 2)
                << l.tag << " the menu stands away from its message";
            if (key == Qt::Key_Menu) {
                press(Qt::Key_Escape);
                // Closed, the menu goes.
                ASSERT_TRUE(waitFor([&] { return (!menu || !menu->isVisible()) && view()->hasFocus(); })) << l.tag;
                continue;
            }
            // "Select" is the sixth entry of a file's menu.
            for (int i = 0; i < 6; ++i) press(Qt::Key_Down);
            ASSERT_EQ(menu->activeAction()->text().toStdString(), LMText("多选")) << l.tag;
            press(Qt::Key_Return);
        }
        ASSERT_TRUE(waitFor([&] { return world_->controller->window()->selectionMode().get(); })) << l.tag;
        ASSERT_TRUE(waitFor([&] { return view()->hasFocus(); })) << l.tag;
        EXPECT_EQ(world_->controller->window()->selectedIDs, (std::set<std::string>{"f"})) << l.tag;

        // Space ticks the message above, and again untick and tick; Delete removes both.
        press(Qt::Key_Up);
        EXPECT_EQ(current(), "m11") << l.tag;
        for (int i = 0; i < 3; ++i) press(Qt::Key_Space);
        EXPECT_EQ(world_->controller->window()->selectedIDs, (std::set<std::string>{"f", "m11"})) << l.tag;
        press(Qt::Key_Delete);
        ASSERT_TRUE(waitFor([&] { return world_->store->items().get().size() == 12u; })) << l.tag;
        EXPECT_FALSE(view()->transcript().item("f") || view()->transcript().item("m11")) << l.tag;
        EXPECT_FALSE(world_->controller->window()->selectionMode().get()) << l.tag;
        EXPECT_TRUE(view()->hasFocus()) << l.tag;
        EXPECT_TRUE(ringShown()) << l.tag << " on " << current();

        // Home: the first message, the list at its top; End: the newest, at the bottom.
        press(Qt::Key_Home);
        EXPECT_EQ(current(), "m0") << l.tag;
        EXPECT_EQ(bar->value(), 0) << l.tag;
        EXPECT_TRUE(ringShown()) << l.tag;
        press(Qt::Key_End);
        EXPECT_EQ(current(), "t") << l.tag;
        EXPECT_EQ(bar->value(), bar->maximum()) << l.tag;
        // Page Up scrolls a page and the ring stays on a message in view; Page Down back.
        press(Qt::Key_PageUp);
        EXPECT_EQ(bar->value(), std::max(0, bar->maximum() - bar->pageStep())) << l.tag;
        EXPECT_NE(current(), "t") << l.tag;
        EXPECT_TRUE(ringShown()) << l.tag;
        press(Qt::Key_PageDown);
        EXPECT_EQ(bar->value(), bar->maximum()) << l.tag;
        EXPECT_TRUE(ringShown()) << l.tag;
        // Down from the newest stays on it.
        press(Qt::Key_End);
        press(Qt::Key_Down);
        EXPECT_EQ(current(), "t") << l.tag;

        // Delete outside selecting deletes the message as its menu's "Delete" does.
        press(Qt::Key_Delete);
        ASSERT_TRUE(waitFor([&] { return !view()->transcript().item("t"); })) << l.tag;
        EXPECT_EQ(current(), "m10") << l.tag;
    }
}

// A Delete of several ticked messages puts the keys on the next message that stayed, as the
// Delete of one does, however the ticks were walked; with none after, on the last one left.
TEST_F(TranscriptKeyboardTest, AMultiSelectDeleteGoesOnToTheNextMessageThatStayed) {
    struct Case {
        const char* name;
        std::vector<std::string> ticked;  // in the order the keys tick them; the last keeps the keys
        std::string next;
    };
    const Case cases[] = {
        {"walked down", {"b", "c", "d"}, "e"},      {"walked up", {"d", "c", "b"}, "e"},
        {"apart, from the later", {"b", "d"}, "e"}, {"apart, from the earlier", {"d", "b"}, "c"},
        {"the newest", {"f", "g", "h"}, "e"},
    };
    const std::vector<std::string> ids = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (const auto& l : kLanguages) {
        for (const auto& c : cases) {
            const std::string tag = std::string(l.tag) + " " + c.name;
            open(l);
            for (size_t i = 0; i < ids.size(); ++i)
                world_->store->append(textFrom(ids[i], "消息 " + ids[i], todayAt(9, 0) + static_cast<double>(i),
                                               TransferSourceDevice::ipad));
            ASSERT_TRUE(waitFor([&] { return view()->hitFor("h").has_value() && view()->atBottom(); })) << tag;
            ASSERT_TRUE(tabToList()) << tag;
            // The keys walk from message to message: one Up or Down each.
            const auto walkTo = [&](const std::string& id) {
                for (int i = 0; i < 10 && current() != id; ++i) press(current() < id ? Qt::Key_Down : Qt::Key_Up);
                return current() == id;
            };
            // Selecting starts from the first message's menu, its "Select" ticking it; Space the rest.
            ASSERT_TRUE(walkTo(c.ticked.front())) << tag;
            press(Qt::Key_F10, Qt::ShiftModifier);
            QPointer<QMenu> menu;
            ASSERT_TRUE(waitFor([&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu && menu->isVisible();
            })) << tag;
            for (int i = 0;
                 i < 10 && (!menu->activeAction() || menu->activeAction()->text().toStdString() != LMText("多选")); ++i)
                press(Qt::Key_Down);
            ASSERT_TRUE(menu->activeAction() && menu->activeAction()->text().toStdString() == LMText("多选")) << tag;
            press(Qt::Key_Return);
            ASSERT_TRUE(waitFor([&] { return world_->controller->window()->selectionMode().get(); })) << tag;
            ASSERT_TRUE(waitFor([&] { return view()->hasFocus(); })) << tag;
            for (size_t i = 1; i < c.ticked.size(); ++i) {
                ASSERT_TRUE(walkTo(c.ticked[i])) << tag;
                press(Qt::Key_Space);
            }
            ASSERT_EQ(world_->controller->window()->selectedIDs,
                      std::set<std::string>(c.ticked.begin(), c.ticked.end()))
                << tag;

            press(Qt::Key_Delete);
            ASSERT_TRUE(waitFor([&] { return world_->store->items().get().size() == ids.size() - c.ticked.size(); }))
                << tag;
            EXPECT_EQ(current(), c.next) << tag;
            EXPECT_TRUE(view()->hasFocus()) << tag;
            EXPECT_TRUE(ringShown()) << tag;
            // The list's current item, which a screen reader hears as focused (read from the
            // model: the reader's items, made before the rows changed, are dropped only while one
            // is running).
            const QModelIndex focused = view()->selectionModel()->currentIndex();
            EXPECT_EQ(focused.data(Qt::AccessibleTextRole).toString().toStdString(), "消息 " + c.next) << tag;
        }
    }
}

// Each message tells a screen reader what it is, when it came and from whom, after its name.
TEST_F(TranscriptKeyboardTest, EachMessageSaysItsKindTimeAndSender) {
    for (const auto& l : kLanguages) {
        open(l);
        const bool english = l.language == LMLanguage::english;
        const double at = todayAt(6, 57);
        world_->store->append(textFrom("t", "你好", at, TransferSourceDevice::ipad));
        world_->store->append(fileFrom("f", "contract.pdf", std::nullopt, 13, at + 1, TransferSourceDevice::phone));
        world_->store->append(imageFrom("i", pngPicture(40, 30), std::nullopt, at + 2, TransferSourceDevice::mac));
        world_->store->append(fileFrom("s", "plan.key", std::nullopt, 2048, at + 3, TransferSourceDevice::mac));
        ASSERT_TRUE(waitFor([&] { return view()->hitFor("s").has_value(); })) << l.tag;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view());
        ASSERT_TRUE(list) << l.tag;
        std::vector<std::string> said;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* item = list->child(i);
            if (item && item->role() == QAccessible::ListItem && !item->text(QAccessible::Description).isEmpty())
                said.push_back(item->text(QAccessible::Description).toStdString());
        }
        const std::vector<std::string> expected =
            english
                ? std::vector<std::string>{"Text · 06:57 · From iPad", "File · 06:57 · From iPhone",
                                           "Picture · 06:57 · Sent from this Mac", "File · 06:57 · Sent from this Mac"}
                : std::vector<std::string>{"文字 · 06:57 · 来自 iPad", "文件 · 06:57 · 来自 iPhone",
                                           "图片 · 06:57 · 我在 Mac 上发的", "文件 · 06:57 · 我在 Mac 上发的"};
        EXPECT_EQ(said, expected) << l.tag;
    }
}

}  // namespace

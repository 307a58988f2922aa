/*
 * Drives the message list, its context menu, the selection bar, the audio card and the scroll bar
 * in a shown window, then checks the store, the recorded file calls and the widgets. A test
 * usually appends its messages to the world's store, calls show, and only then clicks, since click
 * points are taken from bubbles the list has laid out. Outcomes that may arrive late are polled
 * with waitFor; counters and ticks are read straight after the click. Message times are offsets
 * from one instant taken in SetUp.
 */
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/Files.h"
#include "platform/linux/x11/XConnection.h"
#include "support/RequireServer.h"
#include "support/XvfbSuite.h"
#include "ui/transfer/qt/QtTranscriptFixture.h"
#include "ui/transfer/qt/SelectionBar.h"
#include "ui/transfer/qt/TranscriptView.h"
#include "ui/transfer/qt/TransferPanel.h"

namespace {

using namespace transfer_qt_test;
using lumaro::qt::TranscriptView;

// The transcript's widgets under one Xvfb with openbox, driven with real clicks.
class TranscriptWidgetTest : public QtOpenboxSuite {
protected:
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_ != nullptr, reason_);
        world_ = std::make_unique<QtTransferWorld>();
        thumbnails_ = std::make_unique<SharedThumbnails>(*world_);
        world_->store->setConsent(TransferConsent::enabled);
        now_ = platform::RealClock::shared().wallTime();
    }
    // The world goes first, while the thumbnails built on it still exist. Left to the members' own
    // destruction the order would be the reverse, because thumbnails_ is declared after world_.
    void TearDown() override {
        world_.reset();
        thumbnails_.reset();
    }

    void show() {
        world_->controller->show();
        // The panel may not exist yet, so each poll looks it up again and tests it before asking
        // for the view.
        ASSERT_TRUE(waitFor([&] { return panel() && panel()->isVisible() && view() && view()->isVisible(); }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel()));
    }
    void add(const MacTransferItem& item) { world_->store->append(item); }
    void addTexts(int n) {
        // One second apart and in ascending order: t0 is 600 seconds before now_ and, with n at
        // 60, t59 is 541 before it.
        for (int i = 0; i < n; ++i)
            add(textFrom("t" + std::to_string(i), "message " + std::to_string(i), now_ - 600 + i,
                         TransferSourceDevice::ipad));
    }
    QWidget* panel() { return world_->host->panel(); }
    // The cast is unchecked, so it relies on the host's panel being a TransferPanel; before there
    // is one, the result is null.
    TranscriptView* view() {
        auto* p = static_cast<lumaro::qt::TransferPanel*>(panel());
        return p ? p->transcript() : nullptr;
    }
    // Asks the store, not the list, so a test can tell a removed message from a row that merely
    // went away.
    bool has(const std::string& id) {
        const auto items = world_->store->items().get();
        return std::any_of(items.begin(), items.end(), [&](const MacTransferItem& i) { return i.id == id; });
    }
    // The message must be listed. Its row is scrolled into view first and the bubble looked up
    // again, because scrolling moves it and the earlier rectangle would send the click elsewhere.
    // With no hit the failure is recorded and a null point returned, as ASSERT cannot be used in a
    // function that returns a value.
    QPoint bubbleCentre(const std::string& id) {
        const auto hit = view()->hitFor(id);
        EXPECT_TRUE(hit) << id;
        if (!hit) return {};
        view()->scrollTo(view()->listModel().index(*view()->listModel().rowOf(id)));
        return view()->hitFor(id)->bubble.center();
    }
    void click(const std::string& id) { QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, bubbleCentre(id)); }
    // A right click on the bubble, then the menu's entry.
    bool choose(const std::string& id, const char* title) {
        const QPoint at = bubbleCentre(id);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view()->viewport(), &event);
        QMenu* menu = nullptr;
        if (!waitFor([&] {
                menu = view()->findChild<QMenu*>("messageMenu");
                return menu && menu->isVisible();
            })) {
            return false;
        }
        // The title must match the entry's text exactly. The entry is made active and Return sent
        // to the menu, so it is triggered through the menu's own key handling; with no match the
        // menu stays open and the result is false.
        for (auto* action : menu->actions()) {
            if (action->text() == QString::fromUtf8(title)) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<QtTransferWorld> world_;
    std::unique_ptr<SharedThumbnails> thumbnails_;
    double now_ = 0;
};

TEST_F(TranscriptWidgetTest, ARowsRightClickDeleteRemovesItFromTheStore) {
    addTexts(3);
    show();
    // Three texts plus the one time label they share make four rows; the delete below leaves
    // three.
    ASSERT_TRUE(waitFor([&] { return view()->listModel().rowCount() == 4; }));
    ASSERT_TRUE(choose("t1", "删除"));
    EXPECT_TRUE(waitFor([&] { return !has("t1"); }));
    EXPECT_TRUE(has("t0"));
    EXPECT_TRUE(has("t2"));
    EXPECT_TRUE(waitFor([&] { return view()->listModel().rowCount() == 3; }));
}

TEST_F(TranscriptWidgetTest, MultiSelectClicksAndTheBarsDeleteRemoveTheTicked) {
    addTexts(3);
    show();
    ASSERT_TRUE(choose("t0", "多选"));
    auto* bar = panel()->findChild<lumaro::qt::SelectionBar*>("selectionBar");
    ASSERT_TRUE(bar);
    ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }));
    auto* counter = bar->findChild<QLabel*>("selectionCounter");
    EXPECT_EQ(counter->text().toStdString(), "已选 1 条");
    click("t1");
    click("t2");
    click("t2");  // the second click unticks
    // Started at one by the menu, the count goes 2, 3 and back to 2 over the three clicks.
    EXPECT_EQ(counter->text().toStdString(), "已选 2 条");
    EXPECT_EQ(world_->controller->window()->selectedIDs, (std::set<std::string>{"t0", "t1"}));
    auto* remove = bar->findChild<QPushButton*>("chipDelete");
    ASSERT_TRUE(remove && remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !has("t0") && !has("t1"); }));
    EXPECT_TRUE(has("t2"));
    EXPECT_TRUE(waitFor([&] { return !bar->isVisible(); }));
    EXPECT_FALSE(world_->controller->window()->selectionMode().get());
}

TEST_F(TranscriptWidgetTest, AClickOnAnImageBubbleOpensItThroughTheStore) {
    const auto path = world_->home.path() + "/Downloads/Corvix/shot.png";
    const auto png = pngPicture(800, 600);
    platform::files::createDirectories(world_->home.path() + "/Downloads/Corvix");
    ASSERT_TRUE(
        platform::files::atomicWrite(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));
    add(imageFrom("img", png, path, now_, TransferSourceDevice::ipad));
    show();
    // The click waits until the picture's thumbnail is cached, so the bubble is measured with the
    // picture ready.
    ASSERT_TRUE(waitFor([&] { return thumbnails_->cache->contains("img"); }));
    const auto hit = view()->hitFor("img");
    ASSERT_TRUE(hit);
    // 800 by 600 scaled by 0.3 gives 240 by 180, keeping the 4:3 shape.
    EXPECT_EQ(hit->bubble.size(), QSize(240, 180));
    click("img");
    // Compares the whole call list, so a second open or any other recorded call would fail too.
    EXPECT_TRUE(waitFor([&] { return world_->files->calls() == std::vector<std::string>{"open " + path}; }));
}

TEST_F(TranscriptWidgetTest, TheAudioCardSitsUnderItsBubbleOneAtATime) {
    const auto dir = world_->home.path() + "/Downloads/Corvix/";
    platform::files::createDirectories(dir);
    ASSERT_TRUE(platform::files::atomicWrite(dir + "a.mp3", "ID3"));
    ASSERT_TRUE(platform::files::atomicWrite(dir + "b.m4a", "m4a"));
    add(fileFrom("a", "SONG.MP3", dir + "a.mp3", 4096, now_ - 2, TransferSourceDevice::ipad));
    add(fileFrom("b", "b.m4a", dir + "b.m4a", 4096, now_ - 1, TransferSourceDevice::mac));
    show();
    std::vector<std::string> made;
    // Set before the first click, so each card comes from here and made records which message it
    // was built for, in order.
    view()->setAudioCardFactory([&](const MacTransferItem& item, QWidget* parent) -> QWidget* {
        made.push_back(item.id);
        auto* card = new QLabel(QString::fromStdString("card " + item.id), parent);
        card->setMinimumSize(220, 44);
        return card;
    });
    click("a");
    ASSERT_EQ(made, std::vector<std::string>{"a"});
    QPointer<QWidget> first = view()->audioCard();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_GE(first->geometry().top(), view()->hitFor("a")->bubble.bottom());
    EXPECT_LT(first->geometry().top(), view()->hitFor("b")->row.top());

    click("b");  // another audio moves the card
    // The QPointer turns null only when the first card is destroyed, so hiding it would not be
    // enough.
    EXPECT_TRUE(waitFor([&] { return first.isNull(); }));
    EXPECT_EQ(made, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(view()->audioCard());
    click("b");  // the same one closes it
    EXPECT_EQ(view()->audioCard(), nullptr);
    EXPECT_FALSE(world_->controller->window()->playingAudioID);
    // One time label and two files: the card's own row has gone with it.
    EXPECT_EQ(view()->listModel().rowCount(), 3);
}

TEST_F(TranscriptWidgetTest, DeltasFromAnotherThreadMoveTheScrollBar) {
    addTexts(60);
    show();
    auto* bar = view()->verticalScrollBar();
    // A range above 400 leaves more than 200 on either side of the middle, so the 120 scrolled
    // below cannot be cut short by an end.
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 400 && bar->value() == bar->maximum(); }));
    bar->setValue(bar->maximum() / 2);
    const int before = bar->value();
    // The lambda holds its own copy of the controller pointer, and the ten deltas run between one
    // begin and one end.
    std::thread finger([controller = world_->controller] {
        controller->beginTranscriptScroll();
        for (int i = 0; i < 10; ++i) {
            controller->scrollTranscript(12);
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        controller->endTranscriptScroll();
    });
    finger.join();
    // The join held up the thread that owns the widgets, so the bar is polled rather than read
    // once. Ten deltas of 12 add up to 120; half of that, in either direction, is enough.
    EXPECT_TRUE(waitFor([&] { return std::abs(bar->value() - before) >= 60; }));
}

}  // namespace

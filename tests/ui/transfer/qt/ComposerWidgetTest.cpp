/*
 * Drives the composer and the audio cards of a real transfer panel on an X server, and checks what
 * reaches the store, the window state and the links. SetUp builds a fresh world for each test and
 * returns once the panel is active and Qt agrees with the server on its position. Drops come from
 * an XDND source run on a second thread while the test thread turns the Qt loop; keys and clicks
 * go in through QTest. Results that arrive through the loop are polled with waitFor, while a plain
 * EXPECT demands that the change has already happened. The audio tests also swap the card's static
 * default player factory and clear it afterwards.
 */
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <future>
#include <mutex>

#include "platform/linux/x11/XApi.h"
#include "platform/linux/x11/XConnection.h"
#include "platform/sim/ScriptedAudioFilePlayer.h"
#include "seams/TransferLinks.h"
#include "support/RequireServer.h"
#include "support/XdndSource.h"
#include "support/XvfbSuite.h"
#include "ui/transfer/qt/AudioPlayerCard.h"
#include "ui/transfer/qt/ComposerView.h"
#include "ui/transfer/qt/QtTransferFixture.h"
#include "ui/transfer/qt/TranscriptView.h"

namespace {

using namespace transfer_qt_test;
using lumaro::test::XdndSource;

// A primary tablet that takes everything, recorded.
class RecordingLinks final : public TransferLinks {
public:
    bool hubAlive() const override { return true; }
    bool primaryMayReceive() const override { return true; }
    void sendToPeer(const LumaroMessage& message) override {
        // Pairs with the lock the typing test takes before it reads `sent`.
        std::lock_guard lock(mutex);
        sent.push_back(message);
    }
    bool secondaryReady() const override { return false; }
    // Dropped, not recorded, so `sent` counts only what went to the primary.
    void sendToSecondary(const LumaroMessage&) override {}
    std::optional<std::string> secondaryModel() const override { return std::nullopt; }
    std::mutex mutex;
    std::vector<LumaroMessage> sent;
};

// The composer in the real panel under Xvfb and openbox, transfer enabled, the tablet linked.
class ComposerWidgetTest : public QtOpenboxSuite {
protected:
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_ != nullptr, reason_);
        world_ = std::make_unique<QtTransferWorld>();
        world_->settings.setString("lm.transfer.consent", "enabled");
        world_->store->setConsent(TransferConsent::enabled);
        world_->store->setLinks(links_);
        // The controller's callback calls through this member each time it asks, so replacing it
        // after the world is built still takes effect.
        world_->primary = [] { return true; };
        world_->controller->show();
        ASSERT_TRUE(waitFor([&] { return panel() && panel()->isVisible() && composer() && composer()->isVisible(); }));
        // Placed and active: the window manager has had its say about where the panel sits.
        ASSERT_TRUE(waitFor([&] { return panel()->windowHandle()->isExposed() && panel()->isActiveWindow(); }));
        // And Qt has heard where: it maps a drop's screen point into the panel by the place it
        // last heard of, which lags the window manager's last move.
        auto x = platform::x11::XConnection::open(server_->displayName());
        ASSERT_TRUE(x);
        // Asks the server itself and compares with Qt's own idea of the origin. The wait also
        // turns the loop, which is how Qt gets to hear of the move; a failed geometry query just
        // means another try.
        ASSERT_TRUE(waitFor([&] {
            const auto placed =
                platform::x11::realXApi().geometry(*x, static_cast<platform::x11::XId>(panel()->winId()));
            return placed && panel()->mapToGlobal(QPoint(0, 0)) == QPoint(placed->x, placed->y);
        }));
    }
    // Runs even when SetUp stopped early; resetting an empty pointer does nothing.
    void TearDown() override { world_.reset(); }

    QWidget* panel() { return world_->host->panel(); }
    lumaro::qt::ComposerView* composer() {
        return panel() ? panel()->findChild<lumaro::qt::ComposerView*>("composer") : nullptr;
    }
    template <class W>
    W* child(const char* name) {
        return panel() ? panel()->findChild<W*>(name) : nullptr;
    }
    std::vector<std::string> stagedNames() {
        std::vector<std::string> names;
        for (const auto& s : world_->store->staged().get()) names.push_back(s.name);
        return names;
    }
    std::string tempFile(const std::string& name, const std::string& contents) {
        const auto path = world_->home.path() + "/" + name;
        // EXPECT, because ASSERT returns without a value and cannot stand in a function that
        // returns a string.
        EXPECT_TRUE(platform::files::atomicWrite(path, contents));
        return path;
    }
    // Runs `step` on another thread while the Qt loop turns; its answer.
    template <class F>
    auto alongside(F step) {
        // The panel under test lives in this process and answers the drag only while its loop
        // turns, so a step that waits for those answers would stall on this thread. The async
        // policy matters: a deferred future would not report ready, and the wait would run to its
        // limit.
        auto future = std::async(std::launch::async, std::move(step));
        waitFor([&] { return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 10);
        // Also rethrows here whatever the step threw.
        return future.get();
    }
    // In screen coordinates, which is what the drag source is given.
    QPoint centreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    // Declared before the world, so it is destroyed after the store that shares it.
    std::shared_ptr<RecordingLinks> links_ = std::make_shared<RecordingLinks>();
    std::unique_ptr<QtTransferWorld> world_;
};

TEST_F(ComposerWidgetTest, AnXdndDropOnTheZoneHighlightsItWhileHoveringAndStagesBoth) {
    const auto one = tempFile("one.txt", "1");
    // A space cannot stand bare in a URI, so this name comes back intact only if it is escaped and
    // decoded on the way.
    const auto two = tempFile("two words.txt", "22");
    auto source = XdndSource::open(server_->displayName());
    ASSERT_TRUE(source);
    auto* zone = child<QWidget>("fileDropZone");
    auto* title = child<QLabel>("dropZoneTitle");
    ASSERT_TRUE(zone && title);
    // "Drag files here"; the title changes to "let go to add to the files to send" during the
    // hover.
    EXPECT_EQ(title->text().toStdString(), "把文件拖到这里");
    const QPoint at = centreOf(zone);
    const auto list = XdndSource::uriList({one, two});
    // The drag is aimed at the top-level window; the screen point alone decides which widget
    // inside it is meant.
    const auto target = static_cast<unsigned long>(panel()->winId());
    EXPECT_TRUE(alongside([&] { return source->hover(target, at.x(), at.y(), list); }));
    EXPECT_TRUE(waitFor([&] { return world_->controller->window()->fileDropTargeted; }));
    // Not polled: the title has to have changed by the time the flag is seen.
    EXPECT_EQ(title->text().toStdString(), "松手就放进待发送");

    // Uses the same source as the hover, since the drop ends the drag begun there.
    EXPECT_TRUE(alongside([&] { return source->drop(); }));
    EXPECT_TRUE(waitFor([&] { return world_->store->staged().get().size() == 2; }));
    // The order of the URI list is kept.
    EXPECT_EQ(stagedNames(), (std::vector<std::string>{"one.txt", "two words.txt"}));
    EXPECT_FALSE(world_->controller->window()->fileDropTargeted);
    EXPECT_TRUE(waitFor([&] { return child<QLabel>("dropZoneHint")->text().toStdString() == "2 个待发送"; }));
    auto* tray = child<QWidget>("stagedTray");
    EXPECT_TRUE(waitFor([&] { return tray->isVisible(); }));
    EXPECT_EQ(tray->height(), 74);
}

TEST_F(ComposerWidgetTest, ADropOnTheHeaderStagesTooWithoutLightingTheZone) {
    const auto file = tempFile("header.txt", "h");
    auto source = XdndSource::open(server_->displayName());
    ASSERT_TRUE(source);
    auto* header = child<QWidget>("transferHeader");
    ASSERT_TRUE(header);
    const QPoint at = centreOf(header);
    const auto target = static_cast<unsigned long>(panel()->winId());
    EXPECT_TRUE(alongside([&] { return source->hover(target, at.x(), at.y(), XdndSource::uriList({file})); }));
    // Read after the hover has finished with the loop turning throughout, so the panel had its
    // chance to light the zone.
    EXPECT_FALSE(world_->controller->window()->fileDropTargeted);
    EXPECT_TRUE(alongside([&] { return source->drop(); }));
    EXPECT_TRUE(waitFor([&] { return stagedNames() == std::vector<std::string>{"header.txt"}; }));
}

TEST_F(ComposerWidgetTest, TypedTextAndReturnSendItAndShiftReturnBreaksTheLine) {
    auto* field = child<QPlainTextEdit>("composerField");
    auto* send = child<QPushButton>("sendButton");
    ASSERT_TRUE(field && send);
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->size(), QSize(46, 32));
    field->setFocus();
    QTest::keyClicks(field, "hello");
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field, "pad");
    // The draft follows each key at once, and Shift+Return is a plain newline in it.
    EXPECT_EQ(world_->controller->window()->draft, "hello\npad");
    EXPECT_TRUE(waitFor([&] { return send->isEnabled(); }));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return !world_->store->items().get().empty(); }));
    EXPECT_EQ(world_->store->items().get().front().text(), "hello\npad");
    EXPECT_TRUE(waitFor([&] { return field->toPlainText().isEmpty(); }));
    EXPECT_EQ(world_->controller->window()->draft, "");
    std::lock_guard lock(links_->mutex);
    // Both lines travel as one message.
    EXPECT_EQ(links_->sent.size(), 1u);
}

TEST_F(ComposerWidgetTest, ATilesRemoveButtonUnstagesIt) {
    ASSERT_TRUE(world_->store->stageFile(tempFile("a.txt", "a")));
    ASSERT_TRUE(world_->store->stageFile(tempFile("b.txt", "b")));
    ASSERT_TRUE(waitFor([&] { return panel()->findChildren<QToolButton*>("tileRemove").size() == 2; }));
    auto removes = panel()->findChildren<QToolButton*>("tileRemove");
    QWidget* first = nullptr;
    // findChildren says nothing of screen order, so the leftmost button is found by its global x.
    // It belongs to a.txt, staged first, which is why b.txt is what remains.
    for (auto* r : removes) {
        if (!first || r->mapToGlobal(QPoint()).x() < first->mapToGlobal(QPoint()).x()) first = r;
    }
    EXPECT_EQ(first->size(), QSize(17, 17));
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return stagedNames() == std::vector<std::string>{"b.txt"}; }));
    // Waits for the removed tile's button to be gone; otherwise front() below could still be that
    // one.
    ASSERT_TRUE(waitFor([&] { return panel()->findChildren<QToolButton*>("tileRemove").size() == 1; }));
    QTest::mouseClick(panel()->findChildren<QToolButton*>("tileRemove").front(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !child<QWidget>("stagedTray")->isVisible(); }));
}

TEST_F(ComposerWidgetTest, TheAudioCardPlaysWhenShownPausesOnItsButtonAndStopsWhenItGoes) {
    platform::ScriptedAudioFiles files(world_->executor->mainQueue());
    const auto path = tempFile("voice.m4a", "not really audio");
    // The 30 is the length the card is later expected to report.
    files.script(path, {true, 30, 0.1});
    auto* window = world_->controller->window();
    // Set by hand because no transcript opened this card; without it the wait after the close
    // button would hold from the start.
    window->playingAudioID = "voice";
    // 16 is the byte count of "not really audio", the contents written above.
    MacTransferItem item{"voice", MacTransferItem::File{"voice.m4a", path, 16}, false, 1714568829,
                         TransferSourceDevice::ipad};
    lumaro::qt::QtAudioPlayerCard::setDefaultFactory(files.factory());
    // The factory is in place only around this call, so the card must take it before returning.
    // With no parent, the card belongs to the test.
    auto* card = lumaro::qt::QtAudioPlayerCard::forItem(*window, item, nullptr);
    lumaro::qt::QtAudioPlayerCard::setDefaultFactory({});
    ASSERT_TRUE(card);
    card->show();
    EXPECT_EQ(card->width(), 300);
    ASSERT_TRUE(files.last());
    // No click came before this: showing the card is enough to start it.
    EXPECT_TRUE(card->player().isPlaying().get());
    auto* play = card->findChild<QToolButton*>("audioPlayPause");
    EXPECT_TRUE(waitFor([&] { return play->property("symbol").toString() == "pause.fill"; }));
    EXPECT_TRUE(waitFor([&] { return card->player().duration().get() == 30; }));
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_FALSE(card->player().isPlaying().get());
    EXPECT_TRUE(waitFor([&] { return play->property("symbol").toString() == "play.fill"; }));
    EXPECT_EQ(files.last()->pauses, 1);

    QTest::mouseClick(card->findChild<QToolButton*>("audioClose"), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !window->playingAudioID; }));
    // Close only cleared the ID; the card is deleted here, while `files` is still alive.
    delete card;
    EXPECT_TRUE(files.players().empty()) << "the card's player goes with it";
}

TEST_F(ComposerWidgetTest, AClickOnAnAudioBubbleOpensItsCardAndItsPlayButtonPauses) {
    platform::ScriptedAudioFiles files(world_->executor->mainQueue());
    const auto path = tempFile("song.mp3", "not really audio");
    files.script(path, {true, 42, 0.1});
    // Stays set until the end, because here the transcript makes the card itself, after the click.
    lumaro::qt::QtAudioPlayerCard::setDefaultFactory(files.factory());
    world_->store->append(
        {"song", MacTransferItem::File{"song.mp3", path, 16}, false, 1714568829, TransferSourceDevice::ipad});
    auto* transcript = child<lumaro::qt::TranscriptView>("transcript");
    if (!transcript) transcript = panel()->findChild<lumaro::qt::TranscriptView*>();
    ASSERT_TRUE(transcript);
    std::optional<lumaro::qt::TranscriptView::Hit> hit;
    // Empty until the item has a place in the transcript; the assignment keeps the hit for the
    // click below.
    ASSERT_TRUE(waitFor([&] { return (hit = transcript->hitFor("song")).has_value(); }));
    // Sent to the viewport, the widget that receives a scroll area's mouse events.
    QTest::mouseClick(transcript->viewport(), Qt::LeftButton, {}, hit->bubble.center());
    ASSERT_TRUE(waitFor([&] { return transcript->audioCard() && transcript->audioCard()->isVisible(); }));
    EXPECT_EQ(world_->controller->window()->playingAudioID, "song");
    auto* card = static_cast<lumaro::qt::QtAudioPlayerCard*>(transcript->audioCard());
    ASSERT_TRUE(files.last());
    EXPECT_EQ(files.last()->path(), path);
    auto* play = card->findChild<QToolButton*>("audioPlayPause");
    ASSERT_TRUE(waitFor([&] { return play->property("symbol").toString() == "pause.fill"; }));
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return play->property("symbol").toString() == "play.fill"; }));
    EXPECT_EQ(files.last()->pauses, 1);

    // Its close removes it, and the player goes with it.
    QTest::mouseClick(card->findChild<QToolButton*>("audioClose"), Qt::LeftButton);
    // From here on `card` may dangle and must not be used.
    EXPECT_TRUE(waitFor([&] { return !transcript->audioCard(); }));
    EXPECT_FALSE(world_->controller->window()->playingAudioID);
    EXPECT_TRUE(files.players().empty());
    lumaro::qt::QtAudioPlayerCard::setDefaultFactory({});
}

}  // namespace

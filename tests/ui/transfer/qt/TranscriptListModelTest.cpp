#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Subscription.h"
#include "support/RequireServer.h"
#include "ui/transfer/TranscriptFixture.h"
#include "ui/transfer/qt/QtTranscriptFixture.h"
#include "ui/transfer/qt/TranscriptListModel.h"
#include "ui/transfer/qt/TranscriptView.h"
#include "ui/transfer/qt/TransferPanel.h"

namespace {

using lumaro::qt::TranscriptListModel;

// The list rows over a transcript whose items the test hands over directly, with Qt's model
// checker watching every signal: the rows a view sees always match the transcript's rows, plus
// the audio card's row. No widgets.
class TranscriptListModelTest : public transfer_test::TranscriptFixture {
protected:
    TranscriptListModelTest() {
        setItems({"a", "b"});
        model_ = std::make_unique<TranscriptListModel>(*transcript);
        tester_ = std::make_unique<QAbstractItemModelTester>(model_.get(),
                                                             QAbstractItemModelTester::FailureReportingMode::Fatal);
        watch_ = transcript->rowsChanged().subscribe(
            [this](const TransferTranscript::Change& change) { appended_.push_back(model_->sync(change)); });
    }
    ~TranscriptListModelTest() override {
        watch_ = {};
        tester_.reset();
        model_.reset();
    }

    // Texts a minute apart, so they share one time label; "+" before an id puts it an hour
    // later, under a label of its own.
    void setItems(const std::vector<std::string>& ids) {
        std::vector<MacTransferItem> items;
        double at = 0;
        for (auto id : ids) {
            at += 60;
            if (id[0] == '+') {
                id = id.substr(1);
                at += 3600;
            }
            items.push_back(text(id, "text " + id, at));
        }
        transcript->setItems(std::make_shared<const std::vector<MacTransferItem>>(std::move(items)));
    }
    // What the list shows, row by row: "@" for a time label, "#" for the card, else the id.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (int r = 0; r < model_->rowCount(); ++r) {
            const auto place = model_->place(r);
            if (place.card) {
                out.push_back("#");
            } else if (place.row->kind == TransferTranscript::Row::Kind::label) {
                out.push_back("@");
            } else {
                out.push_back(model_->itemAt(r)->id);
            }
        }
        return out;
    }
    using Strings = std::vector<std::string>;

    std::unique_ptr<TranscriptListModel> model_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
    platform::Subscription watch_;
    std::vector<bool> appended_;
};

// Items added at the end come as rows inserted at the end: the rows before keep their places,
// nothing is reset.
TEST_F(TranscriptListModelTest, AnAppendInsertsRowsAtTheEndOnly) {
    ASSERT_EQ(shown(), (Strings{"@", "a", "b"}));
    QSignalSpy inserted(model_.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model_.get(), &QAbstractItemModel::modelReset);
    setItems({"a", "b", "c", "+d"});
    EXPECT_EQ(shown(), (Strings{"@", "a", "b", "c", "@", "d"}));
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 3);
    EXPECT_EQ(inserted[0][2].toInt(), 5);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(appended_, std::vector<bool>{true});

    // The same items again: nothing to tell the view.
    setItems({"a", "b", "c", "+d"});
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(reset.count(), 0);
}

// Any other change (an item inserted in the middle, one removed, a message's row becoming a
// label's) resets the list once, and the card's row goes with it.
TEST_F(TranscriptListModelTest, AChangeBeforeTheEndResetsOnceAndDropsTheCardRow) {
    struct Case {
        const char* name;
        Strings items;
        Strings rows;
    };
    const Case cases[] = {
        {"insert in the middle", {"a", "x", "b"}, {"@", "a", "x", "b"}},
        {"remove the first", {"b"}, {"@", "b"}},
        {"a message's row becomes a label", {"a", "+x", "b"}, {"@", "a", "@", "x", "b"}},
        {"all go", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setItems({"a", "b"});
        model_->setCardAfter("a");
        ASSERT_EQ(shown(), (Strings{"@", "a", "#", "b"}));
        QSignalSpy inserted(model_.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(model_.get(), &QAbstractItemModel::modelReset);
        appended_.clear();
        setItems(c.items);
        EXPECT_EQ(reset.count(), 1);
        EXPECT_EQ(inserted.count(), 0);
        EXPECT_EQ(appended_, std::vector<bool>{false});
        EXPECT_EQ(shown(), c.rows);
        EXPECT_FALSE(model_->cardID());
        EXPECT_FALSE(model_->cardRow());
    }
}

// The card's row sits right under its message and stays there while items are appended; rows
// after it are found one further down.
TEST_F(TranscriptListModelTest, TheCardRowFollowsItsMessageThroughAppends) {
    model_->setCardAfter("a");
    EXPECT_EQ(shown(), (Strings{"@", "a", "#", "b"}));
    EXPECT_EQ(model_->cardRow(), 2);
    EXPECT_EQ(model_->rowOf("a"), 1);
    EXPECT_EQ(model_->rowOf("b"), 3);
    EXPECT_EQ(model_->itemAt(2), nullptr);

    QSignalSpy inserted(model_.get(), &QAbstractItemModel::rowsInserted);
    setItems({"a", "b", "c"});
    EXPECT_EQ(shown(), (Strings{"@", "a", "#", "b", "c"}));
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 4);
    EXPECT_EQ(model_->cardRow(), 2);
    EXPECT_EQ(model_->cardID(), std::optional<std::string>("a"));
    EXPECT_EQ(model_->rowOf("c"), 4);
}

// Moving the card removes its row and inserts it under the other message; a message that is
// not listed, or none, leaves no card row.
TEST_F(TranscriptListModelTest, TheCardRowMovesAndGoes) {
    setItems({"a", "b", "c"});
    model_->setCardAfter("a");
    QSignalSpy removed(model_.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(model_.get(), &QAbstractItemModel::rowsInserted);
    model_->setCardAfter("c");
    EXPECT_EQ(shown(), (Strings{"@", "a", "b", "c", "#"}));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 2);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 4);
    EXPECT_EQ(model_->rowOf("c"), 3);

    model_->setCardAfter("gone");
    EXPECT_EQ(shown(), (Strings{"@", "a", "b", "c"}));
    EXPECT_FALSE(model_->cardID());

    model_->setCardAfter("b");
    model_->setCardAfter(std::nullopt);
    EXPECT_EQ(shown(), (Strings{"@", "a", "b", "c"}));
    EXPECT_FALSE(model_->cardRow());
}

// The audio card is the transcript's one widget: while its message stays listed it is the same
// widget through an append and a reset of the rows, so a press or the focus on it survives.
class TranscriptCardTest : public transfer_qt_test::QtOpenboxSuite {
protected:
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_ != nullptr, reason_);
        world_ = std::make_unique<transfer_qt_test::QtTransferWorld>();
        world_->store->setConsent(TransferConsent::enabled);
        now_ = platform::RealClock::shared().wallTime();
    }
    void TearDown() override { world_.reset(); }

    lumaro::qt::TranscriptView* view() {
        auto* panel = static_cast<lumaro::qt::TransferPanel*>(world_->host->panel());
        return panel ? panel->transcript() : nullptr;
    }

    std::unique_ptr<transfer_qt_test::QtTransferWorld> world_;
    double now_ = 0;
};

TEST_F(TranscriptCardTest, TheCardStaysTheSameWidgetThroughAnAppendAndAReset) {
    using transfer_qt_test::waitFor;
    const auto dir = world_->home.path() + "/Downloads/Corvix/";
    platform::files::createDirectories(dir);
    ASSERT_TRUE(platform::files::atomicWrite(dir + "b.mp3", "ID3"));
    world_->store->append(transfer_qt_test::textFrom("a", "first", now_ - 3, TransferSourceDevice::ipad));
    world_->store->append(
        transfer_qt_test::fileFrom("b", "SONG.MP3", dir + "b.mp3", 4096, now_ - 2, TransferSourceDevice::ipad));
    world_->controller->show();
    ASSERT_TRUE(waitFor([&] { return view() && view()->isVisible() && view()->listModel().rowOf("b"); }));
    int made = 0;
    view()->setAudioCardFactory([&](const MacTransferItem&, QWidget* parent) -> QWidget* {
        ++made;
        auto* card = new QLabel("card", parent);
        card->setMinimumSize(220, 44);
        return card;
    });
    const auto hit = view()->hitFor("b");
    ASSERT_TRUE(hit);
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, hit->bubble.center());
    ASSERT_TRUE(waitFor([&] { return view()->audioCard() != nullptr; }));
    const QPointer<QWidget> card = view()->audioCard();

    world_->store->append(transfer_qt_test::textFrom("c", "appended", now_ - 1, TransferSourceDevice::ipad));
    ASSERT_TRUE(waitFor([&] { return view()->listModel().rowOf("c").has_value(); }));
    EXPECT_EQ(view()->audioCard(), card.data());
    EXPECT_EQ(view()->listModel().cardRow(), *view()->listModel().rowOf("b") + 1);

    world_->store->remove({"a"});  // not at the end: the rows are reset
    ASSERT_TRUE(waitFor([&] { return !view()->listModel().rowOf("a").has_value(); }));
    ASSERT_TRUE(card);
    EXPECT_EQ(view()->audioCard(), card.data());
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(view()->listModel().cardRow(), *view()->listModel().rowOf("b") + 1);
    EXPECT_EQ(made, 1);
}

}  // namespace

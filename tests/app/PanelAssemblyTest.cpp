/*
 * Builds a real transfer store over a test clock, a virtual executor and in-memory settings, then
 * checks the summary that panelTransferSummary takes from it. The store's published values are set
 * by hand between readings, so no transfer runs. A summary is a snapshot: it is read again after
 * each change.
 */
#include <gtest/gtest.h>

#include "app/PanelAssembly.h"
#include "platform/Files.h"
#include "platform/RandomSource.h"
#include "platform/Settings.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"
#include "transfer/store/MacTransferStore.h"

namespace {

using Summary = PanelServices::TransferSummary;

MacTransferItem item(MacTransferItem::Body body, bool fromMe) {
    MacTransferItem i;
    // std::to_string turns the bool into 0 or 1, giving "t-0" or "t-1". Two items in one
    // transcript have different ids here as long as their fromMe differs.
    i.id = "t-" + std::to_string(fromMe);
    i.body = std::move(body);
    i.fromMe = fromMe;
    return i;
}

// What the panel's transfer row reads of a real store: consent, progress, unread and the last
// item of the transcript.
TEST(PanelAssemblyTest, TheTransferSummaryReadsTheStoresPublishedState) {
    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::MemorySettings settings;
    platform::SystemRandom& random = platform::SystemRandom::shared();
    MacTransferStore::Environment env{clock, executor, settings, random, std::make_shared<MacTransferWindowState>()};
    env.inboxDirectory = home / "Downloads/Corvix";
    env.historyDirectory = home / "history";
    env.temporaryDirectory = home / "tmp";
    platform::files::createDirectories(env.temporaryDirectory);
    auto store = MacTransferStore::make(std::move(env));

    Summary s = panelTransferSummary(*store);
    EXPECT_EQ(s.consent, TransferConsent::undecided);
    EXPECT_FALSE(s.progress);
    EXPECT_EQ(s.unread, 0);
    EXPECT_FALSE(s.newest);

    store->setConsent(TransferConsent::enabled);
    store->progress().set(0.25);
    store->unread().set(2);
    // The file stands last, so it is the newest item and the text before it must not show in the
    // summary.
    store->items().set({item(MacTransferItem::Text{"你好"}, false),
                        item(MacTransferItem::File{"报价单.pdf", std::nullopt, 1200}, true)});
    s = panelTransferSummary(*store);
    EXPECT_EQ(s.consent, TransferConsent::enabled);
    EXPECT_EQ(s.progress, 0.25);
    EXPECT_EQ(s.unread, 2);
    ASSERT_TRUE(s.newest);
    EXPECT_EQ(s.newest->kind, Summary::Newest::Kind::file);
    EXPECT_EQ(s.newest->fileName, "报价单.pdf");
    EXPECT_TRUE(s.newest->fromMe);

    store->items().set({item(MacTransferItem::Image{{}, std::nullopt}, false)});
    s = panelTransferSummary(*store);
    ASSERT_TRUE(s.newest);
    EXPECT_EQ(s.newest->kind, Summary::Newest::Kind::image);
    EXPECT_FALSE(s.newest->fromMe);
    // The store goes first, so that work it leaves queued still runs while the clock, settings and
    // folders exist.
    store.reset();
    executor.runUntilIdle();
}

}  // namespace

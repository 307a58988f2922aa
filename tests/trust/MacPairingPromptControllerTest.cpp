/*
 * Checks the pairing prompt at two levels. The first tests hand tickets, a time and a lock flag
 * straight to Model::make and compare the finished texts and seconds. The later ones send pairing
 * requests through a coordinator and read the outcome from its pending list, the trust store, the
 * messages sent and the counts kept by the recorded windows. Time is virtual: advancing the
 * executor runs timed work, while setting the clock's wall time moves the time without the expiry
 * step. Several tests take a model first and act on it later, since a click is judged by the
 * request that was drawn.
 */
#include <algorithm>
#include <functional>

#include "platform/IdleStandIns.h"
#include "trust/CoordinatorFixture.h"
#include "trust/MacPairingPromptModel.h"

namespace {

using Model = MacPairingPromptModel;
using Ticket = MacPairingCoordinator::PairingRequestTicket;
using Card = MacPairingCoordinator::PeerCard;

// The number becomes a one-byte request ID, so ticket(1, ...) is the one later compared with
// Bytes{1}. The start is set 60 s before the end: an expiry of 100 gives a ticket running from 40
// to 100.
Ticket ticket(uint8_t id, Card card, double expiresAt) {
    return Ticket{{id}, std::move(card), expiresAt - 60, expiresAt};
}

// Every card made here carries the same device ID and fingerprint, so tickets built on it differ
// by request ID and expiry alone. An absent model and an empty one are separate inputs, which is
// why the parameter is optional.
Card ipad(std::optional<std::string> model = "iPad Pro", std::string version = "2.3.0") {
    return Card{"D1", "小林的 iPad", "AB12-CD34-EF56-7890", PeerRole::ipad, std::move(version), std::move(model)};
}

class PromptModel : public ::testing::Test {
protected:
    // The order of these members matters: the executor is built on the clock and the localization
    // on the executor's main queue, and members are built in the order they are declared.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    ScopedLocalization l10n{executor.mainQueue()};
};

TEST_F(PromptModel, ShowsTheOldestRequestWithItsFingerprintBesideTheName) {
    // 100 - 58.4 leaves 41.6 s, which must show as 42; cutting off the fraction would give 41.
    const auto model = Model::make({ticket(1, ipad(), 100)}, 58.4, false);
    EXPECT_EQ(model.header, "Corvx：设备请求配对");
    EXPECT_FALSE(model.handledText);
    ASSERT_TRUE(model.request);
    const auto& r = *model.request;
    EXPECT_EQ(r.requestID, platform::Bytes{1});
    EXPECT_EQ(r.deviceLine, "设备：小林的 iPad（请求匹配）");
    EXPECT_EQ(r.fingerprintLine, "指纹：AB12-CD34-EF56-7890");
    EXPECT_EQ(r.body, "正在请求和你建立 Corvx 连接。");
    EXPECT_EQ(r.subtitle, "iPad Pro · v2.3.0");
    EXPECT_FALSE(r.lockHint);
    EXPECT_EQ(r.remainingSeconds, 42);
    EXPECT_EQ(r.countdown, "42 秒后自动作废");
    EXPECT_FALSE(r.queueLine);
}

TEST_F(PromptModel, AllowingTakesAClickAndEscapeRefuses) {
    // The request is copied out of the model, because the temporary that Model::make returns is
    // gone at the end of this line.
    const auto r = *Model::make({ticket(1, ipad(), 100)}, 50, false).request;
    EXPECT_EQ(r.allow.title, "允许");
    // The button stands out but has no key bound to it, so pairing takes a deliberate click;
    // Escape reaches the refusing button through its cancel action.
    EXPECT_EQ(r.allow.shortcut, Model::KeyShortcut::none);
    EXPECT_TRUE(r.allow.prominent);
    EXPECT_EQ(r.refuse.title, "不允许");
    EXPECT_EQ(r.refuse.shortcut, Model::KeyShortcut::cancelAction);
}

TEST_F(PromptModel, SubtitleRules) {
    struct Row {
        std::optional<std::string> model;
        std::string version;
        std::optional<std::string> subtitle;
    };
    // A missing model and an empty one both fall back to "iPad". An empty version drops the
    // separator and the "v" along with it, leaving the model name alone.
    const std::vector<Row> rows = {
        {std::nullopt, "2.3.0", "iPad · v2.3.0"},
        {std::nullopt, "", "iPad"},
        {"iPad mini", "", "iPad mini"},
        {"", "1.0", "iPad · v1.0"},
    };
    for (const auto& row : rows) {
        const auto r = *Model::make({ticket(1, ipad(row.model, row.version), 100)}, 50, false).request;
        EXPECT_EQ(r.subtitle, row.subtitle) << row.model.value_or("(none)") << " " << row.version;
    }
}

TEST_F(PromptModel, QueueLineLockHintAndAnOverdueCountdown) {
    const std::vector<Ticket> three = {ticket(1, ipad(), 100), ticket(2, ipad(), 110), ticket(3, ipad(), 120)};
    // At 101 the first ticket is one second overdue, yet Model::make still shows it and stops the
    // countdown at 0 instead of -1. It does not filter by time; leaving out expired requests
    // happens before the tickets get here, as the tests through the coordinator check.
    auto model = Model::make(three, 101, true);
    EXPECT_EQ(model.request->queueLine, "还有 2 条请求在排队");
    EXPECT_EQ(model.request->lockHint, "建议解锁 Mac 后处理配对");
    EXPECT_EQ(model.request->remainingSeconds, 0);
    EXPECT_EQ(model.request->countdown, "0 秒后自动作废");
    // Halves round away from zero.
    EXPECT_EQ(Model::make(three, 99.5, false).request->remainingSeconds, 1);
}

// A request under a device ID paired with another key says plainly, in either language, that
// allowing it replaces the paired tablet's key; any other request says nothing of it.
TEST_F(PromptModel, ARequestUnderAPairedDeviceIDSaysAllowingReplacesItsKey) {
    EXPECT_FALSE(Model::make({ticket(1, ipad(), 100)}, 50, false).request->replacesKeyLine);
    EXPECT_EQ(Model::make({ticket(1, ipad(), 100)}, 50, false, "书房的 iPad").request->replacesKeyLine,
              "允许会替换已配对的「书房的 iPad」的密钥：原来那台将不再被信任");
    // The language is switched before the next make, as the texts are composed in the language
    // current at that moment. The localization belongs to the fixture, which is built anew for
    // each test.
    l10n.localization().set(LMLanguage::english);
    EXPECT_EQ(Model::make({ticket(1, ipad(), 100)}, 50, false, "Study iPad").request->replacesKeyLine,
              "Allowing replaces the key of the paired “Study iPad”: the tablet paired now will no longer be trusted");
}

TEST_F(PromptModel, NothingPendingShowsTheHandledLine) {
    const auto model = Model::make({}, 0, false);
    EXPECT_FALSE(model.request);
    EXPECT_EQ(model.handledText, "这条请求已经处理完了。");
}

TEST_F(PromptModel, ATabletsNameShowsOnOneLineInItsOwnOrder) {
    Card hostile = ipad();
    // U+202E is the right-to-left override and would turn the text after it around. It is dropped,
    // while the line break and the tab each become a space, so the name cannot spill onto a second
    // line or reorder the words beside it.
    hostile.name = "\u202Elive\nApple 的\tiPad";
    const auto model = Model::make({ticket(1, hostile, 100)}, 50, false);
    EXPECT_EQ(model.request->deviceLine, "设备：live Apple 的 iPad（请求匹配）");
}

TEST_F(PromptModel, EnglishTexts) {
    l10n.localization().set(LMLanguage::english);
    // Both tickets end at 100, so at 90 ten seconds remain, and one ticket behind the shown one
    // gives the singular "request".
    const auto model = Model::make({ticket(1, ipad(), 100), ticket(2, ipad(), 100)}, 90, true);
    EXPECT_EQ(model.header, "Corvx: a device requests pairing");
    EXPECT_EQ(model.request->deviceLine, "Device: 小林的 iPad (request pairing)");
    EXPECT_EQ(model.request->fingerprintLine, "Fingerprint: AB12-CD34-EF56-7890");
    EXPECT_EQ(model.request->countdown, "Expires in 10 s");
    EXPECT_EQ(model.request->queueLine, "1 more request queued");
    EXPECT_EQ(model.request->allow.title, "Allow");
}

// --------------------------------------------------------------------------------------------

class Prompt : public CoordinatorFixture {
protected:
    // Two tablets asking to be paired from two addresses, one on the primary link and one in
    // the second slot.
    void twoRequests() {
        // Only the tablet on the primary link shakes hands here; the one in the second slot comes
        // with its card. The addresses must differ, since the request book turns away another key
        // from an address it has just prompted for. Request 1 is sent first and is therefore the
        // one shown.
        handshake(first);
        handle(LumaroMessage::pairingApply(first.apply({1})), Link::tcp, Source::primary("127.0.0.2"));
        handle(LumaroMessage::pairingApply(second.apply({2})), Link::tcp, secondSlot(cardOf(second), "127.0.0.3"));
    }
    const RecordingPromptWindows::Counts& window() const { return *fakes.windows->counts; }

    TabletIdentity first{"10000000-0000-4000-8000-000000000001", "一号"};
    TabletIdentity second{"20000000-0000-4000-8000-000000000002", "二号"};
};

TEST_F(Prompt, NoWindowUntilTheFirstRequestThenTheSameOneEachTime) {
    EXPECT_FALSE(prompt->hasWindow());
    // Hiding before any request must neither make a window nor count as ordering one out.
    prompt->hide();
    EXPECT_EQ(window().orderOuts, 0);
    twoRequests();
    EXPECT_EQ(window().made, 1);
    EXPECT_EQ(window().title, "Corvx：设备请求配对");
    // The second request came within the short while of the first: it waits on the same window,
    // which comes forward once more when that while is over.
    EXPECT_EQ(window().presents, 1);
    executor.advance(PairingRequestBook::kCallGap);
    EXPECT_EQ(window().presents, 2);
    EXPECT_EQ(window().made, 1);
}

TEST_F(Prompt, ReturnNeverAllowsAndEscapeRefusesTheShownRequest) {
    twoRequests();
    auto shown = prompt->model(*coordinator);
    ASSERT_EQ(shown.request->requestID, platform::Bytes{1});
    prompt->keyPressed(MacPairingPromptController::Key::returnKey, *coordinator, shown);
    EXPECT_EQ(coordinator->pendingRequests().get().size(), 2u);
    EXPECT_FALSE(store.peer(first.deviceID()));

    // The clock is not advanced after the requests, so the second present counted below comes with
    // the answer and not from the end of kCallGap.
    prompt->keyPressed(MacPairingPromptController::Key::escape, *coordinator, shown);
    ASSERT_EQ(coordinator->pendingRequests().get().size(), 1u);
    EXPECT_FALSE(store.peer(first.deviceID()));
    // Answering one brings the window forward with the next.
    EXPECT_EQ(window().presents, 2);
    EXPECT_EQ(prompt->model(*coordinator).request->requestID, platform::Bytes{2});
}

TEST_F(Prompt, TheButtonsActOnTheRequestThatWasShown) {
    twoRequests();
    const auto shown = prompt->model(*coordinator);
    // The shown request is withdrawn meanwhile; the click must not allow the next one.
    coordinator->removePendingRequests(first.deviceID());
    prompt->allow(*coordinator, shown);
    EXPECT_FALSE(store.peer(second.deviceID()));
    EXPECT_EQ(coordinator->pendingRequests().get().size(), 1u);

    // A freshly taken model names the second request, so the same call now stores its key; with
    // nothing left waiting, the window goes away.
    prompt->allow(*coordinator, prompt->model(*coordinator));
    EXPECT_TRUE(store.peer(second.deviceID()));
    EXPECT_FALSE(prompt->isVisible());
}

TEST_F(Prompt, ClosingTheWindowLeavesTheTicketsAndTheNextRequestShowsItAgain) {
    twoRequests();
    prompt->windowClosed();
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_EQ(coordinator->pendingRequests().get().size(), 2u);
    TabletIdentity third("30000000-0000-4000-8000-000000000003", "三号");
    handshake(third);
    // This request comes within kCallGap of the earlier ones, so it joins the list without calling
    // the user; the closed window returns when the held-back call falls due.
    handle(LumaroMessage::pairingApply(third.apply({3})), Link::tcp, Source::primary("127.0.0.4"));
    EXPECT_FALSE(prompt->isVisible()) << "the user was called a moment ago";
    executor.advance(PairingRequestBook::kCallGap);
    EXPECT_TRUE(prompt->isVisible());
}

TEST_F(Prompt, HideIfIdleKeepsAWindowWithWork) {
    twoRequests();
    prompt->hideIfIdle(*coordinator);
    EXPECT_TRUE(prompt->isVisible());
    coordinator->removePendingRequests(first.deviceID());
    coordinator->removePendingRequests(second.deviceID());
    prompt->hideIfIdle(*coordinator);
    EXPECT_FALSE(prompt->isVisible());
}

// Only a prompt given no window maker is a gap the start-up line names: one made on windows,
// and the windowless one chosen where no display exists, are not.
TEST_F(Prompt, OnlyAPromptGivenNoWindowsIsNamedAnIdleSeam) {
    const struct {
        const char* made;
        std::function<std::shared_ptr<MacPairingPromptController>()> make;
        bool named;
    } rows[] = {
        {"on windows",
         [this] { return std::make_shared<MacPairingPromptController>(fakes.windows, clock, screenLock); }, false},
        {"windowless", [this] { return MacPairingPromptController::windowless(clock); }, false},
        {"without windows", [this] { return std::make_shared<MacPairingPromptController>(nullptr, clock, screenLock); },
         true},
    };
    for (const auto& row : rows) {
        idle_stand_ins::resetForTesting();
        const auto made = row.make();
        const auto idle = idle_stand_ins::list();
        EXPECT_EQ(std::count(idle.begin(), idle.end(), "MacPairingPromptController.windows"), row.named ? 1 : 0)
            << row.made;
        EXPECT_FALSE(made->hasWindow()) << row.made;
    }
    // The last row leaves its entry in the list, which is cleared here so that it does not reach
    // other tests.
    idle_stand_ins::resetForTesting();
}

TEST_F(Prompt, TheLockHintFollowsTheSession) {
    twoRequests();
    EXPECT_FALSE(prompt->model(*coordinator).request->lockHint);
    // The lock state is read each time a model is taken, so the hint appears without a new
    // request.
    screenLock.setLocked(true);
    EXPECT_TRUE(prompt->model(*coordinator).request->lockHint);
}

// A request leaves the prompt the moment its minute is over, also between the expiry step's
// seconds, and the window on screen shows the next one then.
TEST_F(Prompt, ARequestWhoseMinuteIsOverLeavesAtOnceAndTheNextIsShown) {
    // Counted from the start of the test, the first request comes at 0.25 s and ends at 60.25 s,
    // the second comes at 0.75 s and ends at 60.75 s. The half second between them puts the second
    // one's end between two expiry steps.
    executor.advance(0.25);
    handle(LumaroMessage::pairingApply(first.apply({1})), Link::tcp, secondSlot(cardOf(first), "127.0.0.2"));
    executor.advance(0.5);
    handle(LumaroMessage::pairingApply(second.apply({2})), Link::tcp, secondSlot(cardOf(second), "127.0.0.3"));
    ASSERT_TRUE(prompt->isVisible());
    const int refreshes = window().refreshes;
    executor.advance(59.5);
    ASSERT_EQ(coordinator->pendingRequests().get().size(), 1u);
    EXPECT_EQ(prompt->model(*coordinator).request->requestID, platform::Bytes{2});
    EXPECT_FALSE(prompt->model(*coordinator).request->queueLine);
    // One refresh in 59.5 s: the passing seconds add none, only the change of the shown request
    // does.
    EXPECT_EQ(window().refreshes, refreshes + 1) << "the window shows the next one now";
    EXPECT_TRUE(prompt->isVisible());
    executor.advance(0.5);
    EXPECT_TRUE(coordinator->pendingRequests().get().empty()) << "at 60.75 s, not at the step of 61.25 s";
    EXPECT_FALSE(prompt->isVisible());
    // With the list empty the timer must stop too, or it would go on waking for nothing.
    EXPECT_FALSE(coordinator->hasRequestTimer());
}

// Where the clock jumps past a request's minute before the expiry step runs, the prompt already
// shows the next one.
TEST_F(Prompt, ARequestPastItsMinuteIsNotShownBeforeTheSweep) {
    handle(LumaroMessage::pairingApply(first.apply({1})), Link::tcp, secondSlot(cardOf(first), "127.0.0.2"));
    executor.advance(30);
    handle(LumaroMessage::pairingApply(second.apply({2})), Link::tcp, secondSlot(cardOf(second), "127.0.0.3"));
    // The second request came at 30 s and ends at 90 s. Moving the clock to 61 s puts the first
    // one second past its minute and leaves the second 29 s, while both tickets are still in the
    // list.
    clock.setWallTime(clock.wallTime() + 31);
    ASSERT_EQ(coordinator->pendingRequests().get().size(), 2u) << "not swept yet";
    const auto shown = prompt->model(*coordinator);
    ASSERT_TRUE(shown.request);
    EXPECT_EQ(shown.request->requestID, platform::Bytes{2});
    EXPECT_EQ(shown.request->remainingSeconds, 29);
    EXPECT_FALSE(shown.request->queueLine);
    // At 91 s both are past their minute, so the handled line shows although no sweep has run.
    clock.setWallTime(clock.wallTime() + 30);
    EXPECT_EQ(prompt->model(*coordinator).handledText, "这条请求已经处理完了。");
}

// A click on a window drawn before the clock jumped past the request's minute decides nothing:
// the request has run out, as the window now says, and the tablet hears that it expired.
TEST_F(Prompt, AClickOnARequestPastItsMinuteFindsItRunOut) {
    using Status = PairingDecisionStatus;
    // Both buttons must end the same way: the request runs out, and neither an approval nor a
    // refusal is sent.
    const std::vector<std::pair<const char*, std::function<void(const Model&)>>> clicks = {
        {"allow", [&](const Model& shown) { prompt->allow(*coordinator, shown); }},
        {"refuse", [&](const Model& shown) { prompt->refuse(*coordinator, shown); }},
    };
    for (const auto& [name, click] : clicks) {
        SCOPED_TRACE(name);
        make();
        // Messages from the previous pass would upset the count of exactly one decision below.
        fakes.secondary->sent.clear();
        ASSERT_EQ(askInSecondSlot(first, "127.0.0.2", {1})->status, Status::pending);
        const auto drawn = prompt->model(*coordinator);
        ASSERT_TRUE(drawn.request);
        clock.setWallTime(clock.wallTime() + 61);
        click(drawn);
        EXPECT_TRUE(coordinator->pendingRequests().get().empty());
        EXPECT_FALSE(store.isTrusted(first.deviceID(), first.fingerprint()));
        const auto told = decisionsIn(fakes.secondary->sent);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].status, Status::expired);
        EXPECT_EQ(told[0].requestID, platform::Bytes{1});
    }
}

}  // namespace

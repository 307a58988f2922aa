#include "trust/CoordinatorFixture.h"

namespace {

using Status = PairingDecisionStatus;

class Requests : public CoordinatorFixture {
protected:
    // A connected, proven, unpaired tablet.
    void provenStranger() {
        connect();
        handshake(tablet);
        replies.clear();
    }
    void apply(const Bytes& requestID, Link via = Link::tcp) {
        handle(LumaroMessage::pairingApply(tablet.apply(requestID)), via);
    }
    size_t pending() const { return coordinator->pendingRequests().get().size(); }
    // `who` dials the primary from `address`, greets, proves its key, asks and leaves; the answer.
    std::optional<PairingDecision> askFrom(TabletIdentity& who, const std::string& address, const Bytes& requestID) {
        connect();
        replies.clear();
        handle(LumaroMessage::identityHello(who.hello()), Link::tcp, Source::primary(address));
        IdentityHello mine;
        for (const auto& m : replies) {
            if (const auto* h = m.as<IdentityHello>()) mine = *h;
        }
        prove(who, mine);
        replies.clear();
        handle(LumaroMessage::pairingApply(who.apply(requestID)), Link::tcp, Source::primary(address));
        const auto d = lastDecision();
        coordinator->notePeerDisconnected();
        return d;
    }
    // The user's calls so far: the beeps, the panel shown, the prompt brought forward.
    int calls() const { return fakes.beep->beeps + fakes.menuBar->shows + window().presents; }
    const RecordingPromptWindows::Counts& window() const { return *fakes.windows->counts; }

    TabletIdentity tablet;
};

TEST_F(Requests, ANewRequestIsPendingWithAPromptAndABeep) {
    provenStranger();
    const int beeps = fakes.beep->beeps;
    apply({0xA1});
    const auto d = lastDecision();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, Status::pending);
    EXPECT_EQ(d->requestID, Bytes{0xA1});
    EXPECT_EQ(d->message, "已送达，等待 Mac 上确认");
    EXPECT_EQ(d->expiresIn, 60);
    ASSERT_EQ(pending(), 1u);
    const auto ticket = coordinator->pendingRequests().get()[0];
    EXPECT_EQ(ticket.card.fingerprint, tablet.fingerprint());
    EXPECT_EQ(ticket.expiresAt - ticket.receivedAt, 60);
    EXPECT_EQ(ticket.id(), "oQ==");
    EXPECT_EQ(fakes.beep->beeps, beeps + 1);
    EXPECT_EQ(window().made, 1);
    EXPECT_EQ(window().presents, 1);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_TRUE(coordinator->hasRequestTimer());
    EXPECT_EQ(coordinator->lastEvent().get(), "小林的 iPad 请求匹配 —— 等你点「允许」");
}

TEST_F(Requests, ARepeatedRequestGetsItsRemainingSecondsAndNoSecondPrompt) {
    provenStranger();
    apply({0xA1});
    executor.advance(18.4);
    const int beeps = fakes.beep->beeps;
    apply({0xA1});
    EXPECT_EQ(lastDecision()->status, Status::pending);
    EXPECT_EQ(lastDecision()->expiresIn, 42);
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(fakes.beep->beeps, beeps);
    EXPECT_EQ(window().presents, 1);
}

TEST_F(Requests, ANewerRequestOfTheSameTabletReplacesTheOlder) {
    provenStranger();
    apply({0xA1});
    executor.advance(10);
    apply({0xA2});
    EXPECT_EQ(lastDecision()->expiresIn, 50) << "in the first one's minute";
    ASSERT_EQ(pending(), 1u);
    EXPECT_EQ(coordinator->pendingRequests().get()[0].requestID, Bytes{0xA2});
    EXPECT_EQ(log.countContaining("同一台设备重新发起"), 1u);
    coordinator->approve({0xA1});
    EXPECT_FALSE(store.peer(tablet.deviceID()));
    EXPECT_EQ(log.countContaining("找不到对应请求"), 1u);
}

TEST_F(Requests, AllowingRecordsTheTabletAndTellsIt) {
    provenStranger();
    apply({0xA1});
    fakes.hub->take();
    coordinator->approve({0xA1});

    const auto stored = store.peer(tablet.deviceID());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fingerprint, tablet.fingerprint());
    EXPECT_EQ(stored->role, PeerRole::ipad);
    EXPECT_EQ(phase(), Phase::Case::trusted);
    EXPECT_TRUE(gateOpen());
    EXPECT_EQ(fakes.hub->flushes, 1);
    const auto decisions = decisionsIn(fakes.hub->take());
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].status, Status::approved);
    EXPECT_EQ(decisions[0].message, "已与「Studio Mac」配对");
    EXPECT_EQ(decisions[0].expiresIn, 0);
    EXPECT_EQ(pending(), 0u);
    EXPECT_FALSE(coordinator->hasRequestTimer());
    EXPECT_EQ(window().orderOuts, 1);
    EXPECT_EQ(coordinator->lastEvent().get(), "已允许「小林的 iPad」");

    // Next time it is trusted at once.
    coordinator->notePeerDisconnected();
    connect();
    const int beeps = fakes.beep->beeps;
    const auto mine = greet(tablet);
    EXPECT_TRUE(mine.trustsRecipient);
    prove(tablet, mine);
    EXPECT_TRUE(gateOpen());
    EXPECT_EQ(fakes.beep->beeps, beeps);
    EXPECT_EQ(window().presents, 1);
}

// Allowed on the main queue, the trust store's change has reached its observers before the
// coordinator moves to trusted.
TEST_F(Requests, AllowingOnTheMainQueueAnnouncesTheNewListFirst) {
    provenStranger();
    apply({0xA1});
    fakes.hub->take();
    const int64_t revision = coordinator->trustRevision().get();
    std::optional<int64_t> revisionAtTrusted;
    auto watch = coordinator->phase().subscribe([&](const Phase& p) {
        if (p.kind() == Phase::Case::trusted) revisionAtTrusted = coordinator->trustRevision().get();
    });
    std::optional<int64_t> revisionAfterApprove;
    executor.mainQueue().async([&] {
        coordinator->approve({0xA1});
        revisionAfterApprove = coordinator->trustRevision().get();
    });
    executor.runUntilIdle();
    EXPECT_EQ(revisionAtTrusted, revision + 1);
    EXPECT_EQ(revisionAfterApprove, revision + 1);
    EXPECT_EQ(decisionsIn(fakes.hub->take()).at(0).status, Status::approved);
}

TEST_F(Requests, AllowingALeftTabletsRequestOpensNothingForTheOneConnectedNow) {
    provenStranger();
    coordinator->notePeerDisconnected();
    apply({0xA1});
    ASSERT_EQ(pending(), 1u) << "a request just after the link went is taken up";

    // Another unpaired tablet connects and proves itself while the prompt still shows the first.
    TabletIdentity other("B0000000-0000-4000-8000-000000000000", "陌生的 iPad");
    connect();
    handshake(other);
    ASSERT_EQ(pending(), 1u);
    fakes.hub->take();
    coordinator->approve({0xA1});

    EXPECT_TRUE(store.peer(tablet.deviceID())) << "the tablet that asked is paired";
    EXPECT_FALSE(store.peer(other.deviceID()));
    ASSERT_EQ(phase(), Phase::Case::untrusted);
    EXPECT_EQ(coordinator->phase().get().card()->deviceID, other.deviceID());
    EXPECT_FALSE(coordinator->allowsPayload());
    EXPECT_FALSE(coordinator->allowsTransfer());
    EXPECT_EQ(fakes.hub->flushes, 0);
    EXPECT_EQ(coordinator->currentDeviceID(), other.deviceID());
    EXPECT_TRUE(decisionsIn(fakes.hub->take()).empty()) << "the answer is not the other tablet's to hear";
    EXPECT_EQ(log.countContaining("已不在它的连接上"), 1u);

    // Its own next connection is trusted as usual.
    coordinator->notePeerDisconnected();
    connect();
    handshake(tablet);
    EXPECT_TRUE(gateOpen());
}

TEST_F(Requests, ATrustedPhaseOpensTheGateOnlyForTheTabletItNames) {
    provenStranger();
    TabletIdentity other("B0000000-0000-4000-8000-000000000000", "陌生的 iPad");
    trust(other);
    const Coordinator::PeerCard otherCard{
        other.deviceID(), other.displayName(), other.fingerprint(), PeerRole::ipad, "", std::nullopt};
    coordinator->phase().set(Phase::trusted(otherCard));
    coordinator->refreshGate();
    EXPECT_FALSE(coordinator->allowsPayload());
    EXPECT_FALSE(coordinator->allowsTransfer());
}

// A fresh approval tells the tablet it is paired now, not that it was already.
TEST_F(Requests, TheApprovalTextFollowsTheLanguage) {
    l10n.localization().set(LMLanguage::english);
    provenStranger();
    apply({0xA1});
    fakes.hub->take();
    coordinator->approve({0xA1});
    EXPECT_EQ(decisionsIn(fakes.hub->take())[0].message, "Paired with \"Studio Mac\"");
}

TEST_F(Requests, RefusingWritesNothingAndTheNextRequestPromptsAgain) {
    provenStranger();
    apply({0xA1});
    fakes.hub->take();
    coordinator->deny({0xA1});
    EXPECT_FALSE(store.peer(tablet.deviceID()));
    EXPECT_FALSE(store.isBlocked(tablet.deviceID()));
    const auto decisions = decisionsIn(fakes.hub->take());
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].status, Status::denied);
    EXPECT_EQ(decisions[0].message, "配对请求被 Mac 拒绝");
    EXPECT_EQ(phase(), Phase::Case::untrusted);
    EXPECT_FALSE(gateOpen());
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_EQ(log.countContaining("对方再请求会再次弹窗"), 0u) << "the refusal holds a minute";
    EXPECT_EQ(log.countContaining("（不写信任库；这个地址一分钟内再用这把密钥请求会直接拒绝）"), 1u);

    // Within the minute the refusal stands for this key from this address, without a prompt.
    const int beeps = fakes.beep->beeps;
    executor.advance(59.0);
    apply({0xA2});
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(lastDecision()->status, Status::denied);
    EXPECT_EQ(lastDecision()->message, "配对请求被 Mac 拒绝");
    EXPECT_EQ(fakes.beep->beeps, beeps);
    EXPECT_FALSE(prompt->isVisible());

    // After it the same tablet may ask again.
    executor.advance(1.0);
    apply({0xA3});
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(lastDecision()->status, Status::pending);
    EXPECT_EQ(fakes.beep->beeps, beeps + 1);
    EXPECT_TRUE(prompt->isVisible());
    coordinator->deny({0x77});  // unknown: nothing
    EXPECT_EQ(pending(), 1u);
}

TEST_F(Requests, ARequestExpiresAfterSixtySecondsAndTheTabletIsTold) {
    provenStranger();
    apply({0xA1});
    fakes.hub->take();
    executor.advance(59.0);
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(coordinator->frontRequestRemainingSeconds(), 1);
    executor.advance(1.0);
    EXPECT_EQ(pending(), 0u);
    const auto decisions = decisionsIn(fakes.hub->take());
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].status, Status::expired);
    EXPECT_EQ(decisions[0].message, "配对请求超时，请重试");
    EXPECT_EQ(coordinator->lastEvent().get(), "请求匹配已超时作废");
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_FALSE(coordinator->hasRequestTimer());
    EXPECT_FALSE(store.peer(tablet.deviceID()));
    EXPECT_FALSE(coordinator->frontRequestRemainingSeconds());
}

// Nobody answers and the tablet is told its request expired; it asks again at once, alone: a new
// request with its full minute, its prompt and its beep, that in its turn runs out and is told.
TEST_F(Requests, ATabletWhoseRequestRanOutAsksAgainAloneAndIsAskedAbout) {
    struct Row {
        const char* name;
        std::optional<std::string> renewedFrom;  // where it asked again at 30 s, while it waited
        bool redials;                            // it dials again before it asks again
        std::string againAddress;
    };
    const std::vector<Row> rows = {
        {"on the same link", std::nullopt, false, "127.0.0.2"},
        {"redialed from the same address", std::nullopt, true, "127.0.0.2"},
        {"redialed from another address", std::nullopt, true, "127.0.0.3"},
        // Its own prompt at that address is no one else's.
        {"from where it renewed its request", "127.0.0.3", false, "127.0.0.3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make();
        provenStranger();
        handle(LumaroMessage::pairingApply(tablet.apply({0x01})), Link::tcp, Source::primary("127.0.0.2"));
        ASSERT_EQ(lastDecision()->status, Status::pending);
        if (row.renewedFrom) {
            executor.advance(30);
            handle(LumaroMessage::pairingApply(tablet.apply({0x11})), Link::tcp, Source::primary(*row.renewedFrom));
            ASSERT_EQ(lastDecision()->expiresIn, 30);
        }
        fakes.hub->take();
        executor.advance(row.renewedFrom ? 30 : 60);
        auto told = decisionsIn(fakes.hub->take());
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].status, Status::expired);
        EXPECT_EQ(told[0].message, "配对请求超时，请重试");
        ASSERT_EQ(pending(), 0u);

        if (row.redials) {
            coordinator->notePeerDisconnected();
            provenStranger();
        }
        const int beeps = fakes.beep->beeps;
        const int presents = window().presents;
        replies.clear();
        handle(LumaroMessage::pairingApply(tablet.apply({0x02})), Link::tcp, Source::primary(row.againAddress));
        const auto again = lastDecision();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, Status::pending);
        EXPECT_EQ(again->message, "已送达，等待 Mac 上确认");
        EXPECT_EQ(again->expiresIn, 60);
        ASSERT_EQ(pending(), 1u);
        const auto ticket = coordinator->pendingRequests().get()[0];
        EXPECT_EQ(ticket.requestID, Bytes{0x02});
        EXPECT_EQ(ticket.expiresAt - ticket.receivedAt, 60);
        EXPECT_EQ(fakes.beep->beeps, beeps + 1);
        EXPECT_EQ(window().presents, presents + 1);
        EXPECT_TRUE(prompt->isVisible());

        executor.advance(59);
        EXPECT_EQ(pending(), 1u);
        executor.advance(1);
        told = decisionsIn(fakes.hub->take());
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].status, Status::expired);
        EXPECT_EQ(told[0].requestID, Bytes{0x02});
        EXPECT_EQ(pending(), 0u);
        coordinator->notePeerDisconnected();
    }
}

// While the book is full, a key whose request ran out, or gave way to a first request, waits
// its minute, from whatever address it asks, and is told that it is this device's wait; with a
// place free it is asked about at once. Each row: the tablet asked at 0 from 127.0.0.2 and its
// request ran out at 60; eight first requests from other addresses come just before it asks
// again (or, when it gave way, at 61: it asked again at 60 and the eighth took its place).
TEST_F(Requests, WhileTheBookIsFullALapsedKeyWaitsItsMinute) {
    const std::string perKey = "Mac 上等待确认的请求太多，这台设备的上一条请求刚作废，请一分钟后再试";
    const std::string tooMany = "Mac 上等待确认的请求太多，请稍后再试";
    struct Row {
        const char* name;
        bool gaveWay;
        std::string againAddress;
        double after;  // from its request's end to its asking again
        bool full;     // else one of the eight is missing, or was refused
        Status status;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"ran out, full, same address", false, "127.0.0.2", 10, true, Status::rejected, perKey},
        {"ran out, full, another address", false, "127.0.0.3", 59, true, Status::rejected, perKey},
        // A return finds no place among first requests.
        {"ran out, full, its minute over", false, "127.0.0.2", 60, true, Status::rejected, tooMany},
        {"ran out, a place free", false, "127.0.0.2", 10, false, Status::pending, "已送达，等待 Mac 上确认"},
        {"gave way, full", true, "127.0.0.3", 10, true, Status::rejected, perKey},
        {"gave way, full, from where it asked", true, "127.0.0.2", 10, true, Status::rejected, perKey},
        {"gave way, a place freed", true, "127.0.0.3", 10, false, Status::pending, "已送达，等待 Mac 上确认"},
    };
    std::vector<TabletIdentity> firsts;
    for (int i = 0; i < 8; ++i) firsts.emplace_back("F2000000-0000-4000-8000-00000000000" + std::to_string(i));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make();
        log.clear();
        const auto fill = [&](int count) {
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(askInSecondSlot(firsts[i], "127.0.1." + std::to_string(i), {0xF0, uint8_t(i)})->status,
                          Status::pending);
            }
        };
        ASSERT_EQ(askInSecondSlot(tablet, "127.0.0.2", {0x01})->status, Status::pending);
        executor.advance(60);
        ASSERT_EQ(pending(), 0u);
        if (row.gaveWay) {
            ASSERT_EQ(askInSecondSlot(tablet, "127.0.0.2", {0x02})->status, Status::pending);
            executor.advance(1);
            fill(8);
            ASSERT_EQ(log.countContaining("让位给新的请求"), 1u);
            if (!row.full) coordinator->deny({0xF0, 0});
            executor.advance(row.after);
        } else {
            executor.advance(row.after - 1);
            fill(row.full ? 8 : 7);
            executor.advance(1);
        }
        ASSERT_EQ(pending(), row.full ? 8u : 7u);
        const int before = calls();
        const auto again = askInSecondSlot(tablet, row.againAddress, {0x03});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, row.status);
        EXPECT_EQ(again->message, row.message);
        if (row.status == Status::rejected) {
            EXPECT_EQ(again->expiresIn, 0);
            EXPECT_EQ(pending(), 8u) << "no ticket";
            EXPECT_EQ(calls(), before);
        } else {
            EXPECT_EQ(again->expiresIn, 60);
            EXPECT_EQ(pending(), 8u);
            EXPECT_TRUE(coordinator->pendingRequests().get().back().returning);
        }
        EXPECT_EQ(log.countContaining("的上一条「请求匹配」一分钟内刚超时或让过位 ⇒ 这次不弹窗，驳回"),
                  row.message == perKey ? 1u : 0u);
    }
}

TEST_F(Requests, TicketsExpiringTogetherAreEachAnsweredOnTheirOwnLink) {
    TabletIdentity other("A0000000-0000-4000-8000-000000000001", "板1");
    provenStranger();
    apply({0});
    handle(LumaroMessage::pairingApply(other.apply({1})), Link::tcp, secondSlot(cardOf(other), "127.0.0.3"));
    ASSERT_EQ(pending(), 2u);
    fakes.hub->take();
    const size_t events = log.countContaining("超时");
    executor.advance(61);
    const auto onPrimary = decisionsIn(fakes.hub->take());
    ASSERT_EQ(onPrimary.size(), 1u);
    EXPECT_EQ(onPrimary[0].status, Status::expired);
    EXPECT_EQ(onPrimary[0].requestID, Bytes{0});
    const auto inSlot = decisionsIn(fakes.secondary->sent);
    ASSERT_EQ(inSlot.size(), 1u);
    EXPECT_EQ(inSlot[0].status, Status::expired);
    EXPECT_EQ(inSlot[0].requestID, Bytes{1});
    EXPECT_EQ(log.countContaining("超时"), events + 2);
    EXPECT_EQ(pending(), 0u);
    EXPECT_FALSE(prompt->isVisible());
}

TEST_F(Requests, ChecksBeforeATicket) {
    struct Row {
        const char* name;
        std::function<void()> setUp;
        std::function<PairingApply()> apply;
        Link via;
        std::string message;
    };
    TabletIdentity other("BBBBBBBB-0000-4000-8000-000000000000");
    const std::vector<Row> rows = {
        {"no greeting on this connection", [] {}, [&] { return tablet.apply({1}); }, Link::tcp,
         "这台 Mac 还没收到你的身份信息，请重连后再试"},
        {"greeted, proof not passed", [&] { greet(tablet); }, [&] { return tablet.apply({1}); }, Link::tcp,
         "身份证明还没完成，请稍候再试"},
        {"proven on TCP, asked on the peer-to-peer link", [&] { handshake(tablet); }, [&] { return tablet.apply({1}); },
         Link::multipeer, "身份证明还没完成，请稍候再试"},
        {"another device ID", [&] { handshake(tablet); }, [&] { return other.apply({1}, false); }, Link::tcp,
         "设备身份对不上，请重连后再试"},
        {"another fingerprint", [&] { handshake(tablet); },
         [&] {
             auto a = tablet.apply({1});
             a.fingerprint = other.fingerprint();
             return a;
         },
         Link::tcp, "公钥指纹对不上，请重连后再试"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make();
        row.setUp();
        replies.clear();
        handle(LumaroMessage::pairingApply(row.apply()), row.via);
        const auto d = lastDecision();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->status, Status::rejected);
        EXPECT_EQ(d->message, row.message);
        EXPECT_EQ(d->expiresIn, 0);
        EXPECT_EQ(pending(), 0u);
    }
}

TEST_F(Requests, AnEmptyFingerprintWithTheRightDeviceIDIsAccepted) {
    provenStranger();
    handle(LumaroMessage::pairingApply(tablet.apply({5}, false)));
    EXPECT_EQ(lastDecision()->status, Status::pending);
}

TEST_F(Requests, ALateRequestWithinThreeSecondsUsesTheEndedConnection) {
    struct Row {
        double delay;
        bool proven;
        bool accepted;
    };
    for (const Row row : {Row{2.5, true, true}, Row{3.5, true, false}, Row{1.0, false, false}}) {
        SCOPED_TRACE(row.delay);
        make();
        connect();
        if (row.proven) {
            handshake(tablet);
        } else {
            greet(tablet);
        }
        coordinator->notePeerDisconnected();
        clock.advance(row.delay);
        replies.clear();
        apply({9});
        EXPECT_EQ(lastDecision()->status, row.accepted ? Status::pending : Status::rejected);
        if (row.accepted) {
            EXPECT_EQ(coordinator->pendingRequests().get()[0].card.deviceID, tablet.deviceID());
        } else {
            EXPECT_EQ(lastDecision()->message, "这台 Mac 还没收到你的身份信息，请重连后再试");
        }
    }
}

TEST_F(Requests, AnAlreadyTrustedTabletIsApprovedAtOnce) {
    trust(tablet);
    connect();
    handshake(tablet);
    const int beeps = fakes.beep->beeps;
    coordinator->setPairingMode(true);
    replies.clear();
    apply({3});
    const auto d = lastDecision();
    EXPECT_EQ(d->status, Status::approved);
    EXPECT_EQ(d->message, "已与「Studio Mac」配对");
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(fakes.beep->beeps, beeps);
    EXPECT_FALSE(coordinator->pairingModeActive().get());
    EXPECT_EQ(coordinator->lastEvent().get(), "「小林的 iPad」已在信任库，直接放行");
}

TEST_F(Requests, TheSecondSlotsRequestIsAnsweredThroughTheSlotOnly) {
    TabletIdentity primary("CCCCCCCC-0000-4000-8000-000000000000", "主 iPad");
    connect();
    handshake(primary);
    const Coordinator::PeerCard card{
        tablet.deviceID(), tablet.displayName(), tablet.fingerprint(), PeerRole::ipad, "2.3.0", "iPad Air"};
    const auto before = coordinator->phase().get();
    handle(LumaroMessage::pairingApply(tablet.apply({7})), Link::tcp, secondSlot(card));
    EXPECT_EQ(lastDecision()->status, Status::pending);
    ASSERT_EQ(pending(), 1u);
    EXPECT_EQ(coordinator->pendingRequests().get()[0].slot, &PairingSlot::secondTablet());
    EXPECT_EQ(coordinator->phase().get(), before);

    fakes.hub->take();
    coordinator->approve({7});
    EXPECT_TRUE(store.peer(tablet.deviceID()));
    EXPECT_EQ(fakes.secondary->refreshes, 1);
    ASSERT_EQ(decisionsIn(fakes.secondary->sent).size(), 1u);
    EXPECT_EQ(decisionsIn(fakes.secondary->sent)[0].status, Status::approved);
    EXPECT_TRUE(decisionsIn(fakes.hub->take()).empty());
    EXPECT_EQ(coordinator->phase().get(), before);

    // A request that does not match the slot's tablet is turned away.
    TabletIdentity stranger("DDDDDDDD-0000-4000-8000-000000000000");
    handle(LumaroMessage::pairingApply(stranger.apply({8})), Link::tcp, secondSlot(card));
    EXPECT_EQ(lastDecision()->status, Status::rejected);
    EXPECT_EQ(lastDecision()->message, "设备身份对不上，请重连后再试");
}

TEST_F(Requests, ClearingAllTrustEmptiesTheListWithoutAnswers) {
    std::vector<TabletIdentity> tablets;
    for (int i = 0; i < 3; ++i) tablets.emplace_back("E0000000-0000-4000-8000-00000000000" + std::to_string(i));
    for (int i = 0; i < 3; ++i) {
        handshake(tablets[i]);
        handle(LumaroMessage::pairingApply(tablets[i].apply({uint8_t(i)})));
    }
    fakes.hub->take();
    coordinator->revokeAll();
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(decisionsIn(fakes.hub->take()).empty());
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_EQ(phase(), Phase::Case::rejected);
    ASSERT_EQ(fakes.hub->terminations.size(), 1u);
    EXPECT_EQ(fakes.hub->terminations[0].message, "Mac 清空了信任列表");
}

TEST_F(Requests, RefusingTheConnectedTabletEndsItsSession) {
    provenStranger();
    apply({0xA1});
    fakes.hub->take();
    coordinator->rejectCurrentPeer();
    const auto decisions = decisionsIn(fakes.hub->take());
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].status, Status::denied);
    EXPECT_EQ(decisions[0].message, "Mac 拒绝了这台设备");
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(coordinator->phase().get().reason(), "你在 Mac 上拒绝了这台设备");
    ASSERT_EQ(fakes.hub->terminations.size(), 1u);
    EXPECT_EQ(fakes.hub->terminations[0].reason, SessionTerminationReason::unverifiedPeer);
    EXPECT_FALSE(store.peer(tablet.deviceID()));
}

TEST_F(Requests, RevokingTheConnectedTabletEndsItsSession) {
    trust(tablet);
    connect();
    handshake(tablet);
    coordinator->revoke(tablet.deviceID());
    EXPECT_FALSE(store.peer(tablet.deviceID()));
    EXPECT_EQ(coordinator->phase().get().reason(), "信任已被撤销");
    EXPECT_FALSE(gateOpen());
    ASSERT_EQ(fakes.hub->terminations.size(), 1u);
    EXPECT_EQ(fakes.hub->terminations[0].message, "Mac 撤销了对这台设备的信任");
    coordinator->notePeerDisconnected();
    EXPECT_EQ(phase(), Phase::Case::idle);
}

TEST_F(Requests, PairingModeAsksTheTabletToShowItsButton) {
    provenStranger();
    fakes.hub->take();
    coordinator->setPairingMode(true);
    EXPECT_TRUE(coordinator->pairingModeActive().get());
    const auto sent = fakes.hub->take();
    ASSERT_EQ(sent.size(), 1u);
    const auto* p = sent[0].as<PairingPrompt>();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->nonce.size(), 8u);
    EXPECT_EQ(p->hostName, "Studio Mac");
    EXPECT_EQ(coordinator->lastEvent().get(), "已准备好：请在 iPad 上点「请求匹配」，之后在这台 Mac 上点「允许」");

    // A stranger greeting while the mode is on is asked too.
    TabletIdentity newcomer("FFFFFFFF-0000-4000-8000-000000000000");
    greet(newcomer);
    EXPECT_EQ(decisionsIn(fakes.hub->sent).size(), 0u);
    EXPECT_EQ(fakes.hub->take().size(), 1u);

    coordinator->setPairingMode(false);
    EXPECT_FALSE(coordinator->pairingModeActive().get());
    EXPECT_EQ(coordinator->lastEvent().get(), "已退出手动匹配（自动流程继续）");
    greet(newcomer);
    EXPECT_TRUE(fakes.hub->take().empty());
}

// A tablet that redials greets again: its request stays, and its new apply takes the old one's
// place on the prompt without calling the user a second time.
TEST_F(Requests, AFreshGreetingOfTheDeviceKeepsItsTicket) {
    provenStranger();
    apply({0xA1});
    const int beeps = fakes.beep->beeps;
    coordinator->notePeerDisconnected();
    connect();
    handshake(tablet);
    ASSERT_EQ(pending(), 1u);
    EXPECT_EQ(log.countContaining("对端重新握手"), 0u);
    EXPECT_TRUE(coordinator->hasRequestTimer());
    EXPECT_TRUE(prompt->isVisible());
    replies.clear();
    apply({0xA2});
    EXPECT_EQ(lastDecision()->status, Status::pending);
    EXPECT_EQ(lastDecision()->expiresIn, 60);
    ASSERT_EQ(pending(), 1u);
    EXPECT_EQ(coordinator->pendingRequests().get()[0].requestID, Bytes{0xA2});
    EXPECT_EQ(fakes.beep->beeps, beeps);
    EXPECT_EQ(window().presents, 1);
    EXPECT_EQ(prompt->model(*coordinator).request->requestID, Bytes{0xA2});
}

// The device ID travels in clear: a pending request is replaced or voided only by the key that
// made it. The real tablet waits in the second slot; the other party acts on the primary link.
// A request under a device ID yields only to its own key; another key asking under the same ID
// waits beside it, and refusing that one on the primary link leaves the first one alone.
TEST_F(Requests, APendingRequestYieldsOnlyToItsOwnKey) {
    TabletIdentity stranger(tablet.deviceID(), "冒充的 iPad");
    enum class Act { apply, withdraw, applyAndRefused };
    struct Row {
        const char* name;
        TabletIdentity* actor;
        Act act;
        std::vector<Bytes> pending;  // the requests left waiting, oldest first
        bool answered;               // the actor heard a decision
    };
    const std::vector<Row> rows = {
        {"a stranger with its ID greets and applies", &stranger, Act::apply, {{0x01}, {0x02}}, true},
        {"a stranger with its ID withdraws", &stranger, Act::withdraw, {{0x01}}, false},
        {"a stranger with its ID applies and is refused", &stranger, Act::applyAndRefused, {{0x01}}, true},
        {"the tablet itself applies anew", &tablet, Act::apply, {{0x02}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make();
        replies.clear();
        handle(LumaroMessage::pairingApply(tablet.apply({0x01})), Link::tcp, secondSlot(cardOf(tablet), "127.0.0.3"));
        ASSERT_EQ(pending(), 1u);
        connect();
        handshake(*row.actor);
        replies.clear();
        fakes.hub->take();
        if (row.act == Act::withdraw) {
            handle(LumaroMessage::trustRevoke({tablet.deviceID(), "x"}));
        } else {
            handle(LumaroMessage::pairingApply(row.actor->apply({0x02})), Link::tcp, Source::primary("127.0.0.4"));
        }
        if (row.act == Act::applyAndRefused) coordinator->rejectCurrentPeer();
        const auto tickets = coordinator->pendingRequests().get();
        ASSERT_EQ(tickets.size(), row.pending.size());
        for (size_t i = 0; i < tickets.size(); ++i) {
            EXPECT_EQ(tickets[i].requestID, row.pending[i]);
            EXPECT_EQ(tickets[i].card.fingerprint,
                      i == 0 && row.pending[i] == Bytes{0x01} ? tablet.fingerprint() : row.actor->fingerprint());
        }
        const auto heard = decisionsIn(fakes.hub->take());
        EXPECT_EQ(lastDecision().has_value() || !heard.empty(), row.answered);
        for (const auto& d : heard)
            EXPECT_EQ(d.requestID, Bytes{0x02}) << "the first request is nobody else's to answer";
        coordinator->notePeerDisconnected();
    }
}

// A request outlives the link it came by: the prompt and the panel keep it until it expires.
// Allowing it trusts the key (the tablet proves it on its next dial); refusing it holds for
// that key and address for a minute. The answer goes only to the tablet that asked.
TEST_F(Requests, ARequestOutlivesItsLink) {
    struct Row {
        const char* name;
        bool fromSecondSlot;
        bool allow;
    };
    const std::vector<Row> rows = {
        {"primary, allowed", false, true},
        {"primary, refused", false, false},
        {"second slot, allowed", true, true},
        {"second slot, refused", true, false},
    };
    TabletIdentity newcomer("CCCCCCCC-0000-4000-8000-000000000000", "后来的 iPad");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store.revokeAll();
        make();
        const auto source = row.fromSecondSlot ? secondSlot(cardOf(tablet), "127.0.0.5") : Source::primary("127.0.0.5");
        if (!row.fromSecondSlot) provenStranger();
        handle(LumaroMessage::pairingApply(tablet.apply({0x01})), Link::tcp, source);
        ASSERT_EQ(pending(), 1u);
        if (row.fromSecondSlot) {
            coordinator->noteSecondaryLinkClosed();
            // Another tablet is in the slot now.
            handle(LumaroMessage::pairingApply(newcomer.apply({0x02})), Link::tcp,
                   secondSlot(cardOf(newcomer), "127.0.0.6"));
        } else {
            coordinator->notePeerDisconnected();
            connect();
            handshake(newcomer);
        }
        executor.advance(30);
        const auto& tickets = coordinator->pendingRequests().get();
        ASSERT_TRUE(std::any_of(tickets.begin(), tickets.end(), [](const auto& t) { return t.requestID == Bytes{1}; }));
        EXPECT_TRUE(prompt->isVisible());
        fakes.hub->take();
        fakes.secondary->sent.clear();
        if (row.allow) {
            coordinator->approve({0x01});
            EXPECT_TRUE(store.isTrusted(tablet.deviceID(), tablet.fingerprint()));
        } else {
            coordinator->deny({0x01});
            EXPECT_FALSE(store.peer(tablet.deviceID()));
        }
        EXPECT_TRUE(decisionsIn(fakes.hub->take()).empty());
        EXPECT_TRUE(decisionsIn(fakes.secondary->sent).empty());
        EXPECT_FALSE(store.peer(newcomer.deviceID()));

        // The tablet dials again from the same address and asks.
        replies.clear();
        if (row.fromSecondSlot) {
            handle(LumaroMessage::pairingApply(tablet.apply({0x03})), Link::tcp, source);
        } else {
            coordinator->notePeerDisconnected();
            connect();
            const auto mine = greet(tablet);
            EXPECT_EQ(mine.trustsRecipient, row.allow);
            prove(tablet, mine);
            EXPECT_EQ(gateOpen(), row.allow);
            replies.clear();
            handle(LumaroMessage::pairingApply(tablet.apply({0x03})), Link::tcp, source);
        }
        EXPECT_EQ(lastDecision()->status, row.allow ? Status::approved : Status::denied);
    }
}

// Each request from a key without trust costs the user at most one prompt per address a minute;
// a refusal holds for that key and address for a minute. The empty address is one address.
TEST_F(Requests, OnePromptPerAddressAMinute) {
    TabletIdentity other("BBBBBBBB-0000-4000-8000-000000000000", "另一台 iPad");
    struct Row {
        const char* name;
        std::string secondAddress;
        double after;   // seconds from the first request to the second
        bool refused;   // the user refused the first; else it was left unanswered
        bool sameKey;   // the second request is the first tablet's own
        Status status;  // the answer to the second
        bool prompts;   // the second calls the user
    };
    const std::vector<Row> rows = {
        {"someone new, same address, within the minute", "127.0.0.2", 30, false, false, Status::rejected, false},
        {"someone new, same address, after the minute", "127.0.0.2", 60, false, false, Status::pending, true},
        {"someone new, other address, within the minute", "127.0.0.3", 30, false, false, Status::pending, true},
        {"someone new, same address, the first refused", "127.0.0.2", 30, true, false, Status::rejected, false},
        {"someone new, unknown address twice", "", 30, false, false, Status::rejected, false},
        {"refused key, same address, within the minute", "127.0.0.2", 59, true, true, Status::denied, false},
        {"refused key, same address, after the minute", "127.0.0.2", 60, true, true, Status::pending, true},
        {"refused key, other address, within the minute", "127.0.0.3", 30, true, true, Status::pending, true},
        {"unanswered key asks again, same address", "127.0.0.2", 30, false, true, Status::pending, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make();
        const std::string firstAddress = row.secondAddress.empty() ? "" : "127.0.0.2";
        handle(LumaroMessage::pairingApply(tablet.apply({0x01})), Link::tcp, secondSlot(cardOf(tablet), firstAddress));
        ASSERT_EQ(lastDecision()->status, Status::pending);
        if (row.refused) coordinator->deny({0x01});
        executor.advance(row.after);
        const int beeps = fakes.beep->beeps;
        const int presents = window().presents;
        const size_t before = pending();
        TabletIdentity& asker = row.sameKey ? tablet : other;
        replies.clear();
        handle(LumaroMessage::pairingApply(asker.apply({0x02})), Link::tcp,
               secondSlot(cardOf(asker), row.secondAddress));
        const auto d = lastDecision();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->status, row.status);
        EXPECT_EQ(fakes.beep->beeps, beeps + (row.prompts ? 1 : 0));
        EXPECT_EQ(window().presents, presents + (row.prompts ? 1 : 0));
        if (row.status == Status::rejected) {
            EXPECT_EQ(d->message, "Mac 刚收到过这个地址的配对请求，请一分钟后再试");
            EXPECT_EQ(d->expiresIn, 0);
            EXPECT_EQ(pending(), before) << "no ticket";
        }
        if (row.status == Status::denied) EXPECT_EQ(d->message, "配对请求被 Mac 拒绝");
    }
}

// A stranger that keeps greeting as someone new and asking, from one address: one prompt and
// one beep a minute, the refusals logged at most once a second with a count of the rest.
TEST_F(Requests, RenewedIdentitiesFromOneAddressCostOnePromptAMinute) {
    const int beeps = fakes.beep->beeps;
    int pendings = 0;
    for (int i = 0; i < 300; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "F0000000-0000-4000-8000-%012d", i);
        TabletIdentity fake(id, "iPad " + std::to_string(i));
        connect();
        handle(LumaroMessage::identityHello(fake.hello()), Link::tcp, Source::primary("127.0.0.9"));
        IdentityHello mine;
        for (const auto& m : replies) {
            if (const auto* h = m.as<IdentityHello>()) mine = *h;
        }
        prove(fake, mine);
        replies.clear();
        handle(LumaroMessage::pairingApply(fake.apply({uint8_t(i >> 8), uint8_t(i)})), Link::tcp,
               Source::primary("127.0.0.9"));
        if (lastDecision()->status == Status::pending) ++pendings;
        coordinator->notePeerDisconnected();
        executor.advance(0.5);  // 150 s in all
    }
    EXPECT_EQ(pendings, 3) << "at 0, 60 and 120 s";
    EXPECT_EQ(fakes.beep->beeps, beeps + 6) << "the greeting's and the request's, once a minute each";
    EXPECT_EQ(window().presents, 3);
    EXPECT_LE(log.countContaining("一分钟内已弹过一次确认框"), 151u);
    EXPECT_GE(log.countContaining("条同类没记）"), 140u);
    EXPECT_LE(pending(), 2u) << "the oldest expired";
    // A tablet from another address is called out and shown at once.
    provenStranger();
    handle(LumaroMessage::pairingApply(tablet.apply({0x42})), Link::tcp, Source::primary("127.0.0.10"));
    EXPECT_EQ(lastDecision()->status, Status::pending);
    EXPECT_EQ(window().presents, 4);
    EXPECT_EQ(fakes.beep->beeps, beeps + 8);
}

// Refusing the connected tablet from the panel is a refusal too: its next request within the
// minute is refused without a prompt.
TEST_F(Requests, RefusingTheConnectedTabletHoldsForAMinute) {
    provenStranger();
    coordinator->rejectCurrentPeer();
    coordinator->notePeerDisconnected();
    for (const double after : {30.0, 30.0}) {
        executor.advance(after);
        connect();
        handshake(tablet);
        replies.clear();
        const int beeps = fakes.beep->beeps;
        apply({uint8_t(after)});
        EXPECT_EQ(fakes.beep->beeps, beeps + (pending() ? 1 : 0));
        coordinator->notePeerDisconnected();
    }
    EXPECT_EQ(lastDecision()->status, Status::pending) << "after the minute";
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(log.countContaining("一分钟内被拒绝过"), 1u);
}

// The user's new tablet asks first; sixty strangers follow from sixty addresses, one every 0.8 s,
// each greeting, proving, asking and leaving. The user is called a bounded number of times in
// all, the user's tablet keeps its place, and a stranger that found no room may ask again at once.
TEST_F(Requests, StrangersFromManyAddressesCostTheUserABoundedAmountInAll) {
    ASSERT_EQ(askFrom(tablet, "127.0.0.2", {0xA1})->status, Status::pending);
    std::vector<TabletIdentity> strangers;
    for (int i = 0; i < 60; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "F0000000-0000-4000-8000-%012d", i);
        strangers.emplace_back(id, "Stranger " + std::to_string(i));
    }
    std::vector<Status> answers;
    for (int i = 0; i < 60; ++i) {
        executor.advance(0.8);
        answers.push_back(askFrom(strangers[i], "127.0.1." + std::to_string(i), {uint8_t(i)})->status);
    }
    executor.advance(5);
    // 53 s: a call at most every 5 s for the greetings, and as often for the requests.
    EXPECT_LE(fakes.beep->beeps, 2 * 12);
    EXPECT_LE(fakes.menuBar->shows, 2 * 12);
    EXPECT_LE(window().presents, 12);
    ASSERT_EQ(pending(), PairingRequestBook::kMaxWaiting);
    EXPECT_EQ(coordinator->pendingRequests().get().front().requestID, Bytes{0xA1}) << "the first keeps its place";
    EXPECT_EQ(prompt->model(*coordinator).request->queueLine, "还有 7 条请求在排队");
    for (int i = 0; i < 60; ++i) EXPECT_EQ(answers[i], i < 7 ? Status::pending : Status::rejected) << i;
    EXPECT_EQ(log.countContaining("驳回最早的一条"), 0u);

    // The user refuses one stranger; one that gave way asks again at once from its address.
    coordinator->deny(coordinator->pendingRequests().get()[1].requestID);
    replies.clear();
    const auto again = askFrom(strangers[30], "127.0.1.30", {0xB0});
    EXPECT_EQ(again->status, Status::pending);
    EXPECT_EQ(pending(), PairingRequestBook::kMaxWaiting);
    const auto full = askFrom(strangers[31], "127.0.1.31", {0xB1});
    EXPECT_EQ(full->status, Status::rejected);
    EXPECT_EQ(full->message, "Mac 上等待确认的请求太多，请稍后再试");
    EXPECT_EQ(pending(), PairingRequestBook::kMaxWaiting);
}

// Requests that come while the user has just been called wait on the prompt they share, and the
// user is called once more for all of them when the short while is over.
TEST_F(Requests, RequestsInAShortWhileShareOneCall) {
    std::vector<TabletIdentity> tablets;
    for (int i = 0; i < 6; ++i) tablets.emplace_back("E1000000-0000-4000-8000-00000000000" + std::to_string(i));
    handle(LumaroMessage::pairingApply(tablets[0].apply({0})), Link::tcp, secondSlot(cardOf(tablets[0]), "127.0.2.0"));
    const int after = calls();
    EXPECT_EQ(window().presents, 1);
    for (int i = 1; i < 6; ++i) {
        executor.advance(0.5);
        handle(LumaroMessage::pairingApply(tablets[i].apply({uint8_t(i)})), Link::tcp,
               secondSlot(cardOf(tablets[i]), "127.0.2." + std::to_string(i)));
        EXPECT_EQ(lastDecision()->status, Status::pending);
    }
    EXPECT_EQ(calls(), after) << "no call inside the short while";
    // A line a second: the five came in 2 s.
    EXPECT_EQ(log.countContaining("已排进确认框"), 3u);
    EXPECT_EQ(log.countContaining("此前另有 1 条同类记录未逐条写出"), 2u);
    executor.advance(PairingRequestBook::kCallGap);
    EXPECT_EQ(window().presents, 2) << "one call for the five";
    EXPECT_EQ(fakes.beep->beeps, 2);
    executor.advance(30);
    EXPECT_EQ(window().presents, 2);
}

// Two tablets behind one address: the first allowed, the second asks 5 s later and is shown. A
// prompt that was refused or is still waiting turns someone new from there away.
TEST_F(Requests, AnAllowedPromptLeavesNoMarkOnItsAddress) {
    enum class Answer { allowed, refused, none };
    struct Row {
        const char* name;
        Answer answer;
        Status second;
    };
    const std::vector<Row> rows = {
        {"allowed", Answer::allowed, Status::pending},
        {"refused", Answer::refused, Status::rejected},
        {"unanswered", Answer::none, Status::rejected},
    };
    TabletIdentity second("B0000000-0000-4000-8000-000000000002", "第二台 iPad");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store.revokeAll();
        make();
        handle(LumaroMessage::pairingApply(tablet.apply({0x01})), Link::tcp, secondSlot(cardOf(tablet), "127.0.0.2"));
        if (row.answer == Answer::allowed) coordinator->approve({0x01});
        if (row.answer == Answer::refused) coordinator->deny({0x01});
        executor.advance(5);
        const int presents = window().presents;
        replies.clear();
        handle(LumaroMessage::pairingApply(second.apply({0x02})), Link::tcp, secondSlot(cardOf(second), "127.0.0.2"));
        EXPECT_EQ(lastDecision()->status, row.second);
        EXPECT_EQ(window().presents, presents + (row.second == Status::pending ? 1 : 0));
    }
}

// One trusted key per device ID. While the paired key proves itself on a live link, a request
// under its ID with another key is refused at once and never shown; while the paired tablet is
// away, such a request is shown saying that allowing it replaces the paired tablet's key.
TEST_F(Requests, ARequestUnderAPairedDeviceIDWithAnotherKey) {
    TabletIdentity stranger(tablet.deviceID(), "冒充的 iPad");
    enum class Where { primary, secondSlot, away };
    struct Row {
        const char* name;
        Where paired;
        Status status;
    };
    const std::vector<Row> rows = {
        {"the paired tablet proven on the primary", Where::primary, Status::denied},
        {"the paired tablet proven in the second slot", Where::secondSlot, Status::denied},
        {"the paired tablet away", Where::away, Status::pending},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store.revokeAll();
        trust(tablet);
        fakes.secondary->proven.reset();
        make();
        const size_t lines = log.countContaining("正用已配对的密钥在线");
        const int before = calls();
        replies.clear();
        if (row.paired == Where::primary) {
            connect();
            handshake(tablet);
            ASSERT_TRUE(gateOpen());
            replies.clear();
            handle(LumaroMessage::pairingApply(stranger.apply({0x02})), Link::tcp,
                   secondSlot(cardOf(stranger), "127.0.0.7"));
        } else {
            if (row.paired == Where::secondSlot)
                fakes.secondary->proven = std::make_pair(tablet.deviceID(), tablet.fingerprint());
            connect();
            handshake(stranger);
            replies.clear();
            handle(LumaroMessage::pairingApply(stranger.apply({0x02})), Link::tcp, Source::primary("127.0.0.7"));
        }
        const auto d = lastDecision();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->status, row.status);
        if (row.status == Status::denied) {
            EXPECT_EQ(d->message, "配对请求被 Mac 拒绝");
            EXPECT_EQ(pending(), 0u);
            EXPECT_EQ(calls(), before) << "no prompt, no beep";
            EXPECT_EQ(log.countContaining("正用已配对的密钥在线"), lines + 1);
        } else {
            ASSERT_EQ(pending(), 1u);
            EXPECT_EQ(prompt->model(*coordinator).request->replacesKeyLine,
                      "允许会替换已配对的「小林的 iPad」的密钥：原来那台将不再被信任");
            // The user allows it knowingly: the device ID's key is the new one now.
            coordinator->approve({0x02});
            EXPECT_TRUE(store.isTrusted(tablet.deviceID(), stranger.fingerprint()));
            EXPECT_FALSE(store.isTrusted(tablet.deviceID(), tablet.fingerprint()));
            EXPECT_EQ(log.countContaining("替换了「小林的 iPad」原来的密钥"), 1u);
        }
        EXPECT_TRUE(store.isTrusted(tablet.deviceID(),
                                    row.status == Status::denied ? tablet.fingerprint() : stranger.fingerprint()));
        coordinator->notePeerDisconnected();
    }
}

// The paired tablet comes back while another key's request under its ID waits: allowing that
// request then replaces nothing, and at the next second the request is refused.
TEST_F(Requests, APairedKeyComingBackRefusesTheRequestUnderItsID) {
    TabletIdentity stranger(tablet.deviceID(), "冒充的 iPad");
    for (const bool userAllows : {true, false}) {
        SCOPED_TRACE(userAllows ? "the user allows it" : "the next second");
        store.revokeAll();
        trust(tablet);
        make();
        handle(LumaroMessage::pairingApply(stranger.apply({0x02})), Link::tcp,
               secondSlot(cardOf(stranger), "127.0.0.7"));
        ASSERT_EQ(pending(), 1u);
        connect();
        handshake(tablet);
        ASSERT_TRUE(gateOpen());
        fakes.secondary->sent.clear();
        if (userAllows) {
            coordinator->approve({0x02});
        } else {
            executor.advance(1);
        }
        EXPECT_EQ(pending(), 0u);
        EXPECT_TRUE(store.isTrusted(tablet.deviceID(), tablet.fingerprint()));
        EXPECT_FALSE(store.isTrusted(tablet.deviceID(), stranger.fingerprint()));
        EXPECT_TRUE(gateOpen()) << "the paired tablet stays in";
        const auto told = decisionsIn(fakes.secondary->sent);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].status, Status::denied);
        EXPECT_FALSE(prompt->isVisible());
        coordinator->notePeerDisconnected();
    }
}

// Two keys ask under one device ID; allowing one refuses the other, which stays refused from
// its address for a minute.
TEST_F(Requests, AllowingOneKeyRefusesEveryOtherKeyUnderItsID) {
    TabletIdentity stranger(tablet.deviceID(), "冒充的 iPad");
    handle(LumaroMessage::pairingApply(tablet.apply({0x01})), Link::tcp, secondSlot(cardOf(tablet), "127.0.0.3"));
    connect();
    handshake(stranger);
    handle(LumaroMessage::pairingApply(stranger.apply({0x02})), Link::tcp, Source::primary("127.0.0.4"));
    ASSERT_EQ(pending(), 2u);
    fakes.hub->take();
    coordinator->approve({0x01});
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(store.isTrusted(tablet.deviceID(), tablet.fingerprint()));
    const auto told = decisionsIn(fakes.hub->take());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].status, Status::denied);
    EXPECT_EQ(told[0].requestID, Bytes{0x02});
    EXPECT_EQ(log.countContaining("这个 deviceID 已允许另一把密钥"), 1u);
    replies.clear();
    handle(LumaroMessage::pairingApply(stranger.apply({0x03})), Link::tcp, Source::primary("127.0.0.4"));
    EXPECT_EQ(lastDecision()->status, Status::denied);
    EXPECT_TRUE(store.isTrusted(tablet.deviceID(), tablet.fingerprint()));
}

// A tablet that asks again while its request waits keeps the request's place in line and its
// minute, and nobody is called for it; once the minute ran out unanswered, what it sends is a
// return, behind the first requests.
TEST_F(Requests, AskingAgainBuysNoTimeAndARequestThatRanOutComesBackAsAReturn) {
    TabletIdentity other("B0000000-0000-4000-8000-00000000000B", "另一台 iPad");
    ASSERT_EQ(askInSecondSlot(tablet, "127.0.0.2", {0x01})->status, Status::pending);
    executor.advance(5);
    ASSERT_EQ(askInSecondSlot(other, "127.0.0.3", {0x02})->status, Status::pending);
    const int before = calls();
    const size_t raised = log.countContaining("⇒ 已弹确认框");
    EXPECT_EQ(raised, 2u);

    executor.advance(35);
    const auto renewed = askInSecondSlot(tablet, "127.0.0.2", {0x03});
    EXPECT_EQ(renewed->status, Status::pending);
    EXPECT_EQ(renewed->expiresIn, 20);
    auto tickets = coordinator->pendingRequests().get();
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[0].requestID, Bytes{0x03}) << "first in line still";
    EXPECT_EQ(tickets[0].expiresAt - tickets[0].receivedAt, 60);
    EXPECT_EQ(calls(), before) << "no beep, no panel, no prompt raised";
    EXPECT_EQ(log.countContaining("⇒ 已弹确认框"), raised);
    EXPECT_EQ(log.countContaining("（同一台设备重新发起）⇒ 换成新的 requestID，仍排在原位，还剩 20s（不再弹窗）"), 1u);
    EXPECT_EQ(prompt->model(*coordinator).request->requestID, Bytes{0x03});

    // At its first minute it runs out, under the request ID the tablet knows.
    fakes.secondary->sent.clear();
    executor.advance(20);
    ASSERT_EQ(pending(), 1u);
    const auto told = decisionsIn(fakes.secondary->sent);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].status, Status::expired);
    EXPECT_EQ(told[0].requestID, Bytes{0x03});
    EXPECT_EQ(prompt->model(*coordinator).request->requestID, Bytes{0x02});

    // Asked again with room in the book: a request with its own minute, behind the first one.
    executor.advance(1);
    const auto back = askInSecondSlot(tablet, "127.0.0.2", {0x05});
    EXPECT_EQ(back->status, Status::pending);
    EXPECT_EQ(back->expiresIn, 60);
    tickets = coordinator->pendingRequests().get();
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[1].requestID, Bytes{0x05});
    EXPECT_TRUE(tickets[1].returning);

    // A first request goes before it.
    TabletIdentity third("C0000000-0000-4000-8000-00000000000C", "第三台 iPad");
    executor.advance(1);
    ASSERT_EQ(askInSecondSlot(third, "127.0.0.5", {0x06})->status, Status::pending);
    tickets = coordinator->pendingRequests().get();
    ASSERT_EQ(tickets.size(), 3u);
    EXPECT_EQ(tickets[0].requestID, Bytes{0x02});
    EXPECT_EQ(tickets[1].requestID, Bytes{0x06});
    EXPECT_FALSE(tickets[1].returning);
    EXPECT_EQ(tickets[2].requestID, Bytes{0x05});
    // Once the one before has gone, the first request is on the prompt.
    executor.advance(3);
    EXPECT_EQ(prompt->model(*coordinator).request->requestID, Bytes{0x06});
}

// Asked again once the minute is over but before the expiry step ran (the clock jumped): the
// request has run out and is told so, and the new one is a request of its own.
TEST_F(Requests, AskingAgainPastTheMinuteFindsTheRequestRunOut) {
    ASSERT_EQ(askInSecondSlot(tablet, "127.0.0.2", {0x01})->status, Status::pending);
    ASSERT_EQ(pending(), 1u);
    clock.setWallTime(clock.wallTime() + 61);
    const auto again = askInSecondSlot(tablet, "127.0.0.2", {0x02});
    EXPECT_EQ(again->status, Status::pending);
    EXPECT_EQ(again->expiresIn, 60);
    ASSERT_EQ(pending(), 1u);
    EXPECT_EQ(coordinator->pendingRequests().get()[0].requestID, Bytes{0x02});
    const auto told = decisionsIn(fakes.secondary->sent);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].status, Status::expired);
    EXPECT_EQ(told[0].requestID, Bytes{0x01});
}

// Eight strangers from eight addresses, each with a key of its own, ask once and then again
// every 40 s: each renews its request at 40 s, it runs out at 60 s, and the next one is a
// return, so from 80 s they fill the book with returns for a minute, then for 20 s hold
// nothing. The user's new tablet asks through the second slot every 10 s, from whenever it
// starts: its request is pending on its first or second try and shown on the prompt at once,
// and it stays until the user answers. Without strangers, as ever.
TEST_F(Requests, TheUsersNewTabletIsShownWhileStrangersKeepAsking) {
    struct Row {
        const char* name;
        int strangers;
        double start;  // when the user's tablet first asks
        bool full;     // the strangers fill the book then: the oldest of them gives way
    };
    const std::vector<Row> rows = {
        {"no strangers", 0, 30, false},
        {"the strangers' first requests ran out", 8, 70, false},
        {"their returns fill the book", 8, 115, true},
        {"the book full of returns since a while", 8, 125, true},
        {"their returns ran out", 8, 150, false},
        {"their second returns", 8, 200, true},
        {"their third returns", 8, 250, true},
    };
    std::vector<TabletIdentity> strangers;
    for (int i = 0; i < 8; ++i) {
        strangers.emplace_back("F1000000-0000-4000-8000-00000000000" + std::to_string(i),
                               "陌生人 " + std::to_string(i));
    }
    TabletIdentity mine("D0000000-0000-4000-8000-00000000000D", "我的新 iPad");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make();
        log.clear();
        fakes.windows->counts->presents = 0;
        double t = 0;
        int tries = 0;
        std::optional<double> pendingSince;
        bool shownAtOnce = false;
        size_t mostWaiting = 0;
        int step = 0;
        // In half-second steps; stranger i asks at i/2 s, then every 40 s.
        for (; t < row.start + 50; t += 0.5, ++step) {
            for (int i = 0; i < row.strangers; ++i) {
                const double since = t - 0.5 * i;
                if (since < 0 || std::fmod(since, 40.0) != 0) continue;
                askInSecondSlot(strangers[i], "127.0.1." + std::to_string(i), {uint8_t(i), uint8_t(step)});
            }
            if (!pendingSince && t >= row.start && std::fmod(t - row.start, 10.0) == 0) {
                ++tries;
                if (askInSecondSlot(mine, "127.0.0.2", {0xD0, uint8_t(tries)})->status == Status::pending) {
                    pendingSince = t;
                    const auto shown = prompt->model(*coordinator);
                    shownAtOnce = prompt->isVisible() && shown.request &&
                                  shown.request->deviceLine == "设备：我的新 iPad（请求匹配）";
                }
            }
            if (pendingSince) {
                const auto tickets = coordinator->pendingRequests().get();
                ASSERT_TRUE(std::any_of(tickets.begin(), tickets.end(),
                                        [&](const auto& ticket) { return ticket.card.sameKey(cardOf(mine)); }))
                    << "kept at " << t;
                ASSERT_EQ(prompt->model(*coordinator).request->deviceLine, "设备：我的新 iPad（请求匹配）") << t;
            }
            mostWaiting = std::max(mostWaiting, pending());
            executor.advance(0.5);
        }
        ASSERT_TRUE(pendingSince);
        EXPECT_LE(tries, 2);
        EXPECT_TRUE(shownAtOnce);
        EXPECT_LE(mostWaiting, PairingRequestBook::kMaxWaiting);
        EXPECT_EQ(log.countContaining("）让位给新的请求：我的新 iPad（"), row.full ? 1u : 0u);
        // A stranger whose request ran out or gave way finds the book full and waits its minute.
        if (row.strangers > 0) EXPECT_GT(log.countContaining("一分钟内刚超时或让过位 ⇒ 这次不弹窗"), 0u);
        // Every raise is one line that says so; nothing else says it.
        EXPECT_EQ(log.countContaining("⇒ 已弹确认框") + log.countContaining("⇒ 再弹一次确认框"),
                  static_cast<size_t>(window().presents));
        // The user allows it.
        prompt->allow(*coordinator, prompt->model(*coordinator));
        EXPECT_TRUE(store.isTrusted(mine.deviceID(), mine.fingerprint()));
        store.revokeAll();
    }
}

}  // namespace

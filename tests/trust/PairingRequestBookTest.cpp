#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trust/PairingRequestBook.h"

namespace {

using Admission = PairingRequestBook::Admission;

PairingPeerCard card(const std::string& id, const std::string& fingerprint = "AAAA") {
    return {id, "iPad " + id, fingerprint, PeerRole::ipad, "", std::nullopt};
}

PairingRequestTicket ticket(const PairingPeerCard& c, const std::string& address) {
    return {{0x01}, c, 0, 60, &PairingSlot::primaryTablet(), address};
}

// Each row: what is waiting and what the address's past was; then one new request from
// 10.0.0.2.
TEST(PairingRequestBook, AdmitsANewRequestByWhatWaitsAndWhatItsAddressLeft) {
    enum class Past { nothing, shown, shownOwn, shownAndAllowed, refused, refusedOtherKey };
    struct Row {
        const char* name;
        size_t othersWaiting;  // from other addresses
        bool ownWaiting;       // its own key's request waits
        Past past;
        Admission admission;
    };
    const std::vector<Row> rows = {
        {"first from its address", 0, false, Past::nothing, Admission::show},
        {"someone new where one was shown", 0, false, Past::shown, Admission::askedHere},
        {"someone new where the shown one was allowed", 0, false, Past::shownAndAllowed, Admission::show},
        // Its request ran out or gave way: its own prompt there holds only others back.
        {"its own key where its request was shown and went", 0, false, Past::shownOwn, Admission::show},
        {"a key refused from there", 0, false, Past::refused, Admission::refused},
        {"another key where one was refused", 0, false, Past::refusedOtherKey, Admission::askedHere},
        {"its own again where it was shown", 0, true, Past::shown, Admission::showQuietly},
        // Its request keeps its place on the prompt: nobody is called for it again.
        {"its own again from a new address", 0, true, Past::nothing, Admission::showQuietly},
        {"the waiting list is full", PairingRequestBook::kMaxWaiting, false, Past::nothing, Admission::full},
        {"full, but its own request waits", PairingRequestBook::kMaxWaiting - 1, true, Past::shown,
         Admission::showQuietly},
        {"one place left", PairingRequestBook::kMaxWaiting - 1, false, Past::nothing, Admission::show},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PairingRequestBook book;
        std::vector<PairingRequestTicket> waiting;
        for (size_t i = 0; i < row.othersWaiting; ++i) {
            const std::string address = "10.0.1." + std::to_string(i);
            const auto c = card("other-" + std::to_string(i));
            ASSERT_EQ(book.admit(waiting, c, address, 0), Admission::show);
            waiting.push_back(ticket(c, address));
        }
        const auto asker = card("asker");
        const auto before = card("before", "BBBB");
        switch (row.past) {
            case Past::nothing:
                break;
            case Past::shown:
            case Past::shownOwn:
            case Past::shownAndAllowed:
            case Past::refused:
            case Past::refusedOtherKey: {
                const bool own = row.ownWaiting || row.past == Past::refused || row.past == Past::shownOwn;
                const auto first = own ? asker : before;
                ASSERT_EQ(book.admit(waiting, first, "10.0.0.2", 1), Admission::show);
                if (row.past == Past::shownAndAllowed) book.allowed(ticket(first, "10.0.0.2"));
                if (row.past == Past::refused || row.past == Past::refusedOtherKey) {
                    book.refused("10.0.0.2", first.fingerprint, 2);
                }
                break;
            }
        }
        if (row.ownWaiting) waiting.push_back(ticket(asker, row.past == Past::shown ? "10.0.0.2" : "10.0.0.9"));
        EXPECT_EQ(book.admit(waiting, asker, "10.0.0.2", 30), row.admission);
    }
}

PairingRequestTicket returned(const PairingPeerCard& c, const std::string& address) {
    auto t = ticket(c, address);
    t.returning = true;
    return t;
}

// What comes back from a key whose request ran out unanswered, or from its address, within two
// minutes is a return; while the book is full, the key itself waits out the first minute. Each
// row: one request lapsed at 0 (key AAAA from 10.0.0.2); then a request at `at`, to a book with
// room or to one full of returns (where a first request takes a place).
TEST(PairingRequestBook, ALapsedKeyComesBackAsAReturnAndWaitsOnlyWhileTheBookIsFull) {
    struct Row {
        const char* name;
        std::string fingerprint;
        std::string address;
        double at;
        bool full;
        Admission admission;
        bool returning;
    };
    const std::vector<Row> rows = {
        {"the same key at once", "AAAA", "10.0.0.2", 0, false, Admission::show, true},
        {"the same key from elsewhere at once", "AAAA", "10.0.0.3", 0, false, Admission::show, true},
        {"the same key, full, within the minute", "AAAA", "10.0.0.2", 59.9, true, Admission::lapsed, true},
        {"the same key, full, from elsewhere", "AAAA", "10.0.0.3", 30, true, Admission::lapsed, true},
        {"the same key, full, after the minute", "AAAA", "10.0.0.2", 60, true, Admission::full, true},
        {"another key from its address", "BBBB", "10.0.0.2", 30, false, Admission::show, true},
        {"another key from its address, full", "BBBB", "10.0.0.2", 30, true, Admission::full, true},
        {"another key from another address, full", "BBBB", "10.0.0.3", 30, true, Admission::displaces, false},
        {"the same key after two minutes, full", "AAAA", "10.0.0.2", 120, true, Admission::displaces, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PairingRequestBook book;
        const auto first = card("first", "AAAA");
        ASSERT_EQ(book.admit({}, first, "10.0.0.2", -60), Admission::show);
        book.lapsed(ticket(first, "10.0.0.2"), 0);
        std::vector<PairingRequestTicket> waiting;
        for (size_t i = 0; row.full && i < PairingRequestBook::kMaxWaiting; ++i) {
            waiting.push_back(
                returned(card("w" + std::to_string(i), "K" + std::to_string(i)), "10.0.1." + std::to_string(i)));
        }
        const auto asker = card("asker", row.fingerprint);
        EXPECT_EQ(book.returning(asker, row.address, row.at), row.returning);
        EXPECT_EQ(book.admit(waiting, asker, row.address, row.at), row.admission);
    }
}

// A full book: a first request takes the place of the oldest return, and goes before every
// return; a return finds no room among returns; with no return waiting the newest is turned away.
TEST(PairingRequestBook, AFullBookMakesRoomForAFirstRequestOnlyByAReturn) {
    struct Row {
        const char* name;
        size_t returns;     // of the waiting, the last ones
        bool askerReturns;  // the asker's address let a request run out
        Admission admission;
        std::optional<size_t> givingWay;
    };
    const size_t n = PairingRequestBook::kMaxWaiting;
    const std::vector<Row> rows = {
        {"first requests only", 0, false, Admission::full, std::nullopt},
        {"one return", 1, false, Admission::displaces, n - 1},
        {"all returns", n, false, Admission::displaces, 0},
        {"a return asks", n, true, Admission::full, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PairingRequestBook book;
        if (row.askerReturns) book.lapsed(ticket(card("earlier", "EEEE"), "10.0.0.2"), 0);
        std::vector<PairingRequestTicket> waiting;
        for (size_t i = 0; i < n; ++i) {
            const std::string address = "10.0.1." + std::to_string(i);
            const auto c = card("w" + std::to_string(i), "K" + std::to_string(i));
            waiting.push_back(i >= n - row.returns ? returned(c, address) : ticket(c, address));
        }
        EXPECT_EQ(PairingRequestBook::givingWay(waiting), row.givingWay);
        EXPECT_EQ(book.admit(waiting, card("asker"), "10.0.0.2", 70), row.admission);
        EXPECT_EQ(PairingRequestBook::placeFor(waiting, false), n - row.returns) << "before every return";
        EXPECT_EQ(PairingRequestBook::placeFor(waiting, true), n) << "a return at the end";
    }
}

// A request turned away for want of room leaves no mark: it may ask again at once.
TEST(PairingRequestBook, ARequestThatGaveWayMayAskAgainAtOnce) {
    PairingRequestBook book;
    std::vector<PairingRequestTicket> waiting;
    for (size_t i = 0; i < PairingRequestBook::kMaxWaiting; ++i) {
        const auto c = card("w" + std::to_string(i));
        ASSERT_EQ(book.admit(waiting, c, "10.0.1." + std::to_string(i), 0), Admission::show);
        waiting.push_back(ticket(c, "10.0.1." + std::to_string(i)));
    }
    EXPECT_EQ(book.admit(waiting, card("late"), "10.0.0.2", 1), Admission::full);
    waiting.pop_back();
    EXPECT_EQ(book.admit(waiting, card("late"), "10.0.0.2", 2), Admission::show);
}

// Past the memory's room for addresses asked about this minute, a new address is turned away,
// never shown without its mark.
TEST(PairingRequestBook, AnAddressItCannotRememberIsNotShown) {
    PairingRequestBook book;
    for (size_t i = 0; i < PairingRequestMemory::kMaxEntries; ++i) {
        const auto c = card("w" + std::to_string(i));
        ASSERT_EQ(book.admit({}, c, "10.1." + std::to_string(i), double(i) * 0.1), Admission::show);
        book.allowed(ticket(c, "elsewhere"));  // answered, but not for these addresses
    }
    EXPECT_EQ(book.admit({}, card("late"), "10.0.0.2", 30), Admission::unremembered);
    EXPECT_EQ(book.admit({}, card("w0", "BBBB"), "10.1.0", 30), Admission::askedHere) << "still remembered";
    EXPECT_EQ(book.admit({}, card("late"), "10.0.0.2", 60.05), Admission::show) << "room once the first went";
}

// The user is called at most once in the gap for requests, and once in it for greetings; a call
// held back is owed and comes once the gap is over, as one.
TEST(PairingRequestBook, CallsTheUserAtMostOnceInTheGap) {
    PairingRequestBook book;
    const double gap = PairingRequestBook::kCallGap;
    EXPECT_TRUE(book.callForRequest(0));
    EXPECT_FALSE(book.callForRequest(1));
    EXPECT_FALSE(book.callForRequest(2));
    EXPECT_FALSE(book.owedCallDue(gap - 0.1));
    EXPECT_TRUE(book.owedCallDue(gap));
    EXPECT_FALSE(book.owedCallDue(gap + 0.1)) << "one call for all that were held back";
    EXPECT_FALSE(book.callForRequest(gap + 1));
    book.settle();
    EXPECT_FALSE(book.owedCallDue(2 * gap + 1)) << "nothing waits: nothing owed";
    EXPECT_TRUE(book.callForRequest(2 * gap + 1));

    // Greetings: once a minute an address, once in the gap from all of them.
    EXPECT_TRUE(book.callForGreeting("10.0.0.2", 100));
    EXPECT_FALSE(book.callForGreeting("10.0.0.3", 101));
    EXPECT_FALSE(book.callForGreeting("10.0.0.2", 100 + gap));
    EXPECT_TRUE(book.callForGreeting("10.0.0.3", 100 + gap));
    EXPECT_TRUE(book.callForGreeting("10.0.0.2", 160));
}

}  // namespace

/*
 * Covers notification delivery, change reporting by an observable value, and Base64. The
 * notification tests use a virtual executor whose queued work runs only when the test asks for it,
 * which lets them look at the state before and after delivery.
 */
#include <gtest/gtest.h>

#include "platform/Base64.h"
#include "platform/Notifications.h"
#include "platform/Observable.h"
#include "platform/sim/VirtualExecutor.h"

namespace platform {
namespace {

TEST(NotificationsTest, DeliveredLaterOnTheMainQueueToCurrentObservers) {
    TestClock clock;
    VirtualExecutor executor(clock);
    NotificationCenter center(executor.mainQueue());
    std::vector<std::string> got;
    bool onMain = false;
    auto a = center.addObserver("LumaroTrustStoreDidChange", [&](const Notification& n) {
        got.push_back("a:" + n.name);
        onMain = executor.mainQueue().isCurrent();
    });
    auto other = center.addObserver("Other", [&](const Notification&) { got.push_back("other"); });
    center.post("LumaroTrustStoreDidChange");
    // Posting only queues the delivery, so nothing arrives until the executor runs.
    EXPECT_TRUE(got.empty());
    executor.runUntilIdle();
    EXPECT_EQ(got, (std::vector<std::string>{"a:LumaroTrustStoreDidChange"}));
    EXPECT_TRUE(onMain);

    a.cancel();
    center.post("LumaroTrustStoreDidChange");
    executor.runUntilIdle();
    EXPECT_EQ(got.size(), 1u);
}

TEST(NotificationsTest, PostNowRunsTheObserversInsideTheCallOnlyOnTheMainQueue) {
    TestClock clock;
    VirtualExecutor executor(clock);
    NotificationCenter center(executor.mainQueue());
    int calls = 0;
    auto a = center.addObserver("n", [&](const Notification&) { ++calls; });
    auto other = executor.makeSerialQueue("com.lumaro.test.other");
    // Starting at -1 tells a block that never ran apart from one that saw zero calls.
    int onMain = -1, onOther = -1, fromTest = -1;
    executor.mainQueue().async([&] {
        center.postNow("n");
        onMain = calls;
    });
    executor.runUntilIdle();
    // This block is only queued here and runs in the last runUntilIdle, after fromTest has been
    // recorded. Both posts from outside the main queue therefore leave the count at 1 when
    // sampled, and their deliveries bring it to 3 afterwards.
    other->async([&] {
        center.postNow("n");
        onOther = calls;
    });
    center.postNow("n");
    fromTest = calls;
    executor.runUntilIdle();
    EXPECT_EQ(onMain, 1);
    EXPECT_EQ(onOther, 1) << "queued from another queue";
    EXPECT_EQ(fromTest, 1) << "queued from a thread that is no queue";
    EXPECT_EQ(calls, 3);
}

TEST(NotificationsTest, ObserverRemovedByAnEarlierObserverIsNotCalled) {
    TestClock clock;
    VirtualExecutor executor(clock);
    NotificationCenter center(executor.mainQueue());
    // Declared before the first observer so that its callback can capture it; the subscription is
    // filled in below, before anything is posted.
    Subscription second;
    int secondCalls = 0;
    auto first = center.addObserver("n", [&](const Notification&) { second.cancel(); });
    second = center.addObserver("n", [&](const Notification&) { ++secondCalls; });
    center.post("n");
    executor.runUntilIdle();
    EXPECT_EQ(secondCalls, 0);
}

TEST(ObservableTest, NotifiesOnlyOnRealChanges) {
    Observable<int> value(1);
    std::vector<int> seen;
    // Subscribing does not report the current value, so seen starts with 2 and not 1.
    auto sub = value.subscribe([&](const int& v) { seen.push_back(v); });
    value.set(1);
    value.set(2);
    value.set(2);
    value.set(3);
    sub.cancel();
    value.set(4);
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
    EXPECT_EQ(value.get(), 4);
}

TEST(Base64Test, StandardAlphabetWithPaddingAndStrictReading) {
    // One, two and three bytes give two, one and no padding characters. The last row splits into
    // the six-bit values 62, 63, 62, 63, which covers both symbols of the alphabet.
    const std::vector<std::pair<Bytes, std::string>> rows = {
        {{}, ""}, {{'f'}, "Zg=="}, {{'f', 'o'}, "Zm8="}, {{'f', 'o', 'o'}, "Zm9v"}, {{0xFB, 0xFF, 0xBF}, "+/+/"},
    };
    for (const auto& [bytes, text] : rows) {
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(base64Decode(text), bytes) << text;
    }
    // Decoding refuses missing or misplaced padding, joined texts, any whitespace and the URL-safe
    // symbols.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-_"}) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace platform

// A connect flood from 1,000 loopback addresses, each redialling silently as fast as one process
// can, against the hub on the real executor and network under the desktop's usual limit of 1,024
// open files, while the paired tablet pings it. The app lives, its threads and descriptors stay
// where they were, the tablet's pings are answered within a second, and a fresh dial of the
// tablet is served within 5 s of the flood's end.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>

#include "net/FloodedLoopbackHub.h"
#include "support/ConnectFlood.h"
#include "support/Eventually.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumaro::test::FloodedLoopbackHub;

// Lowers this process's soft limit of open files for the life of the object.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        set_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() {
        if (set_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
    bool set_ = false;
};

TEST(ConnectFloodLoopbackTest, AThousandAddressesCostNoThreadsAndFewDescriptorsAndTheTabletStaysServed) {
    DescriptorLimit limit(1024);
    FloodedLoopbackHub w;
    auto tablet = w.servedTablet(10.0);
    ASSERT_TRUE(tablet) << "the tablet was not served before the flood";
    ASSERT_TRUE(FloodedLoopbackHub::pingRoundTrip(*tablet, 1, 5.0));
    const size_t threadsBefore = lumaro::test::threadCount();
    size_t threads = threadsBefore;
    size_t descriptors = openDescriptorCount();

    auto flood = lumaro::test::ConnectFlood::start(w.port, lumaro::test::loopbackAddresses(1000));
    ASSERT_TRUE(flood);
    // Long enough that every stranger has dialled many times over and the room has been full.
    constexpr uint64_t kDials = 30'000;
    double worst = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(120);
    for (uint32_t sequence = 2; flood->dials() < kDials; ++sequence) {
        ASSERT_LT(Clock::now(), giveUp) << "the strangers dialled only " << flood->dials() << " times";
        const auto trip = FloodedLoopbackHub::pingRoundTrip(*tablet, sequence, 5.0);
        ASSERT_TRUE(trip) << "ping " << sequence << " went unanswered";
        worst = std::max(worst, *trip);
        threads = std::max(threads, lumaro::test::threadCount());
        descriptors = std::max(descriptors, openDescriptorCount());
    }
    flood->stop();
    const auto ended = Clock::now();

    EXPECT_LT(worst, 1.0) << "the tablet's slowest ping";
    EXPECT_LE(threads, threadsBefore) << "a stranger's link got a thread";
    EXPECT_LT(descriptors, 400u) << "open descriptors at the flood's peak";

    tablet->close();
    tablet.reset();
    ASSERT_TRUE(lumaro::test::eventually([&] { return w.primaryIsFree(); }, 5.0));
    auto again = w.servedTablet(5.0 - std::chrono::duration<double>(Clock::now() - ended).count());
    ASSERT_TRUE(again) << "a fresh dial of the tablet was not served within 5 s of the flood's end";
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - ended).count(), 5.0);
    EXPECT_TRUE(FloodedLoopbackHub::pingRoundTrip(*again, 1, 1.0));
}

// Under the same flood the tablet dials its own address again and again, as a tablet does that
// gave up on a socket: every dial is served (it takes the primary from the silent link before it
// and hears the app in front), none is lost to the bound on sockets waiting for the main queue that
// the strangers keep full: a share of it is kept for the address the primary's session is at.
TEST(ConnectFloodLoopbackTest, TheTabletsRedialsAreNotLostToTheAcceptBoundUnderAFlood) {
    DescriptorLimit limit(1024);
    FloodedLoopbackHub w;
    auto tablet = w.servedTablet(10.0);
    ASSERT_TRUE(tablet) << "the tablet was not served before the flood";
    auto flood = lumaro::test::ConnectFlood::start(w.port, lumaro::test::loopbackAddresses(1000));
    ASSERT_TRUE(flood);
    ASSERT_TRUE(lumaro::test::eventually([&] { return w.linesWith("待处理的新连接已有") > 0; }, 30.0))
        << "the strangers never filled the bound";
    int lost = 0;
    constexpr int kRedials = 20;
    for (int redial = 0; redial < kRedials; ++redial) {
        // Its links say nothing, so none of these is a rapid redial of a working session.
        auto again = TabletTestPeer::connect(w.port, 1.0, "127.0.0.1");
        if (again && again->receiveKind(LumaroMessage::Kind::frontmostApp, 3.0)) {
            tablet = std::move(again);
        } else {
            ++lost;
        }
    }
    flood->stop();
    EXPECT_EQ(lost, 0) << "of " << kRedials << " dials";
}

}  // namespace

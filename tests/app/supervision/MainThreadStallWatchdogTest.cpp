/*
 * Tests the watchdog for a blocked main thread in virtual time, so stalls of many seconds pass at
 * once. The watchdog ticks on a background queue of the executor and posts pings to a main queue
 * that the test can hold back, which is how a stall is made. Spawned programs are recorded by a
 * fake, and the kill is a counter, so the tests can look at what happens after it. A test starts
 * the watchdog, advances the clock, holds the queue and then checks the heartbeat file, the log,
 * the samples and the kills.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <deque>
#include <filesystem>

#include "app/MainThreadStallWatchdog.h"
#include "platform/Files.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace files = platform::files;

namespace {

// The main queue as the test holds it: while held, tasks wait, as behind a blocked main thread.
class HeldQueue final : public platform::Queue {
public:
    explicit HeldQueue(platform::Queue& inner) : inner_(inner) {}
    const std::string& label() const override { return inner_.label(); }
    void async(platform::Task task) override {
        // Only async is held back; delayed and sync tasks pass straight through to the inner
        // queue. The stall therefore shows only to work posted with async, as the pings are.
        if (held_) {
            waiting_.push_back(std::move(task));
        } else {
            inner_.async(std::move(task));
        }
    }
    platform::CancelToken asyncAfter(double seconds, platform::Task task) override {
        return inner_.asyncAfter(seconds, std::move(task));
    }
    void sync(platform::Task task) override { inner_.sync(std::move(task)); }
    bool isCurrent() const override { return inner_.isCurrent(); }
    double now() const override { return inner_.now(); }

    void hold() { held_ = true; }
    void release() {
        // The waiting tasks go to the inner queue in the order they came. They are only queued
        // there, so a test has to run the executor afterwards before a ping counts as answered.
        held_ = false;
        for (auto& task : waiting_) inner_.async(std::move(task));
        waiting_.clear();
    }
    size_t waiting() const { return waiting_.size(); }

private:
    platform::Queue& inner_;
    bool held_ = false;
    std::deque<platform::Task> waiting_;
};

std::string printed(const char* format, double value) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

class StallWatchdogTest : public ::testing::Test {
protected:
    StallWatchdogTest() {
        // A sampler that exists, so the stack tool is chosen over the debugger.
        tools_.override(MainThreadStallWatchdog::kStackTool, "/bin/true");
        // Ticks run on the utility queue and pings go to main_, so holding main_ leaves the
        // watchdog itself running. 4242 is the process id that the sampling commands must carry,
        // and the app path has a blank to show that it survives the relaunch.
        watchdog_ = MainThreadStallWatchdog::make(MainThreadStallWatchdog::Environment{
            clock_, executor_.globalQueue(platform::Priority::utility), main_, spawner_, tools_, log_.home().path(),
            4242, "/apps/Lu maro", [this] { return relauncherRunning_; }, [this] { ++kills_; }});
    }

    std::string heartbeatPath() const { return MainThreadStallWatchdog::heartbeatFilePath(log_.home().path()); }
    // Empty while the file does not exist, which is how a test tells "not written yet" from an old
    // value.
    std::optional<std::string> heartbeat() const { return files::readFile(heartbeatPath()); }
    std::string sampleFolder() const { return MainThreadStallWatchdog::sampleFolder(log_.home().path()); }

    // Runs until the main queue is held with the next ping waiting behind it, on a tick.
    void holdWithAPingWaiting() {
        // Needs a started watchdog: without ticks no ping ever arrives and the loop does not end.
        // On return the ping has just been posted, so the length of the stall counts from here.
        main_.hold();
        while (main_.waiting() == 0) executor_.advance(0.5);
    }

    // The order of these members matters: executor_ needs clock_, log_ needs both, and main_
    // refers to a queue of executor_. watchdog_ comes last, so the fixture lets go of it before
    // the things it was given.
    platform::TestClock clock_;
    platform::VirtualExecutor executor_{clock_};
    LogCapture log_{clock_, executor_};
    HeldQueue main_{executor_.mainQueue()};
    platform::FakeProcessSpawner spawner_;
    platform::ToolPaths tools_;
    bool relauncherRunning_ = true;
    int kills_ = 0;
    std::shared_ptr<MainThreadStallWatchdog> watchdog_;
};

TEST_F(StallWatchdogTest, TheHeartbeatFollowsTheMainThreadAndFreezesInAStall) {
    const double start = clock_.wallTime();
    watchdog_->start();
    watchdog_->start();  // no second chain of ticks
    executor_.runUntilIdle();
    // One pending task is the single next tick; a second start that took effect would leave two.
    EXPECT_EQ(executor_.pendingCount(), 1u);
    executor_.advance(0.5);  // the first ping is posted and answered
    EXPECT_FALSE(heartbeat()) << "written before any answer";
    executor_.advance(0.5);
    // Each tick writes the time of the latest answer and then posts the next ping, so the file
    // lags one tick: at 1.0 s it holds start + 0.5, at 2.0 s start + 1.5.
    EXPECT_EQ(heartbeat(), printed("%.3f", start + 0.5));
    executor_.advance(1.0);
    EXPECT_EQ(heartbeat(), printed("%.3f", start + 1.5));

    holdWithAPingWaiting();
    const auto frozen = heartbeat();
    executor_.advance(5.0);
    EXPECT_EQ(heartbeat(), frozen);
    // Ten ticks passed in those 5 s, yet one ping waits: no new one is posted until the last is
    // answered.
    EXPECT_EQ(main_.waiting(), 1u) << "pings pile up behind a blocked main thread";
    main_.release();
    executor_.advance(0.5);
    EXPECT_NE(heartbeat(), frozen);
}

TEST_F(StallWatchdogTest, AThreeSecondStallIsLoggedSampledAndItsEndToo) {
    watchdog_->start();
    executor_.advance(1.0);

    // One second blocked: nothing.
    holdWithAPingWaiting();
    executor_.advance(1.0);
    main_.release();
    executor_.runUntilIdle();
    executor_.advance(1.0);
    // The prefix also matches the stall, recovery and sample lines, so a count of 1 rules out all
    // of them.
    EXPECT_EQ(log_.countStartingWith("主线程"), 1u) << log_.dump();  // the start line alone
    EXPECT_TRUE(spawner_.requests().empty());

    // Three seconds: one stall line, one sample, one recovery line.
    holdWithAPingWaiting();
    executor_.advance(3.0);
    main_.release();
    executor_.runUntilIdle();
    executor_.advance(1.0);
    EXPECT_EQ(log_.count("主线程：已卡住 2.0s 仍未恢复（后台线程与网络照常 ⇒ 是主线程被堵，不是进程死了）"), 1u)
        << log_.dump();
    // The stall is logged on the tick at 2.0 s, while it still lasts. The recovery line gives the
    // full length, since the queue was released 3.0 s after the ping was posted.
    EXPECT_EQ(log_.count("主线程：已恢复，本次卡顿共 3.00 秒"), 1u) << log_.dump();
    ASSERT_EQ(spawner_.requests().size(), 1u);
    const auto sample = spawner_.requests()[0];
    EXPECT_EQ(sample.arguments, (std::vector<std::string>{"/usr/bin/eu-stack", "-p", "4242"}));
    EXPECT_TRUE(sample.mayTraceParent);
    EXPECT_GE(sample.standardOutput, 0);
    EXPECT_EQ(log_.countStartingWith("主线程看门狗：已抓主线程调用栈 → " + sampleFolder() + "/lumaro-mainstall-"), 1u);
    EXPECT_EQ(kills_, 0);

    // The folder is ours alone, the file new and ours.
    struct stat folder {};
    // Uses lstat so that a symbolic link to a folder would not pass for the folder itself.
    ASSERT_EQ(::lstat(sampleFolder().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    size_t samples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sampleFolder())) {
        ++samples;
        EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_EQ(samples, 1u);
}

TEST_F(StallWatchdogTest, WithoutTheStackToolTheDebuggerSamples) {
    tools_.override(MainThreadStallWatchdog::kStackTool, "/nonexistent/eu-stack");
    watchdog_->start();
    executor_.advance(1.0);
    holdWithAPingWaiting();
    executor_.advance(2.5);
    ASSERT_EQ(spawner_.requests().size(), 1u);
    EXPECT_EQ(spawner_.requests()[0].arguments,
              (std::vector<std::string>{"/usr/bin/gdb", "-batch", "-p", "4242", "-ex", "thread apply all bt"}));
}

// With the new sample there are eight, and the clean-up keeps the five newest: the new one and
// those ending in 4 to 7. It runs 8 s after the sample was started, not with it. notes.txt does
// not have the sample name and is left alone, which makes six files.
TEST_F(StallWatchdogTest, SevenOldSamplesLeaveTheFiveNewest) {
    files::createDirectories(sampleFolder(), 0700);
    for (int i = 1; i <= 7; ++i) {
        files::atomicWrite(sampleFolder() + "/lumaro-mainstall-170000000" + std::to_string(i) + ".txt", "old");
    }
    files::atomicWrite(sampleFolder() + "/notes.txt", "kept");
    watchdog_->start();
    executor_.advance(1.0);
    holdWithAPingWaiting();
    executor_.advance(2.0);  // sampled now
    ASSERT_EQ(spawner_.requests().size(), 1u);
    executor_.advance(7.5);
    EXPECT_TRUE(files::exists(sampleFolder() + "/lumaro-mainstall-1700000001.txt")) << "removed before 8 s";
    executor_.advance(0.5);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(sampleFolder())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 6u);
    EXPECT_EQ(left[0], "lumaro-mainstall-1700000004.txt");
    EXPECT_EQ(left[3], "lumaro-mainstall-1700000007.txt");
    EXPECT_EQ(left[4].rfind("lumaro-mainstall-18", 0), 0u);  // the new one
    EXPECT_EQ(left[5], "notes.txt");
}

TEST_F(StallWatchdogTest, PastTwentySecondsItKillsItselfForTheRelauncher) {
    watchdog_->start();
    executor_.advance(1.0);
    holdWithAPingWaiting();
    const double held = clock_.uptime();
    // Exactly 20.0 s is not enough; the heal comes with the next tick, at 20.5 s.
    executor_.advance(20.0);
    EXPECT_EQ(kills_, 0);
    executor_.advance(0.5);
    EXPECT_EQ(kills_, 1);
    const double healedAt = clock_.wallTime();
    EXPECT_EQ(files::readFile(MainThreadStallWatchdog::selfHealStampPath(log_.home().path())),
              printed("%.0f", healedAt));
    EXPECT_EQ(log_.count(printed("主线程看门狗：连续卡死 %.0f 秒仍不恢复 ⇒ 判定僵死，自动重启主程序（自愈）",
                                 clock_.uptime() - held)),
              1u)
        << log_.dump();
    // Only the sample: the relauncher reopens the app.
    EXPECT_EQ(spawner_.requests().size(), 1u);
    // The stall goes on (this stand-in did not die): no second heal within 180 s.
    executor_.advance(60.0);
    EXPECT_EQ(kills_, 1);
}

// The shell child is the second request, after the stack sample. The tool and the app path are
// handed over as $1 and $2, with "lumaro-self-heal" as $0, so the blank in the path needs no
// quoting inside the command text.
TEST_F(StallWatchdogTest, WithoutARelauncherAShellChildReopensTheApp) {
    relauncherRunning_ = false;
    watchdog_->start();
    executor_.advance(1.0);
    holdWithAPingWaiting();
    executor_.advance(20.5);
    EXPECT_EQ(kills_, 1);
    ASSERT_EQ(spawner_.requests().size(), 2u);
    const auto relaunch = spawner_.requests()[1];
    EXPECT_EQ(relaunch.arguments,
              (std::vector<std::string>{"/bin/sh", "-c", "sleep 1; \"$1\" -f -- \"$2\" >/dev/null 2>&1",
                                        "lumaro-self-heal", "/usr/bin/setsid", "/apps/Lu maro"}));
    EXPECT_EQ(relaunch.standardOutput, -1);
    EXPECT_EQ(relaunch.standardError, -1);
}

// The stamp on disk says that the last heal was 100 s before the start, so the next may come only
// at start + 80. The line end after the number must not keep it from being read.
TEST_F(StallWatchdogTest, ARecentSelfHealHoldsTheNextUntil180Seconds) {
    const double start = clock_.wallTime();
    files::createDirectories(files::parentPath(MainThreadStallWatchdog::selfHealStampPath(log_.home().path())));
    files::atomicWrite(MainThreadStallWatchdog::selfHealStampPath(log_.home().path()),
                       printed("%.0f", start - 100) + "\n");
    watchdog_->start();
    executor_.advance(1.0);
    holdWithAPingWaiting();
    // The stall is now past its 20 s limit, so from here on only the stamp holds the kill back.
    executor_.advance(25.0);
    EXPECT_EQ(kills_, 0);
    while (clock_.wallTime() < start + 79.5) executor_.advance(0.5);
    EXPECT_EQ(kills_, 0);
    // Goes from 79.5 s to 80.5 s after the start, so the stamp's age passes 180 s and the stall
    // that is still going on leads to the kill.
    executor_.advance(1.0);
    EXPECT_EQ(kills_, 1) << "at " << clock_.wallTime() - start;
}

}  // namespace

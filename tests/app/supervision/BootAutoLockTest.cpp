/*
 * Runs BootAutoLock on a test clock, in-memory settings and a boot time set by hand, so a case can
 * choose how long the machine has been up at launch. Locking is a callback that only records its
 * reason. Outcomes are read from those reasons, the log lines and the marker left in the settings.
 * The last test stands apart from the fixture and checks how the boot time is parsed from stat
 * text.
 */
#include <gtest/gtest.h>

#include "app/BootAutoLock.h"
#include "support/LogCapture.h"

namespace {

class BootAutoLockTest : public ::testing::Test {
protected:
    BootAutoLockTest() {
        lock_ = std::make_shared<BootAutoLock>(BootAutoLock::Environment{
            settings_, bootTime_, clock_, [this](std::string_view reason) { locks_.emplace_back(reason); }});
    }

    // The machine started `age` seconds before now.
    void bootedAgo(double age) { bootTime_.set(static_cast<int64_t>(clock_.wallTime() - age)); }
    // Reads 0 when the key is absent, which is how a refused launch shows that it wrote no marker.
    double marker() const { return settings_.doubleValue("lm.bootAutoLockDoneForBoot"); }

    platform::TestClock clock_{1000.0, 1'800'000'000.0};
    LogCapture log_;
    platform::MemorySettings settings_;
    platform::FixedBootTime bootTime_;
    std::vector<std::string> locks_;
    // Declared last, so it is released first, while the `locks_` its callback writes to through
    // `this` still exists.
    std::shared_ptr<BootAutoLock> lock_;
};

// The window includes its end: 900 seconds locks, 901 does not. A boot time ahead of the clock
// (-30) is refused too.
TEST_F(BootAutoLockTest, LocksWithinTheWindowAfterBootOnly) {
    const struct {
        double age;
        bool locks;
        const char* line;
    } cases[] = {
        {120, true,
         "开机后自动锁屏：开关已开启且本次开机仅 120 秒 ⇒ 立即锁屏（解锁方式：用 iPad 连上 Corvix，在锁屏界面直接输密码）"},
        {900, true,
         "开机后自动锁屏：开关已开启且本次开机仅 900 秒 ⇒ 立即锁屏（解锁方式：用 iPad 连上 Corvix，在锁屏界面直接输密码）"},
        {901, false, "开机后自动锁屏：本次进程起来时距开机已 901 秒（超过 900 秒窗口） ⇒ 判定为手动重启 App，不锁屏"},
        {-30, false, "开机后自动锁屏：本次进程起来时距开机已 -30 秒（超过 900 秒窗口） ⇒ 判定为手动重启 App，不锁屏"},
    };
    for (const auto& c : cases) {
        // Without this the marker from the 900 case would remain and fail the 901 case, which
        // expects 0.
        settings_.remove("lm.bootAutoLockDoneForBoot");
        settings_.setBool("lm.bootAutoLock", true);
        locks_.clear();
        log_.clear();
        bootedAgo(c.age);
        lock_->evaluateOnLaunch();
        EXPECT_EQ(log_.count(c.line), 1u) << c.age << "\n" << log_.dump();
        EXPECT_EQ(locks_, c.locks ? std::vector<std::string>{"开机后自动锁屏"} : std::vector<std::string>{}) << c.age;
        EXPECT_EQ(marker(), c.locks ? static_cast<double>(*bootTime_.seconds()) : 0.0) << c.age;
    }
}

// The marker matches with a tolerance: half a second either way is still this boot, a full second
// later is another.
TEST_F(BootAutoLockTest, OneBootLocksOnce) {
    settings_.setBool("lm.bootAutoLock", true);
    bootedAgo(200);
    const double boot = static_cast<double>(*bootTime_.seconds());
    const struct {
        double marker;
        bool locks;
    } cases[] = {{boot, false}, {boot + 0.5, false}, {boot - 0.5, false}, {boot + 1.0, true}, {boot - 7200, true}};
    for (const auto& c : cases) {
        // Written anew for each case, because a launch that locks replaces it with the current
        // boot time.
        settings_.setDouble("lm.bootAutoLockDoneForBoot", c.marker);
        locks_.clear();
        log_.clear();
        lock_->evaluateOnLaunch();
        EXPECT_EQ(locks_.size(), c.locks ? 1u : 0u) << c.marker - boot;
        EXPECT_EQ(log_.count("开机后自动锁屏：本次开机已经锁过了，不重复锁"), c.locks ? 0u : 1u) << c.marker - boot;
    }
}

TEST_F(BootAutoLockTest, WithoutABootTimeNothingLocks) {
    settings_.setBool("lm.bootAutoLock", true);
    lock_->evaluateOnLaunch();
    EXPECT_TRUE(locks_.empty());
    EXPECT_EQ(log_.count("开机后自动锁屏：取不到内核启动时刻（sysctl KERN_BOOTTIME） —— 保守起见本次不锁"), 1u)
        << log_.dump();
}

TEST_F(BootAutoLockTest, SwitchedOffItDoesNotEvenAskForTheBootTime) {
    bootedAgo(10);
    const int reads = bootTime_.reads();
    // The switch was never stored here, and absent counts as off.
    lock_->evaluateOnLaunch();
    EXPECT_EQ(bootTime_.reads(), reads);
    EXPECT_TRUE(locks_.empty());
    EXPECT_EQ(log_.count("开机后自动锁屏：未开启，本次开机不锁屏"), 1u) << log_.dump();
}

TEST_F(BootAutoLockTest, TheSwitchLogsOnlyChanges) {
    EXPECT_FALSE(lock_->isEnabled());
    EXPECT_TRUE(lock_->setEnabled(true, "iPad 设置"));
    EXPECT_FALSE(lock_->setEnabled(true, "iPad 设置"));
    EXPECT_TRUE(lock_->setEnabled(false, "Mac 面板"));
    EXPECT_FALSE(lock_->isEnabled());
    EXPECT_EQ(log_.lines().size(), 2u) << log_.dump();
    EXPECT_EQ(log_.count("开机后自动锁屏：已开启（来自 iPad 设置）"), 1u);
    EXPECT_EQ(log_.count("开机后自动锁屏：已关闭（来自 Mac 面板）"), 1u);
    // Switching off stores a value rather than removing the key.
    EXPECT_TRUE(settings_.contains("lm.bootAutoLock"));
}

TEST(ProcStatBootTimeTest, ReadsTheBtimeLine) {
    const struct {
        const char* stat;
        std::optional<int64_t> expected;
    } cases[] = {
        {"cpu  1 2 3\nintr 5\nbtime 1765950000\nprocesses 9\n", 1765950000},
        {"cpu  1 2 3\nbtime 0\n", std::nullopt},
        {"cpu  1 2 3\n", std::nullopt},
        {"btime x\n", std::nullopt},
        {"", std::nullopt},
    };
    // A zero btime counts as unknown, like a missing or unreadable one.
    for (const auto& c : cases) EXPECT_EQ(platform::ProcStatBootTime::parse(c.stat), c.expected) << c.stat;
    EXPECT_FALSE(platform::ProcStatBootTime("/nonexistent/stat").seconds());
    // Reads the running machine's own stat file, so the host must provide one.
    EXPECT_TRUE(platform::ProcStatBootTime().seconds());
}

}  // namespace

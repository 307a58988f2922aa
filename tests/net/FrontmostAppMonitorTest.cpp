#include <gtest/gtest.h>

#include "net/MacFrontmostAppMonitor.h"
#include "platform/sim/SimWorkspace.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

// Answers with `current` for WPS bundle IDs and counts each call, other apps included, so a test
// can tell a poll that found no change from one that never asked.
struct ScriptedProbe final : WPSDocumentProbeSeam {
    WPSDocumentKind current = WPSDocumentKind::writer;
    int calls = 0;
    std::optional<WPSDocumentKind> kind(const std::string& bundleID) override {
        ++calls;
        if (!isWPS(bundleID)) return std::nullopt;
        return current;
    }
};

class FrontmostAppMonitorTest : public ::testing::Test {
protected:
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    std::shared_ptr<platform::SimWorkspace> workspace = std::make_shared<platform::SimWorkspace>();
    std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
    bool reachable = true;
    std::vector<FrontmostAppInfo> sent;
    // Declared last, so it is destroyed before the flag and the list its callbacks reach through
    // `this`. `reachable` is read at each call, so a test can flip it midway.
    std::shared_ptr<MacFrontmostAppMonitor> monitor =
        MacFrontmostAppMonitor::make({executor, workspace, probe, [this] { return reachable; },
                                      [this](const LumaroMessage& m) {
                                          if (const auto* info = m.as<FrontmostAppInfo>()) sent.push_back(*info);
                                      }});

    void SetUp() override {
        workspace->setApplications({{10, "com.lumaro.mac", "Lumaro"},
                                    {11, std::nullopt, "xterm"},
                                    {12, "com.kingsoft.wpsoffice.mac", "WPS Office"},
                                    {13, "org.gnome.gedit", "Text Editor"}});
        monitor->install();
        executor.runUntilIdle();
    }
    void activate(int pid) {
        workspace->activate(pid);
        // The monitor's work may be queued on the executor, so it is drained before a test looks
        // at `sent`.
        executor.runUntilIdle();
    }
};

TEST_F(FrontmostAppMonitorTest, OwnAppIsSilentAndNoBundleIDGivesAnEmptyOne) {
    // Taken after SetUp, so lines logged by the install do not count against the own app's
    // silence.
    const size_t before = logs.lines().size();
    activate(10);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(logs.lines().size(), before);
    activate(11);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (FrontmostAppInfo{"", "xterm", FrontmostDocumentKind::unknown}));
    EXPECT_EQ(logs.count("前台 App 变化：已上报 xterm（）"), 1u) << logs.dump();

    reachable = false;
    activate(13);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(logs.count("前台 App 变化：org.gnome.gedit —— 两条通道都不可用，未上报"), 1u);

    workspace->setFrontmost(std::nullopt);
    EXPECT_EQ(monitor->currentFrontmostAppInfo(), FrontmostAppInfo{});
}

TEST_F(FrontmostAppMonitorTest, WPSKindChangeIsReportedOnceWithinThePollOnlyWhileReachable) {
    activate(12);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].documentKind, FrontmostDocumentKind::text);

    probe->current = WPSDocumentKind::slide;
    executor.advance(MacFrontmostAppMonitor::kWPSPollInterval);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (FrontmostAppInfo{"com.kingsoft.wpsoffice.mac", "WPS Office", FrontmostDocumentKind::slide}));
    // With the 1.2 s interval this spans four more polls, and none may repeat the unchanged kind.
    executor.advance(5.0);
    EXPECT_EQ(sent.size(), 2u);

    // Out of reach, the poll asks no probe and sends nothing; back in reach, the change goes.
    reachable = false;
    probe->current = WPSDocumentKind::sheet;
    const int calls = probe->calls;
    executor.advance(5.0);
    EXPECT_EQ(probe->calls, calls);
    EXPECT_EQ(sent.size(), 2u);
    reachable = true;
    executor.advance(MacFrontmostAppMonitor::kWPSPollInterval);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].documentKind, FrontmostDocumentKind::sheet);
    EXPECT_EQ(logs.count("WPS 形态轮询：前台已是 WPS，按每 1.2s 探形态"), 1u) << logs.dump();
}

TEST(WPSDocumentProbeStandInTest, KeepsTheLastKindForWPSAndForgetsItOtherwise) {
    WPSDocumentProbeStandIn probe;
    // The mixed case shows that the match ignores case.
    EXPECT_EQ(probe.kind("COM.Kingsoft.wpsoffice.mac"), WPSDocumentKind::writer);
    EXPECT_EQ(probe.kind("com.kingsofty"), std::nullopt);
    EXPECT_FALSE(WPSDocumentProbeSeam::isWPS("com.kingsof"));
}

}  // namespace

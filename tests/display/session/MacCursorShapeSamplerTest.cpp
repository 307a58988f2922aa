// The cursor sampler's timer on the main queue lives exactly as long as a sampling does: after
// a stop, also one that meets a start still on its way, after two starts in a row and after the
// sampler is gone, nothing is left on the queue to wake it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "display/session/MacCursorShapeSampler.h"
#include "platform/Clock.h"
#include "platform/CursorImages.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

// Counts the samples taken.
class CountingCursorImages final : public platform::CursorImageSource {
public:
    std::optional<platform::CursorImage> currentCursor() override {
        ++samples;
        return std::nullopt;
    }
    std::atomic<int> samples{0};
};

struct SamplerHarness {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    std::shared_ptr<CountingCursorImages> source = std::make_shared<CountingCursorImages>();
    std::shared_ptr<MacCursorShapeSampler> sampler = MacCursorShapeSampler::make(executor.mainQueue(), source, nullptr);
};

struct Case {
    std::string name;
    std::function<void(SamplerHarness&)> use;
};

void PrintTo(const Case& use, std::ostream* out) { *out << use.name; }

class MacCursorShapeSamplerTimerTest : public ::testing::TestWithParam<Case> {};

TEST_P(MacCursorShapeSamplerTimerTest, LeavesNothingOnTheMainQueue) {
    SamplerHarness h;
    GetParam().use(h);
    // A cancelled timer's armed run comes once more and arms nothing.
    h.executor.advance(2 * MacCursorShapeSampler::interval);
    const int samples = h.source->samples;
    EXPECT_EQ(h.executor.pendingCount(), 0u);
    h.executor.advance(10 * MacCursorShapeSampler::interval);
    EXPECT_EQ(h.source->samples, samples) << "the sampler still samples";
}

INSTANTIATE_TEST_SUITE_P(
    Uses, MacCursorShapeSamplerTimerTest,
    ::testing::Values(Case{"StoppedWhileSampling",
                           [](SamplerHarness& h) {
                               h.sampler->start();
                               h.executor.advance(3 * MacCursorShapeSampler::interval);
                               EXPECT_GE(h.source->samples, 3);
                               h.sampler->stop();
                           }},
                      // A stop from another queue meets the start before the main queue ran it.
                      Case{"StoppedBeforeTheStartRan",
                           [](SamplerHarness& h) {
                               h.sampler->start();
                               h.sampler->stop();
                           }},
                      // Two starts (a cursor connection replaced) before the main queue ran either.
                      Case{"StartedTwiceThenStopped",
                           [](SamplerHarness& h) {
                               h.sampler->start();
                               h.sampler->start();
                               h.executor.advance(MacCursorShapeSampler::interval);
                               h.sampler->stop();
                           }},
                      // The session's end drops the sampler before the main queue came to a stop.
                      Case{"DroppedWhileSampling",
                           [](SamplerHarness& h) {
                               h.sampler->start();
                               h.executor.advance(MacCursorShapeSampler::interval);
                               h.sampler->stop();
                               h.sampler.reset();
                           }},
                      Case{"DroppedWithoutAStop",
                           [](SamplerHarness& h) {
                               h.sampler->start();
                               h.executor.advance(MacCursorShapeSampler::interval);
                               h.sampler.reset();
                           }}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(MacCursorShapeSamplerTimer, AStartAfterAStopSamplesTenTimesASecond) {
    SamplerHarness h;
    h.sampler->start();
    h.sampler->stop();
    h.sampler->start();
    h.executor.advance(1.0 - 1e-9);
    // The first sample at once, then one each tenth of a second.
    EXPECT_EQ(h.source->samples, 10);
    h.sampler->stop();
}

}  // namespace

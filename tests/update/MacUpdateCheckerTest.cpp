/*
 * Follows MacUpdateChecker from its triggers to what the user gets to see: the phase, the offered
 * entry, the log lines and the browser launches. A test starts a check or a download, answers the
 * waiting request through the fixture and then reads the result. Checks started by the user report
 * their failures, while background ones stay quiet unless they find something newer. The later
 * tests cover downloads, which block further checks, keep the offer when they fail and hand over
 * to the browser when a direct install is not possible.
 */
#include <gtest/gtest.h>

#include "update/CheckerFixture.h"
#include "update/MacUpdateChecker.h"

namespace update {
namespace {

using CheckerTest = CheckerFixture;

// The wait is 300 seconds from the last check, whoever started it. 299 seconds after the first
// check the panel sends nothing, and one second later it sends the second request.
TEST_F(CheckerTest, PanelChecksAtMostOnceInFiveMinutesFromEitherTrigger) {
    auto checker = makeChecker();
    checker->checkIfDueOnPanelOpen();
    EXPECT_EQ(http.pendingCount(), 1u);
    EXPECT_EQ(checker->phase().get(), Phase::idle());  // a background check shows nothing
    const auto request = http.lastGet();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, "https://feed.test/update.json");
    EXPECT_EQ(request->timeoutSeconds, 15);
    EXPECT_EQ(request->headers, (std::map<std::string, std::string>{{"Cache-Control", "no-cache"}}));
    // The client is told to cap the body at 1 << 20 bytes, that is 1 MiB.
    EXPECT_EQ(request->maxBodyBytes, size_t{1} << 20);

    // No second request while one runs, not even from the check button.
    checker->checkIfDueOnPanelOpen();
    // The user's check does not take over the running background one, so the phase stays idle
    // instead of turning to checking.
    checker->checkNow();
    EXPECT_EQ(http.pendingCount(), 1u);
    EXPECT_EQ(checker->phase().get(), Phase::idle());
    answer(ok(feed("1.2")));

    executor.advance(299);
    checker->checkIfDueOnPanelOpen();
    EXPECT_EQ(http.requestedURLs().size(), 1u);
    executor.advance(1);
    checker->checkIfDueOnPanelOpen();
    EXPECT_EQ(http.requestedURLs().size(), 2u);
    answer(ok(feed("1.2")));

    // A user check restarts the panel's wait.
    executor.advance(250);
    // After 250 seconds the panel would still have to wait, but the user's check goes out at once
    // as the third request.
    checker->checkNow();
    EXPECT_EQ(checker->phase().get(), Phase::checking());
    answer(ok(feed("1.2")));
    // Now 350 seconds have passed since the panel's own last check but only 100 since the user's,
    // so the count has to stay at 3.
    executor.advance(100);
    checker->checkIfDueOnPanelOpen();
    EXPECT_EQ(http.requestedURLs().size(), 3u);
}

// Each case starts from upToDate(0) and not from idle, so a background failure that keeps the
// phase can be told from one that resets it.
TEST_F(CheckerTest, ResultsBecomePhases) {
    struct Case {
        const char* name;
        bool user;
        platform::HttpResponse response;
        Phase expected;
    };
    // A response that arrives with status 200 but cannot be used is malformed, whether it is HTML
    // or has no body; offline is kept for a host that was not found. The oversized body is valid
    // JSON with a newer version, so its size is the one reason to refuse it: the notes alone fill
    // 1 MiB.
    const std::vector<Case> cases = {
        {"404 user", true, status(404), Phase::failed(Failure::of(Failure::Kind::server, 404))},
        {"404 background", false, status(404), Phase::upToDate(0)},  // keeps its phase
        {"html", true, ok("<html><body>hi</body></html>"), Phase::failed(Failure::of(Failure::Kind::malformed))},
        {"no body", true, platform::HttpResponse{platform::HttpError::none, "", 200, std::nullopt, false},
         Phase::failed(Failure::of(Failure::Kind::malformed))},
        {"offline", true,
         platform::HttpResponse{platform::HttpError::cannotFindHost, "no host", 0, std::nullopt, false},
         Phase::failed(Failure::of(Failure::Kind::offline))},
        {"over 1 MiB", true, ok(R"({"version":"9","notes":")" + std::string(1 << 20, 'x') + R"("})"),
         Phase::failed(Failure::of(Failure::Kind::malformed))},
        {"newer in background", false, ok(feed("1.3")), Phase::available(entry("1.3"))},
    };
    for (const auto& c : cases) {
        auto checker = makeChecker();
        checker->phase().set(Phase::upToDate(0));
        checker->checkNow(c.user);
        answer(c.response);
        EXPECT_EQ(checker->phase().get(), c.expected) << c.name;
    }
}

// The message carries the status code, and the log line wraps that same message, so a change of
// wording has to be made in both expectations.
TEST_F(CheckerTest, FailureTextsNameTheStatus) {
    EXPECT_EQ(Failure::of(Failure::Kind::server, 404).message(), "更新服务器返回 404，稍后再试");
    EXPECT_EQ(Failure::of(Failure::Kind::signatureInvalid).message(), "应用签名校验未通过，已取消安装");
    auto checker = makeChecker();
    checker->checkNow();
    answer(status(404));
    EXPECT_EQ(log.count("更新：检查失败（更新服务器返回 404，稍后再试）"), 1u) << log.dump();
}

// The first answer offers 1.3 and the second takes it back, once with an equal version (1.2.0) and
// once with an older one (1.1.9). Offer and unseen mark must both go, or the user would be pointed
// to an update the feed no longer has.
TEST_F(CheckerTest, NotNewerClearsTheOfferedEntry) {
    for (const char* remote : {"1.2.0", "1.1.9"}) {
        auto checker = makeChecker();
        checker->checkNow();
        answer(ok(feed("1.3")));
        EXPECT_EQ(checker->latestAvailableInfo().get(), entry("1.3"));
        EXPECT_TRUE(checker->hasUnseenUpdate());
        checker->checkNow();
        answer(ok(feed(remote)));
        EXPECT_EQ(checker->latestAvailableInfo().get(), std::nullopt) << remote;
        // Only the kind is compared, as this phase also carries a number that the test leaves
        // open.
        EXPECT_EQ(checker->phase().get().kind, Phase::Kind::upToDate) << remote;
        EXPECT_FALSE(checker->hasUnseenUpdate());
    }
    // The log is shared by both rounds, yet the line appears once: an equal version does not write
    // it, an older one does.
    EXPECT_EQ(log.count("更新：本地 1.2 比更新源还新，按最新处理"), 1u) << log.dump();
}

// One checker is kept while the bundle's entries change under it, so versions and address have to
// be read at each call and not stored when the checker is made.
TEST_F(CheckerTest, VersionAndFeedComeFromTheBundle) {
    auto checker = makeChecker();
    EXPECT_EQ(checker->currentVersion(), "1.2");
    // The build's version is shown; the short one is what the feed is weighed against.
    EXPECT_EQ(checker->shownVersion(), "1.2");
    // Until this entry exists, shownVersion() falls back to the short version.
    bundle.info["CFBundleVersion"] = "1.2+git20261219.153012.7bee399";
    EXPECT_EQ(checker->shownVersion(), "1.2+git20261219.153012.7bee399");
    EXPECT_EQ(checker->currentVersion(), "1.2");
    struct Case {
        std::optional<std::string> configured;
        std::string expected;
    };
    // The configured address is trimmed first. A blank, missing, non-https or unreadable one gives
    // way to the built-in address and is not reported as an error.
    const std::vector<Case> cases = {
        {"  https://a.test/f.json\n", "https://a.test/f.json"},
        {"   ", MacUpdateChecker::kFallbackFeedURL},
        {std::nullopt, MacUpdateChecker::kFallbackFeedURL},
        {"http://a.test/f.json", MacUpdateChecker::kFallbackFeedURL},  // https only
        {"not a url", MacUpdateChecker::kFallbackFeedURL},
    };
    for (const auto& c : cases) {
        if (c.configured) {
            bundle.info["LMUpdateFeedURL"] = *c.configured;
        } else {
            bundle.info.erase("LMUpdateFeedURL");
        }
        EXPECT_EQ(checker->feedURL(), c.expected);
    }
    // Without a short version the running one counts as "0", so even 0.0.1 is newer. The last
    // table row left an unusable address behind, so this check goes to the fallback.
    bundle.info.erase("CFBundleShortVersionString");
    EXPECT_EQ(checker->currentVersion(), "0");
    checker->checkNow();
    answer(ok(feed("0.0.1")));
    EXPECT_EQ(checker->phase().get(), Phase::available(entry("0.0.1")));
}

TEST_F(CheckerTest, WithoutAFeedAddressNothingHappens) {
    bundle.info.erase("LMUpdateFeedURL");
    // Built by hand because the last field replaces the built-in fallback address. With the
    // bundle's entry gone and this text not being an address, feedURL() has nothing to return and
    // checkNow() ends without a request or a change of phase.
    auto checker = MacUpdateChecker::make(MacUpdateChecker::Environment{
        clock, executor.mainQueue(), executor.globalQueue(platform::Priority::userInitiated), http, bundle, processes,
        spawner, launcher, tools, std::nullopt, "/nonexistent", 4242, [] {}, "not an address"});
    EXPECT_EQ(checker->feedURL(), std::nullopt);
    checker->checkNow();
    EXPECT_EQ(checker->phase().get(), Phase::idle());
    EXPECT_EQ(http.pendingCount(), 0u);
}

// Starting the download counts as having seen the update, and cancelling brings the unseen mark
// back along with the offer.
TEST_F(CheckerTest, DownloadCancelAndLateChecks) {
    auto checker = makeChecker(platform::Bytes(32, 1), ::testing::TempDir());
    checker->checkNow();
    answer(ok(feed("1.3")));
    checker->installAvailableUpdate();
    EXPECT_EQ(checker->phase().get(), Phase::downloading(entry("1.3"), 0));
    EXPECT_FALSE(checker->hasUnseenUpdate());

    // No check runs during a download.
    checker->checkNow();
    checker->checkIfDueOnPanelOpen();
    // The one waiting request is the download itself; a check would have made it two.
    EXPECT_EQ(http.pendingCount(), 1u);

    // 50 of 200 bytes give 0.25. With a length of -1 no fraction can be worked out, and the
    // progress goes back to 0 instead of keeping the last value.
    http.progressNextDownload(50, 200);
    executor.runUntilIdle();
    EXPECT_EQ(checker->phase().get(), Phase::downloading(entry("1.3"), 0.25));
    http.progressNextDownload(50, -1);  // no length known
    executor.runUntilIdle();
    EXPECT_EQ(checker->phase().get(), Phase::downloading(entry("1.3"), 0));

    // Cancelling only asks the client to stop; the phase is read after the request has been
    // answered. That late answer must lead back to the offer and not to a failed download.
    checker->cancelDownload();
    EXPECT_TRUE(http.nextWasCancelled());
    answer(platform::HttpResponse{});
    EXPECT_EQ(checker->phase().get(), Phase::available(entry("1.3")));
    EXPECT_TRUE(checker->hasUnseenUpdate());
    EXPECT_EQ(log.count("更新：用户取消下载 v1.3"), 1u);

    // Nothing running: nothing happens.
    log.clear();
    checker->cancelDownload();
    EXPECT_EQ(checker->phase().get(), Phase::available(entry("1.3")));
    EXPECT_TRUE(log.lines().empty());
}

// The check is already under way when the download starts, so it cannot be held back and its
// answer arrives in the middle. The newer entry is stored, but the phase must stay downloading:
// switching to available would show the install button again and let a second download begin.
TEST_F(CheckerTest, ALateCheckDoesNotOfferTheInstallAgain) {
    auto checker = makeChecker(platform::Bytes(32, 1), ::testing::TempDir());
    checker->checkNow(false);  // runs while the download starts
    checker->latestAvailableInfo().set(entry("1.3"));
    checker->installAvailableUpdate();
    ASSERT_EQ(checker->phase().get().kind, Phase::Kind::downloading);
    answer(ok(feed("1.4")));  // the feed's answer
    EXPECT_EQ(checker->phase().get().kind, Phase::Kind::downloading);
    EXPECT_EQ(checker->latestAvailableInfo().get(), entry("1.4"));
    checker->cancelDownload();
}

TEST_F(CheckerTest, DownloadFailuresAndTheBrowserFallback) {
    struct Case {
        const char* name;
        platform::HttpResponse response;
    };
    const std::vector<Case> cases = {
        {"404", platform::HttpResponse{platform::HttpError::none, "", 404, std::nullopt, false}},
        {"transport", platform::HttpResponse{platform::HttpError::timedOut, "timed out", 0, std::nullopt, false}},
    };
    for (const auto& c : cases) {
        auto checker = makeChecker(platform::Bytes(32, 1), ::testing::TempDir());
        // Only the stored entry is set here and the phase is left alone; the browser cases below
        // do the reverse. installAvailableUpdate() has to find the entry either way.
        checker->latestAvailableInfo().set(entry("1.3"));
        checker->installAvailableUpdate();
        answer(c.response);
        // Both kinds of failure end in the same phase, and the entry stays stored, so the install
        // can be tried again.
        EXPECT_EQ(checker->phase().get(), Phase::failed(Failure::of(Failure::Kind::downloadFailed))) << c.name;
        EXPECT_EQ(checker->latestAvailableInfo().get(), entry("1.3"));
    }

    // Not a signed package over https, or no key: the browser gets the address, as one argument.
    for (const auto& [url, key] : std::vector<std::pair<std::string, bool>>{
             {"https://dl.test/page", true}, {"http://dl.test/a.tar.gz", true}, {"https://dl.test/a.tar.gz", false}}) {
        auto checker = makeChecker(key ? std::optional(platform::Bytes(32, 1)) : std::nullopt);
        checker->phase().set(Phase::available(entry("1.3", url)));
        // The launcher is shared by all rounds, so launches are counted from here and not from
        // zero.
        const size_t before = launcher.launches().size();
        checker->installAvailableUpdate();
        executor.runUntilIdle();
        ASSERT_EQ(launcher.launches().size(), before + 1) << url;
        EXPECT_EQ(launcher.launches().back(), (std::vector<std::string>{"/usr/bin/xdg-open", url}));
        // Handing over to the browser leaves the offer in place, since the checker does not
        // install anything itself on this route.
        EXPECT_EQ(checker->phase().get(), Phase::available(entry("1.3", url)));
    }
    // Only web addresses are opened; an empty one does nothing at all.
    for (const char* url : {"", "file:///etc/passwd", "-x"}) {
        // The key is present, so it is the address that rules out a direct install. Passed on,
        // "-x" could be read by xdg-open as an option and the file address would open a local
        // file. openDownload() has to refuse them as well.
        auto checker = makeChecker();
        checker->phase().set(Phase::available(entry("1.3", url)));
        const size_t before = launcher.launches().size();
        checker->installAvailableUpdate();
        checker->openDownload();
        executor.runUntilIdle();
        EXPECT_EQ(launcher.launches().size(), before) << url;
    }
}

}  // namespace
}  // namespace update

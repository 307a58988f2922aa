/*
 * Builds update checkers whose surroundings are under the test's control, so a whole check runs
 * without network, real time or real programs. A checker's request waits in the scripted client
 * until answer() supplies a response and lets the executor run the work that follows; after that
 * the test can read the new state. Checkers made within one test share the client, launcher and
 * log, so their counts add up.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/AppBundle.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/DetachedProcess.h"
#include "platform/HttpClient.h"
#include "platform/ToolPaths.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "update/MacUpdateChecker.h"

namespace update {

// A checker over the simulated client, virtual time and a bundle at version 1.2.
class CheckerFixture : public ::testing::Test {
protected:
    using Phase = MacUpdateChecker::Phase;
    using Failure = MacUpdateChecker::Failure;

    CheckerFixture() {
        bundle.bundlePath = "/opt/lumaro/bin";
        bundle.info = {{"CFBundleIdentifier", "com.lumaro.mac"},
                       {"CFBundleShortVersionString", "1.2"},
                       {"LMUpdateFeedURL", "https://feed.test/update.json"}};
    }

    // The default 32-byte key makes direct installs possible; pass std::nullopt to take the
    // browser route. The default directory does not exist, so a test that downloads passes a real
    // one. The quit hook just counts, which keeps the test process alive.
    std::shared_ptr<MacUpdateChecker> makeChecker(std::optional<platform::Bytes> key = platform::Bytes(32, 1),
                                                  std::string temp = "/nonexistent") {
        return MacUpdateChecker::make(MacUpdateChecker::Environment{
            clock, executor.mainQueue(), executor.globalQueue(platform::Priority::userInitiated), http, bundle,
            processes, spawner, launcher, tools, std::move(key), std::move(temp), 4242, [this] { ++quits; }});
    }

    static platform::HttpResponse ok(std::string body) {
        return platform::HttpResponse{platform::HttpError::none, "", 200, std::move(body), false};
    }
    // There is no transport error here, so the status code alone marks the failure.
    static platform::HttpResponse status(int code) {
        return platform::HttpResponse{platform::HttpError::none, "", code, std::string("<html>no</html>"), false};
    }
    static AppUpdateInfo entry(std::string version, std::string url = "https://dl.test/Lumaro.tar.gz") {
        return AppUpdateInfo{std::move(version), "", std::move(url), std::nullopt, std::nullopt};
    }
    // Both values are pasted into the JSON unescaped, so they must not contain quotes or
    // backslashes.
    static std::string feed(const std::string& version, const std::string& url = "https://dl.test/Lumaro.tar.gz") {
        return R"({"latest":{"version":")" + version + R"(","downloadURL":")" + url + R"("}})";
    }

    // Answers one waiting request. Work posted by the checker runs in runUntilIdle(), so a phase
    // read before it could still be the old one.
    void answer(platform::HttpResponse response) {
        http.answerNext(std::move(response));
        executor.runUntilIdle();
    }

    // The order of these members matters: the executor is built from the clock, and the log from
    // both, and members are constructed in the order they are declared.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    platform::ScriptedHttpClient http;
    platform::SimAppBundle bundle;
    platform::FakeProcessRunner processes;
    platform::FakeProcessSpawner spawner;
    platform::FakeApplicationLauncher launcher;
    platform::ToolPaths tools;
    int quits = 0;
};

}  // namespace update

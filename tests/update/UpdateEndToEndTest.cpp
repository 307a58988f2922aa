/*
 * Checks the updater from the feed request to the restarted app, then the packages and connections
 * it must turn down. The fixture lays out an installed folder at version 1.2, serves a signed
 * 9.9.9 package, and starts a sleeping process in the role of the running app. Each test builds
 * its own client and checker on that fixture, after altering any served files. Timers run on a
 * virtual clock that the tests advance, while child processes run in real time, so the swap
 * script's effects have to be polled for.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "RecordingProcessRunner.h"
#include "platform/AppBundle.h"
#include "platform/ChildProcess.h"
#include "platform/Crypto.h"
#include "platform/DetachedProcess.h"
#include "platform/HttpClient.h"
#include "platform/PropertyList.h"
#include "platform/RandomSource.h"
#include "platform/ToolPaths.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TestHttpsServer.h"
#include "update/MacUpdateChecker.h"
#include "update/SwapTree.h"

namespace update {
namespace {

using Phase = MacUpdateChecker::Phase;
using Failure = MacUpdateChecker::Failure;

std::string infoPlist(const std::string& version) {
    return *platform::plist::writeXml(
        {{"CFBundleIdentifier", "com.lumaro.mac"}, {"CFBundleShortVersionString", version}});
}

// The real client against a loopback HTTPS server, real tar, the real swap script: a check
// finds 9.9.9, the install verifies, extracts, quits the stand-in old app and starts the new.
class UpdateEndToEndTest : public ::testing::Test {
protected:
    // tools must stay declared before processes and spawner: both are constructed from it, and
    // members initialise in declaration order.
    UpdateEndToEndTest() : processes(tools), spawner(tools) {
        tools.override("/usr/bin/systemctl", "/bin/true");
        privateKey = *platform::crypto::ed25519GeneratePrivateKey(platform::SystemRandom::shared());
        publicKey = *platform::crypto::ed25519PublicKey(privateKey);

        SwapTree::writeStandIn(tree.path("install/bin"), "old");
        SwapTree::write(tree.path("install/bin/Info.plist"), infoPlist("1.2"));
        SwapTree::writeStandIn(tree.path("package/Lumaro"), "new");
        SwapTree::write(tree.path("package/Lumaro/Info.plist"), infoPlist("9.9.9"));
        std::filesystem::create_directories(tree.path("tmp"));
        // Packed through processes rather than recording, so the tar runs counted later are only
        // the checker's.
        const auto tar = processes.run({.arguments = {"/bin/tar", "-c", "-z", "-f", tree.path("pkg.tar.gz"), "-C",
                                                      tree.path("package"), "Lumaro"}});
        EXPECT_TRUE(tar.succeeded()) << tar.standardError;
        archive = SwapTree::read(tree.path("pkg.tar.gz"));
        const auto sig = platform::crypto::ed25519Sign(privateKey, platform::Bytes(archive.begin(), archive.end()));
        signature.assign(sig->begin(), sig->end());

        server.serve("/update.json",
                     {200, R"({"version":"9.9.9","downloadURL":")" + server.url("/Lumaro-9.9.9.tar.gz") + R"("})", {}});
        server.serve("/Lumaro-9.9.9.tar.gz", {200, archive, {}});
        server.serve("/Lumaro-9.9.9.tar.gz.sig", {200, signature, {}});

        bundle.bundlePath = tree.path("install/bin");
        bundle.info = {{"CFBundleIdentifier", "com.lumaro.mac"},
                       {"CFBundleShortVersionString", "1.2"},
                       {"LMUpdateFeedURL", server.url("/update.json")}};
        // Its pid goes to the checker as the old app's. It has to stay alive until the quit
        // callback ends it, since the refusal test asserts that it is still running.
        old = spawner.spawn({.arguments = {"/bin/sleep", "60"}}, nullptr);
    }
    ~UpdateEndToEndTest() override {
        if (old && old->isRunning()) {
            old->kill(SIGKILL);
            old->wait();
        }
    }

    // The client is passed by reference and the quit callback captures this, so both the client
    // and the fixture must outlive the checker. Each test declares its client before its checker,
    // which destroys them in the right order.
    std::shared_ptr<MacUpdateChecker> makeChecker(platform::HttpClient& client) {
        return MacUpdateChecker::make(MacUpdateChecker::Environment{
            clock, executor.mainQueue(), executor.globalQueue(platform::Priority::userInitiated), client, bundle,
            recording, spawner, launcher, tools, publicKey, tree.path("tmp"), old->pid(), [this] {
                ++quits;
                old->kill(SIGTERM);
                old->wait();
            }});
    }

    // Being in the installing phase is not enough; the status must be the restart message too. The
    // comparison is exact, so rewording that message in the checker makes checkAndInstall() run
    // into its limit of 30.
    bool settled(MacUpdateChecker& checker) {
        const Phase p = checker.phase().get();
        return p.kind == Phase::Kind::failed ||
               (p.kind == Phase::Kind::installing && p.status == "正在重启以完成更新…");
    }

    // A failed ASSERT returns from this helper only and the calling test carries on, so callers
    // still need their own check of the phase afterwards.
    void checkAndInstall(MacUpdateChecker& checker) {
        checker.checkNow();
        ASSERT_TRUE(executor.runUntil([&] { return checker.phase().get().kind != Phase::Kind::checking; }, 20));
        ASSERT_EQ(checker.phase().get().kind, Phase::Kind::available) << log.dump();
        EXPECT_EQ(checker.phase().get().info.version, "9.9.9");
        checker.installAvailableUpdate();
        ASSERT_TRUE(executor.runUntil([&] { return settled(checker); }, 30)) << log.dump();
    }

    bool tmpIsEmpty() const { return std::filesystem::is_empty(tree.path("tmp")); }

    SwapTree tree;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    testing_support::TestHttpsServer server;
    platform::ToolPaths tools;
    platform::PosixProcessRunner processes;
    // What the checker and its installer run, on top of the real runner.
    RecordingProcessRunner recording{processes};
    platform::PosixProcessSpawner spawner;
    platform::FakeApplicationLauncher launcher;
    platform::SimAppBundle bundle;
    platform::Bytes privateKey, publicKey;
    std::string archive, signature;
    std::shared_ptr<platform::SpawnedProcess> old;
    int quits = 0;
};

TEST_F(UpdateEndToEndTest, InstallsASignedPackageAndStartsIt) {
    platform::CurlHttpClient client(server.certificateFile());
    auto checker = makeChecker(client);
    checkAndInstall(*checker);
    ASSERT_EQ(checker->phase().get().kind, Phase::Kind::installing) << log.dump();
    EXPECT_EQ(quits, 0);
    // The quit is delayed on the virtual clock: none at 0.34 after the restart status appears, one
    // by 0.35. Advancing in two steps pins the delay from both sides.
    executor.advance(0.34);
    EXPECT_EQ(quits, 0);
    executor.advance(0.01);
    EXPECT_EQ(quits, 1);

    const std::string started = tree.path("install/bin/Lumaro.started");
    // The script is a real process that the virtual clock does not drive, so its result is polled
    // for. The file would read "old" had the previous build been started again.
    ASSERT_TRUE(lumaro::test::eventually([&] { return !SwapTree::read(started).empty(); }, 20));
    EXPECT_EQ(SwapTree::read(started), "new\n");
    EXPECT_NE(SwapTree::read(tree.path("install/bin/Info.plist")).find("9.9.9"), std::string::npos);
    EXPECT_TRUE(lumaro::test::eventually([&] { return tmpIsEmpty(); }));
    EXPECT_FALSE(SwapTree::exists(tree.path("install/bin.corvx-old")));
    EXPECT_EQ(recording.runsOf("tar"), 1u);

    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/update.json");
    EXPECT_EQ(requests[0].headers.at("cache-control"), "no-cache");
    EXPECT_EQ(requests[0].headers.count("cookie"), 0u);
}

TEST_F(UpdateEndToEndTest, ABadOrMissingSignatureExtractsNothing) {
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            std::string flipped = archive;
            flipped[flipped.size() / 2] ^= 0x01;
            server.serve("/Lumaro-9.9.9.tar.gz", {200, flipped, {}});
        } else {
            // The intact archive has to come back, or this round could fail for the corruption of
            // round 0 and prove nothing about the missing signature.
            server.serve("/Lumaro-9.9.9.tar.gz", {200, archive, {}});
            server.serve("/Lumaro-9.9.9.tar.gz.sig", {404, "", {}});
        }
        platform::CurlHttpClient client(server.certificateFile());
        auto checker = makeChecker(client);
        checkAndInstall(*checker);
        EXPECT_EQ(checker->phase().get(), Phase::failed(Failure::of(Failure::Kind::signatureInvalid))) << round;
        // Goes well past the 0.35 delay seen after a successful install, so a quit scheduled by
        // mistake would have shown by now.
        executor.advance(1);
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(tmpIsEmpty()) << round;
        EXPECT_EQ(SwapTree::read(tree.path("install/bin/Lumaro.started")), "");
        EXPECT_TRUE(old->isRunning());
        EXPECT_EQ(recording.runsOf("tar"), 0u) << round;
    }
}

// The feed still promises 9.9.9, but the package's own Info.plist says 1.1, below the installed
// 1.2. It is signed with the right key, so the refusal is appNotFound and not signatureInvalid: a
// valid signature and a newer version in the feed do not get an older build installed.
TEST_F(UpdateEndToEndTest, AnOlderSignedPackageIsRefused) {
    SwapTree::write(tree.path("package/Lumaro/Info.plist"), infoPlist("1.1"));
    std::filesystem::remove(tree.path("pkg.tar.gz"));
    processes.run(
        {.arguments = {"/bin/tar", "-c", "-z", "-f", tree.path("pkg.tar.gz"), "-C", tree.path("package"), "Lumaro"}});
    const std::string replay = SwapTree::read(tree.path("pkg.tar.gz"));
    const auto sig = platform::crypto::ed25519Sign(privateKey, platform::Bytes(replay.begin(), replay.end()));
    server.serve("/Lumaro-9.9.9.tar.gz", {200, replay, {}});
    server.serve("/Lumaro-9.9.9.tar.gz.sig", {200, std::string(sig->begin(), sig->end()), {}});
    platform::CurlHttpClient client(server.certificateFile());
    auto checker = makeChecker(client);
    checkAndInstall(*checker);
    EXPECT_EQ(checker->phase().get(), Phase::failed(Failure::of(Failure::Kind::appNotFound)));
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(UpdateEndToEndTest, WithoutTheTestAuthorityTheCheckIsOffline) {
    // The server is up and the feed is served, but the certificate file named here does not exist.
    // The client therefore cannot verify the server, and the checker reports that as offline.
    platform::CurlHttpClient client(tree.path("no-such-ca.pem"));
    auto checker = makeChecker(client);
    checker->checkNow();
    ASSERT_TRUE(executor.runUntil([&] { return checker->phase().get().kind != Phase::Kind::checking; }, 20));
    EXPECT_EQ(checker->phase().get(), Phase::failed(Failure::of(Failure::Kind::offline)));
    EXPECT_EQ(log.countStartingWith("更新：请求失败 "), 1u) << log.dump();
}

}  // namespace
}  // namespace update

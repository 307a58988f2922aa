/*
 * Builds real archives, signs them and hands them to prepareAndLaunchInstaller, then looks at what
 * it returned, what it ran and what it left on disk. Tests place candidate builds with addBuild(),
 * and prepare() packs them into a fresh work folder, fills in the request and makes the call. A
 * recording runner lists the installer's commands, and a fake spawner lists the launches it asked
 * for. The request and the package folder persist in the fixture, so a test with several cases has
 * to mind what the previous one left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "RecordingProcessRunner.h"
#include "platform/ChildProcess.h"
#include "platform/Crypto.h"
#include "platform/DetachedProcess.h"
#include "platform/PropertyList.h"
#include "platform/RandomSource.h"
#include "platform/ToolPaths.h"
#include "update/AppUpdateInstallerPolicy.h"
#include "update/SwapTree.h"
#include "update/UpdateInstaller.h"

namespace update {
namespace {

// The installer's preparation with real tar and a recording spawner.
class UpdateInstallerTest : public ::testing::Test {
public:
    // Members are public because the case lambdas in FailuresRemoveTheWorkFolder reach them
    // through an UpdateInstallerTest reference, and a derived test class may not use protected
    // members that way.
    UpdateInstallerTest() : processes(tools) {
        privateKey = *platform::crypto::ed25519GeneratePrivateKey(platform::SystemRandom::shared());
        SwapTree::writeStandIn(tree.path("install/bin"), "old");
    }

    void addBuild(const std::string& name, const std::string& identifier, const std::string& version,
                  bool executable = true) {
        SwapTree::writeStandIn(tree.path("package/" + name), name);
        // Has to follow writeStandIn(), which sets mode 0755.
        if (!executable) ::chmod(tree.path("package/" + name + "/Lumaro").c_str(), 0644);
        SwapTree::write(
            tree.path("package/" + name + "/Info.plist"),
            *platform::plist::writeXml({{"CFBundleIdentifier", identifier}, {"CFBundleShortVersionString", version}}));
    }

    // Packs the package folder into a new work folder and runs the preparation.
    std::optional<InstallFailure> prepare(bool sign = true, const std::function<void(InstallRequest&)>& tamper = {}) {
        // Each call needs a new folder, since a failed preparation removes the one it was given.
        // The path is kept in work so that tests can inspect it afterwards.
        work = *makePrivateFolder(tree.root());
        request.workFolder = work;
        request.archivePath = work + "/update.tar.gz";
        // Runs through processes, so this packing never shows up in recording. Packing "." takes
        // in hidden builds too and puts each build directly at the archive's top level.
        const auto tar = processes.run(
            {.arguments = {"/bin/tar", "-c", "-z", "-f", request.archivePath, "-C", tree.path("package"), "."}});
        EXPECT_TRUE(tar.succeeded()) << tar.standardError;
        const std::string bytes = SwapTree::read(request.archivePath);
        auto sig = *platform::crypto::ed25519Sign(privateKey, platform::Bytes(bytes.begin(), bytes.end()));
        if (!sign) sig[0] ^= 1;
        request.signature = sig;
        request.publicKey = *platform::crypto::ed25519PublicKey(privateKey);
        request.bundlePath = tree.path("install/bin");
        request.expectedIdentifier = "com.lumaro.mac";
        request.currentVersion = "1.2";
        request.oldPID = 4242;
        // Comes last, when the request is filled in and the archive is on disk, so a case can
        // damage either one. The fields above are set again on each call, so the damage does not
        // reach the next case.
        if (tamper) tamper(request);
        return prepareAndLaunchInstaller(request, InstallerTools{recording, spawner, tools});
    }

    // Whether the started script copies from `source`.
    bool scriptCopiesFrom(const std::string& source) const {
        // The script path is the last argument of the latest spawn. Matching the line from newline
        // to newline keeps contents/E from matching a longer name such as contents/E2, and the
        // path is quoted as in the script because the tree's folder holds quotes and spaces.
        const auto requests = spawner.requests();
        if (requests.empty()) return false;
        const std::string script = SwapTree::read(requests.back().arguments.back());
        return script.find("\nSRC=" + AppUpdateInstallerPolicy::shellQuote(source) + "\n") != std::string::npos;
    }

    SwapTree tree;
    platform::ToolPaths tools;
    platform::PosixProcessRunner processes;
    // What the installer runs, on top of the real runner.
    RecordingProcessRunner recording{processes};
    platform::FakeProcessSpawner spawner;
    platform::Bytes privateKey;
    InstallRequest request;
    std::string work;
};

// E wins: the four builds before it each fail for one reason, and F is passed over although 2.0 is
// newer than 1.3. The order of names decides, not the highest version.
TEST_F(UpdateInstallerTest, PicksTheFirstMatchingNewerBuildByName) {
    addBuild(".A", "com.lumaro.mac", "9");        // hidden
    addBuild("B", "com.other.app", "9");          // another app
    addBuild("C", "com.lumaro.mac", "9", false);  // no executable Lumaro
    addBuild("D", "com.lumaro.mac", "1.2");       // not newer
    addBuild("E", "com.lumaro.mac", "1.3");
    addBuild("F", "com.lumaro.mac", "2.0");
    ASSERT_EQ(prepare(), std::nullopt);
    EXPECT_TRUE(scriptCopiesFrom(work + "/contents/E"));
    const auto requests = spawner.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].arguments,
              (std::vector<std::string>{"/usr/bin/setsid", "/bin/sh", work + "/apply-update.sh"}));
    EXPECT_EQ(std::filesystem::status(work + "/apply-update.sh").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(work).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

// The signature is checked before anything reads the archive: for every bad or missing
// signature tar never runs, while the signed package is unpacked by exactly one tar.
TEST_F(UpdateInstallerTest, TarNeverRunsBeforeTheSignatureHolds) {
    struct Case {
        const char* name;
        bool sign;
        std::function<void(InstallRequest&)> tamper;
    };
    // The cases cover length as well as content. An Ed25519 signature is 64 bytes, so 32 is too
    // short, while the longer one is a valid signature plus one byte, which a check of the first
    // 64 alone would accept.
    const std::vector<Case> cases = {
        {"a flipped bit", false, {}},
        {"no signature", true, [](InstallRequest& r) { r.signature.clear(); }},
        {"a short signature", true, [](InstallRequest& r) { r.signature.resize(32); }},
        {"a longer signature", true, [](InstallRequest& r) { r.signature.push_back(0); }},
        {"no public key", true, [](InstallRequest& r) { r.publicKey.clear(); }},
        {"another key", true,
         [](InstallRequest& r) {
             r.publicKey = *platform::crypto::ed25519PublicKey(
                 *platform::crypto::ed25519GeneratePrivateKey(platform::SystemRandom::shared()));
         }},
        {"the archive changed after signing", true,
         [](InstallRequest& r) {
             std::string bytes = SwapTree::read(r.archivePath);
             bytes[bytes.size() / 2] ^= 0x01;
             SwapTree::write(r.archivePath, bytes);
         }},
        {"no archive", true, [](InstallRequest& r) { std::filesystem::remove(r.archivePath); }},
    };
    addBuild("A", "com.lumaro.mac", "9");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording.clear();
        EXPECT_EQ(prepare(c.sign, c.tamper), InstallFailure::signatureInvalid);
        EXPECT_EQ(recording.runsOf("tar"), 0u);
        EXPECT_TRUE(recording.calls().empty());
        EXPECT_FALSE(SwapTree::exists(work));
    }
    EXPECT_TRUE(spawner.requests().empty());

    // The same build now goes through untouched, which shows that the refusals above came from
    // what each case changed and not from the package itself.
    recording.clear();
    ASSERT_EQ(prepare(), std::nullopt);
    const auto calls = recording.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/bin/tar", "-x", "-z", "--no-same-owner", "-f",
                                                  work + "/update.tar.gz", "-C", work + "/contents"}));
    EXPECT_EQ(spawner.requests().size(), 1u);
}

TEST_F(UpdateInstallerTest, FailuresRemoveTheWorkFolder) {
    struct Case {
        const char* name;
        std::function<void(UpdateInstallerTest&)> setUp;
        bool sign;
        InstallFailure expected;
    };
    const std::vector<Case> cases = {
        {"bad signature", [](UpdateInstallerTest& t) { t.addBuild("A", "com.lumaro.mac", "9"); }, false,
         InstallFailure::signatureInvalid},
        {"wrong identifier", [](UpdateInstallerTest& t) { t.addBuild("A", "com.other.app", "9"); }, true,
         InstallFailure::appNotFound},
        {"older", [](UpdateInstallerTest& t) { t.addBuild("A", "com.lumaro.mac", "1.1"); }, true,
         InstallFailure::appNotFound},
        {"install folder gone",
         [](UpdateInstallerTest& t) {
             t.addBuild("A", "com.lumaro.mac", "9");
             std::filesystem::remove_all(t.tree.path("install"));
         },
         true, InstallFailure::launchInstallerFailed},
    };
    for (const auto& c : cases) {
        // Builds left by the previous case would otherwise be packed again, and a good one among
        // them could be picked instead of the one under test.
        std::filesystem::remove_all(tree.path("package"));
        SwapTree::writeStandIn(tree.path("install/bin"), "old");
        c.setUp(*this);
        EXPECT_EQ(prepare(c.sign), c.expected) << c.name;
        EXPECT_FALSE(SwapTree::exists(work)) << c.name;
    }
    EXPECT_TRUE(spawner.requests().empty());

    // An archive tar cannot read, though signed.
    work = *makePrivateFolder(tree.root());
    // The public key and bundle path still hold what the last prepare() set; only the folder,
    // archive and signature are replaced here.
    request.workFolder = work;
    request.archivePath = work + "/update.tar.gz";
    SwapTree::write(request.archivePath, "<html>not a package</html>");
    const std::string page = SwapTree::read(request.archivePath);
    // A valid signature is what lets this page get as far as tar. The answer is then mountFailed,
    // the result for an archive that will not unpack, rather than signatureInvalid.
    request.signature = *platform::crypto::ed25519Sign(privateKey, platform::Bytes(page.begin(), page.end()));
    EXPECT_EQ(prepareAndLaunchInstaller(request, InstallerTools{processes, spawner, tools}),
              InstallFailure::mountFailed);
    EXPECT_FALSE(SwapTree::exists(work));

    // A spawn that fails.
    addBuild("A", "com.lumaro.mac", "9");
    spawner.failNext("no setsid");
    EXPECT_EQ(prepare(), InstallFailure::launchInstallerFailed);
    EXPECT_FALSE(SwapTree::exists(work));
}

}  // namespace
}  // namespace update

#include <gtest/gtest.h>

#include "platform/AppBundle.h"
#include "platform/ChildProcess.h"
#include "platform/Crypto.h"
#include "platform/ToolPaths.h"
#include "update/AppUpdateFeed.h"
#include "update/SwapTree.h"

namespace update {
namespace {

// The release script signs what the updater verifies, with a key made here.
TEST(MakeUpdateScript, WritesAVerifiableSignedPackageAndItsFeed) {
    SwapTree tree;
    platform::ToolPaths tools;
    platform::PosixProcessRunner runner(tools);
    // A failing tool is reported with its output, but the test goes on, so later checks may fail
    // as a result of the first one.
    const auto run = [&](std::vector<std::string> arguments) {
        auto result = runner.run({.arguments = std::move(arguments), .timeoutSeconds = 60});
        EXPECT_TRUE(result.succeeded()) << result.standardOutput << result.standardError;
        return result;
    };
    run({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", tree.path("key.pem")});
    SwapTree::writeStandIn(tree.path("bin"), "new");
    SwapTree::write(tree.path("bin/Info.plist"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "\t<key>CFBundleIdentifier</key>\n\t<string>com.lumaro.mac</string>\n"
                    "\t<key>CFBundleShortVersionString</key>\n\t<string>0.1.0</string>\n"
                    "\t<key>CFBundleVersion</key>\n\t<string>0.1.0+git20261219.153012.7bee399</string>\n"
                    "</dict>\n</plist>\n");
    // The arguments are the private key, the version, the build's directory, the output directory
    // and the base address for the feed.
    const auto made = run({LUMARO_MAKE_UPDATE_SCRIPT, tree.path("key.pem"), "9.9.9", tree.path("bin"), tree.path("out"),
                           "https://h.test"});

    const std::string archive = tree.path("out/Lumaro-9.9.9.tar.gz");
    // openssl verifies with the public half, so that is extracted first. -rawin hands over the
    // archive itself instead of a digest of it.
    run({"/usr/bin/openssl", "pkey", "-in", tree.path("key.pem"), "-pubout", "-out", tree.path("pub.pem")});
    run({"/usr/bin/openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", tree.path("pub.pem"), "-in", archive,
         "-sigfile", archive + ".sig"});

    // The printed public key is the one the build takes, and it accepts the signature.
    const std::string marker = "public key: ";
    const size_t at = made.standardOutput.find(marker);
    ASSERT_NE(at, std::string::npos);
    const size_t end = made.standardOutput.find('\n', at);
    // Takes the text between the marker and the end of its line; the newline must stay out of what
    // gets decoded.
    const auto key = platform::base64Decode(made.standardOutput.substr(at + marker.size(), end - at - marker.size()));
    ASSERT_TRUE(key);
    const std::string bytes = SwapTree::read(archive);
    const std::string sig = SwapTree::read(archive + ".sig");
    EXPECT_TRUE(platform::crypto::ed25519Verify(*key, platform::Bytes(bytes.begin(), bytes.end()),
                                                platform::Bytes(sig.begin(), sig.end())));

    const auto feed = AppUpdateFeed::parse(SwapTree::read(tree.path("out/update.json")));
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->version, "9.9.9");
    // The script joins the base address and the archive's file name.
    EXPECT_EQ(feed->downloadURL, "https://h.test/Lumaro-9.9.9.tar.gz");

    // The archive has to unpack into a directory called Lumaro, although the build came from one
    // called bin.
    run({"/bin/tar", "-x", "-z", "-f", archive, "-C", tree.root()});
    const auto info = platform::ProcessAppBundle::readInfo(tree.path("Lumaro"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->at("CFBundleShortVersionString"), "9.9.9");
    // Only the part before the "+" is replaced; the build suffix of the original entry survives.
    EXPECT_EQ(info->at("CFBundleVersion"), "9.9.9+git20261219.153012.7bee399");
}

}  // namespace
}  // namespace update

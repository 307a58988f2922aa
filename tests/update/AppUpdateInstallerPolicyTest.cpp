/*
 * Checks the decisions and texts the installer relies on: which addresses may be installed
 * directly, whether two bundle identifiers match, which mount point a property list names, and how
 * values are quoted into the swap script. Most tests compare returned values only. The quoting
 * test runs a real /bin/sh, and the script test looks at the generated text without running it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/ToolPaths.h"
#include "update/AppUpdateInstallerPolicy.h"

namespace update {
namespace {

// Scheme, path ending, bundle and key must all be right; apart from the empty address, each
// rejected row breaks just one of them. Scheme and ending ignore case. The ending is looked for in
// the path alone, so "?x=1#f" does no harm after ".TAR.GZ", and "x?a.tar.gz" fails because its
// path is just "x".
TEST(AppUpdateInstallerPolicy, DirectInstallNeedsBundleKeyHttpsAndATarball) {
    struct Case {
        std::string url;
        std::optional<std::string> bundle;
        bool key;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"https://h/Lumaro-2.0.TAR.GZ?x=1#f", "/opt/lumaro/bin", true, true},
        {"HTTPS://h/a.tar.gz", "/opt/lumaro/bin", true, true},
        {"http://h/a.tar.gz", "/opt/lumaro/bin", true, false},
        {"ftp://h/a.tar.gz", "/opt/lumaro/bin", true, false},
        {"https://h/download", "/opt/lumaro/bin", true, false},
        {"https://h/a.zip", "/opt/lumaro/bin", true, false},
        {"https://h/a.tar.gz", std::nullopt, true, false},
        {"https://h/a.tar.gz", "/opt/lumaro/bin", false, false},
        {"https://h/x?a.tar.gz", "/opt/lumaro/bin", true, false},
        {"", "/opt/lumaro/bin", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppUpdateInstallerPolicy::isDirectInstallSupported(c.url, c.bundle, c.key), c.expected) << c.url;
    }
}

// The found identifier comes first, the expected one second. Whitespace around the found one is
// ignored, but case counts. Without an expectation everything passes, even a missing identifier,
// and a blank expectation is the same as none.
TEST(AppUpdateInstallerPolicy, BundleIdentifierMatch) {
    using P = AppUpdateInstallerPolicy;
    EXPECT_TRUE(P::validateBundleIdentifier(" com.lumaro.mac\n", "com.lumaro.mac"));
    EXPECT_FALSE(P::validateBundleIdentifier("com.Lumaro.mac", "com.lumaro.mac"));
    EXPECT_FALSE(P::validateBundleIdentifier(std::nullopt, "com.lumaro.mac"));
    EXPECT_TRUE(P::validateBundleIdentifier("anything", std::nullopt));
    EXPECT_TRUE(P::validateBundleIdentifier(std::nullopt, "  "));
}

TEST(AppUpdateInstallerPolicy, MountPointFromThePropertyList) {
    // The first entity has no mount point and the second an empty one, so the search must go on to
    // the third instead of stopping at the first key it meets.
    const std::string good = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>system-entities</key><array>
<dict><key>content-hint</key><string>GUID</string></dict>
<dict><key>mount-point</key><string></string></dict>
<dict><key>mount-point</key><string>/Volumes/Lumaro</string></dict>
</array></dict></plist>)";
    EXPECT_EQ(AppUpdateInstallerPolicy::parseHdiutilMountPoint(good), "/Volumes/Lumaro");
    EXPECT_EQ(AppUpdateInstallerPolicy::parseHdiutilMountPoint("garbage"), std::nullopt);
    EXPECT_EQ(AppUpdateInstallerPolicy::parseHdiutilMountPoint(
                  R"(<plist version="1.0"><dict><key>system-entities</key><string>x</string></dict></plist>)"),
              std::nullopt);
}

TEST(AppUpdateInstallerPolicy, ShellQuoteRoundTripsThroughTheShell) {
    platform::ToolPaths tools;
    platform::PosixProcessRunner runner(tools);
    const std::vector<std::string> texts = {
        "", "plain", "it's", "''", "a \"b\" $HOME `id` $(id) \\ ;|&<>*?", "line\nbreak", "-n", "\t"};
    for (const auto& text : texts) {
        const std::string quoted = AppUpdateInstallerPolicy::shellQuote(text);
        // The quoted text becomes part of the command line, so the shell itself has to parse it
        // back. printf %s adds no newline and does not treat "-n" as an option, which lets the
        // output be compared byte for byte.
        const auto result = runner.run({.arguments = {"/bin/sh", "-c", "printf %s " + quoted}});
        ASSERT_TRUE(result.succeeded()) << quoted;
        EXPECT_EQ(result.standardOutput, text) << quoted;
    }
    EXPECT_EQ(AppUpdateInstallerPolicy::shellQuote(""), "''");
    // Nothing can be escaped inside single quotes, so a quote in the text closes the quoted part,
    // adds \' and opens a new one: a'b becomes 'a' then \' then 'b'.
    EXPECT_EQ(AppUpdateInstallerPolicy::shellQuote("a'b"), "'a'\\''b'");
}

// The destination contains a quote on purpose, so a value put in unquoted would break the expected
// text. PARENT is derived from it: /opt/it's/bin gives /opt/it's. STAGE and BACKUP build on $DST
// and therefore lie beside the installed directory, not in the work directory. The header is
// compared as one piece, so a renamed or reordered variable fails here.
TEST(AppUpdateInstallerPolicy, ScriptStatesItsValuesQuoted) {
    SwapScriptTools tools;
    const std::string script = AppUpdateInstallerPolicy::buildSwapScript(
        77, "/w/contents/Lumaro", "/opt/it's/bin", "/w", "/w/update.tar.gz", "/w/apply.sh", tools);
    EXPECT_TRUE(
        script.starts_with("#!/bin/sh\nOLD_PID=77\nSRC='/w/contents/Lumaro'\nDST='/opt/it'\\''s/bin'\n"
                           "MNT='/w'\nDMG='/w/update.tar.gz'\nSELF_SCRIPT='/w/apply.sh'\n"
                           "PARENT='/opt/it'\\''s'\nSTAGE=\"$DST.corvx-new\"\nBACKUP=\"$DST.corvx-old\"\n"))
        << script;
    // 75 turns at 0.2 seconds each come to about 15 seconds.
    EXPECT_NE(script.find("[ \"$i\" -ge 75 ] && break"), std::string::npos);
    EXPECT_NE(script.find("\"$SLEEP\" 0.2"), std::string::npos);
    EXPECT_NE(script.find("try-restart com.lumaro.helper.service"), std::string::npos);
    EXPECT_NE(script.find("\"$SETSID\" -f \"$DST/Lumaro\""), std::string::npos);
}

}  // namespace
}  // namespace update

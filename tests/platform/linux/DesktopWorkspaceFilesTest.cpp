/*
 * Checks which commands are launched to open or reveal files, without starting real programs: a
 * fake runner records the requests and gives back scripted results. A test calls the object, then
 * drains the executor, because a fallback is launched only after the first tool's result has been
 * handled. Results set with respond apply to later launches, so the order of respond, call and
 * drain decides what a test sees.
 */
#include <gtest/gtest.h>

#include "platform/Files.h"
#include "platform/Settings.h"
#include "platform/linux/DesktopWorkspaceFiles.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"

namespace {

using platform::DesktopWorkspaceFiles;
using platform::FakeProcessRunner;
using Args = std::vector<std::string>;

class DesktopFiles : public ::testing::Test {
protected:
    // Drains the executor first, so queued launches and the fallbacks they lead to are included.
    // The list covers the whole test, not just the time since the last call, so a second check
    // sees the earlier commands again.
    std::vector<Args> commands() {
        executor.runUntilIdle();
        std::vector<Args> out;
        for (const auto& r : runner.requests()) out.push_back(r.arguments);
        return out;
    }

    TempHome home;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::MemorySettings settings;
    FakeProcessRunner runner;
    std::string apps = home / "apps";
    // Searches two application folders, the first of which is not created by the fixture. It must
    // come after apps in the class, since its initialiser reads that string.
    DesktopWorkspaceFiles files{runner, executor, settings, {home / "none", apps}};
};

TEST_F(DesktopFiles, RevealAsksTheFileManagerThenFallsBackToTheFolder) {
    const std::string path = "/srv/a b,c/报告.pdf";
    files.revealFile(path);
    // The comma has to be escaped as %2C because dbus-send splits array items at commas; left
    // alone, one file would become two. The space becomes %20, and the Chinese characters are
    // escaped byte by byte from UTF-8.
    const Args show = {DesktopWorkspaceFiles::dbusSend,
                       "--session",
                       "--print-reply",
                       "--dest=org.freedesktop.FileManager1",
                       "--type=method_call",
                       "/org/freedesktop/FileManager1",
                       "org.freedesktop.FileManager1.ShowItems",
                       "array:string:file:///srv/a%20b%2Cc/%E6%8A%A5%E5%91%8A.pdf",
                       "string:"};
    EXPECT_EQ(commands(), (std::vector<Args>{show}));

    // When the bus call exits with 1, the containing folder is opened instead. It goes as a plain
    // path, without URL escaping.
    runner.respond(DesktopWorkspaceFiles::dbusSend, [](const auto&) { return FakeProcessRunner::exited(1); });
    files.revealFile(path);
    EXPECT_EQ(commands(), (std::vector<Args>{show, show, {DesktopWorkspaceFiles::xdgOpen, "/srv/a b,c"}}));
}

TEST_F(DesktopFiles, OpenPassesThePathAsItsOwnArgument) {
    // Spaces, semicolons and $( ) must stay one literal argument; a command line put through a
    // shell would split or run them.
    files.openFile("/tmp/$(rm -rf x); y.txt");
    EXPECT_EQ(commands(), (std::vector<Args>{{DesktopWorkspaceFiles::xdgOpen, "/tmp/$(rm -rf x); y.txt"}}));
}

TEST_F(DesktopFiles, AFailedOpenOrRevealIsReportedOnceWithTheToolThatFailed) {
    struct Report {
        bool revealing;
        std::string tool, path, why;
        bool operator==(const Report&) const = default;
    };
    std::vector<Report> reports;
    files.setFailureHandler(
        [&](bool revealing, const std::string& tool, const std::string& path, const std::string& why) {
            reports.push_back({revealing, tool, path, why});
        });
    // Both work: nothing to report.
    files.openFile("/srv/a.txt");
    files.revealFile("/srv/a.txt");
    // Called for its draining alone; without it the empty list would prove nothing.
    commands();
    EXPECT_TRUE(reports.empty());

    // No xdg-open at all, and no file manager on the bus.
    runner.respond(DesktopWorkspaceFiles::dbusSend, [](const auto&) { return FakeProcessRunner::exited(1); });
    // Covers a launch that never happened, where the reason comes from launchError. The later exit
    // code 4 covers a tool that ran and failed, where the reason is its error output without the
    // final newline.
    runner.respond(DesktopWorkspaceFiles::xdgOpen, [](const auto&) {
        platform::ProcessResult missing;
        missing.launchError = "No such file or directory";
        return missing;
    });
    files.openFile("/srv/a.txt");
    commands();
    runner.respond(DesktopWorkspaceFiles::xdgOpen,
                   [](const auto&) { return FakeProcessRunner::exited(4, "", "no method\n"); });
    files.revealFile("/srv/b.txt");
    commands();
    // The reveal fails in both tools but gives one report. It names the last tool tried and the
    // file that was asked for, not the folder that xdg-open was given.
    EXPECT_EQ(reports,
              (std::vector<Report>{{false, DesktopWorkspaceFiles::xdgOpen, "/srv/a.txt", "No such file or directory"},
                                   {true, DesktopWorkspaceFiles::xdgOpen, "/srv/b.txt", "no method"}}));
}

TEST_F(DesktopFiles, ApplicationsComeFromTheSettingsTableOnly) {
    EXPECT_EQ(files.applicationFor("com.apple.Preview"), std::nullopt);
    platform::files::createDirectories(apps);
    ASSERT_TRUE(platform::files::atomicWrite(apps + "/org.gnome.Evince.desktop", "[Desktop Entry]\n"));
    // Beside the good entry, "a" tries to climb out of the application folders, "b" names a file
    // that is not there and "c" is not a string. "d" is left out of the table altogether. All four
    // must give no application.
    settings.set(DesktopWorkspaceFiles::kApplicationsKey,
                 nlohmann::json{{"com.apple.Preview", "org.gnome.Evince.desktop"},
                                {"a", "../../etc/x.desktop"},
                                {"b", "missing.desktop"},
                                {"c", 5}});
    EXPECT_EQ(files.applicationFor("com.apple.Preview"), apps + "/org.gnome.Evince.desktop");
    for (const char* id : {"a", "b", "c", "d"}) EXPECT_EQ(files.applicationFor(id), std::nullopt) << id;

    std::vector<std::optional<std::string>> outcomes;
    files.openFile("/f.pdf", apps + "/org.gnome.Evince.desktop", [&](auto error) { outcomes.push_back(error); });
    // The first launch must finish before the failing result is set, or it could be answered with
    // that failure as well.
    executor.runUntilIdle();
    runner.respond(DesktopWorkspaceFiles::gio,
                   [](const auto&) { return FakeProcessRunner::exited(2, "", "no display\n"); });
    files.openFile("/f.pdf", apps + "/org.gnome.Evince.desktop", [&](auto error) { outcomes.push_back(error); });
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Args{DesktopWorkspaceFiles::gio, "launch", apps + "/org.gnome.Evince.desktop", "/f.pdf"}));
    // An outcome without a value means success; a failure carries the tool's trimmed error output.
    EXPECT_EQ(outcomes, (std::vector<std::optional<std::string>>{std::nullopt, "no display"}));
}

}  // namespace

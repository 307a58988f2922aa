/*
 * Covers the way from a desktop entry's text to a running program: parsing the main group,
 * choosing a localized name, splitting Exec into arguments, finding application and icon folders,
 * ordering names and launching. Exec becomes an argument list that the launcher passes on
 * directly, so shell syntax in it stays plain text. Environment values come in through a lookup
 * function, which lets a test supply its own map, and files are made under a TempHome.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "platform/ChildProcess.h"
#include "platform/DesktopEntry.h"
#include "platform/Files.h"
#include "platform/UnicodeText.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

namespace {

using platform::DesktopEntry;
using Args = std::vector<std::string>;

TEST(DesktopEntryTest, ReadsTheMainGroupWithEscapesAndLocalizedKeys) {
    // The text mixes the awkward cases: a group before the main one, a header ending in CR LF,
    // blanks around "=", a second Name, which loses to the first, and a line without "=", which is
    // skipped. Hidden=true stands under a repeated [Desktop Entry] header and must not count
    // either.
    const auto entry = DesktopEntry::parse(
        "# comment\n[Other]\nName=Not this\n[Desktop Entry]\r\nType = Application\nName=Files\n"
        "Name[de]=Dateien\nName[sr@latin]=Fajlovi\nComment=a\\sb\\nc\\\\d\\qe\nName=Second\nno equals\n"
        "[Desktop Action new]\nName=Action\n[Desktop Entry]\nHidden=true\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value("Type"), "Application");
    EXPECT_EQ(entry->value("Name"), "Files");
    EXPECT_EQ(entry->value("Comment"), "a b\nc\\d\\qe");
    EXPECT_TRUE(entry->isShownApplication()) << "keys of other groups are not read";
    EXPECT_EQ(entry->localized("Name", platform::desktopLocaleCandidates("de_AT.UTF-8")), "Dateien");
    // There is no Name[sr_RS@latin] or Name[sr_RS], so the third candidate, sr@latin, gives the
    // name.
    EXPECT_EQ(entry->localized("Name", platform::desktopLocaleCandidates("sr_RS@latin")), "Fajlovi");
    EXPECT_EQ(entry->localized("Name", platform::desktopLocaleCandidates("C")), "Files");
    // Without a [Desktop Entry] group there is no entry at all, not an empty one.
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Action x]\nName=x\n"));

    // The order is the order of preference: the encoding is dropped, then country with modifier,
    // country alone, modifier alone, bare language.
    EXPECT_EQ(platform::desktopLocaleCandidates("sr_RS.UTF-8@latin"), (Args{"sr_RS@latin", "sr_RS", "sr@latin", "sr"}));
    EXPECT_EQ(platform::desktopLocaleCandidates("POSIX"), Args{});
}

TEST(DesktopEntryTest, ExecIsSplitWithFieldCodesDroppedAndNothingLeftForAShell) {
    // A field code standing alone vanishes, one inside a word leaves the rest ("--file=%f" gives
    // "--file="), and "%%" gives "%". Within double quotes %f stays as it is, and a backslash
    // before a quote, dollar sign, backquote or backslash is removed. An empty quoted argument is
    // kept, but not as the program. No value means an unclosed quote or no program to run.
    const std::vector<std::pair<std::string, std::optional<Args>>> cases = {
        {"gedit %U", Args{"gedit"}},
        {"  /usr/bin/app   --new-window  ", Args{"/usr/bin/app", "--new-window"}},
        {"\"/opt/My App/run\" \"\" x", Args{"/opt/My App/run", "", "x"}},
        {"sh -c \"echo \\\"hi\\\" \\$HOME \\`id\\` \\\\ %f\"", Args{"sh", "-c", "echo \"hi\" $HOME `id` \\ %f"}},
        {"app --file=%f 100%% %i %c %k", Args{"app", "--file=", "100%"}},
        {"app ; rm -rf / | cat > x", Args{"app", ";", "rm", "-rf", "/", "|", "cat", ">", "x"}},
        {"a\"b c\"d", Args{"ab cd"}},
        {"\"open", std::nullopt},
        {"%U", std::nullopt},
        {"", std::nullopt},
        {"\"\" x", std::nullopt},
        {"app %", Args{"app"}},
    };
    for (const auto& [exec, expected] : cases) {
        EXPECT_EQ(DesktopEntry::splitExec(exec), expected) << exec;
    }
    // String escapes come first: "\\s" in the file is a blank, which then separates.
    EXPECT_EQ(DesktopEntry::parse("[Desktop Entry]\nExec=run\\sthis\n")->execArguments(), (Args{"run", "this"}));
}

TEST(DesktopEntryTest, FoldersComeFromTheEnvironmentAndIconsFromTheTheme) {
    std::map<std::string, std::string> env{{"XDG_DATA_DIRS", "/a:relative::/b/"}, {"XDG_DATA_HOME", "/home/u/d"}};
    // Holds env by reference, so the new map assigned further down is seen by the same lookup.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    // The relative and the empty part of XDG_DATA_DIRS are dropped and the trailing slash of "/b/"
    // is trimmed. The user's folder comes last here but first among the icon folders below, where
    // the first match wins.
    EXPECT_EQ(platform::applicationFolders(lookup),
              (Args{"/a/applications", "/b/applications", "/home/u/d/applications"}));
    EXPECT_EQ(platform::iconFolders(lookup), (Args{"/home/u/d/icons", "/a/icons", "/b/icons", "/usr/share/pixmaps"}));
    // No XDG variable is set now, so the standard folders apply. LC_MESSAGES is set but empty,
    // which counts as unset, and LANG decides.
    env = {{"HOME", "/h"}, {"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", ""}};
    EXPECT_EQ(platform::applicationFolders(lookup),
              (Args{"/usr/local/share/applications", "/usr/share/applications", "/h/.local/share/applications"}));
    EXPECT_EQ(platform::environmentMessagesLocale(lookup), "fr_FR.UTF-8");

    TempHome home;
    const std::string first = home.path() + "/first", second = home.path() + "/second";
    // A failed ASSERT leaves only this lambda, not the test around it.
    auto put = [](const std::string& path) {
        ASSERT_TRUE(platform::files::createDirectories(platform::files::parentPath(path)));
        ASSERT_TRUE(platform::files::atomicWrite(path, "x"));
    };
    put(second + "/hicolor/64x64/apps/app.png");
    put(first + "/hicolor/256x256/apps/app.png");
    put(first + "/hicolor/scalable/apps/vector.svg");
    put(second + "/pix.xpm");
    put(second + "/named.png");
    put(home.path() + "/secret.png");
    const Args folders{first, second};
    EXPECT_EQ(platform::findIconFile("app", folders), first + "/hicolor/256x256/apps/app.png")
        << "the first folder wins over a better size in a later one";
    EXPECT_EQ(platform::findIconFile("vector", folders), first + "/hicolor/scalable/apps/vector.svg");
    EXPECT_EQ(platform::findIconFile("pix", folders), second + "/pix.xpm");
    // A name that already has its extension is found as it stands.
    EXPECT_EQ(platform::findIconFile("named.png", folders), second + "/named.png");
    // A full path is returned as given, though it lies outside the folders searched.
    EXPECT_EQ(platform::findIconFile(home.path() + "/secret.png", folders), home.path() + "/secret.png");
    EXPECT_EQ(platform::findIconFile("../secret", {first + "/x"}), std::nullopt);
    EXPECT_EQ(platform::findIconFile("missing", folders), std::nullopt);
}

TEST(DesktopEntryTest, NamesCompareAsAFileBrowserListsThem) {
    // Runs of digits compare as numbers: 2 comes before 10, though the character "1" sorts before
    // "2".
    EXPECT_LT(platform::localizedStandardCompare("App 2", "App 10"), 0);
    EXPECT_GT(platform::localizedStandardCompare("App 10", "App 9"), 0);
    EXPECT_EQ(platform::localizedStandardCompare("calc", "Calc"), 0);
    // Plain byte order would put "B" (0x42) before "a" (0x61).
    EXPECT_LT(platform::localizedStandardCompare("apple", "Banana"), 0);
    EXPECT_LT(platform::localizedStandardCompare("", "a"), 0);
}

TEST(ApplicationLauncherTest, RunsTheProgramWithItsArgumentsAsTheyAreAndWaitsForNothing) {
    TempHome home;
    // The script receives this path as $0 and writes to "$0.tmp" first; the rename makes the file
    // appear only once it is complete, so its existence is enough to wait for.
    const std::string out = home.path() + "/args";
    // Created only if something evaluates the "; touch" or "$(touch ...)" argument as shell code.
    const std::string marker = home.path() + "/injected";
    platform::PosixApplicationLauncher launcher;
    // Written by a child that outlives the call; a shell would have run the second command.
    ASSERT_EQ(launcher.launch({"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", out,
                               "one two", "; touch " + marker, "$(touch " + marker + ")"}),
              std::nullopt);
    lumaro::test::eventually([&] { return platform::files::exists(out); }, 5.0);  // a real child, not a timer
    // printf repeats its format for each argument, so every "|" marks the end of one.
    EXPECT_EQ(platform::files::readFile(out), "one two|; touch " + marker + "|$(touch " + marker + ")|");
    EXPECT_FALSE(platform::files::exists(marker));

    const auto failure = launcher.launch({"/nonexistent/program"});
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->empty());
    // launch returns an error text or nothing, so true means failure: an empty argument list is
    // refused.
    EXPECT_TRUE(launcher.launch({}));
}

}  // namespace

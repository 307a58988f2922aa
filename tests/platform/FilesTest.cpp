#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "support/TempHome.h"

namespace platform::files {
namespace {

int entryCount(const std::string& folder) {
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(folder)) entries += (void(e), 1);
    return entries;
}

TEST(FilesTest, HomeComesFromTheEnvironment) {
    TempHome home;
    EXPECT_EQ(homeDirectory(), home.path());
    EXPECT_EQ(inHome("Library/Application Support/Corvix"), home.path() + "/Library/Application Support/Corvix");
}

TEST(FilesTest, AtomicWriteAndReplaceFileReplaceTheFileWhole) {
    using Write = bool (*)(const std::string&, std::string_view, mode_t);
    const std::pair<const char*, Write> writers[] = {
        {"atomicWrite", [](const std::string& p, std::string_view c, mode_t m) { return atomicWrite(p, c, m); }},
        {"replaceFile", [](const std::string& p, std::string_view c, mode_t m) { return replaceFile(p, c, m); }},
    };
    for (const auto& [name, write] : writers) {
        TempHome home;
        const std::string path = home / "server-port";
        ASSERT_TRUE(write(path, "57325", 0644)) << name;
        ASSERT_TRUE(write(path, "61000", 0600)) << name;
        EXPECT_EQ(readFile(path), "61000") << name;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        EXPECT_EQ(entryCount(home.path()), 1) << name << ": no temporary file is left beside it";
    }
}

TEST(FilesTest, FailedWriterLeavesTheOldFileAndNoTemporary) {
    TempHome home;
    const std::string path = home / "manifest.json";
    ASSERT_TRUE(atomicWrite(path, "old contents"));
    EXPECT_FALSE(atomicWriteWith(path, [](int fd) {
        writeAll(fd, "half of the new");
        return false;
    }));
    EXPECT_EQ(readFile(path), "old contents");
    EXPECT_EQ(entryCount(home.path()), 1) << "no temporary file is left beside it";
}

TEST(FilesTest, AtomicWriteMakesItsTemporaryFromTheGivenPattern) {
    TempHome home;
    const std::string path = home / "item";
    ASSERT_TRUE(atomicWrite(path, "old contents"));
    // A pattern in a folder that does not exist cannot give a temporary file.
    EXPECT_FALSE(atomicWrite(path, "new", 0600, home / "missing/.item.XXXXXX"));
    EXPECT_EQ(readFile(path), "old contents");

    ASSERT_TRUE(atomicWrite(path, "new", 0600, home / ".item.XXXXXX"));
    EXPECT_EQ(readFile(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entryCount(home.path()), 1) << "no temporary file is left beside it";
}

TEST(FilesTest, AtomicWriteTakesNamesUpToTheLimit) {
    TempHome home;
    std::string wide;
    for (int i = 0; i < 81; ++i) wide += "图";  // 243 bytes
    const std::string names[] = {
        std::string(245, 'a'),
        std::string(251, 'b') + ".txt",
        std::string(255, 'c'),
        wide + ".png",                 // 247 bytes, the stem cut within a character
        wide + "xxxx" + ".jpeg",       // 252 bytes
        "d." + std::string(253, 'e'),  // the extension alone fills the name
    };
    for (const auto& name : names) {
        ASSERT_LE(name.size(), maxNameBytes);
        const std::string path = home / name;
        EXPECT_TRUE(atomicWrite(path, "new", 0600)) << name.size() << " bytes";
        EXPECT_EQ(readFile(path), "new") << name.size() << " bytes";
        EXPECT_TRUE(atomicWriteWith(path, [](int fd) { return writeAll(fd, "again"); })) << name.size();
        EXPECT_EQ(readFile(path), "again");
        EXPECT_TRUE(removeFile(path));
        EXPECT_EQ(entryCount(home.path()), 0) << "no temporary file is left beside it";
    }
}

TEST(FilesTest, AFittedNameCutsTheStemOnACharacterAndKeepsTheTail) {
    struct Row {
        std::string stem;
        std::string tail;
        std::string fitted;
    };
    std::string wide;
    for (int i = 0; i < 84; ++i) wide += "文";  // 252 bytes
    const Row rows[] = {
        {"short", ".txt", "short.txt"},
        {std::string(300, 'a'), ".txt.tmp.XXXXXX", std::string(240, 'a') + ".txt.tmp.XXXXXX"},
        {std::string(251, 'a'), ".txt", std::string(251, 'a') + ".txt"},
        // 252 bytes of stem, room for 251: cut back to 249, a whole character.
        {wide, ".png", wide.substr(0, 249) + ".png"},
        {"a", std::string(260, 'x'), std::string(255, 'x')},
    };
    for (const auto& row : rows) {
        const auto fitted = fittedName(row.stem, row.tail);
        EXPECT_EQ(fitted, row.fitted) << row.stem.size() << "+" << row.tail.size();
        EXPECT_LE(fitted.size(), maxNameBytes);
    }
}

TEST(FilesTest, ProcessKilledMidWriteLeavesTheOldFileWhole) {
    TempHome home;
    const std::string path = home / "manifest.json";
    ASSERT_TRUE(atomicWrite(path, "old contents"));
    const pid_t child = ::fork();
    if (child == 0) {
        atomicWriteWith(path, [](int fd) {
            writeAll(fd, "new contents that never");
            ::_exit(9);  // dies before the rename
            return true;
        });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(readFile(path), "old contents");
}

TEST(FilesTest, CreateDirectoriesAndReadLimits) {
    TempHome home;
    const std::string folder = home / "Library/Logs/Corvix";
    EXPECT_TRUE(createDirectories(folder));
    EXPECT_TRUE(isDirectory(folder));
    ASSERT_TRUE(atomicWrite(folder + "/big", std::string(100, 'x')));
    EXPECT_FALSE(readFile(folder + "/big", 99).has_value());
    EXPECT_EQ(readFile(folder + "/big", 100)->size(), 100u);
    EXPECT_FALSE(readFile(folder + "/missing").has_value());
}

TEST(FilesTest, JoinPath) {
    EXPECT_EQ(joinPath("/a", "b"), "/a/b");
    EXPECT_EQ(joinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(joinPath("", "b"), "b");
}

TEST(FilesTest, DownloadsFolderFollowsTheUserDirsFile) {
    TempHome home;
    EXPECT_EQ(downloadsDirectory(), home / "Downloads");
    ASSERT_TRUE(createDirectories(home / ".config"));
    struct Row {
        const char* file;
        std::string expected;
    };
    const Row rows[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n", home / "Herunterladen"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/srv/dl/\"\n", "/srv/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My\\\"Files\"\n", home / "My\"Files"},
        // The home folder itself, a relative path or a broken line leave the default.
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"relative\"\n", home / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/open\n", home / "Downloads"},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(atomicWrite(home / ".config/user-dirs.dirs", row.file));
        EXPECT_EQ(downloadsDirectory(), row.expected) << row.file;
    }
}

TEST(FilesTest, MoveNoReplaceNeverReplacesAFileOrALink) {
    TempHome home;
    ASSERT_TRUE(atomicWrite(home / "from", "new"));
    ASSERT_TRUE(atomicWrite(home / "taken", "old"));
    ASSERT_EQ(::symlink((home / "target").c_str(), (home / "link").c_str()), 0);
    EXPECT_EQ(moveNoReplace(home / "from", home / "taken"), MoveOutcome::destinationExists);
    EXPECT_EQ(moveNoReplace(home / "from", home / "link"), MoveOutcome::destinationExists);
    EXPECT_FALSE(exists(home / "target"));
    EXPECT_EQ(readFile(home / "taken"), "old");
    EXPECT_EQ(moveNoReplace(home / "from", home / "free"), MoveOutcome::moved);
    EXPECT_EQ(readFile(home / "free"), "new");
    EXPECT_EQ(moveNoReplace(home / "from", home / "again"), MoveOutcome::failed);
}

// What a kept file's reader meets in its place: each refusal is at once (a FIFO with no writer
// would block a plain open for ever) and says why.
TEST(FilesTest, AKeptFileIsReadOnlyWhenItIsARegularFileWithinTheLimit) {
    TempHome home;
    ASSERT_TRUE(atomicWrite(home / "plain", "{}"));
    ASSERT_TRUE(atomicWrite(home / "big", std::string(65, 'x')));
    ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
    ASSERT_TRUE(createDirectories(home / "folder"));
    struct Case {
        std::string name;
        KeptFile::State state;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{
             {"plain", KeptFile::State::read, ""},
             {"missing", KeptFile::State::missing, ""},
             {"big", KeptFile::State::unreadable, "over the read limit of 64 bytes"},
             {"fifo", KeptFile::State::unreadable, "not a regular file"},
             {"folder", KeptFile::State::unreadable, "a folder, not a file"},
             {"/dev/null", KeptFile::State::unreadable, "not a regular file"},
         }) {
        SCOPED_TRACE(c.name);
        const KeptFile kept = readKeptFile(c.name.front() == '/' ? c.name : home / c.name, 64);
        EXPECT_EQ(kept.state, c.state);
        EXPECT_EQ(kept.reason, c.reason);
        if (c.state == KeptFile::State::read) EXPECT_EQ(kept.bytes, "{}");
    }
}

// The names in a folder, for what a write left behind.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

std::optional<std::string> linkText(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

// A kept file in the defaults' folder, in each form a user's disk may hold it: a link is written
// through to its target, in the target's own folder, and stays a link; a link that leads
// nowhere writable fails and is left as it was.
TEST(FilesTest, AKeptFileThatIsALinkIsWrittenAtItsTarget) {
    struct Case {
        std::string name;
        // Makes the kept file "prefs/kept.json" in the home; "other" is a second folder.
        std::function<void(const TempHome&)> make;
        bool written;
        std::string target;   // relative to the home: where the new contents land
        std::string created;  // relative to the home: a file the write made, when there was none
        int error = 0;        // the errno of a failed write, 0 for any
    };
    const auto link = [](const std::string& to) {
        return [to](const TempHome& home) {
            ASSERT_EQ(::symlink(to.c_str(), (home / "prefs/kept.json").c_str()), 0) << std::strerror(errno);
        };
    };
    const std::vector<Case> cases{
        {"a plain file", [](const TempHome& home) { ASSERT_TRUE(atomicWrite(home / "prefs/kept.json", "old")); }, true,
         "prefs/kept.json", ""},
        {"nothing there yet", [](const TempHome&) {}, true, "prefs/kept.json", "prefs/kept.json"},
        {"a link to a file beside it", link("kept.real.json"), true, "prefs/kept.real.json", ""},
        {"a link to a file in another folder",
         [](const TempHome& home) {
             ASSERT_EQ(::symlink((home / "other/kept.json").c_str(), (home / "prefs/kept.json").c_str()), 0);
         },
         true, "other/kept.json", ""},
        {"a relative link up into another folder", link("../other/kept.json"), true, "other/kept.json", ""},
        {"a chain of links",
         [](const TempHome& home) {
             ASSERT_EQ(::symlink("hop", (home / "prefs/kept.json").c_str()), 0);
             ASSERT_EQ(::symlink("../other/kept.json", (home / "prefs/hop").c_str()), 0);
         },
         true, "other/kept.json", ""},
        {"a link whose target is not there yet", link("../other/new.json"), true, "other/new.json", "other/new.json"},
        {"a link into /proc, which takes no file even from root", link("/proc/self/kept.json"), false, "", ""},
        {"a link below a regular file", link("../other/kept.json/inside"), false, "", "", ENOTDIR},
        {"a link to a folder", link("../other"), false, "", ""},
        {"a loop of links",
         [](const TempHome& home) {
             ASSERT_EQ(::symlink("hop", (home / "prefs/kept.json").c_str()), 0);
             ASSERT_EQ(::symlink("kept.json", (home / "prefs/hop").c_str()), 0);
         },
         false, "", "", ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        ASSERT_TRUE(createDirectories(home / "prefs"));
        ASSERT_TRUE(createDirectories(home / "other"));
        ASSERT_TRUE(atomicWrite(home / "prefs/kept.real.json", "old"));
        ASSERT_TRUE(atomicWrite(home / "other/kept.json", "old"));
        c.make(home);
        if (HasFatalFailure()) return;
        const std::string path = home / "prefs/kept.json";
        const auto linkedTo = linkText(path);
        auto prefs = namesIn(home / "prefs");
        auto other = namesIn(home / "other");

        errno = 0;
        EXPECT_EQ(writeKeptFile(path, "new", 0600), c.written);
        if (!c.written && c.error != 0) EXPECT_EQ(errno, c.error) << std::strerror(errno);

        // A link stays the same link; nothing is left beside it or its target but what was made.
        EXPECT_EQ(linkText(path), linkedTo);
        if (!c.created.empty()) (c.created.starts_with("prefs/") ? prefs : other).insert(c.created.substr(6));
        EXPECT_EQ(namesIn(home / "prefs"), prefs);
        EXPECT_EQ(namesIn(home / "other"), other);
        if (c.written) {
            EXPECT_EQ(readFile(home / c.target), "new");
            struct stat st {};
            ASSERT_EQ(::lstat((home / c.target).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        // Whatever the link did not lead to keeps its bytes.
        for (const std::string name : {"prefs/kept.real.json", "other/kept.json"}) {
            if (name != c.target && exists(home / name) && !isDirectory(home / name)) {
                EXPECT_EQ(readFile(home / name), "old") << name;
            }
        }
    }
}

// An emptied history removes the file a link leads to, never the link: the next write fills it.
TEST(FilesTest, RemovingAKeptFileLeavesItsLink) {
    TempHome home;
    ASSERT_TRUE(createDirectories(home / "other"));
    ASSERT_TRUE(atomicWrite(home / "other/manifest.json", "old"));
    const std::string path = home / "manifest.json";
    ASSERT_EQ(::symlink("other/manifest.json", path.c_str()), 0);

    EXPECT_TRUE(removeKeptFile(path));
    EXPECT_EQ(linkText(path), "other/manifest.json");
    EXPECT_FALSE(exists(home / "other/manifest.json"));
    EXPECT_TRUE(removeKeptFile(path)) << "nothing left to remove is no failure";
    ASSERT_TRUE(writeKeptFile(path, "new", 0600));
    EXPECT_EQ(readFile(home / "other/manifest.json"), "new");
    EXPECT_EQ(linkText(path), "other/manifest.json");

    ASSERT_TRUE(atomicWrite(home / "plain", "x"));
    EXPECT_TRUE(removeKeptFile(home / "plain"));
    EXPECT_FALSE(exists(home / "plain"));
}

// A damaged kept file behind a link goes aside beside itself; the link stays, so the next
// write lands where the link leads again.
TEST(FilesTest, AnUnreadableFileBehindALinkIsMovedAsideAndTheLinkStays) {
    TempHome home;
    ASSERT_TRUE(createDirectories(home / "dotfiles"));
    ASSERT_TRUE(atomicWrite(home / "dotfiles/manifest.json", "{damaged"));
    const std::string path = home / "manifest.json";
    ASSERT_EQ(::symlink("dotfiles/manifest.json", path.c_str()), 0);

    const auto kept = moveAsideUnreadable(path, 0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->rfind(home / "dotfiles/manifest.json.unreadable-", 0), 0u) << *kept;
    EXPECT_EQ(readFile(*kept), "{damaged");
    EXPECT_EQ(linkText(path), "dotfiles/manifest.json");
    EXPECT_TRUE(hasKeptAsideCopy(path));
    ASSERT_TRUE(writeKeptFile(path, "{}", 0600));
    EXPECT_EQ(readFile(home / "dotfiles/manifest.json"), "{}");
    EXPECT_EQ(linkText(path), "dotfiles/manifest.json");
}

// In a private folder a link is the damage: the link itself goes aside, whether it leads to a
// file elsewhere or nowhere, and what it leads to is never renamed.
TEST(FilesTest, InPlaceALinkGoesAsideAsTheLinkAndItsTargetStays) {
    TempHome home;
    ASSERT_TRUE(createDirectories(home / "private"));
    ASSERT_TRUE(createDirectories(home / "elsewhere"));
    struct Case {
        const char* name;
        std::string target;
        bool targetExists;
    };
    const Case cases[] = {
        {"a link to a file elsewhere", home / "elsewhere/key", true},
        {"a link that leads nowhere", home / "elsewhere/gone", false},
        {"a relative link", "../elsewhere/key", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + home / "private" + "'/* '" + home / "elsewhere" + "'/*").c_str());
        ASSERT_TRUE(atomicWrite(home / "elsewhere/key", "the other file"));
        const std::string path = home / "private/item";
        ASSERT_EQ(::symlink(c.target.c_str(), path.c_str()), 0);

        const auto kept = moveAsideInPlace(path, 0);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->rfind(path + ".unreadable-", 0), 0u) << *kept;
        EXPECT_EQ(linkText(*kept), c.target);
        EXPECT_FALSE(exists(path));
        struct stat st {};
        EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the name is free for a new file";
        EXPECT_EQ(readFile(home / "elsewhere/key"), "the other file");
        EXPECT_EQ(entryCount(home / "elsewhere"), 1);
    }
    // A plain file goes as it is.
    ASSERT_TRUE(atomicWrite(home / "private/plain", "bytes"));
    const auto kept = moveAsideInPlace(home / "private/plain", 0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(readFile(*kept), "bytes");
    EXPECT_FALSE(moveAsideInPlace(home / "private/none", 0));
}

TEST(FilesTest, AnUnreadableFileIsMovedAsideWholeAndNothingIsReplaced) {
    TempHome home;
    const std::string path = home / "com.lumaro.mac.json";
    ASSERT_TRUE(atomicWrite(path, "{\"cut"));
    std::tm when{};
    when.tm_year = 126, when.tm_mon = 11, when.tm_mday = 18, when.tm_hour = 5, when.tm_min = 4, when.tm_sec = 3;
    when.tm_isdst = -1;
    const std::time_t now = std::mktime(&when);

    EXPECT_FALSE(hasKeptAsideCopy(path));
    const auto first = moveAsideUnreadable(path, now);
    ASSERT_TRUE(first);
    EXPECT_TRUE(hasKeptAsideCopy(path));
    EXPECT_FALSE(hasKeptAsideCopy(home / "com.lumaro"));
    EXPECT_EQ(*first, path + ".unreadable-20261218-050403");
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(readFile(*first), "{\"cut");

    // A second damaged file in the same second keeps the first copy and takes the next name.
    ASSERT_TRUE(atomicWrite(path, "again"));
    const auto second = moveAsideUnreadable(path, now);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, path + ".unreadable-20261218-050403-2");
    EXPECT_EQ(readFile(*first), "{\"cut");
    EXPECT_EQ(readFile(*second), "again");

    // A folder in the file's place is moved aside whole too, its contents with it.
    ASSERT_TRUE(createDirectories(path));
    ASSERT_TRUE(atomicWrite(path + "/inside", "kept"));
    const auto folder = moveAsideUnreadable(path, now);
    ASSERT_TRUE(folder);
    EXPECT_EQ(readFile(*folder + "/inside"), "kept");

    EXPECT_FALSE(moveAsideUnreadable(home / "gone", now));
    EXPECT_EQ(
        unreadableFileLine("/a/b.json", "not JSON", std::string("/a/b.json.unreadable-1")),
        "⚠️ 读不了 /a/b.json（not JSON），原文件整份留在 /a/b.json.unreadable-1，改用默认值");
}

// A file that stays in use keeps a copy of its bytes under the same kind of name, written in
// full before it shows and never over a copy already there.
TEST(FilesTest, ACopyOfAFileInUseIsKeptBesideItAndNothingIsReplaced) {
    TempHome home;
    const std::string path = home / "com.lumaro.mac.json";
    ASSERT_TRUE(atomicWrite(path, "{\"lm.trust.peers\": 1}"));
    std::tm when{};
    when.tm_year = 126, when.tm_mon = 11, when.tm_mday = 18, when.tm_hour = 5, when.tm_min = 4, when.tm_sec = 3;
    when.tm_isdst = -1;
    const std::time_t now = std::mktime(&when);
    ASSERT_TRUE(atomicWrite(path + ".unreadable-20261218-050403", "an older copy"));

    const auto copy = copyAsideUnreadable(path, "{\"lm.trust.peers\": 1}", now);
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, path + ".unreadable-20261218-050403-2");
    EXPECT_EQ(readFile(*copy), "{\"lm.trust.peers\": 1}");
    EXPECT_EQ(readFile(path + ".unreadable-20261218-050403"), "an older copy");
    EXPECT_EQ(readFile(path), "{\"lm.trust.peers\": 1}");
    struct stat st {};
    ASSERT_EQ(::stat(copy->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind, and a folder that takes nothing gives no copy.
    size_t names = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home.path())) ++names;
    EXPECT_EQ(names, 3u);
    EXPECT_FALSE(copyAsideUnreadable(home / "missing/x.json", "x", now));
}

}  // namespace
}  // namespace platform::files

/*
 * Checks how a file name sent by a peer becomes a file in the inbox folder without harming what is
 * already there. The first tests call the naming functions directly, on tables of input and
 * expected result. The fixture tests then work on a real folder under a temporary home: a part
 * file is created, filled and closed, and its path is handed to publish with the wanted name.
 * Results are judged by the returned path and by reading the folder back, so a file that was
 * overwritten would show.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/Files.h"
#include "platform/sim/SimulatedRandom.h"
#include "support/TempHome.h"
#include "transfer/store/TransferInbox.h"

namespace {

using TransferInboxNames::generatedName;
using TransferInboxNames::numberedName;
using TransferInboxNames::safeName;

// Part files are named "." + UUID + ".part", so the tests can build the same path by hand.
constexpr const char* kUUID = "0B5C3C2E-1D7F-4E55-9C3A-7A1B2C3D4E5F";

TEST(TransferInboxNames, APeerNameKeepsOnlyItsLastComponentOrIsGenerated) {
    struct Row {
        std::string peer;
        std::optional<std::string> safe;
    };
    const std::string longBase(300, 'a');
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "文";  // 300 bytes
    // The limit is 255 bytes, not characters, and the extension survives the cut. With ".txt" 251
    // bytes remain for the base. With ".pdf" the same 251 hold only 83 whole three-byte
    // characters, hence 249. The explicit length 7 keeps the NUL inside the string; a plain
    // literal would end at "a". Device names are refused in any case, with an extension or a
    // trailing space, while near misses such as COM0 and LPT10 pass. A name shaped like a part
    // file is refused, since removeLeftovers deletes such files.
    const Row rows[] = {
        {"report.pdf", "report.pdf"},
        {"x/y/report.pdf", "report.pdf"},
        {"..\\..\\evil", "evil"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\me\\a.txt", "a.txt"},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"dir/", std::nullopt},
        {"dir/..", std::nullopt},
        {std::string("a\0b.txt", 7), std::nullopt},
        {"tab\there", std::nullopt},
        {"bell\x7f", std::nullopt},
        {"bad\xff.txt", std::nullopt},
        {"CON.txt", std::nullopt},
        {"con", std::nullopt},
        {"Nul.tar.gz", std::nullopt},
        {"aux ", std::nullopt},
        {"COM1", std::nullopt},
        {"lpt9.doc", std::nullopt},
        {"COM0", "COM0"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"LPT10", "LPT10"},
        {std::string(".") + kUUID + ".part", std::nullopt},
        {".bashrc", ".bashrc"},
        {"photo (2).jpg", "photo (2).jpg"},
        {longBase + ".txt", std::string(251, 'a') + ".txt"},
        {wide + ".pdf", wide.substr(0, 249) + ".pdf"},
        {longBase, std::string(255, 'a')},
    };
    for (const auto& row : rows) {
        const auto safe = safeName(row.peer);
        EXPECT_EQ(safe, row.safe) << row.peer;
        if (safe) EXPECT_LE(safe->size(), 255u);
    }
}

TEST(TransferInboxNames, BidirectionalControlsAreRemovedFromASavedName) {
    struct Row {
        std::string peer;
        std::optional<std::string> safe;
    };
    const Row rows[] = {
        // "invoice" + RLO + "gpj.exe" reads as "invoiceexe.jpg".
        {"invoice\u202Egpj.exe", "invoicegpj.exe"},
        {"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee.txt", "abcde.txt"},
        {"\u2066x\u2067y\u2068z\u2069.pdf", "xyz.pdf"},
        {"\u200Emark\u200F.txt", "mark.txt"},
        {"\u061Carabic mark.txt", "arabic mark.txt"},
        {"dir\u202E/name\u2066.txt", "name.txt"},
        // Nothing left, or only a dot step: a generated name instead.
        {"\u202E", std::nullopt},
        {"\u200F\u200E", std::nullopt},
        {".\u202E.", std::nullopt},
        {"\u2069.", std::nullopt},
        // Their neighbours stay: the zero-width joiner, U+2065, U+206A, U+202F, U+2029.
        {"a\u200Db.txt", "a\u200Db.txt"},
        {"a\u2065b\u206Ac.txt", "a\u2065b\u206Ac.txt"},
        {"\u202F\u2029x.txt", "\u202F\u2029x.txt"},
        {"عربي.txt", "عربي.txt"},
    };
    for (const auto& row : rows) {
        const auto safe = safeName(row.peer);
        EXPECT_EQ(safe, row.safe) << row.peer;
    }
    // A long name is cut after the controls are gone, its extension kept.
    std::string longName;
    // Each round adds one letter and a three-byte control, 400 bytes in all. Cutting before the
    // removal would lose letters, whereas removing first leaves 104 bytes and nothing to cut.
    for (int i = 0; i < 100; ++i) longName += "a\u202E";
    const auto cut = safeName(longName + ".exe");
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, std::string(100, 'a') + ".exe");
}

// Number 1 means the plain name. Later numbers go before the last dot, and a leading dot does not
// start an extension.
TEST(TransferInboxNames, NumberedNamesAndGeneratedNames) {
    EXPECT_EQ(numberedName("a.txt", 1), "a.txt");
    EXPECT_EQ(numberedName("a.txt", 2), "a (2).txt");
    EXPECT_EQ(numberedName("photo.tar.gz", 3), "photo.tar (3).gz");
    EXPECT_EQ(numberedName("README", 1000), "README (1000)");
    EXPECT_EQ(numberedName(".bashrc", 2), ".bashrc (2)");
    // The base shrinks to make room for the number: 246 + 5 for " (12)" + 4 for ".txt" is 255.
    const auto longNumbered = numberedName(std::string(251, 'a') + ".txt", 12);
    EXPECT_EQ(longNumbered, std::string(246, 'a') + " (12).txt");

    // The zone is process-wide, so it is put back at the end. The value is copied because setenv
    // may invalidate the pointer from getenv; afterwards the pointer only tells whether TZ was
    // set.
    const char* savedTZ = std::getenv("TZ");
    const std::string restore = savedTZ ? savedTZ : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 1,800,000,000 s is 2027-01-15 08:00:00 UTC.
    EXPECT_EQ(generatedName(TransferSourceDevice::ipad, 1'800'000'000.0, "image/png"), "iPad 文件-20270115-080000.png");
    // A type with no known extension falls back to "dat".
    EXPECT_EQ(generatedName(TransferSourceDevice::phone, 1'800'000'000.0, "x/unknown"),
              "iPhone 文件-20270115-080000.dat");
    if (savedTZ) {
        ::setenv("TZ", restore.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

class TransferInboxTest : public ::testing::Test {
protected:
    TempHome home;
    // Declaration order matters here: folder is built from home, and inbox from folder and random.
    std::string folder = home / "Downloads/Corvix";
    platform::SimulatedRandom random;
    TransferInbox inbox{folder, random};

    // Returns the path of a closed part file holding the contents, or an empty string if it could
    // not be created.
    std::string partWith(const std::string& contents, const char* uuid = kUUID) {
        std::string error;
        auto part = inbox.createPart(uuid, error);
        EXPECT_TRUE(part) << error;
        // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned,
        // so this keeps a missing part from being dereferenced.
        if (!part) return {};
        EXPECT_TRUE(platform::files::writeAll(part->fd, contents));
        ::close(part->fd);
        return part->path;
    }
    // Every call uses the same UUID, so a second publish in one test also needs the earlier part
    // name to be free again.
    std::string publish(const std::string& contents, const std::string& name) {
        std::string error;
        auto path = inbox.publish(partWith(contents), name, error);
        EXPECT_TRUE(path) << error;
        return path.value_or("");
    }
};

TEST_F(TransferInboxTest, NoFileIsEverReplacedAndNumbersGoPast999) {
    EXPECT_EQ(publish("one", "a.txt"), folder + "/a.txt");
    EXPECT_EQ(publish("two", "a.txt"), folder + "/a (2).txt");
    EXPECT_EQ(publish("three", "a.txt"), folder + "/a (3).txt");
    EXPECT_EQ(platform::files::readFile(folder + "/a.txt"), "one");
    EXPECT_EQ(platform::files::readFile(folder + "/a (2).txt"), "two");

    for (int n = 1; n <= 999; ++n) {
        const auto path = folder + "/" + numberedName("b.bin", n);
        // O_EXCL makes a repeated name fail, so the loop also proves that the 999 names differ.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
    EXPECT_EQ(publish("late", "b.bin"), folder + "/b (1000).bin");
    EXPECT_EQ(platform::files::readFile(folder + "/b (999).bin"), "x");
}

TEST_F(TransferInboxTest, PastTheLastNumberedNameTheFileKeepsItsBytesUnderARandomSuffix) {
    // The third argument is the last number to try; 3 reaches the fallback without filling a
    // thousand names. Parts still come from inbox, which works on the same folder.
    TransferInbox narrow{folder, random, 3};
    ASSERT_TRUE(narrow.prepare() == std::nullopt);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(platform::files::atomicWrite(folder + "/" + numberedName("c.jpg", n), "old"));
    }
    std::string error;
    const auto first = narrow.publish(partWith("late"), "c.jpg", error);
    ASSERT_TRUE(first) << error;
    const auto second = narrow.publish(partWith("later"), "c.jpg", error);
    ASSERT_TRUE(second) << error;
    EXPECT_NE(*first, *second);
    for (const auto& [path, contents] : {std::pair{*first, "late"}, std::pair{*second, "later"}}) {
        const std::string name = path.substr(folder.size() + 1);
        // "c (" + 36 characters of a UUID + ").jpg"
        EXPECT_TRUE(name.starts_with("c (") && name.ends_with(").jpg") && name.size() == 44) << name;
        EXPECT_EQ(platform::files::readFile(path), contents);
    }
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(platform::files::readFile(folder + "/" + numberedName("c.jpg", n)), "old");
    }
    // Number 4 was free, yet the limit sent both files to random names instead.
    EXPECT_FALSE(platform::files::exists(folder + "/" + numberedName("c.jpg", 4)));
}

TEST_F(TransferInboxTest, ALinkInTheInboxIsTakenAsATakenNameNotFollowed) {
    ASSERT_TRUE(inbox.prepare() == std::nullopt);
    // The target never exists, so the link dangles. A check that follows links would call the name
    // free, and writing through it would create the file outside the inbox.
    const std::string outside = home / "outside.txt";
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/evil.txt").c_str()), 0);
    EXPECT_EQ(publish("payload", "evil.txt"), folder + "/evil (2).txt");
    EXPECT_FALSE(platform::files::exists(outside));

    // A part file is never opened through a link either.
    const std::string other = "11111111-2222-3333-4444-555555555555";
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/." + other + ".part").c_str()), 0);
    std::string error;
    EXPECT_FALSE(inbox.createPart(other, error));
    EXPECT_FALSE(platform::files::exists(outside));
}

TEST_F(TransferInboxTest, LeftoversOfAnEarlierRunAreRemovedAndNothingElse) {
    partWith("half");
    // Neither planted name has a UUID between the dot and ".part", so only the half-written part
    // counts as a leftover.
    ASSERT_TRUE(platform::files::atomicWrite(folder + "/keep.part", "mine"));
    ASSERT_TRUE(platform::files::atomicWrite(folder + "/.notes.part", "mine"));
    EXPECT_EQ(inbox.removeLeftovers(), 1u);
    EXPECT_FALSE(platform::files::exists(folder + "/." + kUUID + ".part"));
    EXPECT_TRUE(platform::files::exists(folder + "/keep.part"));
    EXPECT_TRUE(platform::files::exists(folder + "/.notes.part"));
}

}  // namespace

/*
 * Checks what the transfer store keeps of its transcript: the delayed manifest save, the restore
 * at a restart, the handling of an unreadable manifest, the side files for long texts and pasted
 * pictures, and the merging of batches from a tablet. Most tests append items, advance the virtual
 * clock past the one-second save delay, read the manifest from disk and often open a second store
 * on the same home. The sweep of side files belongs to start(), not to making the store, so tests
 * of it call both. The last two tests use real threads, because they are about a flush racing with
 * work still queued.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/JsonCoding.h"
#include "platform/linux/AsioExecutor.h"
#include "transfer/store/StoreFixture.h"

namespace {

using Item = MacTransferItem;

class History : public StoreFixture {
protected:
    // A fixed wall time, so items dated around 1'700'000'000 count as recent and time stamps in
    // file names can be predicted.
    History() { clock.setWallTime(1'700'000'000); }

    std::string folder() const { return log.home() / "Library/Application Support/Corvix/TransferHistory"; }
    std::string manifest() const { return folder() + "/manifest.json"; }
    // Reads the manifest from disk each time, never from the store, so it shows what a restart
    // would find. A missing file gives nothing.
    std::optional<TransferHistoryManifest> saved() const {
        auto text = platform::files::readFile(manifest());
        if (!text) return std::nullopt;
        return TransferHistoryManifest::fromJSONText(*text);
    }
    // A missing manifest and one without entries both give an empty list. Tests for which the
    // difference matters check that the file exists.
    std::vector<std::string> savedIDs() const {
        std::vector<std::string> out;
        if (auto m = saved()) {
            for (const auto& e : m->entries) out.push_back(e.id);
        }
        return out;
    }
    std::vector<std::string> itemIDs() const {
        std::vector<std::string> out;
        for (const auto& i : store->items().get()) out.push_back(i.id);
        return out;
    }
    // Another store on the same home, as after a restart.
    std::shared_ptr<MacTransferStore> restart() {
        // No history folder is named, just as in the fixture, so both stores use the same one
        // under the home. This store has neither the fixture's links nor its pasteboard, and the
        // first store stays alive beside it.
        MacTransferStore::Environment env{clock, executor, settings, random,
                                          std::make_shared<MacTransferWindowState>()};
        env.inboxDirectory = inbox;
        return MacTransferStore::make(std::move(env));
    }
    static Item text(std::string id, double at, std::string body = "hi", bool fromMe = false) {
        // The source is the iPad even when fromMe is set; tests that look at the source of a sent
        // item build it by hand.
        return Item{std::move(id), Item::Text{std::move(body)}, fromMe, at, TransferSourceDevice::ipad};
    }
    void writeManifest(const std::string& contents) {
        platform::files::createDirectories(folder());
        ASSERT_TRUE(platform::files::atomicWrite(manifest(), contents));
    }
};

TEST_F(History, TwoAppendsHalfASecondApartWriteOnceASecondAfterTheSecond) {
    store->append(text("A", 1'700'000'000));
    run();
    executor.advance(0.5);
    store->append(text("B", 1'700'000'000.5));
    run();
    // The first save was due at 1.0 s and the second append, at 0.5 s, moved it to 1.5 s. The
    // clock now stands at 1.499 s with no file yet, and the 0.002 s below takes it past the mark.
    executor.advance(0.999);
    EXPECT_FALSE(platform::files::exists(manifest())) << "the first append's save was superseded";
    executor.advance(0.002);
    EXPECT_EQ(savedIDs(), (std::vector<std::string>{"A", "B"}));
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    // History is private to the user: the folder opens for its owner alone, and the same holds for
    // the manifest.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(manifest().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(History, AFlushWritesAtOnceAndThePendingSaveDoesNothing) {
    store->append(text("A", 1'700'000'000));
    run();
    store->flushHistory();
    EXPECT_EQ(savedIDs(), (std::vector<std::string>{"A"}));
    // Deleting the manifest makes a second write visible: if the save pending since the append
    // still ran, the file would be back after the two seconds.
    ASSERT_TRUE(platform::files::removeFile(manifest()));
    executor.advance(2);
    EXPECT_FALSE(platform::files::exists(manifest()));
}

TEST_F(History, ClearAllRemovesTheFileAndARestartFindsNothing) {
    store->append(text("A", 1'700'000'000));
    executor.advance(1.1);
    ASSERT_TRUE(platform::files::exists(manifest()));
    store->clearAll();
    run();
    EXPECT_EQ(store->status().get(), "已清空本次会话");
    // Time for a delayed save to run. If the one caused by clearing wrote an empty manifest, the
    // file would be there again.
    executor.advance(1.1);
    EXPECT_FALSE(platform::files::exists(manifest()));
    EXPECT_TRUE(restart()->items().get().empty());
}

// --------------------------------------------------------------------------------------------
// A history file this build cannot read is set aside whole before anything writes there

struct Damage {
    const char* name;
    // Puts the damaged file in place of the manifest.
    std::function<void(const std::string& path)> make;
    bool readableByRoot = false;  // mode 000: root reads it anyway
};

void PrintTo(const Damage& damage, std::ostream* os) { *os << damage.name; }

// A sound manifest with one entry, the base for the damaged ones. Its bytes value is the UTF-8
// length of the text, three characters of three bytes each.
const std::string kGood =
    R"({"version":1,"entries":[{"id":"OLD","fromMe":false,"at":1,"kind":"text","text":"早先的","name":"","mime":"","bytes":9}]})";

// A failed ASSERT in a helper leaves just the helper, so the caller goes on. The parameterized
// test asks HasFatalFailure after the damage is made.
void put(const std::string& path, const std::string& bytes) { ASSERT_TRUE(platform::files::atomicWrite(path, bytes)); }

// Each row spoils the manifest in one way: its contents, its size, its version, its file type or
// its permissions. Cutting three bytes takes the closing "}]}" away, so the entries are all there
// but the JSON never ends.
const Damage kDamages[] = {
    {"the last 3 bytes cut", [](const std::string& p) { put(p, kGood.substr(0, kGood.size() - 3)); }},
    {"invalid UTF-8",
     [](const std::string& p) {
         // The text is put together from three literals because a raw string takes no escapes, and
         // the two bad bytes need them. 0xFF and 0xFE occur nowhere in valid UTF-8.
         put(p, R"({"version":1,"entries":[{"id":"X","fromMe":false,"at":1,"kind":"text","text":")"
                "\xFF\xFE"
                R"(","name":"","mime":"","bytes":2}]})");
     }},
    {"not JSON", [](const std::string& p) { put(p, "not json"); }},
    {"empty", [](const std::string& p) { put(p, ""); }},
    {"over the read limit",
     [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         ASSERT_GE(fd, 0);
         // One byte more than 64 MiB, 67,108,865 in all, so the file is just over the limit the
         // row is named for.
         ASSERT_EQ(::ftruncate(fd, (off_t{64} << 20) + 1), 0);  // sparse: its size, not its bytes
         ::close(fd);
     }},
    {"an unknown newer version",
     [](const std::string& p) {
         // Well-formed JSON whose version is 2. It has to be kept for a build that knows that
         // version, not taken for an empty history.
         put(p,
             R"({"version":2,"entries":[{"id":"NEWER","fromMe":false,"at":1,"kind":"text","name":"","mime":"","bytes":0}]})");
     }},
    {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"a directory",
     [](const std::string& p) {
         // The folder holds a file, so replacing or removing it as if it were empty would not do;
         // it has to be moved with what is in it.
         ASSERT_TRUE(platform::files::createDirectories(p));
         put(p + "/inside", "x");
     }},
    {"mode 000",
     [](const std::string& p) {
         // The contents are sound and only the permission is in the way, so a user who can read
         // the file again still has the whole history.
         put(p, kGood);
         ASSERT_EQ(::chmod(p.c_str(), 0), 0);
     },
     true},
};

class DamagedHistory : public History, public ::testing::WithParamInterface<Damage> {
protected:
    // The names beside the manifest that hold a set-aside copy.
    std::vector<std::string> keptCopies() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder(), ec)) {
            // The prefix covers the plain time-stamped name as well as those with a number added
            // when that one is taken.
            if (e.path().filename().string().starts_with("manifest.json.unreadable-")) out.push_back(e.path());
        }
        return out;
    }
    static std::optional<std::string> bytesOf(const std::string& path) {
        struct stat st {};
        // The type is checked before opening, because opening a FIFO to read would block until
        // somebody writes. For a FIFO or a folder both sides of the later comparison are therefore
        // nothing, and the inode carries the proof.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        // The limit of 65 MiB leaves room for the file that is one byte over 64 MiB.
        return platform::files::readFile(path, size_t{65} << 20);
    }
};

TEST_P(DamagedHistory, IsMovedAsideWholeWithOneLineAndTheStoreStartsEmpty) {
    const Damage& damage = GetParam();
    platform::files::createDirectories(folder());
    damage.make(manifest());
    if (HasFatalFailure()) return;
    struct stat before {};
    // The inode and size are noted before the store sees the file. A rename keeps the inode while
    // a copy gets a new one, which is how the two are told apart below.
    ASSERT_EQ(::lstat(manifest().c_str(), &before), 0);
    const auto original = bytesOf(manifest());

    // Most users run without debug logging: the line is written all the same.
    log.switchDebugOff();
    log.clear();
    auto second = restart();
    // Starting matters too: the sweep it brings must leave the file set aside alone, and it must
    // not report the damage a second time.
    second->start();
    run();
    if (damage.readableByRoot && ::geteuid() == 0) {
        // Permissions do not stop root, who runs CI: the file is read as it is, and stays.
        EXPECT_EQ(second->items().get().size(), 1u);
        EXPECT_TRUE(keptCopies().empty());
        ::chmod(manifest().c_str(), 0600);
        return;
    }
    EXPECT_TRUE(second->items().get().empty());
    const auto copies = keptCopies();
    // An ASSERT, since copies[0] is used from here on.
    ASSERT_EQ(copies.size(), 1u) << log.dump();
    struct stat after {};
    ASSERT_EQ(::lstat(copies[0].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the very file, moved, not a copy";
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(bytesOf(copies[0]), original);
    EXPECT_FALSE(platform::files::exists(manifest()));
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_TRUE(log.lines()[0].starts_with("[传输] ⚠️ 读不了 " + manifest() + "（")) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("原文件整份留在 " + copies[0]), std::string::npos) << log.lines()[0];

    // A text arriving first writes a history of its own; the kept copy stays as it was.
    auto p = packet(TransferOp::text, "NEW");
    p.text = "新的";
    second->receive(p, {}, Side::primary);
    run();
    executor.advance(1.1);
    second->flushHistory();
    EXPECT_EQ(savedIDs(), (std::vector<std::string>{"NEW"}));
    EXPECT_EQ(keptCopies(), copies);
    ASSERT_EQ(::lstat(copies[0].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(bytesOf(copies[0]), original);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedHistory, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 // Test names in GoogleTest allow letters, digits and underscores,
                                 // so "the last 3 bytes cut" becomes "thelast3bytescut". The cast
                                 // is needed because std::isalnum is undefined for negative
                                 // values.
                                 if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
                             }
                             return name;
                         });

TEST_F(History, AHistoryThatCannotBeMovedAsideIsNeverWrittenOver) {
    const std::string cut = kGood.substr(0, kGood.size() - 3);
    writeManifest(cut);
    // Every name the move may take is taken already.
    const auto wall = static_cast<std::time_t>(clock.wallTime());
    // The clock stands still between here and the restart, so the stamp made from it, in local
    // time, is the very one the store will try.
    std::tm local{};
    localtime_r(&wall, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = manifest() + ".unreadable-" + stamp;
    // Takes the plain name and then "-2" to "-100", a hundred in all. With no name left the move
    // has to fail.
    for (int n = 1; n <= 100; ++n) put(n == 1 ? base : base + "-" + std::to_string(n), "taken");
    log.switchDebugOff();
    log.clear();
    auto second = restart();
    run();
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_NE(log.lines()[0].find("也挪不开它"), std::string::npos) << log.lines()[0];

    // Both ways to save are tried, the delayed one and the flush. Neither may replace the cut
    // manifest, which is then the only copy of the old history.
    second->append(text("NEW", 1'700'000'000));
    executor.advance(1.1);
    second->flushHistory();
    EXPECT_EQ(platform::files::readFile(manifest()), cut);
}

TEST_F(History, ARestartRestoresTheNewestHundredOfOneHundredFiftyOldestFirst) {
    TransferHistoryManifest m;
    // The entries are written newest first, so coming back oldest first shows that the store sorts
    // by time and does not trust the file's order. Of T0 to T149, the newest hundred are T50 to
    // T149.
    for (int i = 149; i >= 0; --i) {
        m.entries.push_back({"T" + std::to_string(i), false, 1'600'000'000.0 + i, TransferHistoryEntry::Kind::text, "t",
                             "", "", 1, std::nullopt, "ipad"});
    }
    writeManifest(*m.jsonText());
    log.clear();
    auto second = restart();
    run();
    const auto items = second->items().get();
    ASSERT_EQ(items.size(), 100u);
    EXPECT_EQ(items.front().id, "T50");
    EXPECT_EQ(items.back().id, "T149");
    // Restored items have been there before, so they do not count as unread.
    EXPECT_EQ(second->unread().get(), 0);
    EXPECT_EQ(log.count("[传输] 恢复 100 条历史记录（来自 " + manifest() + "）"), 1u);
    // Restoring is no change: nothing is written back.
    executor.advance(2);
    // The store holds 100 items now. Had it saved them, the file would have lost the other 50.
    EXPECT_EQ(saved()->entries.size(), 150u);
}

TEST_F(History, ItemsAreStoredAsEntriesAndComeBackFromTheirFiles) {
    const auto imagePath = makeFile("shot.png", 40);
    const auto docPath = makeFile("report.pdf", 7);
    store->append(text("T", 1'700'000'000, "你好", true));
    store->append(
        Item{"I1", Item::Image{platform::Bytes(9, 1), imagePath}, false, 1'700'000'001, TransferSourceDevice::phone});
    // The same file as I1 but without a preview, to see where the stored size comes from: I1 is
    // saved with the 9 bytes of its preview, I2 with the 40 of the file.
    store->append(Item{"I2", Item::Image{{}, imagePath}, false, 1'700'000'002, TransferSourceDevice::ipad});
    store->append(Item{"F", Item::File{"report.pdf", docPath, 7}, true, 1'700'000'003, TransferSourceDevice::mac});
    store->flushHistory();
    const auto m = saved();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->entries.size(), 4u);
    using K = TransferHistoryEntry::Kind;
    // The size of a text is its length in UTF-8 bytes, so these two characters count as 6.
    EXPECT_EQ(m->entries[0],
              (TransferHistoryEntry{"T", true, 1'700'000'000, K::text, "你好", "", "", 6, std::nullopt, "ipad"}));
    EXPECT_EQ(m->entries[1].toJSON().dump(), (TransferHistoryEntry{"I1", false, 1'700'000'001, K::image, std::nullopt,
                                                                   "图片", "image/png", 9, imagePath, "phone"})
                                                 .toJSON()
                                                 .dump());
    EXPECT_EQ(m->entries[2].bytes, 40);
    EXPECT_EQ(m->entries[3], (TransferHistoryEntry{"F", true, 1'700'000'003, K::file, std::nullopt, "report.pdf", "", 7,
                                                   docPath, "mac"}));

    const auto back = restart()->items().get();
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].text(), "你好");
    // Previews are not saved. The picture comes back with an empty one and its path, from which it
    // has to be shown.
    EXPECT_EQ(back[1].body, Item::Body(Item::Image{{}, imagePath}));
    EXPECT_EQ(back[1].source, TransferSourceDevice::phone);
    EXPECT_EQ(back[3].body, Item::Body(Item::File{"report.pdf", docPath, 7}));
}

TEST_F(History, StoredPathsAndSourcesAreReadDefensively) {
    writeManifest(
        R"({"version":1,"entries":[)"
        R"({"id":"A","fromMe":true,"at":1,"kind":"file","name":"a","mime":"","bytes":1,"payloadPath":"/x/../etc/passwd"},)"
        R"({"id":"B","fromMe":false,"at":2,"kind":"image","name":"","mime":"","bytes":1,"payloadPath":"rel/b.png","source":"tv"},)"
        R"({"id":"C","fromMe":false,"at":3,"kind":"file","name":"c","mime":"","bytes":1,"payloadPath":"/x/./c"},)"
        R"({"id":"D","fromMe":false,"at":4,"kind":"text","name":"","mime":"","bytes":1}]})");
    // A path with "..", a relative one and one with "." are each dropped while their items stay. A
    // missing or unknown source falls back on the direction: sent by me gives the Mac, received
    // gives the iPad. A text entry without text comes back empty.
    const auto items = restart()->items().get();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].fileURL(), std::nullopt);
    EXPECT_EQ(items[0].source, TransferSourceDevice::mac);
    EXPECT_EQ(items[1].fileURL(), std::nullopt);
    EXPECT_EQ(items[1].source, TransferSourceDevice::ipad);
    EXPECT_EQ(items[2].fileURL(), std::nullopt);
    EXPECT_EQ(items[3].text(), "");

    writeManifest("{\"version\":1,\"entries\":[");
    EXPECT_TRUE(restart()->items().get().empty());
}

// The note of a deletion speaks of the inbox only when a file or a picture the tablet sent, which
// the inbox still keeps, went.
TEST_F(History, TheDeleteNoteNamesTheInboxOnlyForFilesAndPictures) {
    struct Case {
        std::vector<Item> items;
        std::string note;
    };
    // A received file that has no path and is marked failed: nothing of it reached the inbox.
    Item failed{"x", Item::File{"b.pdf", std::nullopt, 10}, false, 1'700'000'000, TransferSourceDevice::ipad};
    failed.failed = true;
    const Case cases[] = {
        {{text("t1", 1'700'000'000), text("t2", 1'700'000'001)}, "已删除 2 条记录"},
        {{Item{"f", Item::File{"a.pdf", inbox + "/a.pdf", 10}, false, 1'700'000'000, TransferSourceDevice::ipad}},
         "已删除 1 条记录（文件仍在「下载 → Corvix」）"},
        {{text("t", 1'700'000'000),
          Item{"i", Item::Image{{}, inbox + "/i.png"}, false, 1'700'000'001, TransferSourceDevice::ipad}},
         "已删除 2 条记录（文件仍在「下载 → Corvix」）"},
        // Sent from this Mac, or never written: nothing of it is in the inbox.
        {{Item{"m", Item::Image{{}, "/elsewhere/m.png"}, true, 1'700'000'002, TransferSourceDevice::mac}},
         "已删除 1 条记录"},
        {{failed}, "已删除 1 条记录"},
    };
    // The cases share one store, and each removes all it added, so every note is about its own
    // items.
    for (const auto& c : cases) {
        std::set<std::string> ids;
        for (const auto& item : c.items) {
            store->append(item);
            ids.insert(item.id);
        }
        // The appends are carried out before the removal asks for their ids.
        run();
        store->remove(ids);
        run();
        EXPECT_EQ(store->status().get(), c.note);
    }
}

TEST_F(History, RemoveAndMarkSeen) {
    store->append(text("A", 1'700'000'000));
    store->append(text("B", 1'700'000'000));
    store->flushHistory();
    // An unknown id is no change: there is no note and the saved history stays. Mixed with a known
    // one, as below, it is not counted.
    store->remove({"X"});
    run();
    EXPECT_EQ(store->status().get(), "");
    executor.advance(2);
    EXPECT_EQ(savedIDs(), (std::vector<std::string>{"A", "B"}));
    store->remove({"A", "X"});
    run();
    // A text leaves no copy in the inbox: its note says nothing of files.
    EXPECT_EQ(store->status().get(), "已删除 1 条记录");
    executor.advance(1.1);
    EXPECT_EQ(savedIDs(), (std::vector<std::string>{"B"}));

    // Two arrived unread, and deleting A did not lower the number.
    ASSERT_EQ(store->unread().get(), 2);
    int published = 0;
    auto watch = store->unread().subscribe([&](const int64_t&) { ++published; });
    store->markSeen();
    store->markSeen();
    run();
    EXPECT_EQ(store->unread().get(), 0);
    // The second markSeen finds the count at zero and publishes nothing, so watchers hear of a
    // change once.
    EXPECT_EQ(published, 1);
}

// --------------------------------------------------------------------------------------------
// Long texts: the manifest keeps their start, a file of their own beside it the whole text

class LongTexts : public History {
protected:
    std::string textsFolder() const { return folder() + "/LongTexts"; }
    size_t keptTextFiles() const {
        size_t n = 0;
        std::error_code ec;
        // Counts regular files only, and gives 0 when the folder does not exist.
        for (const auto& e : std::filesystem::directory_iterator(textsFolder(), ec)) n += e.is_regular_file() ? 1 : 0;
        return n;
    }
    // 200 KiB and more, a three-byte character across the manifest's bound.
    static std::string longText(char fill = 'a') {
        // The fill ends one byte short of the bound, so the next character's three bytes take the
        // last place within it and two beyond. A cut by bytes alone would split the character.
        std::string t(MacTransferStore::maxManifestTextBytes - 1, fill);
        t += "全";
        while (t.size() < (200u << 10)) t += "文字 and more ";
        return t;
    }
};

TEST_F(LongTexts, TheManifestKeepsTheStartAndTheWholeTextComesBackFromItsFile) {
    const std::string whole = longText();
    const std::string bound(MacTransferStore::maxManifestTextBytes, 'b');
    store->append(text("LONG", 1'700'000'000, whole));
    store->append(text("BOUND", 1'700'000'001, bound));
    store->flushHistory();
    const auto m = saved();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->entries.size(), 2u);
    const auto& entry = m->entries[0];
    // Cut before the character that would cross the bound.
    EXPECT_EQ(entry.text, whole.substr(0, MacTransferStore::maxManifestTextBytes - 1));
    // The entry's size is that of the whole text, though its text field holds just the start.
    EXPECT_EQ(entry.bytes, static_cast<int64_t>(whole.size()));
    ASSERT_TRUE(entry.payloadPath);
    EXPECT_EQ(platform::files::parentPath(*entry.payloadPath), textsFolder());
    EXPECT_EQ(platform::files::readFile(*entry.payloadPath), whole);
    struct stat st {};
    ASSERT_EQ(::stat(entry.payloadPath->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(textsFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A text within the bound stays in the manifest as before.
    EXPECT_EQ(m->entries[1].text, bound);
    EXPECT_EQ(m->entries[1].payloadPath, std::nullopt);

    auto second = restart();
    // The start sweeps files that no item names, so it also proves that a restored item protects
    // its own.
    second->start();
    run();
    const auto back = second->items().get();
    ASSERT_EQ(back.size(), 2u);
    // After a restart the item itself holds only the start. wholeText reads the file, and for a
    // text within the bound it returns what the item has.
    EXPECT_EQ(back[0].text(), entry.text);
    EXPECT_EQ(MacTransferStore::wholeText(back[0]), whole);
    EXPECT_EQ(MacTransferStore::wholeText(back[1]), bound);
    // The tablet's sync still gets the whole text.
    const auto sync = MacTransferStore::syncEntries(back, 0);
    ASSERT_EQ(sync.size(), 2u);
    EXPECT_EQ(sync[0].text, whole);
    // A save of the restored history writes the same entry, naming the same file.
    second->append(text("NEXT", 1'700'000'002));
    second->flushHistory();
    ASSERT_TRUE(saved());
    // The restored item has just the start in memory. Were the save to treat that as the full
    // text, the size would shrink and the path to the rest would be lost.
    EXPECT_EQ(saved()->entries[0], entry);
    EXPECT_EQ(keptTextFiles(), 1u);
}

TEST_F(LongTexts, TheFileGoesWithItsItem) {
    // Removed, cleared and pushed out by the cap.
    store->append(text("L1", 1'700'000'000, longText('x')));
    store->append(text("L2", 1'700'000'001, longText('y')));
    store->append(text("L3", 1'700'000'002, longText('z')));
    store->flushHistory();
    EXPECT_EQ(keptTextFiles(), 3u);
    store->remove({"L2"});
    run();
    EXPECT_EQ(keptTextFiles(), 2u);
    // L1 and L3 with a hundred newer texts make 102 items. The cap of 100 drops the two oldest,
    // and their files go with them.
    for (int i = 0; i < 100; ++i) store->append(text("S" + std::to_string(i), 1'700'000'100 + i));
    run();
    EXPECT_EQ(keptTextFiles(), 0u) << "the cap pushed L1 and L3 out";
    // Dated after the S texts, so the cap pushes out an older one and not this.
    store->append(text("L4", 1'700'001'000, longText()));
    store->flushHistory();
    EXPECT_EQ(keptTextFiles(), 1u);
    store->clearAll();
    run();
    executor.advance(1.1);
    EXPECT_EQ(keptTextFiles(), 0u);

    // A file no item names goes at start.
    ASSERT_TRUE(platform::files::createDirectories(textsFolder()));
    put(textsFolder() + "/stray.txt", "x");
    // The store is a temporary that its caller lets go at the end of this statement, and the sweep
    // has to get done nonetheless.
    restart()->start();
    run();
    EXPECT_EQ(keptTextFiles(), 0u);
}

// --------------------------------------------------------------------------------------------
// Pasted pictures: their temporary file goes once sent, their item keeps a copy of its own

class PastedPictures : public History {
protected:
    PastedPictures() { pasteboard->setData("image/png", png); }

    std::string kept() const { return folder() + "/PastedPictures"; }
    std::vector<std::string> keptNames() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(kept(), ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Pastes the picture and sends it to the end: its item and the staged file's path.
    std::pair<Item, std::string> sendPasted() {
        executor.advance(1);  // a new stamp
        EXPECT_TRUE(store->stagePasteboardImage());
        // Noted before the send, because the finished item names the private copy and no longer
        // this temporary file.
        const auto staged = store->staged().get().back().url;
        store->sendStaged("");
        // Long enough in virtual time for the send to finish and for the temporary file to be
        // removed.
        executor.advance(2);
        const auto items = store->items().get();
        EXPECT_FALSE(items.empty());
        // A failed EXPECT does not stop the helper, so an empty list gives a blank item; back() on
        // it would be undefined.
        return {items.empty() ? Item{} : items.back(), staged};
    }

    const platform::Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x01, 0x02, 0x03};
};

TEST_F(PastedPictures, ASentPastedPictureIsShownFromAPrivateCopyAlsoAfterARestart) {
    const auto [item, staged] = sendPasted();
    ASSERT_TRUE(item.isImage());
    EXPECT_TRUE(item.fromMe);
    // The temporary file is gone; the tablet got the picture under its own name.
    EXPECT_FALSE(platform::files::exists(staged));
    const auto name = std::filesystem::path(staged).filename().string();
    bool announced = false;
    // One packet with the staged file's name is enough; a file is sent as several.
    for (const auto& t : links->transfersToPeer()) announced = announced || t.packet.fileName == name;
    EXPECT_TRUE(announced);
    // The item names a copy under that name, readable by the user alone in a folder of the
    // history's, with the picture's bytes: what shows once the preview is given up.
    const auto url = item.fileURL();
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, kept() + "/" + name);
    EXPECT_EQ(platform::files::readFileBytes(*url), png);
    struct stat st {};
    // lstat does not follow links, so a symbolic link to the temporary file would fail the check
    // for a regular file.
    ASSERT_EQ(::lstat(url->c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(kept().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // After a restart the item has no bytes in memory and shows from the copy, which stays.
    store->flushHistory();
    auto second = restart();
    second->start();
    const auto back = second->items().get();
    ASSERT_EQ(back.size(), 1u);
    const auto* image = std::get_if<Item::Image>(&back[0].body);
    ASSERT_TRUE(image);
    // The bytes in memory did not survive the restart, so the copy is now the only place the
    // picture can be shown from.
    EXPECT_TRUE(image->preview.empty());
    EXPECT_EQ(image->url, url);
    EXPECT_EQ(platform::files::readFileBytes(*url), png);

    // A paste that is not sent leaves no copy.
    links->alive = false;
    ASSERT_TRUE(store->stagePasteboardImage());
    store->sendStaged("");
    run();
    EXPECT_EQ(keptNames(), std::vector<std::string>{name});
    EXPECT_EQ(log.countStartingWith("[传输] ⚠️"), 0u) << log.dump();
}

TEST_F(PastedPictures, TheCopyGoesWithItsItemWhileTheUsersOwnFilesStay) {
    // The three ways an item can leave the transcript. Each must take the private copy along and
    // leave the file the user picked.
    struct Row {
        const char* how;
        std::function<void(const Item& item)> leave;
    };
    const Row rows[] = {
        {"removed", [&](const Item& item) { store->remove({item.id}); }},
        {"cleared", [&](const Item&) { store->clearAll(); }},
        {"pushed out by a hundred newer",
         [&](const Item&) {
             // Dated after the clock's present time, so both the pasted picture and the user's own
             // file are older and fall to the cap.
             for (int i = 0; i < 100; ++i) store->append(text("N" + std::to_string(i), clock.wallTime() + 1 + i));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.how);
        const auto own = makeFile("own.png", 12, "\x89PNG\r\n\x1a\n....");
        store->sendFile(own);
        executor.advance(1);
        // Read before the paste, which puts its own item last in the list.
        const auto ownItem = store->items().get().back();
        const auto [item, staged] = sendPasted();
        const auto url = item.fileURL();
        ASSERT_TRUE(url);
        ASSERT_TRUE(platform::files::exists(*url));
        ASSERT_EQ(ownItem.fileURL(), own);
        row.leave(item);
        // Clearing and the cap take every older item, but a removal by id takes just the one
        // named, so the user's file is removed here for the same comparison.
        if (std::string(row.how) == "removed") store->remove({ownItem.id});
        run();
        EXPECT_FALSE(platform::files::exists(*url));
        EXPECT_TRUE(keptNames().empty());
        // The item of a chosen file points at the user's original, so deleting the item must not
        // delete what it points at.
        EXPECT_TRUE(platform::files::exists(own));
        // The history, written again, names neither.
        executor.advance(1.1);
        for (const auto& id : savedIDs()) EXPECT_TRUE(id != item.id && id != ownItem.id) << id;
    }
    EXPECT_EQ(log.countStartingWith("[传输] ⚠️"), 0u) << log.dump();
}

TEST_F(PastedPictures, ACopyNoItemNamesGoesAtStart) {
    const auto [item, staged] = sendPasted();
    store->flushHistory();
    // A copy made just before a run ended, its item never written.
    const auto stray = kept() + "/待发图片-20231114-221320-0badf00d.png";
    // Nothing in the manifest flushed above mentions this file, while the copy from sendPasted is
    // named there. The sweep has to tell them apart by that alone.
    ASSERT_TRUE(platform::files::atomicWrite(stray, "png", 0600));
    auto second = restart();
    EXPECT_TRUE(platform::files::exists(stray));  // creating the store removes nothing
    second->start();
    run();
    EXPECT_FALSE(platform::files::exists(stray));
    EXPECT_TRUE(platform::files::exists(*item.fileURL()));
    EXPECT_EQ(log.count("[传输] 清掉历史里已没有的 1 张剪贴板图片副本"), 1u) << log.dump();
}

// A history set aside names kept copies that nothing can read out of it any more: they stay on
// disk beside it through every later start, and only once the set-aside file is gone does a
// start sweep what the history in use does not name.
TEST_F(PastedPictures, TheCopiesASetAsideHistoryNamesStayWithItThroughLaterStarts) {
    // Both side files are made by hand, with no store involved, so only the damaged manifest names
    // them.
    const std::string picture = kept() + "/待发图片-20231114-221320-0badf00d.png";
    const std::string longText = folder() + "/LongTexts/" + std::string(64, 'a') + ".txt";
    ASSERT_TRUE(platform::files::createDirectories(kept(), 0700));
    ASSERT_TRUE(platform::files::createDirectories(folder() + "/LongTexts", 0700));
    ASSERT_TRUE(platform::files::atomicWrite(picture, "png", 0600));
    ASSERT_TRUE(platform::files::atomicWrite(longText, std::string(70'000, 'x'), 0600));
    const std::string whole =
        R"({"version":1,"entries":[{"id":"PIC","fromMe":true,"at":1700000000,"kind":"image","name":"图片",)"
        R"("mime":"image/png","bytes":3,"payloadPath":")" +
        picture +
        R"(","source":"mac"},{"id":"LONG","fromMe":false,"at":1700000001,"kind":"text","text":"xx",)"
        R"("name":"","mime":"","bytes":70000,"payloadPath":")" +
        longText + R"(","source":"ipad"}]})";
    // Without its last "}]}" the manifest cannot be read, yet both paths are still in its text for
    // whoever repairs it.
    writeManifest(whole.substr(0, whole.size() - 3));

    // The two starts differ: the first finds the damaged manifest and moves it aside, while the
    // second finds a readable one, written by the first, with the copy beside it. The sweep has to
    // hold back in both.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        auto again = restart();
        again->start();
        run();
        // A text of its own each time, so the history in use names neither copy.
        again->append(text("NEW" + std::to_string(start), clock.wallTime()));
        run();
        again->flushHistory();
        EXPECT_TRUE(platform::files::exists(picture));
        EXPECT_TRUE(platform::files::exists(longText));
        EXPECT_TRUE(platform::files::hasKeptAsideCopy(manifest()));
    }
    EXPECT_EQ(log.countStartingWith("[传输] 清掉"), 0u) << log.dump();

    // Once the user has removed the set-aside file, a start sweeps them.
    for (const auto& e : std::filesystem::directory_iterator(folder())) {
        if (e.path().filename().string().starts_with("manifest.json.unreadable-")) {
            ASSERT_TRUE(platform::files::removeFile(e.path()));
        }
    }
    // The manifest in use names only the new texts and no set-aside file is left, so both side
    // files are now strays.
    auto last = restart();
    last->start();
    run();
    EXPECT_FALSE(platform::files::exists(picture));
    EXPECT_FALSE(platform::files::exists(longText));
}

// --------------------------------------------------------------------------------------------
// Sync

class Sync : public History {
protected:
    Sync() {
        // Three items, ten and five seconds before the newest and at it. The messages and log
        // lines their arrival caused are cleared, so tests see just what sync brings about.
        store->append(text("A", ours - 10, "older"));
        store->append(Item{"F", Item::File{"a.zip", std::nullopt, 2048}, true, ours - 5, TransferSourceDevice::mac});
        store->append(text("B", ours, "newest"));
        run();
        links->toPeer.clear();
        log.clear();
    }
    std::vector<TransferSyncPacket> replies(const std::vector<LumaroMessage>& sent) const {
        std::vector<TransferSyncPacket> out;
        for (const auto& m : sent) {
            if (const auto* p = m.as<TransferSyncPacket>()) out.push_back(*p);
        }
        return out;
    }
    TransferSyncPacket ask(TransferSyncOp op, double newestAt, Side side = Side::primary) {
        // newestAt stands for the time of the tablet's newest item, which the store compares with
        // its own.
        store->handleSync({op, newestAt, 0, {}}, side);
        run();
        auto sent = replies(side == Side::primary ? links->toPeer : links->toSecondary);
        links->toPeer.clear();
        links->toSecondary.clear();
        // A question gets one answer on the side it came from. Both lists are emptied, so the next
        // call starts fresh.
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? TransferSyncPacket{} : sent.back();
    }
    const double ours = 1'700'000'000.25;
};

TEST_F(Sync, StateIsAnsweredByWhoIsNewer) {
    // Up to half a second of difference counts as equal, and the answer is an empty batch. At 0.6
    // s, below, the tablet is newer and the store asks for its items.
    const auto same = ask(TransferSyncOp::state, ours + 0.5);
    EXPECT_EQ(same, (TransferSyncPacket{TransferSyncOp::batch, ours, 0, {}}));
    EXPECT_EQ(log.countStartingWith("[传输][同步]"), 0u);

    const auto want = ask(TransferSyncOp::state, ours + 0.6);
    EXPECT_EQ(want, (TransferSyncPacket{TransferSyncOp::want, ours, 0, {}}));
    // The line shows whole seconds, so both times read the same although they are 0.6 s apart.
    EXPECT_EQ(log.count("[传输][同步] 设备比本机新（1700000000 > 1700000000）⇒ 请它补推"), 1u);

    // Six seconds behind leaves F, at five seconds before the newest, and B to send, oldest first.
    // A, at ten, is known to the tablet already.
    const auto older = ask(TransferSyncOp::state, ours - 6, Side::secondary);
    ASSERT_EQ(older.entries.size(), 2u);
    EXPECT_EQ(older.op, TransferSyncOp::batch);
    EXPECT_EQ(older.count, 2);
    EXPECT_EQ(older.newestAt, ours);
    // Sync carries text alone, so a file is represented by its placeholder line.
    EXPECT_EQ(older.entries[0], (TransferSyncEntry{"F", ours - 5, "mac", *store->items().get()[1].syncPlaceholder()}));
    EXPECT_EQ(older.entries[1], (TransferSyncEntry{"B", ours, "ipad", "newest"}));
    EXPECT_EQ(log.count("[传输][同步] 给第二台补推 2 条离线消息"), 1u);

    const auto wanted = ask(TransferSyncOp::want, ours - 1);
    EXPECT_EQ(wanted, (TransferSyncPacket{TransferSyncOp::batch, ours, 1, {{"B", ours, "ipad", "newest"}}}));

    // A time past the 64-bit range is held at its end in the line.
    ask(TransferSyncOp::state, 1e300);
    EXPECT_EQ(log.count("[传输][同步] 设备比本机新（9223372036854775807 > 1700000000）⇒ 请它补推"), 1u);
}

TEST_F(Sync, AnEmptyTranscriptWantsEverything) {
    store->clearAll();
    run();
    // Without items the store's newest time is 0, and the same half second applies: 0.6 is newer,
    // 0.5 is not.
    EXPECT_EQ(ask(TransferSyncOp::state, 0.6), (TransferSyncPacket{TransferSyncOp::want, 0, 0, {}}));
    EXPECT_EQ(ask(TransferSyncOp::state, 0.5), (TransferSyncPacket{TransferSyncOp::batch, 0, 0, {}}));
}

TEST_F(Sync, ABatchCarriesTheFiveHundredOldestOfTheNewer) {
    std::vector<Item> many;
    for (int i = 0; i < 750; ++i) many.push_back(text("N" + std::to_string(i), 1000.0 + i));
    // N50 to N749 are later than 1049, 700 in all. The oldest 500 of them end at N549, whose time
    // is 1000 + 549.
    const auto entries = MacTransferStore::syncEntries(many, 1049);
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_EQ(entries.front().id, "N50");
    EXPECT_EQ(entries.back().id, "N549");
    EXPECT_EQ(entries.back().at, 1549);
}

TEST_F(Sync, ABatchFromTheTabletIsMergedByID) {
    // A is known already, N1 comes twice and N2 has an unknown source. The stated count of 99 does
    // not match the four entries, and the merge goes by the entries.
    const TransferSyncPacket batch{TransferSyncOp::batch,
                                   0,
                                   99,
                                   {{"A", ours - 10, "ipad", "dup of known"},
                                    {"N1", ours - 100, "phone", "[file] a.zip"},
                                    {"N1", ours - 100, "phone", "[file] a.zip"},
                                    {"N2", ours - 1, "tv", "hello"}}};
    const auto unreadBefore = store->unread().get();
    store->handleSync(batch, Side::secondary);
    run();
    // The merged items take their places by time, N1 before all and N2 between F and B; they are
    // not added at the end.
    EXPECT_EQ(itemIDs(), (std::vector<std::string>{"N1", "A", "F", "N2", "B"}));
    const auto items = store->items().get();
    // A placeholder received through sync stays a plain text; no file item is made of it.
    EXPECT_EQ(items[0].text(), "[file] a.zip");
    EXPECT_EQ(items[0].source, TransferSourceDevice::phone);
    EXPECT_FALSE(items[0].fromMe);
    EXPECT_EQ(items[3].source, TransferSourceDevice::ipad);
    // N2 is one second old and counts, while N1, a hundred seconds old, is filed without a notice.
    EXPECT_EQ(store->unread().get(), unreadBefore + 1) << "only the entry within 3 s counts";
    EXPECT_EQ(log.count("[传输][同步] 并进 2 条（来自对端补推）"), 1u);
    EXPECT_EQ(store->status().get(), "已同步 2 条离线消息");
    // Merging a batch is not answered, so two devices cannot keep sending each other the same
    // items.
    EXPECT_TRUE(links->toSecondary.empty());
    EXPECT_TRUE(links->toPeer.empty());
    executor.advance(1.1);
    EXPECT_EQ(savedIDs(), itemIDs());
}

TEST_F(Sync, ABatchLongerThanFiveHundredMergesItsNewestFiveHundredInOnePublication) {
    // 20,000 entries, oldest first, as a tablet sends them, with their newest 500 somewhere in
    // the middle too: the newest by time are kept, whatever their place.
    std::vector<TransferSyncEntry> entries;
    for (int i = 0; i < 20'000; ++i) {
        // Entries 9,000 to 9,499 are dated after ours, and all the others at least 180,000 seconds
        // before it. Taking the last 500 by place would keep the wrong ones.
        const double at = i >= 9'000 && i < 9'500 ? ours + 100 + i : ours - 200'000 + i;
        entries.push_back({"S" + std::to_string(i), at, "ipad", "t" + std::to_string(i)});
    }
    int publications = 0;
    const auto watch = store->items().subscribe([&](const std::vector<Item>&) { ++publications; });
    store->handleSync({TransferSyncOp::batch, 0, 20'000, entries}, Side::primary);
    run();
    // All 500 are merged in one step, so a watching window redraws once and not for every entry.
    EXPECT_EQ(publications, 1);
    EXPECT_EQ(
        log.count(
            "[传输][同步] ⚠️ 第一台补推 20000 条，超过上限 500 条 ⇒ 只并进最新的 500 条，丢弃 19500 条"),
        1u)
        << log.dump();
    EXPECT_EQ(log.count("[传输][同步] 并进 500 条（来自对端补推）"), 1u);
    EXPECT_EQ(store->status().get(), "已同步 500 条离线消息");
    // The transcript keeps its newest 100: the last hundred of the kept run.
    const auto ids = itemIDs();
    ASSERT_EQ(ids.size(), 100u);
    // The cap of 100 applies after the merge: of S9000 to S9499 the last hundred stay, and the
    // three older items from the setup go too.
    EXPECT_EQ(ids.front(), "S9400");
    EXPECT_EQ(ids.back(), "S9499");
    executor.advance(1.1);
    EXPECT_EQ(savedIDs(), ids);

    // The cut keeps the order the entries came in, ties by place.
    std::vector<TransferSyncEntry> tied;
    for (int i = 0; i < 600; ++i) tied.push_back({"T" + std::to_string(i), i < 100 ? 1.0 : 5.0, "ipad", ""});
    // NaN compares false with everything, which would break the ordering a sort relies on. Such an
    // entry is left out, so the 500 kept are exactly those at 5.0.
    tied.push_back({"bad", std::numeric_limits<double>::quiet_NaN(), "ipad", ""});
    const auto kept = MacTransferStore::newestOfBatch(tied);
    ASSERT_EQ(kept.size(), 500u);
    EXPECT_EQ(kept.front().id, "T100");
    EXPECT_EQ(kept.back().id, "T599");
}

TEST_F(Sync, NothingIsExchangedWhileTransfersAreOffOrTheHubIsGone) {
    // Consent is withdrawn after the store was made, so it has to be looked up for each message.
    // The question gets no answer and the batch is not merged.
    settings.setString("lm.transfer.consent", "disabled");
    store->handleSync({TransferSyncOp::state, 0, 0, {}}, Side::primary);
    store->handleSync({TransferSyncOp::batch, 0, 1, {{"Z", ours, "ipad", "x"}}}, Side::primary);
    run();
    EXPECT_TRUE(links->toPeer.empty());
    EXPECT_EQ(store->items().get().size(), 3u);

    settings.setString("lm.transfer.consent", "enabled");
    // Consent is back, so it is the missing hub alone that keeps the store silent here.
    links->alive = false;
    store->handleSync({TransferSyncOp::state, 0, 0, {}}, Side::primary);
    run();
    EXPECT_TRUE(links->toPeer.empty());
}

// The store on real queues, as at a quit: one I/O thread, consent given, its folders in `home`.
struct RealQueueStore {
    explicit RealQueueStore(TempHome& home)
        : env{platform::RealClock::shared(), executor, settings, random, std::make_shared<MacTransferWindowState>()} {
        settings.setString("lm.transfer.consent", "enabled");
        env.inboxDirectory = home / "Downloads/Corvix";
        env.historyDirectory = home / "History";
        env.temporaryDirectory = home / "tmp";
        platform::files::createDirectories(env.temporaryDirectory);
    }
    // A single I/O thread, so one write that blocks holds up everything queued behind it. These
    // members come before env because env is built from them.
    platform::AsioExecutor executor{1};
    platform::MemorySettings settings;
    platform::SimulatedRandom random;
    MacTransferStore::Environment env;
};

// On real queues, as at a quit: a text the link handed over just before is still on the I/O
// queue or on its way to the main queue when the quit flushes from the main queue.
TEST(HistoryAtQuit, AFlushRightAfterAReceiveKeepsTheText) {
    TempHome home;
    RealQueueStore real(home);
    auto& executor = real.executor;
    auto& env = real.env;
    // The path is taken before env is moved into the store.
    const std::string manifest = env.historyDirectory + "/manifest.json";
    auto store = MacTransferStore::make(std::move(env));
    std::thread main([&] { executor.runMain(); });
    // Receive and flush share one main-queue block, so nothing the receive passes on to that queue
    // can run between them. The flush has to collect the text itself.
    executor.mainQueue().sync([&] {
        TransferPacket text;
        text.op = TransferOp::text;
        text.id = "LAST-1";
        text.senderName = "Pad";
        text.source = "ipad";
        text.text = "just before the quit";
        store->receive(text, {}, MacTransferStoreSeam::Side::primary);
        store->flushHistory();
    });
    // The store is released on the main queue while its loop still runs; after stopMain such a
    // sync would have nobody to run it.
    executor.mainQueue().sync([&] { store.reset(); });
    executor.stopMain();
    main.join();
    const auto saved = platform::files::readFile(manifest);
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("LAST-1"), std::string::npos) << *saved;
}

// A text that comes behind a file whose chunk the disk holds up is written at the quit all the
// same: the flush does not wait for the I/O queue before it writes what the links handed over.
TEST(HistoryAtQuit, ATextBehindAStalledFileIsWrittenWithoutWaitingForTheDisk) {
    TempHome home;
    RealQueueStore real(home);
    auto& executor = real.executor;
    auto& env = real.env;
    // The disk, stalled until the test lets it go.
    std::mutex stallLock;
    std::condition_variable stallChanged;
    bool stalled = true;
    bool writing = false;
    env.writeChunk = [&](int fd, std::string_view bytes) {
        std::unique_lock lock(stallLock);
        // Tells the test that the I/O thread is inside the write. The thread then waits here,
        // keeping its queue blocked until stalled is cleared.
        writing = true;
        stallChanged.notify_all();
        stallChanged.wait(lock, [&] { return !stalled; });
        return platform::files::writeAll(fd, bytes);
    };
    const std::string manifest = env.historyDirectory + "/manifest.json";
    auto store = MacTransferStore::make(std::move(env));
    std::thread main([&] { executor.runMain(); });

    TransferPacket file;
    file.id = "BIG-1";
    file.senderName = "Pad";
    file.source = "ipad";
    file.fileName = "big.bin";
    file.totalBytes = 4;
    file.op = TransferOp::fileBegin;
    store->receive(file, {}, MacTransferStoreSeam::Side::primary);
    file.op = TransferOp::fileChunk;
    file.chunkBytes = 4;
    store->receive(file, platform::Bytes(4, 7), MacTransferStoreSeam::Side::primary);
    {
        std::unique_lock lock(stallLock);
        // The text may be sent only once the write is known to be stuck; otherwise it could get
        // through before the disk stalls and prove nothing.
        ASSERT_TRUE(stallChanged.wait_for(lock, std::chrono::seconds(10), [&] { return writing; }));
    }
    TransferPacket text;
    text.op = TransferOp::text;
    text.id = "LAST-2";
    text.senderName = "Pad";
    text.source = "ipad";
    text.text = "behind a stalled file";
    store->receive(text, {}, MacTransferStoreSeam::Side::primary);
    // Queued without waiting: if the flush did wait for the disk, a sync here would hang forever,
    // whereas the loop below gives up after ten seconds and reports it.
    executor.mainQueue().async([&] { store->flushHistory(); });

    bool written = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!written && std::chrono::steady_clock::now() < deadline) {
        // Until the flush has written, there is no manifest, and that counts as not found yet.
        written = platform::files::readFile(manifest).value_or("").find("LAST-2") != std::string::npos;
        if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(written) << "the flush waited for the disk";
    {
        std::lock_guard lock(stallLock);
        // The write is let go whether or not the text was found, which is why the check above is
        // an EXPECT. Left stalled, the I/O thread could not finish and the teardown would hang.
        stalled = false;
    }
    stallChanged.notify_all();
    executor.mainQueue().sync([&] { store.reset(); });
    executor.stopMain();
    main.join();
}

}  // namespace

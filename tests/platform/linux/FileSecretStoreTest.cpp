/*
 * Tests a secret store that keeps items as files, at folder/service/account, against a real
 * temporary directory. Besides storing, reading and removing, the tests damage the tree behind the
 * store's back with links, folders, oversized files, foreign owners and loose modes. The statuses
 * carry the main rule: absence reads as notFound, a bad item as damaged, and a bad store folder as
 * readError. A caller that mistook the last two for absence could replace a key that still exists.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/linux/FileSecretStore.h"

namespace platform {
namespace {

namespace files = platform::files;
using Status = SecretStore::ReadStatus;

const std::string kService = "com.lumaro.identity";
const std::string kAccount = "ed25519.signing.v1";

// Uses lstat, so a link would show its own mode rather than its target's. The mask keeps the
// set-id and sticky bits along with the permissions, which makes the comparisons exact.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Lists hidden names too, so leftover temporary files would show. The order is whatever readdir
// gives, and a folder that cannot be opened yields an empty list.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") out.push_back(name);
        }
        ::closedir(d);
    }
    return out;
}

class FileSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = files::temporaryDirectory() + "/lumaro-secrets-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Nothing below root_ is created here, so the first store has to make the whole chain of
        // folders itself.
        folder_ = root_ + "/data/lumaro/keychain";
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

    // Joins the raw names, which works because neither constant holds a character that fileName
    // escapes.
    std::string itemPath() const { return folder_ + "/" + kService + "/" + kAccount; }

    std::string root_;
    std::string folder_;
};

TEST_F(FileSecretStoreTest, MissingFolderOrItemIsNotFound) {
    FileSecretStore store(folder_);
    EXPECT_EQ(store.read(kService, kAccount).status, Status::notFound);
    // Another account under the same service creates the folders, so the next read meets a missing
    // item instead of a missing folder.
    ASSERT_TRUE(store.store(kService, "device.id.v1", Bytes{'x'}));
    EXPECT_EQ(store.read(kService, kAccount).status, Status::notFound);
}

TEST_F(FileSecretStoreTest, StoresPrivatelyAndReadsBack) {
    FileSecretStore store(folder_);
    const Bytes key(32, 0x5A);
    ASSERT_TRUE(store.store(kService, kAccount, key));

    auto read = store.read(kService, kAccount);
    EXPECT_EQ(read.status, Status::found);
    EXPECT_EQ(read.data, key);
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(folder_ + "/" + kService), 0700u);
    EXPECT_EQ(modeOf(itemPath()), 0600u);
}

TEST_F(FileSecretStoreTest, ReplacingLeavesOneFileWithTheNewData) {
    FileSecretStore store(folder_);
    ASSERT_TRUE(store.store(kService, kAccount, Bytes(32, 1)));
    ASSERT_TRUE(store.store(kService, kAccount, Bytes(32, 2)));
    EXPECT_EQ(store.read(kService, kAccount).data, Bytes(32, 2));
    // The exact listing also proves that no temporary or backup file stays behind after the
    // replacement.
    EXPECT_EQ(entries(folder_ + "/" + kService), std::vector<std::string>{kAccount});
}

TEST_F(FileSecretStoreTest, EmptyItemIsFoundEmpty) {
    FileSecretStore store(folder_);
    ASSERT_TRUE(store.store(kService, kAccount, Bytes{}));
    auto read = store.read(kService, kAccount);
    // An empty item must stay distinct from a missing one, so the status decides, not the size of
    // the data.
    EXPECT_EQ(read.status, Status::found);
    EXPECT_TRUE(read.data.empty());
}

TEST_F(FileSecretStoreTest, RemoveForgetsTheItemAndToleratesAbsence) {
    FileSecretStore store(folder_);
    // Nothing is stored yet, not even the folder, and the removal still counts as a success.
    EXPECT_TRUE(store.remove(kService, kAccount));
    ASSERT_TRUE(store.store(kService, kAccount, Bytes{1}));
    EXPECT_TRUE(store.remove(kService, kAccount));
    EXPECT_EQ(store.read(kService, kAccount).status, Status::notFound);
}

TEST_F(FileSecretStoreTest, LooseFolderModesAreTightenedOnWrite) {
    FileSecretStore store(folder_);
    ASSERT_TRUE(store.store(kService, kAccount, Bytes{1}));
    // Opens the folder to others behind the store's back; the next store must bring 0755 back to
    // 0700.
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    ASSERT_TRUE(store.store(kService, kAccount, Bytes{2}));
    EXPECT_EQ(modeOf(folder_), 0700u);
}

TEST_F(FileSecretStoreTest, NamesCannotLeaveTheFolder) {
    // A leading dot becomes %2E and a slash %2F, while later dots stay. So ".." turns into "%2E.",
    // which the file system treats as an ordinary name. An empty name gets a lone "%", so the
    // result is never an empty path component.
    EXPECT_EQ(FileSecretStore::fileName("com.lumaro.identity"), "com.lumaro.identity");
    EXPECT_EQ(FileSecretStore::fileName("../x/y"), "%2E.%2Fx%2Fy");
    EXPECT_EQ(FileSecretStore::fileName(".."), "%2E.");
    EXPECT_EQ(FileSecretStore::fileName(""), "%");

    FileSecretStore store(folder_);
    ASSERT_TRUE(store.store("../../escape", "../a", Bytes{7}));
    // Unescaped, folder_ + "/../../escape" would resolve to root_ + "/data/escape", two levels
    // above the keychain folder. That is the place to check for a leak.
    EXPECT_FALSE(files::exists(root_ + "/data/escape"));
    EXPECT_EQ(store.read("../../escape", "../a").data, Bytes{7});
    EXPECT_TRUE(files::exists(folder_ + "/%2E.%2F..%2Fescape/%2E.%2Fa"));
}

// Anything that may hide an item must read as an error, never as "not found".
TEST_F(FileSecretStoreTest, UnreadableItemsAreReadErrors) {
    FileSecretStore store(folder_);
    // Creates the service folder, which the preparing functions below need to put their bad items
    // in.
    ASSERT_TRUE(store.store(kService, "other", Bytes{1}));
    const std::string serviceFolder = folder_ + "/" + kService;

    struct Case {
        const char* name;
        // Puts the bad item in place. An ASSERT inside it returns from that function alone, so the
        // loop goes on to the read even when the preparation failed.
        void (*prepare)(const std::string& item, const std::string& root);
    };
    const Case cases[] = {
        {"item is a symbolic link",
         [](const std::string& item, const std::string& root) {
             ASSERT_TRUE(files::atomicWrite(root + "/target", "secret"));
             ASSERT_EQ(::symlink((root + "/target").c_str(), item.c_str()), 0);
         }},
        {"item is a folder",
         [](const std::string& item, const std::string&) { ASSERT_EQ(::mkdir(item.c_str(), 0700), 0); }},
        {"item is too large",
         [](const std::string& item, const std::string&) {
             // One byte over the limit, in a plain file with the private mode, so size is what
             // sets it apart from a valid item.
             ASSERT_TRUE(files::atomicWrite(item, std::string(FileSecretStore::kMaxItemBytes + 1, 'x'), 0600));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's item, which may be a link, a folder or a file, along with the
        // link's target.
        std::system(("rm -rf '" + itemPath() + "' '" + root_ + "/target'").c_str());
        c.prepare(itemPath(), root_);
        // Lasting damage to the item itself, which its owner may move aside.
        auto read = store.read(kService, kAccount);
        EXPECT_EQ(read.status, Status::damaged);
        EXPECT_FALSE(read.reason.empty());
    }
}

// A link in an item's place is damage in a private folder: it goes aside as the link, inside
// the folder, what it leads to stays untouched, and a new item can take the name.
TEST_F(FileSecretStoreTest, ALinkedItemGoesAsideAsTheLinkAndANewItemTakesItsPlace) {
    const std::string elsewhere = root_ + "/elsewhere";
    ASSERT_TRUE(files::createDirectories(elsewhere));
    struct Case {
        const char* name;
        std::string target;
    };
    const Case cases[] = {
        {"a link to a file elsewhere", elsewhere + "/key"},
        {"a link that leads nowhere", elsewhere + "/gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The star stands outside the quotes so that the shell expands it: this empties the folder
        // but keeps it for the next case.
        std::system(("rm -rf '" + folder_ + "' '" + elsewhere + "'/*").c_str());
        ASSERT_TRUE(files::atomicWrite(elsewhere + "/key", "not ours", 0600));
        FileSecretStore store(folder_);
        ASSERT_TRUE(store.store(kService, "other", Bytes{1}));
        ASSERT_EQ(::symlink(c.target.c_str(), itemPath().c_str()), 0);
        EXPECT_EQ(store.read(kService, kAccount).status, Status::damaged);

        const auto kept = store.moveAside(kService, kAccount);
        ASSERT_TRUE(kept);
        // The kept item must stay beside its old place, under the private service folder.
        EXPECT_EQ(files::parentPath(*kept), folder_ + "/" + kService) << *kept;
        // readlink adds no terminating zero, so the buffer starts zeroed and its last byte is held
        // back.
        char link[4096] = {};
        ASSERT_GT(::readlink(kept->c_str(), link, sizeof link - 1), 0) << "kept as the link";
        EXPECT_EQ(std::string(link), c.target);
        EXPECT_EQ(files::readFile(elsewhere + "/key"), "not ours");
        // For the dangling link this shows that nothing was created at "gone"; for the other, that
        // "key" was neither moved nor removed.
        EXPECT_EQ(entries(elsewhere), std::vector<std::string>{"key"});

        ASSERT_TRUE(store.store(kService, kAccount, Bytes{4, 5, 6}));
        // Reads through a second store object, so the data must come from disk and not from
        // anything the first one remembers.
        const auto read = FileSecretStore(folder_).read(kService, kAccount);
        EXPECT_EQ(read.status, Status::found);
        EXPECT_EQ(read.data, (Bytes{4, 5, 6}));
        EXPECT_EQ(modeOf(itemPath()), 0600u);
        EXPECT_EQ(files::readFile(elsewhere + "/key"), "not ours");
    }
}

TEST_F(FileSecretStoreTest, FolderReplacedByLinkOrFileIsReadError) {
    FileSecretStore store(folder_);
    ASSERT_TRUE(store.store(kService, kAccount, Bytes{1}));
    const std::string moved = root_ + "/moved";
    ASSERT_EQ(::rename(folder_.c_str(), moved.c_str()), 0);
    // The link leads to the store's own intact folder, so a read that followed it would succeed.
    // The refusal must come from the link itself, and storing must fail as well.
    ASSERT_EQ(::symlink(moved.c_str(), folder_.c_str()), 0);
    EXPECT_EQ(store.read(kService, kAccount).status, Status::readError);
    EXPECT_FALSE(store.store(kService, kAccount, Bytes{2}));
    EXPECT_EQ(store.read(kService, kAccount).status, Status::readError);

    // Removes just the link; the moved folder keeps its contents.
    ASSERT_EQ(::unlink(folder_.c_str()), 0);
    ASSERT_TRUE(files::atomicWrite(folder_, "not a folder"));
    EXPECT_EQ(store.read(kService, kAccount).status, Status::readError);
    EXPECT_FALSE(store.store(kService, kAccount, Bytes{2}));
}

TEST_F(FileSecretStoreTest, ForeignOwnedItemIsRefused) {
    // Changing a file's owner needs root, so an ordinary run skips this test instead of failing
    // it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
    FileSecretStore store(folder_);
    ASSERT_TRUE(store.store(kService, kAccount, Bytes{1}));
    ASSERT_EQ(::chown(itemPath().c_str(), 65534, 65534), 0);
    EXPECT_EQ(store.read(kService, kAccount).status, Status::damaged);
}

TEST_F(FileSecretStoreTest, UnwritableParentFailsTheStore) {
    ASSERT_TRUE(files::createDirectories(root_ + "/data"));
    // A regular file in the path blocks creating folders below it even for root, whom permission
    // bits would not stop.
    ASSERT_TRUE(files::atomicWrite(root_ + "/data/lumaro", "a file where a folder belongs"));
    FileSecretStore store(folder_);
    EXPECT_FALSE(store.store(kService, kAccount, Bytes{1}));
}

TEST(FileSecretStoreDefaults, LivesInTheUsersDataFolder) {
    EXPECT_EQ(FileSecretStore::defaultFolder(), files::inHome(".local/share/lumaro/keychain"));
}

}  // namespace
}  // namespace platform

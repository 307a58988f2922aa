/*
 * Checks the two steps behind a single running helper: lockFolder prepares or refuses the folder,
 * and acquire takes the lock on a file. acquire tells a lock held by another from one that cannot
 * be taken at all, while lockFolder answers with the path or with nothing. The tests work on the
 * real file system.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"
#include "helper/SingleInstanceLock.h"

namespace corvix {
namespace {

mode_t modeOf(const std::string& path) {
    // Zeroed first, so a failed lstat yields mode 0, which matches no expected mode; lstat also
    // reports a link itself, not its target.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(SingleInstanceLockTest, TheSecondHolderIsRefusedUntilTheFirstLetsGo) {
    test::TempFolder folder;
    const std::string path = folder.path() + "/corvix.helper.lock";
    {
        SingleInstanceLock first;
        ASSERT_EQ(first.acquire(path), SingleInstanceLock::Result::acquired);
        // Both holders live in one process, so the lock has to conflict between objects; a classic
        // fcntl record lock belongs to the process and would let the second in.
        SingleInstanceLock second;
        EXPECT_EQ(second.acquire(path), SingleInstanceLock::Result::heldElsewhere);
    }
    // The end of the scope destroyed first, which is what frees the lock.
    SingleInstanceLock third;
    EXPECT_EQ(third.acquire(path), SingleInstanceLock::Result::acquired);
}

TEST(SingleInstanceLockTest, APlantedLinkIsNotFollowed) {
    test::TempFolder folder;
    const std::string target = folder.path() + "/victim";
    std::ofstream(target) << "keep";
    const std::string path = folder.path() + "/corvix.helper.lock";
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    SingleInstanceLock lock;
    EXPECT_EQ(lock.acquire(path), SingleInstanceLock::Result::unavailable);
}

TEST(SingleInstanceLockTest, AMissingFolderLeavesTheHelperWithoutALock) {
    SingleInstanceLock lock;
    EXPECT_EQ(lock.acquire("/nonexistent-corvix-folder/corvix.helper.lock"), SingleInstanceLock::Result::unavailable);
}

TEST(SingleInstanceLockTest, TheFolderIsCreatedPrivateAndOnlyForItsOwner) {
    test::TempFolder folder;
    const uid_t me = ::getuid();
    // The levels below the temporary folder do not exist yet, so lockFolder has to create the
    // parents as well.
    const std::string helper = folder.path() + "/home/Library/Application Support/Corvix/helper";
    EXPECT_EQ(SingleInstanceLock::lockFolder(helper, me), helper);
    EXPECT_EQ(modeOf(helper), 0700u);
    // Asked again, the same folder: every helper of the account locks the same file.
    EXPECT_EQ(SingleInstanceLock::lockFolder(helper, me), helper);
    // Not that user's folder: no lock at all rather than a shared one.
    EXPECT_EQ(SingleInstanceLock::lockFolder(helper, me + 1), std::nullopt);
    // A file in its place is no folder.
    const std::string file = folder.path() + "/file";
    std::ofstream(file) << "x";
    EXPECT_EQ(SingleInstanceLock::lockFolder(file, me), std::nullopt);
}

TEST(SingleInstanceLockTest, AWidenedFolderIsClosedAgain) {
    test::TempFolder folder;
    const std::string own = folder.path() + "/helper";
    // The umask reduces the mode given to mkdir (0777 under 022 gives 0755), so the chmod sets the
    // wide mode for certain.
    ASSERT_EQ(::mkdir(own.c_str(), 0777), 0);
    ::chmod(own.c_str(), 0777);
    EXPECT_EQ(SingleInstanceLock::lockFolder(own, ::getuid()), own);
    EXPECT_EQ(modeOf(own), 0700u);
}

TEST(SingleInstanceLockTest, ALinkInPlaceOfTheFolderIsRefused) {
    test::TempFolder folder;
    const std::string elsewhere = folder.path() + "/elsewhere";
    // Private and owned by the caller, the target would pass on its own, so the link is the ground
    // for the refusal.
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    const std::string own = folder.path() + "/helper";
    ASSERT_EQ(::symlink(elsewhere.c_str(), own.c_str()), 0);
    EXPECT_EQ(SingleInstanceLock::lockFolder(own, ::getuid()), std::nullopt);
}

}  // namespace
}  // namespace corvix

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
        SingleInstanceLock second;
        EXPECT_EQ(second.acquire(path), SingleInstanceLock::Result::heldElsewhere);
    }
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
    EXPECT_EQ(lock.acquire("/nonexistent-corvix-folder/corvix.helper.lock"),
              SingleInstanceLock::Result::unavailable);
}

TEST(SingleInstanceLockTest, TheRuntimeFolderIsUsedOnlyWhenItIsPrivate) {
    test::TempFolder folder;
    const uid_t me = ::getuid();
    const std::string runtime = folder.path() + "/runtime";
    const std::string fallback = folder.path() + "/home/Library/Application Support/Corvix/helper";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);

    EXPECT_EQ(SingleInstanceLock::lockFolder(runtime.c_str(), fallback, me), runtime);

    const struct {
        const char* name;
        std::function<const char*()> runtimeDir;
    } rows[] = {
        {"not set", [] { return static_cast<const char*>(nullptr); }},
        {"empty", [] { return ""; }},
        {"relative", [] { return "runtime"; }},
        {"open to others",
         [&] {
             ::chmod(runtime.c_str(), 0755);
             return runtime.c_str();
         }},
        {"not a folder", [] { return "/dev/null"; }},
        {"owned by another user",
         [&] {
             ::chmod(runtime.c_str(), 0700);
             return runtime.c_str();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const char* dir = row.runtimeDir();
        const uid_t owner = std::string_view(row.name) == "owned by another user" ? me + 1 : me;
        const auto chosen = SingleInstanceLock::lockFolder(dir, fallback, owner);
        if (owner != me) {
            // Neither folder belongs to that user: no lock at all rather than a shared one.
            EXPECT_EQ(chosen, std::nullopt);
        } else {
            EXPECT_EQ(chosen, fallback);
            EXPECT_EQ(modeOf(fallback), 0700u);
        }
    }
}

TEST(SingleInstanceLockTest, AWidenedFallbackFolderIsClosedAgain) {
    test::TempFolder folder;
    const std::string fallback = folder.path() + "/helper";
    ASSERT_EQ(::mkdir(fallback.c_str(), 0777), 0);
    ::chmod(fallback.c_str(), 0777);
    EXPECT_EQ(SingleInstanceLock::lockFolder(nullptr, fallback, ::getuid()), fallback);
    EXPECT_EQ(modeOf(fallback), 0700u);
}

TEST(SingleInstanceLockTest, ALinkInPlaceOfTheFallbackFolderIsRefused) {
    test::TempFolder folder;
    const std::string elsewhere = folder.path() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    const std::string fallback = folder.path() + "/helper";
    ASSERT_EQ(::symlink(elsewhere.c_str(), fallback.c_str()), 0);
    EXPECT_EQ(SingleInstanceLock::lockFolder(nullptr, fallback, ::getuid()), std::nullopt);
}

}  // namespace
}  // namespace corvix

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/AppBundle.h"
#include "platform/Files.h"
#include "support/TempHome.h"

namespace {

namespace files = platform::files;

const char* kInfo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.lumaro.mac</string>"
    "</dict></plist>\n";

struct Layout {
    const char* name;
    const char* plistAt;     // relative to the root; nullptr: none
    const char* program;     // the program's folder, relative to the root
    const char* infoFolder;  // expected, relative to the root; nullptr: none
    const char* bundle;      // expected, relative to the root; nullptr: none
};

// A build keeps the Info.plist beside the program and is a bundle; an installed copy reads the
// one under share/lumaro and never names its shared bin/ as a bundle to swap.
const Layout kLayouts[] = {
    {"build", "build/bin", "build/bin", "build/bin", "build/bin"},
    {"installed", "usr/share/lumaro", "usr/bin", "usr/share/lumaro", nullptr},
    {"installedInAnotherPrefix", "opt/lumaro/share/lumaro", "opt/lumaro/bin", "opt/lumaro/share/lumaro", nullptr},
    {"noneAnywhere", nullptr, "usr/bin", nullptr, nullptr},
    {"shareOfAnotherPrefix", "usr/share/lumaro", "opt/bin", nullptr, nullptr},
};

TEST(ProcessAppBundleTest, FindsTheInfoBesideABuildOrUnderTheInstallsShare) {
    for (const auto& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        TempHome root;
        if (layout.plistAt) {
            const std::string folder = root / layout.plistAt;
            std::filesystem::create_directories(folder);
            ASSERT_TRUE(files::atomicWrite(files::joinPath(folder, "Info.plist"), kInfo));
        }
        const std::string program = root / layout.program;
        std::filesystem::create_directories(program);

        const auto info = platform::ProcessAppBundle::infoFolder(program);
        if (layout.infoFolder) {
            ASSERT_TRUE(info);
            EXPECT_EQ(std::filesystem::weakly_canonical(*info),
                      std::filesystem::weakly_canonical(root / layout.infoFolder));
            const auto values = platform::ProcessAppBundle::readInfo(*info);
            ASSERT_TRUE(values);
            EXPECT_EQ(values->at("CFBundleIdentifier"), "com.lumaro.mac");
        } else {
            EXPECT_FALSE(info);
        }
        const auto bundle = platform::ProcessAppBundle::bundleFolder(program);
        if (layout.bundle) {
            ASSERT_TRUE(bundle);
            EXPECT_EQ(*bundle, root / layout.bundle);
        } else {
            EXPECT_FALSE(bundle);
        }
    }
}

}  // namespace

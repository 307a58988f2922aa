#include <gtest/gtest.h>

#include <fstream>

#include "TempFolder.h"
#include "helper/HelperSettings.h"
#include "helper/sim/RecordingHelperLog.h"

namespace corvix {
namespace {

TEST(HelperSettingsTest, LinuxDefaultRunsTheLumaroBesideTheHelper) {
    const auto settings = HelperSettings::defaults("/opt/lumaro/bin/CorvixHelper");
    EXPECT_EQ(settings.appPath, "/opt/lumaro/bin/Lumaro");
    const auto plan = settings.launchPlan();
    EXPECT_EQ(plan.argv, std::vector<std::string>{"/opt/lumaro/bin/Lumaro"});
    EXPECT_TRUE(plan.detached);
}

TEST(HelperSettingsTest, TheBuiltHelperDefaultsToTheBuiltApp) {
    EXPECT_EQ(HelperSettings::defaults(CORVIX_HELPER_EXE).appPath, CORVIX_LUMARO_EXE);
}

TEST(HelperSettingsTest, ALaunchCommandGetsTheAppPathAndIsWaitedFor) {
    HelperSettings settings;
    settings.appPath = "/Applications/Lumaro.app";
    settings.launchCommand = {"/usr/bin/open", "-a"};
    const auto plan = settings.launchPlan();
    EXPECT_EQ(plan.argv,
              (std::vector<std::string>{"/usr/bin/open", "-a", "/Applications/Lumaro.app"}));
    EXPECT_FALSE(plan.detached);
}

TEST(HelperSettingsTest, TheFileOverridesWhatItSets) {
    HelperSettings base;
    base.appPath = "/default/Lumaro";
    const struct {
        std::string text;
        std::optional<std::string> appPath;
        std::vector<std::string> launchCommand;
    } rows[] = {
        {"{}", "/default/Lumaro", {}},
        {R"({"appPath":"/srv/Lumaro"})", "/srv/Lumaro", {}},
        {R"({"launchCommand":["/usr/bin/open","-a"]})", "/default/Lumaro", {"/usr/bin/open", "-a"}},
        {R"({"appPath":""})", std::nullopt, {}},
        {R"({"appPath":7})", std::nullopt, {}},
        {R"({"launchCommand":"/usr/bin/open -a"})", std::nullopt, {}},
        {R"({"launchCommand":["/usr/bin/open",1]})", std::nullopt, {}},
        {R"({"launchCommand":[""]})", std::nullopt, {}},
        {"[]", std::nullopt, {}},
        {"not json", std::nullopt, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto parsed = HelperSettings::parse(row.text, base);
        ASSERT_EQ(parsed.has_value(), row.appPath.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->appPath, *row.appPath);
        EXPECT_EQ(parsed->launchCommand, row.launchCommand);
    }
}

TEST(HelperSettingsTest, ABadFileIsLoggedAndTheDefaultsStay) {
    test::TempFolder folder;
    RecordingHelperLog log;
    HelperSettings base;
    base.appPath = "/default/Lumaro";
    EXPECT_EQ(HelperSettings::load(folder.path() + "/missing.json", base, log).appPath,
              "/default/Lumaro");
    EXPECT_TRUE(log.lines().empty());

    const std::string path = folder.path() + "/helper-settings.json";
    std::ofstream(path) << "{broken";
    EXPECT_EQ(HelperSettings::load(path, base, log).appPath, "/default/Lumaro");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"⚠️ 设置文件读不懂（" + path +
                                                    "）⇒ 用默认设置"});
}

}  // namespace
}  // namespace corvix

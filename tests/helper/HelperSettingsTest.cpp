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
    EXPECT_EQ(settings.candidatePorts,
              (std::vector<uint16_t>{63600, 63601, 63602, 63603, 63604, 63605, 63606, 63607, 63608, 63609}));
}

TEST(HelperSettingsTest, TheBuiltHelperDefaultsToTheBuiltApp) {
    EXPECT_EQ(HelperSettings::defaults(CORVIX_HELPER_EXE).appPath, CORVIX_LUMARO_EXE);
}

TEST(HelperSettingsTest, ALaunchCommandGetsTheAppPathAndIsWaitedFor) {
    HelperSettings settings;
    settings.appPath = "/Applications/Lumaro.app";
    settings.launchCommand = {"/usr/bin/open", "-a"};
    const auto plan = settings.launchPlan();
    EXPECT_EQ(plan.argv, (std::vector<std::string>{"/usr/bin/open", "-a", "/Applications/Lumaro.app"}));
    EXPECT_FALSE(plan.detached);
}

TEST(HelperSettingsTest, TheFileOverridesWhatItSets) {
    HelperSettings base;
    base.appPath = "/default/Lumaro";
    base.candidatePorts = {63600, 63601};
    const std::vector<uint16_t> defaultPorts = base.candidatePorts;
    const struct {
        std::string text;
        std::optional<std::string> appPath;
        std::vector<std::string> launchCommand;
        std::vector<uint16_t> candidatePorts;
    } rows[] = {
        {"{}", "/default/Lumaro", {}, defaultPorts},
        {R"({"appPath":"/srv/Lumaro"})", "/srv/Lumaro", {}, defaultPorts},
        {R"({"launchCommand":["/usr/bin/open","-a"]})", "/default/Lumaro", {"/usr/bin/open", "-a"}, defaultPorts},
        {R"({"candidatePorts":[41000,1,65535]})", "/default/Lumaro", {}, {41000, 1, 65535}},
        {R"({"appPath":""})", std::nullopt, {}, {}},
        {R"({"appPath":7})", std::nullopt, {}, {}},
        {R"({"launchCommand":"/usr/bin/open -a"})", std::nullopt, {}, {}},
        {R"({"launchCommand":["/usr/bin/open",1]})", std::nullopt, {}, {}},
        {R"({"launchCommand":[""]})", std::nullopt, {}, {}},
        {R"({"candidatePorts":[]})", std::nullopt, {}, {}},
        {R"({"candidatePorts":41000})", std::nullopt, {}, {}},
        {R"({"candidatePorts":[0]})", std::nullopt, {}, {}},
        {R"({"candidatePorts":[65536]})", std::nullopt, {}, {}},
        {R"({"candidatePorts":[-1]})", std::nullopt, {}, {}},
        {R"({"candidatePorts":[41000.5]})", std::nullopt, {}, {}},
        {R"({"candidatePorts":["41000"]})", std::nullopt, {}, {}},
        {"[]", std::nullopt, {}, {}},
        {"not json", std::nullopt, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto parsed = HelperSettings::parse(row.text, base);
        ASSERT_EQ(parsed.has_value(), row.appPath.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->appPath, *row.appPath);
        EXPECT_EQ(parsed->launchCommand, row.launchCommand);
        EXPECT_EQ(parsed->candidatePorts, row.candidatePorts);
    }
}

TEST(HelperSettingsTest, ABadFileIsLoggedAndTheDefaultsStay) {
    test::TempFolder folder;
    RecordingHelperLog log;
    HelperSettings base;
    base.appPath = "/default/Lumaro";
    EXPECT_EQ(HelperSettings::load(folder.path() + "/missing.json", base, log).appPath, "/default/Lumaro");
    EXPECT_TRUE(log.lines().empty());

    const std::string path = folder.path() + "/helper-settings.json";
    std::ofstream(path) << "{broken";
    EXPECT_EQ(HelperSettings::load(path, base, log).appPath, "/default/Lumaro");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"⚠️ 设置文件读不懂（" + path + "）⇒ 用默认设置"});
}

}  // namespace
}  // namespace corvix

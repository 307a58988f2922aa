/*
 * Checks how the helper arrives at its settings: defaults derived from its own executable path, a
 * JSON text laid over a base by parse, and load, which reads that text from disk and falls back to
 * the base. Parse accepts or rejects a text as a whole, and launchPlan turns the settings into the
 * argv to run. A missing file is silent, while a damaged one costs one log line and leaves a copy.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "TempFolder.h"
#include "helper/HelperFiles.h"
#include "helper/HelperSettings.h"
#include "helper/sim/RecordingHelperLog.h"
#include "support/DamagedFiles.h"

namespace corvix {
namespace {

TEST(HelperSettingsTest, LinuxDefaultRunsTheLumaroBesideTheHelper) {
    const auto settings = HelperSettings::defaults("/opt/lumaro/bin/CorvixHelper");
    EXPECT_EQ(settings.appPath, "/opt/lumaro/bin/Lumaro");
    const auto plan = settings.launchPlan();
    EXPECT_EQ(plan.argv, std::vector<std::string>{"/opt/lumaro/bin/Lumaro"});
    // With no launchCommand the app itself is the whole argv, and the plan is detached.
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
    // The app path goes last, after the command's own arguments, and a plan with a launch command
    // is not detached.
    EXPECT_EQ(plan.argv, (std::vector<std::string>{"/usr/bin/open", "-a", "/Applications/Lumaro.app"}));
    EXPECT_FALSE(plan.detached);
}

TEST(HelperSettingsTest, TheFileOverridesWhatItSets) {
    HelperSettings base;
    base.appPath = "/default/Lumaro";
    // Differs from the ten built-in ports, so a row that leaves the ports out shows that they came
    // from base.
    base.candidatePorts = {63600, 63601};
    const std::vector<uint16_t> defaultPorts = base.candidatePorts;
    const struct {
        std::string text;
        // No value means parse must reject the text: one bad field is enough, and nothing from the
        // text is then applied.
        std::optional<std::string> appPath;
        std::vector<std::string> launchCommand;
        // Kept in the order given. 1 and 65535 are the accepted ends; 0, 65536, -1, a fraction and
        // a quoted number are refused.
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
        // A mismatch has to stop the test here, because the lines below dereference both
        // optionals.
        ASSERT_EQ(parsed.has_value(), row.appPath.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->appPath, *row.appPath);
        EXPECT_EQ(parsed->launchCommand, row.launchCommand);
        EXPECT_EQ(parsed->candidatePorts, row.candidatePorts);
    }
}

TEST(HelperSettingsTest, AMissingFileIsTheDefaultsWithoutALine) {
    test::TempFolder folder;
    RecordingHelperLog log;
    HelperSettings base;
    base.appPath = "/default/Lumaro";
    EXPECT_EQ(HelperSettings::load(folder.path() + "/missing.json", base, log).appPath, "/default/Lumaro");
    EXPECT_TRUE(log.lines().empty());
}

// The helper's settings met damaged: it starts on its defaults at once (a FIFO must not hang
// it), the file is kept whole beside itself and one line names the copy.
TEST(HelperSettingsTest, ADamagedFileIsKeptWholeAndTheDefaultsStay) {
    // Names another app than base does, so a damaged file that was taken after all would show in
    // the answer.
    const std::string good = R"({"appPath": "/opt/Lumaro", "candidatePorts": [64000]})";
    for (const auto& damage : damaged_files::all()) {
        if (damage.kind == damaged_files::Kind::newerVersion) continue;  // the file carries no version
        SCOPED_TRACE(damage.name);
        test::TempFolder folder;
        HelperSettings base;
        base.appPath = "/default/Lumaro";
        const std::string path = folder.path() + "/helper-settings.json";
        damaged_files::make(damage.kind, path, good, {}, 1u << 20);
        // Taken before load touches the file, to compare with the kept copy afterwards.
        const std::string original = damaged_files::fingerprint(path);

        // The helper's start; the answer: the app path it took and its log.
        const auto start = [&] {
            // The log ends with the lambda, so its lines travel in the returned string, after the
            // app path on the first line.
            RecordingHelperLog log;
            const auto settings = HelperSettings::load(path, base, log);
            return settings.appPath + "\n" + damaged_files::joined(log.lines());
        };
        const auto answer = damaged_files::needsAnotherUser(damage.kind)
                                ? damaged_files::asAnotherUser(folder.path(), start)
                                : std::optional<std::string>(start());
        ASSERT_TRUE(answer) << "the helper could not run as another user";
        auto lines = damaged_files::split(*answer);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "/default/Lumaro");
        // With the app path taken off, what remains are the log lines alone.
        lines.erase(lines.begin());
        const auto kept = damaged_files::keptCopies(path);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(damaged_files::fingerprint(kept[0]), original);
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 is a prefix test. The reason that stands between the path and the
        // arrow is left open.
        EXPECT_EQ(lines[0].rfind("⚠️ 设置文件读不懂（" + path + "：", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("⇒ 用默认设置，原文件整份留在 " + kept[0]), std::string::npos) << lines[0];
    }
}

// The status files and /proc entries the helper reads go through the same open: a FIFO in
// place of the heartbeat answers at once, a /proc entry's text is read whole.
TEST(HelperSettingsTest, TheHelpersReadsNeverBlockAndTakeOnlyRegularFiles) {
    test::TempFolder folder;
    const std::string fifo = folder.path() + "/heartbeat";
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
    // here.
    damaged_files::make(damaged_files::Kind::fifo, fifo, {}, {}, 0);
    EXPECT_FALSE(readWholeFile(fifo));
    EXPECT_FALSE(readWholeFile(folder.path()));
    // /proc entries report a size of 0, so a reader that relied on the size would get nothing. The
    // ") " ends the process name in the second field, so finding it shows that the text goes on
    // past that name.
    const auto stat = readWholeFile("/proc/self/stat");
    ASSERT_TRUE(stat);
    EXPECT_NE(stat->find(") "), std::string::npos);
}

}  // namespace
}  // namespace corvix

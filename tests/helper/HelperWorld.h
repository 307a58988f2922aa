/*
 * Wires a CommandHandler to HealthChecks whose surroundings the test controls. A test arranges the
 * state through the members, calls send and looks at the reply.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "helper/CommandHandler.h"
#include "helper/HealthChecks.h"
#include "helper/sim/RecordingHelperLog.h"
#include "helper/sim/SimAppTable.h"
#include "helper/sim/SimPortProber.h"
#include "helper/sim/TestHelperClock.h"

namespace corvix::test {

// The helper's logic over a simulated system: test clock, process table, launcher, probe and
// files in memory.
class HelperWorld : public ::testing::Test {
protected:
    static HelperSettings macSettings() {
        HelperSettings settings;
        settings.appPath = "/Applications/Lumaro.app";
        settings.launchCommand = {"/usr/bin/open", "-a"};
        return settings;
    }

    // Order matters: members are built top to bottom, and apps, checks and handler each take ones
    // declared above them.
    TestHelperClock clock;
    RecordingHelperLog log;
    SimAppTable apps{clock};
    SimPortProber prober;
    std::map<std::string, std::string> files;
    HelperPaths paths = HelperPaths::forHome("/home/tester");
    HealthChecks checks{{clock, log, apps, apps, prober, paths, macSettings(),
                         [this](const std::string& path) -> std::optional<std::string> {
                             // Looked up at each read, so a test may change files between
                             // commands; a path without an entry reads as a missing file.
                             const auto it = files.find(path);
                             if (it == files.end()) return std::nullopt;
                             return it->second;
                         }}};
    CommandHandler handler{checks};

    void heartbeatAgo(double seconds) {
        char text[64];
        // With the clock at 1000 and 2.5 seconds, the file holds 997.500.
        std::snprintf(text, sizeof text, "%.3f", clock.wallTime() - seconds);
        files[paths.heartbeatFilePath] = text;
    }
    void portFile(const std::string& text) { files[paths.serverPortFilePath] = text; }

    // Hands over a ready JSON object, so HelperRequest::parse plays no part.
    nlohmann::json send(const std::string& command) { return handler.handle(nlohmann::json{{"cmd", command}}); }
};

}  // namespace corvix::test

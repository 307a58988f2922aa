#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvix {

class HelperLog;

// How the helper finds and starts the main app, and where it listens. Read once at start-up
// from the settings file (keys "appPath", a text, "launchCommand", a list of texts, and
// "candidatePorts", a list of ports); what the file does not set keeps its default.
struct HelperSettings {
    // On macOS the application bundle; on Linux the Lumaro executable, whose processes are the
    // running app.
    std::string appPath;
    // Program and leading arguments; the app path is appended. Empty: the app path itself is
    // run, detached from the helper.
    std::vector<std::string> launchCommand;
    // Tried in order. The tablet knows only 63600-63609; another list is for running helpers
    // side by side in tests, clear of a real one.
    std::vector<uint16_t> candidatePorts;

    struct LaunchPlan {
        std::vector<std::string> argv;
        // The program is the app itself: it runs in a session of its own and is not waited for.
        bool detached = false;
    };
    LaunchPlan launchPlan() const;

    // macOS: "/Applications/Lumaro.app" through "/usr/bin/open -a". Linux: the Lumaro beside
    // the helper's own executable, run directly. The ports 63600-63609 on both.
    static HelperSettings defaults(const std::string& helperExecutable);
    // Applies the file at `path` over `base`; a missing file is no change, a bad one is logged.
    static HelperSettings load(const std::string& path, HelperSettings base, HelperLog& log);
    static std::optional<HelperSettings> parse(const std::string& text, HelperSettings base);
};

}  // namespace corvix

#pragma once

#include <map>
#include <mutex>
#include <string>

namespace platform {

class Settings;

// The one table of system tools ("/bin/launchctl", "/usr/bin/osascript", ...). A tool runs by
// its own path unless a test or the setting "lm.platform.toolPaths" (a dictionary from the
// tool's path to a replacement) names another program.
class ToolPaths {
public:
    static constexpr const char* kSettingsKey = "lm.platform.toolPaths";

    std::string resolve(const std::string& tool) const;
    void override(const std::string& tool, const std::string& replacement);
    void clear();
    void loadOverrides(const Settings& settings);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> overrides_;
};

}  // namespace platform

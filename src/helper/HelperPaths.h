#pragma once

#include <string>

namespace corvix {

// The files the helper reads and writes, all under the user's home folder.
struct HelperPaths {
    std::string logPath;               // Library/Logs/Corvix/helper.log
    std::string serverPortFilePath;    // Library/Application Support/Corvix/server-port
    std::string heartbeatFilePath;     // Library/Application Support/Corvix/main-heartbeat
    std::string linkedTabletFilePath;  // Library/Application Support/Corvix/linked-tablet
    std::string settingsPath;          // Library/Application Support/Corvix/helper-settings.json
    std::string privateFolder;         // Library/Application Support/Corvix/helper (mode 0700)

    static HelperPaths forHome(const std::string& home);
    // HOME, or the password database's entry when HOME is not set.
    static std::string userHome();
};

}  // namespace corvix

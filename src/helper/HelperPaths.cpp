/*
 * Builds the set of paths the helper uses from one home folder, with userHome supplying that
 * folder when the caller has none at hand.
 */
#include "helper/HelperPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corvix {

HelperPaths HelperPaths::forHome(const std::string& home) {
    std::string base = home;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string support = base + "/Library/Application Support/Corvix/";
    HelperPaths paths;
    paths.logPath = base + "/Library/Logs/Corvix/helper.log";
    paths.serverPortFilePath = support + "server-port";
    paths.heartbeatFilePath = support + "main-heartbeat";
    paths.linkedTabletFilePath = support + "linked-tablet";
    paths.settingsPath = support + "helper-settings.json";
    paths.privateFolder = support + "helper";
    return paths;
}

std::string HelperPaths::userHome() {
    // An empty or relative HOME is passed over too, and the password database is asked instead.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without an entry gives 0 with found left null, hence both checks.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

}  // namespace corvix

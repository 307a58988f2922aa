#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace update {

// The tools the swap script calls, by the paths the tool table gives.
struct SwapScriptTools {
    std::string copy = "/bin/cp";
    std::string move = "/bin/mv";
    std::string remove = "/bin/rm";
    std::string sleep = "/bin/sleep";
    std::string setsid = "/usr/bin/setsid";
    std::string systemctl = "/usr/bin/systemctl";
};

struct AppUpdateInstallerPolicy {
    // An in-app install needs a bundle, a verification key, an https address and a ".tar.gz"
    // path (case aside, query and fragment not included).
    static bool isDirectInstallSupported(std::string_view downloadURL,
                                         const std::optional<std::string>& currentAppBundlePath,
                                         bool hasVerificationKey);
    // The first non-empty "mount-point" of a disk-image tool's property-list answer.
    static std::optional<std::string> parseHdiutilMountPoint(std::string_view plistData);
    // Both trimmed; an empty expectation accepts any candidate, else they must be equal.
    static bool validateBundleIdentifier(const std::optional<std::string>& candidate,
                                         const std::optional<std::string>& expected);
    // `text` as one single-quoted shell word.
    static std::string shellQuote(std::string_view text);
    // The script that waits for `oldPID` to exit, swaps `sourceAppPath` into `targetAppPath`
    // with a rollback, removes `workFolder` (the extracted package), `archivePath` and itself,
    // and starts the installed app.
    static std::string buildSwapScript(pid_t oldPID, const std::string& sourceAppPath, const std::string& targetAppPath,
                                       const std::string& workFolder, const std::string& archivePath,
                                       const std::string& scriptPath, const SwapScriptTools& tools = {});
};

}  // namespace update

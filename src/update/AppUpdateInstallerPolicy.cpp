/*
 * Holds the rules for an in-app install that need no I/O: whether a download qualifies, how a
 * tool's property list and bundle identifiers are read, and the text of the shell script that
 * swaps the app. Each function works from its arguments alone and returns a value; building the
 * script runs nothing. The script copies the new app beside the old one, moves the old one aside
 * and then moves the copy in, so the target path stays occupied except between the two moves.
 * Paths enter the script through shellQuote.
 */
#include "update/AppUpdateInstallerPolicy.h"

#include <cstdint>
#include <span>

#include "platform/PropertyList.h"
#include "platform/UnicodeText.h"
#include "update/UpdateURL.h"

namespace update {

bool AppUpdateInstallerPolicy::isDirectInstallSupported(std::string_view downloadURL,
                                                        const std::optional<std::string>& currentAppBundlePath,
                                                        bool hasVerificationKey) {
    // A false answer here makes MacUpdateChecker::installAvailableUpdate open the download in the
    // browser instead of fetching it.
    if (!currentAppBundlePath || currentAppBundlePath->empty() || !hasVerificationKey) return false;
    const auto url = UpdateURL::parse(downloadURL);
    if (!url || url->scheme != "https") return false;
    const std::string path = platform::lowercased(url->path);
    return path.size() >= 7 && path.ends_with(".tar.gz");
}

std::optional<std::string> AppUpdateInstallerPolicy::parseHdiutilMountPoint(std::string_view plistData) {
    const auto value =
        platform::plist::read(std::span(reinterpret_cast<const uint8_t*>(plistData.data()), plistData.size()));
    if (!value || !value->is_object()) return std::nullopt;
    const auto entities = value->find("system-entities");
    if (entities == value->end() || !entities->is_array()) return std::nullopt;
    // All entries are checked before one is used, so a single entry that isn't an object rejects
    // the whole answer, even when an earlier entry has a mount point.
    for (const auto& entity : *entities) {
        if (!entity.is_object()) return std::nullopt;
    }
    for (const auto& entity : *entities) {
        const auto mount = entity.find("mount-point");
        if (mount != entity.end() && mount->is_string() && !mount->get<std::string>().empty()) {
            return mount->get<std::string>();
        }
    }
    return std::nullopt;
}

bool AppUpdateInstallerPolicy::validateBundleIdentifier(const std::optional<std::string>& candidate,
                                                        const std::optional<std::string>& expected) {
    const std::string_view want = expected ? platform::trimmingWhiteSpace(*expected) : std::string_view{};
    // A missing candidate is treated as empty text, so it fails against a non-empty expectation.
    const std::string_view have = candidate ? platform::trimmingWhiteSpace(*candidate) : std::string_view{};
    if (want.empty()) return true;
    return want == have;
}

std::string AppUpdateInstallerPolicy::shellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped
            // quote is added and a new quoted part begins: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string AppUpdateInstallerPolicy::buildSwapScript(pid_t oldPID, const std::string& sourceAppPath,
                                                      const std::string& targetAppPath, const std::string& workFolder,
                                                      const std::string& archivePath, const std::string& scriptPath,
                                                      const SwapScriptTools& tools) {
    const auto q = [](std::string_view s) { return shellQuote(s); };
    // Finds the folder that holds the target. Trailing slashes go first, or the last slash would
    // name the target itself: "/opt/App/" gives "/opt", "/App" gives "/", and a bare "App" gives
    // ".".
    std::string parent = targetAppPath;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : parent.substr(0, slash));

    std::string s;
    s += "#!/bin/sh\n";
    s += "OLD_PID=" + std::to_string(oldPID) + "\n";
    s += "SRC=" + q(sourceAppPath) + "\n";
    s += "DST=" + q(targetAppPath) + "\n";
    s += "MNT=" + q(workFolder) + "\n";
    s += "DMG=" + q(archivePath) + "\n";
    s += "SELF_SCRIPT=" + q(scriptPath) + "\n";
    s += "PARENT=" + q(parent) + "\n";
    // The staged copy and the backup take the target's own path plus a suffix. Being on the same
    // file system lets the moves be renames instead of slow copies.
    s += "STAGE=\"$DST.corvx-new\"\n";
    s += "BACKUP=\"$DST.corvx-old\"\n";
    s += "CP=" + q(tools.copy) + "\n";
    s += "MV=" + q(tools.move) + "\n";
    s += "RM=" + q(tools.remove) + "\n";
    s += "SLEEP=" + q(tools.sleep) + "\n";
    s += "SETSID=" + q(tools.setsid) + "\n";
    s += "SYSTEMCTL=" + q(tools.systemctl) + "\n";
    // Wait for the old app to exit, at most 75 probes 0.2 s apart.
    s += "i=0\n";
    // Signal 0 sends nothing and just tests whether the process exists.
    s += "while kill -0 \"$OLD_PID\" 2>/dev/null; do\n";
    s += "  i=$((i + 1))\n";
    // The break comes before the sleep, so the 75th probe leaves after 74 sleeps, about 14.8
    // seconds. The script then goes on even if the process is still there.
    s += "  [ \"$i\" -ge 75 ] && break\n";
    s += "  \"$SLEEP\" 0.2\n";
    s += "done\n";
    // Each step depends on the one before; a failed last move puts the old version back.
    s += "swapped=0\n";
    s += "if [ -w \"$PARENT\" ] && { [ ! -e \"$DST\" ] || [ -w \"$DST\" ]; }; then\n";
    // Leftovers must go first. Copying or moving a folder onto an existing folder puts it inside
    // that folder instead of replacing it.
    s += "  \"$RM\" -rf -- \"$STAGE\" \"$BACKUP\"\n";
    s += "  if \"$CP\" -a -- \"$SRC\" \"$STAGE\"; then\n";
    // With no app at the target there is nothing to back up, and the install goes on without a
    // backup.
    s += "    if [ ! -e \"$DST\" ] || \"$MV\" -- \"$DST\" \"$BACKUP\"; then\n";
    s += "      if \"$MV\" -- \"$STAGE\" \"$DST\"; then\n";
    // The backup is deleted just after the new app is in place; until then it is what the rollback
    // needs.
    s += "        \"$RM\" -rf -- \"$BACKUP\"\n";
    s += "        swapped=1\n";
    s += "      else\n";
    s += "        [ -e \"$BACKUP\" ] && \"$MV\" -- \"$BACKUP\" \"$DST\"\n";
    s += "        \"$RM\" -rf -- \"$STAGE\"\n";
    s += "      fi\n";
    s += "    else\n";
    s += "      \"$RM\" -rf -- \"$STAGE\"\n";
    s += "    fi\n";
    s += "  else\n";
    s += "    \"$RM\" -rf -- \"$STAGE\"\n";
    s += "  fi\n";
    s += "fi\n";
    // The helper runs beside the app; a new build brings a new helper.
    s += "[ \"$swapped\" = 1 ] && \"$SYSTEMCTL\" --user try-restart com.lumaro.helper.service >/dev/null 2>&1\n";
    s += "\"$RM\" -rf -- \"$MNT\" >/dev/null 2>&1\n";
    // The script can remove itself here because the shell keeps its file open and still reads the
    // remaining lines.
    s += "\"$RM\" -f -- \"$DMG\" \"$SELF_SCRIPT\" >/dev/null 2>&1\n";
    // This runs whether or not the swap succeeded, so a skipped or rolled-back swap starts the
    // version at the target. A new session with its standard streams redirected lets the app
    // outlive the script.
    s += "\"$SETSID\" -f \"$DST/Lumaro\" </dev/null >/dev/null 2>&1\n";
    s += "exit 0\n";
    return s;
}

}  // namespace update

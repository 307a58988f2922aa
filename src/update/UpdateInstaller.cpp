/*
 * Takes a downloaded update archive from signature check to a running swap script. Each stage
 * feeds the next: the verified archive is unpacked into the work folder, the unpacked tree is
 * searched for a suitable build, and that build's path goes into a script started in its own
 * session. The order matters, because tar must see only bytes whose signature held. A failed stage
 * deletes the work folder and returns its reason; success returns nothing and leaves the folder in
 * place, since the script and the new build live there.
 */
#include "update/UpdateInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/log/LumaroGestureLog.h"
#include "platform/AppBundle.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "update/AppUpdateFeed.h"
#include "update/AppUpdateInstallerPolicy.h"

namespace update {

namespace {

constexpr const char* kTar = "/bin/tar";
constexpr const char* kShell = "/bin/sh";
constexpr const char* kSetsid = "/usr/bin/setsid";
constexpr double kTarTimeout = 120;
// 2^30 bytes, or 1 GiB: the limit passed when the whole archive is loaded into memory for the
// signature check.
constexpr size_t kMaxArchiveBytes = size_t{1} << 30;
constexpr const char* kExecutableName = "Lumaro";

// Uses lstat, so a symbolic link to a directory does not count and a build cannot point outside
// the extracted tree.
bool isRealDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Also refuses links; the owner's execute bit is the one tested.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// The first top-level folder, by name, that is a build of this app newer than the running one.
std::optional<std::string> findBuild(const std::string& root, const InstallRequest& request) {
    // Directory order is unspecified, so names are collected and sorted to make the choice
    // repeatable. Dot entries are left out.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] != '.') names.push_back(name);
    }
    if (ec) return std::nullopt;
    std::sort(names.begin(), names.end());
    const AppVersion running(request.currentVersion);
    for (const auto& name : names) {
        const std::string folder = platform::files::joinPath(root, name);
        if (!isRealDirectory(folder)) continue;
        const auto info = platform::ProcessAppBundle::readInfo(folder);
        if (!info) continue;
        const auto id = info->find("CFBundleIdentifier");
        const std::optional<std::string> identifier =
            id == info->end() ? std::nullopt : std::optional<std::string>(id->second);
        if (!AppUpdateInstallerPolicy::validateBundleIdentifier(identifier, request.expectedIdentifier)) continue;
        if (!isExecutableFile(platform::files::joinPath(folder, kExecutableName))) continue;
        // An older signed package replayed by the server must not downgrade the app.
        const auto version = info->find("CFBundleShortVersionString");
        // The comparison is strict: a build equal to the running version is passed over, as is one
        // that states no version. The first match wins, not the newest: running 1.0 with folders A
        // at 1.1 and B at 1.2 yields A.
        if (version == info->end() || !(running < AppVersion(version->second))) continue;
        return folder;
    }
    return std::nullopt;
}

// O_EXCL makes an existing file or link at the path a failure instead of something to overwrite.
// The umask can strip bits from the mode given to open, so fchmod sets 0700 again. The descriptor
// is closed even after a failed write, and a failing close also counts as failure.
bool writeExclusive(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) return false;
    const bool ok = platform::files::writeAll(fd, text) && ::fchmod(fd, 0700) == 0;
    return ::close(fd) == 0 && ok;
}

bool writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

}  // namespace

std::optional<std::string> makePrivateFolder(const std::string& parent) {
    // mkdtemp replaces the six X characters in place, so the pattern itself becomes the result.
    std::string pattern = platform::files::joinPath(parent, "lumaro-update-XXXXXX");
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return pattern;
}

// Best effort: errors go into ec and are dropped, so a cleanup problem never hides the failure
// being reported.
void removeTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::optional<InstallFailure> prepareAndLaunchInstaller(const InstallRequest& request, const InstallerTools& t) {
    // Every failure exit below goes through here, which deletes the archive along with whatever
    // was unpacked or written.
    const auto fail = [&](InstallFailure failure) {
        removeTree(request.workFolder);
        return failure;
    };

    // Nothing reads the archive before its signature holds.
    {
        // The inner scope frees the archive's bytes before tar runs. An unreadable archive or an
        // empty key ends the same way as a bad signature.
        auto archive = platform::files::readFile(request.archivePath, kMaxArchiveBytes);
        if (!archive || request.publicKey.empty() ||
            !platform::crypto::ed25519Verify(request.publicKey, reinterpret_cast<const uint8_t*>(archive->data()),
                                             archive->size(), request.signature)) {
            return fail(InstallFailure::signatureInvalid);
        }
    }

    const std::string contents = platform::files::joinPath(request.workFolder, "contents");
    // Fails if the folder already exists, so extraction starts from an empty one.
    if (::mkdir(contents.c_str(), 0700) != 0) return fail(InstallFailure::mountFailed);
    platform::ProcessRequest tar;
    // With --no-same-owner the files belong to the user running the app, whatever owner the
    // archive records.
    tar.arguments = {kTar, "-x", "-z", "--no-same-owner", "-f", request.archivePath, "-C", contents};
    tar.timeoutSeconds = kTarTimeout;
    const auto extracted = t.processes.run(tar);
    if (!extracted.succeeded()) {
        const std::string reason = extracted.timedOut ? std::string("timed out") : extracted.standardError;
        LumaroGestureLog::write("更新：解包失败 " + LumaroGestureLog::escaped(reason), true);
        return fail(InstallFailure::mountFailed);
    }

    const auto build = findBuild(contents, request);
    if (!build) return fail(InstallFailure::appNotFound);

    // No administrator prompt here: a folder the user cannot write is refused before the quit.
    const std::string parent = platform::files::parentPath(request.bundlePath);
    // Replacing the bundle changes entries in its parent, so the parent must be writable; a bundle
    // that does not exist yet is accepted.
    if (!writable(parent) || (platform::files::exists(request.bundlePath) && !writable(request.bundlePath))) {
        return fail(InstallFailure::launchInstallerFailed);
    }

    const std::string script = platform::files::joinPath(request.workFolder, "apply-update.sh");
    SwapScriptTools tools;
    // The script text embeds these commands, so they are resolved before it is built.
    tools.copy = t.tools.resolve(tools.copy);
    tools.move = t.tools.resolve(tools.move);
    tools.remove = t.tools.resolve(tools.remove);
    tools.sleep = t.tools.resolve(tools.sleep);
    tools.setsid = t.tools.resolve(tools.setsid);
    tools.systemctl = t.tools.resolve(tools.systemctl);
    const std::string text = AppUpdateInstallerPolicy::buildSwapScript(
        request.oldPID, *build, request.bundlePath, request.workFolder, request.archivePath, script, tools);
    if (!writeExclusive(script, text)) return fail(InstallFailure::launchInstallerFailed);

    // The script's path is an argument of the shell, never part of a command text.
    platform::SpawnRequest spawn;
    // setsid puts the shell in a new session, apart from the app that is about to quit.
    spawn.arguments = {kSetsid, t.tools.resolve(kShell), script};
    std::string error;
    if (!t.spawner.spawn(spawn, &error)) {
        LumaroGestureLog::write("更新：安装脚本启动失败 " + error, true);
        return fail(InstallFailure::launchInstallerFailed);
    }
    return std::nullopt;
}

}  // namespace update

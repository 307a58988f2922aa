#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/Base64.h"
#include "platform/ChildProcess.h"
#include "platform/DetachedProcess.h"
#include "platform/ToolPaths.h"

namespace update {

enum class InstallFailure { mountFailed, appNotFound, signatureInvalid, launchInstallerFailed };

struct InstallRequest {
    // The private folder of this install (0700); it holds the archive and gets the rest.
    std::string workFolder;
    std::string archivePath;
    platform::Bytes signature;
    platform::Bytes publicKey;
    // The running app's folder, identifier and version.
    std::string bundlePath;
    std::optional<std::string> expectedIdentifier;
    std::string currentVersion;
    pid_t oldPID = 0;
};

struct InstallerTools {
    platform::ProcessRunner& processes;
    platform::ProcessSpawner& spawner;
    const platform::ToolPaths& tools;
};

// Verifies the archive's signature before anything reads it, extracts it, picks the build to
// install, writes the swap script and starts it detached. On failure the work folder is gone.
std::optional<InstallFailure> prepareAndLaunchInstaller(const InstallRequest& request, const InstallerTools& tools);

// Makes a private (0700) folder in `parent`; nothing when that fails.
std::optional<std::string> makePrivateFolder(const std::string& parent);
void removeTree(const std::string& path);

}  // namespace update

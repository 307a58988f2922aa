#pragma once

#include <string>
#include <vector>

#include "platform/DesktopEntry.h"
#include "ui/transfer/TransferPanelHost.h"

// Sharing on a desktop without a share sheet: the installed applications whose desktop entry
// lists every one of the files' MIME types, started with the files by `gio launch`.
namespace transfer_share {

// The apps (from the app lists' scan) whose "MimeType" holds all of `mimeTypes`, by name.
std::vector<TransferPanelHost::ShareTarget> targetsFor(const std::vector<std::string>& mimeTypes,
                                                       const std::vector<InstalledApp>& apps);
// The command that starts the entry with the files; each path is an argument of its own.
std::vector<std::string> launchArguments(const std::string& entryPath, const std::vector<std::string>& paths);

}  // namespace transfer_share

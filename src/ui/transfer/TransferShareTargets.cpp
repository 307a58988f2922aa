/*
 * Narrows the installed applications to those whose desktop entry lists all the wanted MIME types,
 * and builds the command that launches one of them. The entry files are read again on each call
 * and nothing is kept in between.
 */
#include "ui/transfer/TransferShareTargets.h"

#include <algorithm>
#include <set>

#include "platform/DesktopEntry.h"
#include "platform/Files.h"

namespace transfer_share {

std::vector<TransferPanelHost::ShareTarget> targetsFor(const std::vector<std::string>& mimeTypes,
                                                       const std::vector<InstalledApp>& apps) {
    std::vector<TransferPanelHost::ShareTarget> out;
    // Without this return, all_of over an empty list would be true and applications would be
    // offered for no files at all.
    if (mimeTypes.empty()) return out;
    for (const auto& app : apps) {
        const auto text = platform::files::readFile(app.entryPath, 256 * 1024);
        if (!text) continue;
        const auto entry = platform::DesktopEntry::parse(*text);
        if (!entry || !entry->isShownApplication()) continue;
        const auto list = entry->value("MimeType");
        if (!list) continue;
        std::set<std::string> types;
        size_t start = 0;
        // "image/png;text/plain;" yields two types: the last ';' leaves start equal to the size,
        // where find and substr are still valid, and the empty piece is skipped.
        while (start <= list->size()) {
            const auto end = list->find(';', start);
            const auto item = list->substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!item.empty()) types.insert(item);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        const bool takesAll =
            std::all_of(mimeTypes.begin(), mimeTypes.end(), [&](const std::string& t) { return types.count(t) > 0; });
        if (takesAll) out.push_back({app.name, app.entryPath});
    }
    // The path breaks ties, so applications with the same name keep a fixed order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.name != b.name ? a.name < b.name : a.entryPath < b.entryPath;
    });
    return out;
}

std::vector<std::string> launchArguments(const std::string& entryPath, const std::vector<std::string>& paths) {
    std::vector<std::string> arguments{"/usr/bin/gio", "launch", entryPath};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    return arguments;
}

}  // namespace transfer_share
